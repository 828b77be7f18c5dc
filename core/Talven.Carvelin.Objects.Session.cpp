// The professional session: its identity assertion and HL7 v3 wrappers, the
// signature entry points, and the session-level transactions (record
// existence, the professional's records, patient search, the identity
// teleservice's search by traits).
//
// Every value that comes from the card, its certificate or the caller is
// escaped where it is inserted. The checks of an existence test run before
// anything is sent.
#include <algorithm>
#include <utility>

#include "Talven.Carvelin.Objects.h"
#include "Talven.Carvelin.AppVitale.h"
#include "Vantrel.HL7Query.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"

namespace Talven {

namespace {

using Vantrel::XMLEscape;

// Namespace of the WS-Addressing header for the existence test and the patient search.
constexpr std::string_view HL7Namespace = "urn:hl7-org:v3";
// Serves as the interaction root element, the interactionId extension and the addressing action of
// the existence test.
constexpr std::string_view ExistenceOperation = "PRPA_IN201307UV02";
constexpr std::string_view SearchOperation = "PRPA_IN201305UV02";
// The two OIDs RealOID compares against: with them a production card is accepted and a training
// card refused, and the reverse for any other OID.
constexpr std::string_view ProductionINSOID = "1.2.250.1.213.1.4.8";
constexpr std::string_view NIAOID = "1.2.250.1.213.1.4.9";

// The OID of an INS by its type letter; "" for another letter.
std::string_view INSOIDOfType(char Type) {
  // An empty result makes TestExistenceDossier refuse the request with ERR_INS_INVALIDE before
  // anything is built.
  switch (Type) {
    case 'D': return "1.2.250.1.213.1.4.11";
    case 'I': return NIAOID;
    case 'R': return ProductionINSOID;
    case 'T': return "1.2.250.1.213.1.4.10";
    default: return {};
  }
}

// Only the characters are checked, not the shape: any non-empty run of digits and dots passes.
bool IsOIDText(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) { return (C >= '0' && C <= '9') || C == '.'; });
}

// The leading space lets pieces follow an element name directly; only the value is escaped, and
// each name passed in this file is a literal.
std::string Attribute(std::string_view Name, std::string_view Value) {
  return " " + std::string(Name) + "=\"" + XMLEscape(Value) + "\"";
}

// Shared by the receiver and sender parts of HL7Interaction; both the root and the software name
// are escaped.
std::string Device(std::string_view Root, std::string_view SoftwareName) {
  return "<device classCode=\"DEV\" determinerCode=\"INSTANCE\"><id" + Attribute("root", Root) + "/><softwareName>" +
         XMLEscape(SoftwareName) + "</softwareName></device>";
}

}  // namespace

// ---- Session data and signatures ----

TVaspoCNX::~TVaspoCNX() {
  // Clears the root's pointer to this session so the root never reaches a destroyed session.
  if (DMP) DMP->UnlinkSession();
}

std::string TVaspoCNX::SignDigestInfo(std::string_view) { return {}; }

// A session replaced through the root's SetSession fails here, because the root's VaspoCNX no
// longer equals this even while FActive is still set.
int TVaspoCNX::CheckActive() {
  return DMP && DMP->VaspoCNX == this && FActive ? ERR_OK : ERR_SESSION;
}

// Yields null for a negative index or one at or past ActCount, so callers must handle having no
// chosen activity.
const TActivite* TVaspoCNX::CurrentActivite() {
  if (Info.ActIndex < 0 || Info.ActIndex >= Info.ActCount) return nullptr;
  return &Info.Activites[size_t(Info.ActIndex)];
}

int TVaspoCNX::GetCertificat(TCertificat* Certificat) {
  if (!Certificat) return ERR_PARAMETRE;
  Certificat->DN = Info.DN;
  Certificat->CertBytes = Cert;
  // True for a TVaspoCPS or any type derived from it, judged by the dynamic type.
  Certificat->IsCPS = dynamic_cast<const TVaspoCPS*>(this) != nullptr;
  return ERR_OK;
}

