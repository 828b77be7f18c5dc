// Record-side objects: the professional's record list, a patient search's
// result, and the patient record (information, administrative panel,
// access, closing, web access and its channels, practitioners, a minor's
// access mode).
//
// Every record operation passes CheckAccess first. Refusals of the caller's
// values come before anything is sent; a field changes only after its
// answer read well, so a failed call leaves what the caller points at. Every
// caller text is escaped where it is inserted.
#include <algorithm>
#include <functional>

#include "Talven.Carvelin.Objects.h"
#include "Vantrel.SOAP.h"

namespace Talven {

namespace {

using Vantrel::XMLEscape;

// Namespace handed to the WS-Addressing header of the two HL7 v3 requests, Consultation and
// Revision, through HL7Addressing.
constexpr std::string_view HL7Namespace = "urn:hl7-org:v3";
constexpr std::string_view HabilitationsNamespace = "urn:si-dmp-habilitations";
constexpr std::string_view PatientsNamespace = "urn:si-dmp-patients";
constexpr std::string_view ReasonCodeSystem = "1.2.250.1.213.1.1.4.11";

// Fixes the HL7 namespace so the function takes the same (Operation, Destination) arguments that
// SendAbout passes to every TRequest's Addressing member.
std::string HL7Addressing(std::string_view Operation, std::string_view Destination) {
  return Vantrel::WSAddressingHeader(HL7Namespace, Operation, Destination);
}

// Each request names three things: the service whose URL SendAbout sends it to, the function that
// builds its addressing header, and the operation name used in that header and in the body
// element.
constexpr TRequest Consultation{"patients", HL7Addressing, "PRPA_IN201307UV02"};
constexpr TRequest Revision{"patients", HL7Addressing, "PRPA_IN201314UV02"};
constexpr TRequest SetAuthorization{"habilitations", Vantrel::WSAddressingHabilitations, "setAuthorization"};
constexpr TRequest ListAuthorizations{"habilitations", Vantrel::WSAddressingHabilitations,
                                      "listAuthorizationByPatient"};
constexpr TRequest CreateAccess{"patientsSpecific", Vantrel::WSAddressingPatientSpecific, "createPatientAccess"};
constexpr TRequest UpdateAccess{"patientsSpecific", Vantrel::WSAddressingPatientSpecific, "updatePatientAccess"};
constexpr TRequest OTPUpdate{"patientsSpecific", Vantrel::WSAddressingPatientSpecific, "patientOTPUpdate"};

// <Name>escaped Text</Name>
std::string Element(std::string_view Name, std::string_view Text) {
  // Only the text is escaped; the element name goes in as given, and every caller here passes a
  // literal name.
  return Vantrel::XMLElement(Name, {}, XMLEscape(Text));
}

// The operation's element in Namespace around ContentMarkup.
std::string OperationBody(const TRequest& Request, std::string_view Namespace, std::string_view ContentMarkup) {
  // ContentMarkup is inserted unescaped, so callers pass markup that Element has already escaped.
  // The namespace is not escaped either, and only this file's constants are passed.
  return Vantrel::XMLElement(Request.Operation, "xmlns=\"" + std::string(Namespace) + "\"", ContentMarkup);
}

// Code is inserted unescaped, so only literal codes are passed, "FERM" and "MODIF_DATA"; the
// display name is escaped.
std::string ReasonCode(std::string_view Code, std::string_view DisplayName) {
  return "<reasonCode code=\"" + std::string(Code) + "\" codeSystem=\"" + std::string(ReasonCodeSystem) +
         "\" displayName=\"" + XMLEscape(DisplayName) + "\"/>";
}

// A one-time-password channel's type: "SMS" for a mobile number (exactly ten
// ASCII digits), "EMAIL" for a text holding exactly one '@'; "" for anything else.
std::string_view ChannelType(std::string_view Canal) {
  // "0612345678" gives "SMS". "06 12 34 56 78" is fourteen characters long, so it is not taken as
  // a number and falls to the '@' test.
  if (Canal.size() == 10 && std::all_of(Canal.begin(), Canal.end(), [](char C) { return C >= '0' && C <= '9'; }))
    return "SMS";
  // "a@b" gives "EMAIL" and "a@@b" gives ""; nothing else about the address's shape is checked.
  if (std::count(Canal.begin(), Canal.end(), '@') == 1) return "EMAIL";
  return {};
}

}  // namespace

// ---- Lists ----

template <class IList, class TPublic, class TItem>
TSessionList<IList, TPublic, TItem>::TSessionList(const std::shared_ptr<TCarvelin>& DMP, std::vector<TItem> Items)
    : TDMPLink(DMP), FItems(std::move(Items)) {
  // CNX keeps the identity of the connection the list was built under; with no connection it stays
  // empty, and GetDossier then refuses every item.
  if (DMP && DMP->VaspoCNX) CNX = DMP->VaspoCNX->Identity;
}

template <class IList, class TPublic, class TItem>
const TPublic* TSessionList<IList, TPublic, TItem>::GetItem(int Index) {
  // Negative and too-large indexes both give nullptr; the pointer stays valid while the list
  // lives, because FItems never changes after construction.
  return Index >= 0 && size_t(Index) < FItems.size() ? &FItems[size_t(Index)] : nullptr;
}

template <class IList, class TPublic, class TItem>
int TSessionList<IList, TPublic, TItem>::GetDossier(int Index, std::shared_ptr<IDossierMedical>& Dossier) {
  Dossier.reset();
  const std::shared_ptr<TCarvelin> DMP = Root();
  if (DMP) DMP->FError.Clear();
  // The session test comes before the index test, so a list from a replaced connection answers
  // ERR_SESSION even for a bad index.
  if (!Active() || !DMP->VaspoCNX || CNX.lock() != DMP->VaspoCNX->Identity) return ERR_SESSION;
  if (Index < 0 || size_t(Index) >= FItems.size()) return ERR_INDEX;
  // The item's patient goes to the connection's existence lookup, which fills Dossier; on any
  // refusal Dossier stays empty from the reset above.
  return DMP->VaspoCNX->DossierExisteItem(FItems[size_t(Index)].Patient, Dossier);
}

// The member definitions are only in this file, so these two instantiations are what other files
// link against.
template class TSessionList<IDossierList, TDossierItem, Objects::TDossierItem>;
template class TSessionList<IPatientList, TPatientItem>;

int TCarvelin::xmlGetDossiers(std::string_view XML, std::shared_ptr<IDossierList>& List) {
  List.reset();
  std::vector<Objects::TDossierItem> Items;
  // Items are read into a local vector, and the list is made only when the whole reading succeeds;
  // on error List stays empty.
  const int Code = ReadDossiers(XML, Items);
  if (Code == ERR_OK) List = std::make_shared<TDossierList>(shared_from_this(), std::move(Items));
  return Code;
}

int TCarvelin::xmlGetPatients(std::string_view XML, std::shared_ptr<IPatientList>& List) {
  List.reset();
  std::vector<TPatientItem> Items;
  const int Code = ReadPatients(XML, Items);
  if (Code == ERR_OK) List = std::make_shared<TPatientList>(shared_from_this(), std::move(Items));
  return Code;
}

int TCarvelin::xmlDossierExiste(std::string_view XML, std::shared_ptr<IDossierMedical>& Dossier) {
  Dossier.reset();
  // The record is made first so that parsing fills its FInfo directly; on a failed parse it is
  // dropped and Dossier stays empty.
  auto Record = std::make_shared<TDossierMedical>(shared_from_this());
  const int Code = ParseDossierExiste(XML, Record->FInfo);
  if (Code == ERR_OK) Dossier = std::move(Record);
  return Code;
}

// ---- The record: gate, identity, transport ----

int TDossierMedical::CheckAccess() {
  // The error is cleared before the checks, so any message left afterwards belongs to this call.
  if (const std::shared_ptr<TCarvelin> DMP = Root()) DMP->FError.Clear();
  if (!Active()) return ERR_SESSION;
  // A minor's record is refused while the access mode is amMajeur; SetAccesSecret moves it to
  // amSecret or amNormal.
  if (FInfo.Mineur && FAccesMineur == amMajeur) return ERR_PATIENT_MINEUR;
  return ERR_OK;
}

int TDossierMedical::CheckDocumentsAccess() {
  if (const int Code = CheckAccess()) return Code;
  // The record can be reached and still refuse its documents, depending on what DocumentsLisibles
  // finds in FInfo.
  return DocumentsLisibles(FInfo) ? ERR_OK : ERR_ACCES_REFUSE;
}

bool TDossierMedical::IsEntryOfPatient(const Objects::TDocumentInfo& E) const {
  const std::string Patient = Objects::PatientCX(FInfo.Patient);
  // An empty patient id matches nothing, so an entry with an empty patientId is never taken as
  // this patient's.
  return !Patient.empty() && E.patientId == Patient;
}

std::string TDossierMedical::PatientIdCX() const {
  // HL7 CX form with '&' already escaped for XML: code "123" and OID "1.2.3" give
  // "123^^^&amp;1.2.3&amp;ISO^NH".
  return XMLEscape(Objects::INS_CODE(FInfo.Patient)) + "^^^&amp;" + XMLEscape(Objects::INS_OID(FInfo.Patient)) +
         "&amp;ISO^NH";
}

int TDossierMedical::Reload() {
  const std::shared_ptr<TCarvelin> DMP = Root();
  if (!DMP || !DMP->VaspoCNX) return ERR_SESSION;
  const TPatientInfo& P = FInfo.Patient;
  // The INSi is used when it has a code; otherwise the INSC is used.
  const TIdentifiantNationalDeSante& Id = P.INSi.Code.empty() ? P.INSC : P.INSi;
  // The test fills a copy, so a failed reload leaves FInfo as it was.
  TDossierInfo Info = FInfo;
  const int Code = DMP->VaspoCNX->TestExistenceDossier(Id.Code, Id.Type, Info);
  if (Code != ERR_OK) return Code;
  FInfo = std::move(Info);
  // Put back from FAccesMineur after the copy replaces FInfo, keeping the field in line with
  // SetAccesSecret's choice.
  FInfo.Secret = FAccesMineur;
  return ERR_OK;
}

// Body is built only once a connection exists, and Read runs only when Transact succeeded. The
// result is the transport error or else Read's code; Reason and MinorMode travel with the request.
int SendAbout(const std::shared_ptr<TCarvelin>& DMP, const TRequest& Request, const std::string& PatientId,
              std::string_view Reason, uint8_t MinorMode, const TBody& Body, const TReader& Read) {
  if (!DMP || !DMP->VaspoCNX) return ERR_SESSION;
  TVaspoCNX& Session = *DMP->VaspoCNX;
  std::string Response;
  const int Code = Session.Transact(Request.Service,
                                    Request.Addressing(Request.Operation, DMP->DmpServiceUrl(Request.Service)),
                                    PatientId, Body(Session), Response, Reason, MinorMode);
  return Code != ERR_OK ? Code : Read(*DMP, Response);
}

// ---- Panel ----

int TDossierMedical::GetVoletAdministratif(const TVoletAdministratif*& Volet) {
  Volet = nullptr;
  if (const int Code = CheckAccess()) return Code;
  TVoletAdministratif Read;
  // Only this request carries FBrisDeGlace as its reason; the other record requests pass an empty
  // one.
  const int Code = SendAbout(
      Root(), Consultation, PatientIdCX(), FBrisDeGlace, FAccesMineur,
      [this](const TVaspoCNX& Session) {
        return Session.HL7PatientQuery("CNSLT_DATA", "Consultation des données de gestion de dossier",
                                       Objects::INS_CODE(FInfo.Patient), Objects::INS_OID(FInfo.Patient));
      },
      [&Read](TCarvelin& DMP, std::string_view Response) { return DMP.ParseVoletAdministratif(Response, Read); });
  if (Code != ERR_OK) return Code;
  // FVolet changes only after a good reading. Volet then points into the record until the next
  // reading replaces it.
  FVolet = std::move(Read);
  Volet = &FVolet;
  return ERR_OK;
}

int TDossierMedical::Revise(bool Closing, std::string_view PersonMarkup, std::string_view ClosingReason,
                            TVoletAdministratif& Volet) {
  // Closing picks the FERM reason and the "terminated" status. PersonMarkup and ClosingReason go
  // in unescaped, so callers build them escaped.
  const std::string Reason = Closing ? ReasonCode("FERM", "Fermeture de dossier")
                                     : ReasonCode("MODIF_DATA", "Modification des données de gestion du dossier");
  const std::string Patient =
      "<id root=\"" + XMLEscape(Objects::INS_OID(FInfo.Patient)) + "\" extension=\"" +
      XMLEscape(Objects::INS_CODE(FInfo.Patient)) + "\"/><statusCode code=\"" +
      (Closing ? "terminated" : "active") + "\"/><patientPerson classCode=\"PSN\" determinerCode=\"INSTANCE\">" +
      std::string(PersonMarkup) + "</patientPerson>";
  return SendAbout(
      Root(), Revision, PatientIdCX(), {}, FAccesMineur,
      [&](const TVaspoCNX& Session) {
        return Session.HL7Interaction(
            Revision.Operation,
            Reason + "<subject typeCode=\"SUBJ\"><registrationRequest classCode=\"REG\" moodCode=\"RQO\">" +
                "<statusCode code=\"active\"/><subject1 typeCode=\"SBJ\"><patient classCode=\"PAT\">" + Patient +
                "</patient></subject1>" + Session.HL7Author() + "</registrationRequest></subject>" +
                std::string(ClosingReason));
      },
      [&Volet](TCarvelin& DMP, std::string_view Response) { return DMP.ParseRevisionVolet(Response, Volet); });
}

int TDossierMedical::SetVoletAdministratif(const TVoletAdministratif& Volet) {
  if (const int Code = CheckAccess()) return Code;
  if (FInfo.ENS) return ERR_ENS;
  const std::shared_ptr<TCarvelin> DMP = Root();
  // The panel is checked before anything goes out, even the first reading.
  std::string Person;
  // HL7PatientPerson builds the person markup by comparing the new panel with FVolet; a refused
  // panel returns here before any request.
  if (const int Code = DMP->HL7PatientPerson(&Volet, Person, &FVolet)) return Code;
  // An empty usage name in FVolet is taken to mean the panel has not been read yet.
  if (FVolet.Identite.NomUsage.empty()) {
    const TVoletAdministratif* Read = nullptr;
    if (const int Code = GetVoletAdministratif(Read)) return Code;
    // Fields the service holds and the new panel empties are cleared explicitly.
    DMP->HL7PatientPerson(&Volet, Person, &FVolet);
  }
  TVoletAdministratif Revised;
  if (const int Code = Revise(false, Person, {}, Revised)) return Code;
  // FVolet holds the revised panel even if the Reload below fails and its error is returned.
  FVolet = std::move(Revised);
  return Reload();
}

// ---- Access ----

int TDossierMedical::Autorisation(bool Autoriser, std::string_view BrisDeGlace) {
  if (const int Code = CheckAccess()) return Code;
  // An emergency access is the professional's declaration: it needs no call
  // and travels in the assertion of the record's later requests.
  if (Autoriser && !BrisDeGlace.empty()) {
    // Only local fields change here. FBrisDeGlace becomes the reason sent by
    // GetVoletAdministratif.
    FBrisDeGlace = BrisDeGlace;
    FInfo.Autorisation = "BRIS_DE_GLACE";
    return ERR_OK;
  }
  // Checked before the reason changes, so a refusal keeps the record as it was.
  if (!Autoriser && FInfo.ENS) return ERR_ENS;
  // The action word is the whole request body inside the habilitations namespace.
  const std::string_view Action = Autoriser ? "AJOUT" : "SUPPRESSION";
  const int Code = SendAbout(
      Root(), SetAuthorization, PatientIdCX(), {}, FAccesMineur,
      [Action](const TVaspoCNX&) { return OperationBody(SetAuthorization, HabilitationsNamespace, Element("action", Action)); },
      [](TCarvelin& DMP, std::string_view Response) { return DMP.xmlAutorisation(Response); });
  if (Code != ERR_OK) return Code;
  // The caller's text replaces the old one, so an ordinary authorization with an empty text clears
  // an earlier emergency reason.
  FBrisDeGlace = BrisDeGlace;
  return Reload();
}

int TDossierMedical::GetPraticiens(TModePraticien Mode, std::span<const TPraticien>& Praticiens) {
  Praticiens = {};
  if (const int Code = CheckAccess()) return Code;
  std::vector<TPraticien> Read;
  const int Code = SendAbout(
      Root(), ListAuthorizations, PatientIdCX(), {}, FAccesMineur,
      [Mode](const TVaspoCNX&) {
        return OperationBody(ListAuthorizations, HabilitationsNamespace, Element("mode", EnumText(Mode)));
      },
      [&Read](TCarvelin& DMP, std::string_view Response) { return DMP.ParsePraticiens(Response, Read); });
  if (Code != ERR_OK) return Code;
  FPraticiens = std::move(Read);
  // The span views FPraticiens and stays valid until the next successful call replaces it.
  Praticiens = FPraticiens;
  return ERR_OK;
}

int TDossierMedical::SetAccesSecret(bool Secret) {
  // No request is sent and no CheckAccess is made: the mode is only stored, and later requests
  // send it as their minor mode.
  if (!FInfo.Mineur) return ERR_PATIENT_MAJEUR;
  FAccesMineur = Secret ? amSecret : amNormal;
  FInfo.Secret = FAccesMineur;
  return ERR_OK;
}

// ---- Closing ----

int TDossierMedical::FermerDossier(std::string_view ACode, std::string_view Motif) {
  if (const int Code = CheckAccess()) return Code;
  // Both the code and the reason text are required before the closing is built.
  if (ACode.empty() || Motif.empty()) return ERR_MOTIF;
  // The names as last read in the panel, else as the existence test gave them.
  const TIdentite& Read = FVolet.Identite;
  const TIdentite& Known = FInfo.Patient.Identite;
  auto Name = [](std::string_view Tag, std::string_view Attributes, const std::string& First,
                 const std::string& Second) {
    // Each name takes the panel's value unless that value is empty, in which case the known one is
    // used. For example, an empty panel Prenom with a known Prenom sends the known one.
    return Vantrel::XMLOptionalElement(Tag, Attributes, XMLEscape(First.empty() ? Second : First));
  };
  const std::string Person = "<name>" + Name("family", "qualifier=\"BR\"", Read.NomNaissance, Known.NomNaissance) +
                             Name("family", "qualifier=\"SP\"", Read.NomUsage, Known.NomUsage) +
                             Name("given", {}, Read.Prenom, Known.Prenom) + "</name>";
  TVoletAdministratif Revised;
  if (const int Code = Revise(true, Person, Vantrel::DetectedIssueReason(ACode, Motif), Revised)) return Code;
  // Unlike SetVoletAdministratif, closing does not call Reload; only FVolet is updated.
  FVolet = std::move(Revised);
  return ERR_OK;
}

// ---- Web access ----

int TDossierMedical::CreerAccesPatient(std::string_view Canal, const TAccesPatient*& Acces) {
  Acces = nullptr;
  if (const int Code = CheckAccess()) return Code;
  const std::string_view Type = ChannelType(Canal);
  // An unrecognised channel is refused before anything is sent.
  if (Type.empty()) return ERR_CANAL_CONTACT;
  TAccesPatient Made;
  const int Code = SendAbout(
      Root(), CreateAccess, PatientIdCX(), {}, FAccesMineur,
      [&](const TVaspoCNX&) {
        return OperationBody(CreateAccess, PatientsNamespace, Element("type", Type) + Element("canal", Canal));
      },
      [&Made](TCarvelin& DMP, std::string_view Response) { return DMP.ParseAccesPatient(Response, Made); });
  if (Code != ERR_OK) return Code;
  // FAcces is replaced only after a good reading; Acces points into the record until the next
  // creation or renewal.
  FAcces = std::move(Made);
  Acces = &FAcces;
  return ERR_OK;
}

int TDossierMedical::NouvelAccesPatient(const TAccesPatient*& Acces) {
  Acces = nullptr;
  if (const int Code = CheckAccess()) return Code;
  TAccesPatient Made;
  const int Code = SendAbout(
      Root(), UpdateAccess, PatientIdCX(), {}, FAccesMineur,
      [](const TVaspoCNX&) { return OperationBody(UpdateAccess, PatientsNamespace, {}); },
      [&Made](TCarvelin& DMP, std::string_view Response) { return DMP.ParseNouvelAcces(Response, Made); });
  if (Code != ERR_OK) return Code;
  FAcces = std::move(Made);
  Acces = &FAcces;
  return ERR_OK;
}

int TDossierMedical::ModifierCanal(std::string_view Canal, TActionCanal Action) {
  if (const int Code = CheckAccess()) return Code;
  // Removing with no channel named removes the mobile channel.
  const std::string_view Type =
      Action == TActionCanal::Suppression && Canal.empty() ? std::string_view("SMS") : ChannelType(Canal);
  if (Type.empty()) return ERR_CANAL_CONTACT;
  return SendAbout(
      Root(), OTPUpdate, PatientIdCX(), {}, FAccesMineur,
      [&](const TVaspoCNX&) {
        return OperationBody(OTPUpdate, PatientsNamespace,
                             Element("type", Type) + Element("canal", Canal) + Element("action", EnumText(Action)));
      },
      [](TCarvelin& DMP, std::string_view Response) { return DMP.xmlModifierAccessPatient(Response); });
}


}  // namespace Talven