int TVaspoCNX::SignHash(std::string_view Data, std::string_view& Digest) {
  // The signature is kept in the FDigest member, so the view returned in Digest points into the
  // session and stays valid until the next call or the session's end.
  const int Code = SignData(Data, FDigest);
  Digest = FDigest;
  return Code;
}

// ---- Message pieces ----

std::string TVaspoCNX::SecurityHeader(std::string_view PatientId, std::string_view Reason, uint8_t MinorMode) const {
  // BuildVIHF may throw EVIHFError; Transact catches it before anything is sent.
  return BuildVIHF(Info, PatientId, Reason, MinorMode, Vantrel::ServiceTimeUTC());
}

// Wraps a body in an HL7 v3 interaction: a message id under LPS_OID + ".3" with a fresh UUID, the
// creation time, Name as both root element and interactionId extension, the DMP device as receiver
// and this software as sender. BodyMarkup goes in unescaped, so each caller escapes its own values
// first.
std::string TVaspoCNX::HL7Interaction(std::string_view Name, std::string_view BodyMarkup) const {
  const std::string Element(Name);
  return "<" + Element + " xmlns=\"urn:hl7-org:v3\" xmlns:ns2=\"asip:ci-sis:gdp:2010\" ITSVersion=\"XML_1.0\">" +
         "<id" + Attribute("root", Info.LPS_OID + ".3") + Attribute("extension", Vantrel::NewUUIDText()) + "/>" +
         "<creationTime" + Attribute("value", Vantrel::HL7TimeNow()) + "/>" +
         "<interactionId root=\"2.16.840.1.113883.1.6\"" + Attribute("extension", Name) + "/>" +
         "<processingCode" + Attribute("code", Info.ProcessingCode) + "/>" +
         "<processingModeCode code=\"T\"/><acceptAckCode code=\"AL\"/>" +
         "<receiver typeCode=\"RCV\">" + Device("1.2.250.1.213.4.1.1.1", "DMP") + "</receiver>" +
         "<sender typeCode=\"SND\">" + Device(Info.LPS_OID, Info.LPS_Nom) + "</sender>" +
         "<controlActProcess classCode=\"CACT\" moodCode=\"EVN\">" + std::string(BodyMarkup) +
         "</controlActProcess></" + Element + ">";
}

std::string TVaspoCNX::HL7Author() const {
  const TPorteur& P = Info.Porteur;
  const TActivite* Chosen =
      Info.ActIndex >= 0 && Info.ActIndex < Info.ActCount ? &Info.Activites[size_t(Info.ActIndex)] : nullptr;
  // Copied so that, with no chosen activity, a default TActivite gives an empty organization id
  // and name instead of a failure.
  const TActivite Activite = Chosen ? *Chosen : TActivite();
  std::string Entity;
  // The entity's code element is written only when the holder has an entity code.
  if (!P.Entite.Code.empty())
    Entity = "<code" + Attribute("code", P.Entite.Code) + Attribute("codeSystem", P.Entite.OID) +
             Attribute("displayName", P.Entite.Nom) + "/>";
  Entity += "<id root=\"1.2.250.1.71.4.2.1\"" + Attribute("extension", Info.CN) + "/>";
  Entity += "<assignedPerson classCode=\"PSN\" determinerCode=\"INSTANCE\"><name xsi:type=\"PN\"><family>" +
            XMLEscape(P.Nom) + "</family><given>" + XMLEscape(P.Prenom) + "</given></name></assignedPerson>";
  Entity += "<representedOrganization classCode=\"ORG\" determinerCode=\"INSTANCE\"><id root=\"1.2.250.1.71.4.2.2\"" +
            Attribute("extension", Activite.IdNational) + "/><name>" + XMLEscape(Activite.RaisonSociale) +
            "</name><contactParty classCode=\"CON\"/></representedOrganization>";
  return "<author typeCode=\"AUT\"><assignedEntity classCode=\"ASSIGNED\">" + Entity + "</assignedEntity></author>";
}

// ---- Transactions ----

std::string TVaspoCNX::HL7PatientQuery(std::string_view Code, std::string_view DisplayName, std::string_view INS,
                                       std::string_view OID) const {
  // The INS and its OID reach the query only through Attribute, so both are escaped; the reason
  // code and its display name go in the same way.
  const std::string Query = Vantrel::QueryByParameter(
      Info.LPS_OID, "<patientIdentifier><value" + Attribute("extension", INS) + Attribute("root", OID) + "/>" +
                        Vantrel::SemanticsText("Patient.id") + "</patientIdentifier>");
  return HL7Interaction(ExistenceOperation, "<reasonCode" + Attribute("code", Code) +
                                                " codeSystem=\"1.2.250.1.213.1.1.4.11\"" +
                                                Attribute("displayName", DisplayName) + "/>" + Query);
}

// The assertion is built first: when it fails, the message goes to the root's error and ERR_INDEX
// returns with nothing sent. Any other exception from SecurityHeader reaches the caller. The
// addressing header and the WS-Security header carrying the assertion share the SOAP header.
int TVaspoCNX::Transact(std::string_view Service, std::string_view Addressing, std::string_view PatientId,
                        std::string_view Body, std::string& Response, std::string_view Reason, uint8_t MinorMode) {
  std::string Assertion;
  try {
    Assertion = SecurityHeader(PatientId, Reason, MinorMode);
  } catch (const EVIHFError& E) {
    DMP->FError.SetError(E.what());
    return ERR_INDEX;
  }
  return DMP->SendRequest(Vantrel::SOAPEnvelope(std::string(Addressing) + Vantrel::WSSecurityHeader(Assertion), Body),
                          Service, {}, Response);
}

// Accepts a bare INS with its type letter, or an HL7 CX value "INS^^^&OID&ISO^NH" whose ampersands
// may arrive escaped as "&amp;". Example: "X^^^&1.2&ISO^NH" gives Start 4, End 8, so the OID is
// "1.2" and the INS is "X".
int TVaspoCNX::TestExistenceDossier(std::string_view INSValue, char INSType, TDossierInfo& Dossier) {
  if (const int Code = CheckActive()) return Code;
  DMP->FError.Clear();
  auto Refuse = [this](int Code, std::string Detail) {
    DMP->FError.SetError(std::move(Detail));
    return Code;
  };
  // The separator found in the value decides the form of the tail searched for, so the two
  // encodings are never mixed.
  const std::string_view Separator = INSValue.find("&amp;") != std::string_view::npos ? "&amp;" : "&";
  const std::string Tail = std::string(Separator) + "ISO^NH";
  std::string_view INS, OID;
  // Type 'N', or any value already ending in the tail, goes through the CX parse whatever the
  // letter.
  if (INSType != 'N' && INSValue.find(Tail) == std::string_view::npos) {
    INS = INSValue;
    OID = INSOIDOfType(INSType);
    if (OID.empty()) return Refuse(ERR_INS_INVALIDE, "Type d'INS inconnu : " + std::string(1, INSType));
  } else {
    // Everything before the first '^', or the whole value when it has none.
    INS = INSValue.substr(0, INSValue.find('^'));
    const size_t Start = INSValue.find(Separator);
    const size_t End = INSValue.find(Tail);
    if (Start != std::string_view::npos && End != std::string_view::npos && End > Start)
      OID = INSValue.substr(Start + Separator.size(), End - Start - Separator.size());
    // The OID goes into the request: digits and dots only.
    if (INS.empty() || !IsOIDText(OID))
      return Refuse(ERR_INS_INVALIDE, "Identifiant HL7 illisible : " + std::string(INSValue));
  }
  // Both paths must end with a 15-character identifier that passes the NIR check.
  if (INS.size() != 15 || !Vantrel::IsValidNIR(INS)) return Refuse(ERR_INS_INVALIDE, "INS invalide : " + std::string(INS));
  // A production card takes exactly the patients' real identifiers: the
  // INS and the NIA; a training card every other one.
  const bool Training = (Info.Carte.Categorie & 0x80) != 0;
  const bool RealOID = OID == ProductionINSOID || OID == NIAOID;
  if (Training && RealOID)
    return Refuse(ERR_VITALE_REELLE, "OID " + std::string(OID) + " refusé avec une carte de test");
  if (!Training && !RealOID)
    return Refuse(ERR_VITALE_TEST, "OID " + std::string(OID) + " refusé avec une carte réelle");

  // The assertion's patient id is always rebuilt with escaped separators, whichever form the
  // caller used.
  const std::string PatientId = std::string(INS) + "^^^&amp;" + std::string(OID) + "&amp;ISO^NH";
  DMP->Log("Construction de la requête...");
  const std::string Body = HL7PatientQuery("TEST_EXST", "Test d'existence de dossier", INS, OID);
  std::string Response;
  const int Code = Transact(
      "patients", Vantrel::WSAddressingHeader(HL7Namespace, ExistenceOperation, DMP->DmpServiceUrl("patients")),
      PatientId, Body, Response);
  // The reply is read only after a successful transport; a transport code returns unchanged.
  return Code != ERR_OK ? Code : DMP->ParseDossierExiste(Response, Dossier);
}

int TVaspoCNX::DossierExiste(std::string_view INSValue, char INSType, std::shared_ptr<IDossierMedical>& Dossier) {
  Dossier.reset();
  if (const int Code = CheckActive()) return Code;
  // The record is made first so the parse fills its FInfo directly; it is handed out only on
  // ERR_OK, so any failure leaves Dossier empty.
  auto Record = std::make_shared<TDossierMedical>(DMP->shared_from_this());
  const int Code = TestExistenceDossier(INSValue, INSType, Record->FInfo);
  if (Code == ERR_OK) Dossier = std::move(Record);
  return Code;
}

int TVaspoCNX::DossierExisteItem(const TPatientInfo& Item, std::shared_ptr<IDossierMedical>& Dossier) {
  // The INSi is preferred; the INSC is used only when the INSi code is empty.
  const TIdentifiantNationalDeSante& Id = Item.INSi.Code.empty() ? Item.INSC : Item.INSi;
  return DossierExiste(Id.Code, Id.Type, Dossier);
}

int TVaspoCNX::GetDossiers(std::string_view DateUTC, TDateMode Mode, std::shared_ptr<IDossierList>& List) {
  // Reset first, so any failure leaves the caller with no list.
  List.reset();
  std::vector<Objects::TDossierItem> Items;
  const int Code = ListDossiers(DateUTC, Mode, Items);
  if (Code != ERR_OK) return Code;
  List = std::make_shared<TDossierList>(DMP->shared_from_this(), std::move(Items));
  return ERR_OK;
}

int TVaspoCNX::GetPatients(const TRecherchePatients& Criteres, std::shared_ptr<IPatientList>& List) {
  List.reset();
  std::vector<TPatientItem> Items;
  const int Code = SearchPatients(Criteres, Items);
  if (Code != ERR_OK) return Code;
  List = std::make_shared<TPatientList>(DMP->shared_from_this(), std::move(Items));
  return ERR_OK;
}

// No patient is named, so the assertion gets an empty patient id; the date is escaped and the mode
// is sent as its enum text.
int TVaspoCNX::ListDossiers(std::string_view DateUTC, TDateMode Mode, std::vector<Objects::TDossierItem>& Items) {
  if (const int Code = CheckActive()) return Code;
  const std::string Body = "<patientList xmlns=\"urn:si-dmp-patients\"><startDate>" + XMLEscape(DateUTC) +
                           "</startDate><dateType>" + std::string(EnumText(Mode)) + "</dateType></patientList>";
  std::string Response;
  const int Code = Transact("patientsSpecific",
                            Vantrel::WSAddressingPatientSpecific("patientList", DMP->DmpServiceUrl("patientsSpecific")),
                            {}, Body, Response);
  return Code != ERR_OK ? Code : DMP->ReadDossiers(Response, Items);
}

int TVaspoCNX::SearchPatients(const TRecherchePatients& Criteres, std::vector<TPatientItem>& Items) {
  if (const int Code = CheckActive()) return Code;
  // Gender, birth time and name parameters, concatenated in that order into one query.
  const std::string Parameters = Vantrel::LivingSubjectGender(EnumText(Criteres.Sexe)) +
                                 Vantrel::LivingSubjectBirthTime(Criteres.Naissance) +
                                 Vantrel::LivingSubjectName(Criteres.Nom, Criteres.Prenom, Criteres.NomPartiel);
  const std::string Body =
      HL7Interaction(SearchOperation, "<code code=\"PRPA_TE201305UV02\" codeSystem=\"2.16.840.1.113883.1.6\"/>" +
                                          Vantrel::QueryByParameter(Info.LPS_OID, Parameters));
  std::string Response;
  const int Code = Transact(
      "patientsPDQ", Vantrel::WSAddressingHeader(HL7Namespace, SearchOperation, DMP->DmpServiceUrl("patientsPDQ")),
      {}, Body, Response);
  return Code != ERR_OK ? Code : DMP->ReadPatients(Response, Items);
}

int TVaspoCNX::PrepareINSi(Vantrel::TINSiRequest& Request) {
  if (const int Code = CheckActive()) return Code;
  // The session and the instance OID, in GUID form and UTF-16, feed the request; a refusal reads
  // as an unreadable card certificate.
  if (Request.SetCPS(this, Vantrel::UTF8ToUTF16(Vantrel::OIDUUIDToGUIDText(LPS_OID)))) return ERR_OK;
  DMP->FError.SetError("Certificat de la carte illisible");
  return ERR_CERTIFICAT;
}

int TVaspoCNX::SendINSi(Vantrel::TINSiRequest& Request, std::string_view Body, TINSiResponse& Response) {
  DMP->FError.Clear();
  // An empty body means building the request failed, with the reason left in Request.Error;
  // nothing is sent.
  if (Body.empty()) {
    DMP->FError.SetError(Request.Error);
    return ERR_CRYPTOLIB;
  }
  std::string Answer;
  const int Code = DMP->SendToURL(Request.URL(), Body, Answer);
  return Code == ERR_OK ? DMP->ReadINSiResponse(Request, Answer, Response) : Code;
}

int TVaspoCNX::rechercherInsAvecTraitsIdentite(const TINSiTraits& INSiTraits, const TINSiResponse*& INSiResponse) {
  INSiResponse = nullptr;
  Vantrel::TINSiRequest Request;
  if (const int Code = PrepareINSi(Request)) return Code;
  const std::string Nom = Vantrel::NormalizeINSiName(Vantrel::UTF8ToUTF16(INSiTraits.Nom));
  const std::string Prenoms = Vantrel::NormalizeINSiName(Vantrel::UTF8ToUTF16(INSiTraits.Prenom));
  // First names split on spaces, with empty runs skipped: "JEAN  PIERRE" tries "JEAN", "PIERRE",
  // then "JEAN PIERRE".
  std::vector<std::string> Tries;
  for (size_t At = 0; At <= Prenoms.size();) {
    const size_t Space = std::min(Prenoms.find(' ', At), Prenoms.size());
    if (Space > At) Tries.push_back(Prenoms.substr(At, Space - At));
    At = Space + 1;
  }
  // Each first name alone, then all of them together.
  if (Tries.size() >= 2) Tries.push_back(Vantrel::JoinText(" ", Tries));
  // A zero Sexe sends an empty value.
  const std::string Sexe = INSiTraits.Sexe ? std::string(1, INSiTraits.Sexe) : std::string();
  // Stays ERR_INSI when there is no first name to try; otherwise it holds the last attempt's code.
  int Code = ERR_INSI;
  for (const std::string& Prenom : Tries) {
    Code = SendINSi(
        Request, Request.rechercherInsAvecTraitsIdentite(Nom, Prenom, Sexe, INSiTraits.Naissance, INSiTraits.CodeINSEE),
        FINSi);
    if (Code == ERR_OK) {
      // Points at the session's FINSi, which the next search overwrites.
      INSiResponse = &FINSi;
      return ERR_OK;
    }
  }
  // The message is set only when no request was made, so after failed tries the last attempt's
  // error stays.
  if (Tries.empty()) DMP->FError.SetError("Aucun prénom");
  return Code;
}

// ---- Mobile Vitale application ----

int TVaspoCNX::PrepareAppVitale(AppVitale::TAppVitaleRequest& Request) {
  // An inactive session also drops the security data the request class holds.
  if (const int Code = CheckActive()) {
    AppVitale::TAppVitaleRequest::ClearSecurityData();
    return Code;
  }
  DMP->FError.Clear();
  std::string Reason;
  if (!Request.Context.SetCPS(this, Vantrel::OIDUUIDToGUIDText(LPS_OID), Reason)) {
    DMP->FError.SetError(std::move(Reason));
    return ERR_APPVITALE;
  }
  // The session's AMO specialty travels with every request prepared here.
  Request.SpecAMO = FSpecAMO;
  return ERR_OK;
}

int TVaspoCNX::PostAppVitale(AppVitale::TAppVitaleRequest& Request, const std::string& Body, std::string& Answer) {
  if (Body.empty()) {
    // Nothing goes out without the signed header; the signer's own text, when
    // it left one, follows the reason.
    const std::string Signer = DMP->FError.GetErrDetail();
    DMP->FError.SetError(Request.Error + (Signer.empty() ? "" : " : " + Signer));
    return ERR_APPVITALE;
  }
  // Only the transport code comes back; the caller reads the answer.
  DMP->Log("Interrogation du service ApCV...");
  return DMP->SendToURL(Request.URL(), Body, Answer);
}

int TVaspoCNX::GetAppVitale(std::string_view qrCode, std::shared_ptr<IAppVitale>& AppVitale, bool CloseContext) {
  AppVitale.reset();
  AppVitale::TAppVitaleRequest Request;
  if (const int Code = PrepareAppVitale(Request)) return Code;
  // An empty qrCode restores an existing context; otherwise the code authenticates the user in
  // person.
  const std::string Body =
      qrCode.empty() ? Request.restituerContexteApCV() : Request.authentifierUtilisateurProximite(qrCode);
  std::string Answer;
  if (const int Code = PostAppVitale(Request, Body, Answer)) {
    // A transport failure drops the security data; ERR_APPVITALE from an empty body keeps it.
    if (Code != ERR_APPVITALE) AppVitale::TAppVitaleRequest::ClearSecurityData();
    return Code;
  }
  const int Count = Request.SetIdentites(Answer);
  if (Count < 0) {
    // A refused assertion is not sent again.
    if (Count == AppVitale::ApCVFault) AppVitale::TAppVitaleRequest::ClearSecurityData();
    DMP->FError.SetError(Request.Error + "\r" + Request.Detail);
    return ERR_APPVITALE;
  }
  // Checked after the answer is read: the context is neither kept nor closed, and no error text is
  // set.
  const bool Training = (Info.Carte.Categorie & 0x80) != 0;
  if (Training && Request.TypeEnv == 'R') return ERR_VITALE_REELLE;
  if (!Training && Request.TypeEnv != 'R') return ERR_VITALE_TEST;
  AppVitale = std::make_shared<TAppVitale>(DMP->shared_from_this(), Request);
  // Kept so that CloseAppVitale can destroy the context later.
  FAppVitaleContext = Request.Identifiant;
  if (CloseContext) {
    std::string Ignored;
    // The destruction's outcome is ignored and its error cleared, so the call still succeeds.
    PostAppVitale(Request, Request.detruireContexteApCV(), Ignored);
    FAppVitaleContext.clear();
    DMP->FError.Clear();
  }
  return ERR_OK;
}

int TVaspoCNX::CloseAppVitale() {
  AppVitale::TAppVitaleRequest Request;
  if (const int Code = PrepareAppVitale(Request)) return Code;
  if (FAppVitaleContext.empty()) return ERR_OK;
  // The stored id is cleared before sending, so a failed destruction is not retried.
  Request.Identifiant = std::exchange(FAppVitaleContext, {});
  std::string Ignored;
  PostAppVitale(Request, Request.detruireContexteApCV(), Ignored);
  DMP->FError.Clear();
  return ERR_OK;
}

}  // namespace Talven
