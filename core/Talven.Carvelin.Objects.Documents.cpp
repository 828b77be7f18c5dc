// Retrieved documents (IHE XDS.b ITI-43), their rendering, and the metadata
// updates of the registry (ITI-57): visibility, archiving, restoring and
// deletion, from a document or from its record.
//
// Caller identifiers are checked before anything is sent (IsPlainIdentifier)
// and every value is escaped where it is inserted. A status change that the
// registry refuses because the entry already has the new status counts as
// done; a deletion refused because the entry is archived is made once more
// from Archived, and a second refusal is the answer. Registry refusals are
// told apart by the codeContext of their RegistryError, never by the text
// the root keeps for the user.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Talven.Carvelin.Objects.h"
#include "Talven.Carvelin.ValueSets.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.XML.XDSb.MTOM.h"

namespace Talven {

using Vantrel::PXMLNode;
using Vantrel::XMLEscape;

namespace {

// Repository unique id that TDossierMedical::GetDocument sends for each retrieval by unique id, in
// place of the entry's own RepositoryId, which only the list's retrieval uses.
constexpr std::string_view RetrievalRepository = "1.2.250.1.213.4.1.1.1.2";
// Association type of an availability status change; the registry reads the OriginalStatus and
// NewStatus slots that SendStatusChange puts on it.
constexpr std::string_view UpdateStatus = "urn:ihe:iti:2010:AssociationType:UpdateAvailabilityStatus";
// Association type that links the submission set to the entry resubmitted by SetVisibilite.
constexpr std::string_view HasMember = "urn:oasis:names:tc:ebxml-regrep:AssociationType:HasMember";

// The status URN is the enum's text, so ChangeStatus and StatusContext compare it byte for byte
// with the status text the registry gives back.
std::string_view StatusURN(TDocumentStatus Status) { return EnumText(Status); }

// WS-Addressing header of the metadata updates: the urn:ihe:iti:2010 action namespace with the
// operation name, sent to Destination.
std::string MetadataAddressing(std::string_view Operation, std::string_view Destination) {
  return Vantrel::WSAddressingHeader("urn:ihe:iti:2010", Operation, Destination);
}

// Each request names its endpoint kind, its addressing builder and its operation; retrieval and
// metadata update differ in endpoint and in action namespace.
constexpr TRequest Retrieval{"repository", Registry::XDSAddressing, "RetrieveDocumentSet"};
constexpr TRequest MetadataUpdate{"registry", MetadataAddressing, "UpdateDocumentSet"};

// ERR_PARAMETRE, naming the value, for an identifier that is not plain.
int CheckIdentifier(const std::shared_ptr<TCarvelin>& DMP, std::string_view Name, std::string_view Value) {
  // The message names the field, not the value. A null DMP still gives ERR_PARAMETRE, only without
  // a message.
  if (Objects::IsPlainIdentifier(Value)) return ERR_OK;
  if (DMP) DMP->FError.SetError("Identifiant invalide : " + std::string(Name));
  return ERR_PARAMETRE;
}

// Both identifiers are escaped where inserted, inside the DocumentRequest.
std::string RetrieveRequest(std::string_view RepositoryId, std::string_view UniqueId) {
  return "<RetrieveDocumentSetRequest xmlns=\"urn:ihe:iti:xds-b:2007\" "
         "xmlns:ns2=\"urn:oasis:names:tc:ebxml-regrep:xsd:rim:3.0\" "
         "xmlns:ns3=\"urn:oasis:names:tc:ebxml-regrep:xsd:rs:3.0\" "
         "xmlns:ns4=\"urn:oasis:names:tc:ebxml-regrep:xsd:query:3.0\" "
         "xmlns:ns5=\"urn:oasis:names:tc:ebxml-regrep:xsd:lcm:3.0\"><DocumentRequest>" +
         Vantrel::XMLElement("RepositoryUniqueId", {}, XMLEscape(RepositoryId)) +
         Vantrel::XMLElement("DocumentUniqueId", {}, XMLEscape(UniqueId)) +
         "</DocumentRequest></RetrieveDocumentSetRequest>";
}

// One retrieval for Dossier, the answer made a document.
int Retrieve(const std::shared_ptr<TDossierMedical>& Dossier, const std::string& PatientId, std::string_view Reason,
             std::string_view RepositoryId, std::string_view UniqueId, std::shared_ptr<Objects::TDocument>& Doc) {
  // The first lambda builds the body for the session, and the second turns the answer into the
  // document. The answer is moved into RetrievedDocument, so the document keeps that buffer as its
  // own.
  return SendAbout(
      Dossier->Root(), Retrieval, PatientId, Reason, Dossier->FAccesMineur,
      [&](const TVaspoCNX&) { return RetrieveRequest(RepositoryId, UniqueId); },
      [&](TCarvelin& DMP, std::string& Response) {
        return Objects::RetrievedDocument(DMP, std::move(Response), Dossier, Doc);
      });
}

// The codeContext of every RegistryError of an answer.
std::vector<std::string> ErrorContexts(std::string_view Response) {
  // Stays empty when the answer can't be read or has no RegistryErrorList, so callers then see no
  // context and keep the code they have.
  std::vector<std::string> Contexts;
  try {
    Vantrel::TXMLTree Tree;
    Tree.BuildFrom(Response);
    // The list is searched anywhere under Body; only its direct children named RegistryError that
    // carry a codeContext attribute give a context.
    if (const PXMLNode List = Tree.XPathNode("/Envelope/Body//RegistryErrorList"))
      for (const Vantrel::TXMLNode& E : List->Children())
        if (E.Name.Compare("RegistryError"))
          if (const Vantrel::TXMLString* A = E.GetAttribute("codeContext")) Contexts.push_back(A->Value());
  } catch (const std::exception&) {
    // the reader has already told why the answer is refused
  }
  return Contexts;
}

// The registry refused the change because the entry has that status.
std::string StatusContext(std::string_view UUID, std::string_view Status) {
  // E.g. UUID "urn:uuid:1" and the Archived URN give "entryUUID=urn:uuid:1;status=" followed by
  // that URN; callers compare it to the registry's codeContext by exact equality.
  return "entryUUID=" + std::string(UUID) + ";status=" + std::string(Status);
}

// One metadata update about PatientId: the submission set named Name, then
// ObjectsMarkup. Contexts gets the registry errors' contexts of a refusal.
int SendMetadataUpdate(const std::shared_ptr<TCarvelin>& DMP, const std::string& PatientId, uint8_t MinorMode,
                       std::string_view Name, const std::string& ObjectsMarkup, std::vector<std::string>& Contexts) {
  // Cleared first so that a success leaves no contexts from an earlier call; ChangeStatus reuses
  // one vector across its attempts.
  Contexts.clear();
  return SendAbout(
      DMP, MetadataUpdate, PatientId, {}, MinorMode,
      [&](const TVaspoCNX& Session) {
        // The values are built for each session at send time, so each call gets its own time and a
        // new SubId.
        Vantrel::detail::TSubmissionValues V;
        V.NowUTC = Vantrel::ServiceTimeUTC();
        V.Lot.Name = Name;
        V.XCN = Vantrel::AuthorPersonXCN(Session.Info.Porteur);
        // The author institution is set only when ActIndex lies in [0, ActCount); otherwise XON
        // keeps its default.
        if (Session.Info.ActIndex >= 0 && Session.Info.ActIndex < Session.Info.ActCount)
          V.XON = Vantrel::AuthorInstitutionXON(Session.Info.Activites[size_t(Session.Info.ActIndex)]);
        V.CX = PatientId;
        V.LPS_OID = Session.LPS_OID;
        V.SubId = Vantrel::NewOIDUUID();
        return Vantrel::UpdateDocumentSetBody(V, ObjectsMarkup);
      },
      [&](TCarvelin& Root, std::string_view Response) {
        // Contexts are read only on a refusal; on success the vector stays empty.
        const int Code = Root.xmlUpdateDocumentSet(Response);
        if (Code != ERR_OK) Contexts = ErrorContexts(Response);
        return Code;
      });
}

// The status change of entry UUID; a refusal saying the entry already has
// NewStatus is a success. Contexts as SendMetadataUpdate.
int SendStatusChange(const std::shared_ptr<TCarvelin>& DMP, const std::string& PatientId, uint8_t MinorMode,
                     std::string_view UUID, std::string_view OriginalStatus, std::string_view NewStatus,
                     std::vector<std::string>& Contexts) {
  // Only the UUID is checked; the two statuses are escaped as slot values.
  if (const int Code = CheckIdentifier(DMP, "entryUUID", UUID)) return Code;
  // The association links the submission set "SubmissionSet01" to entry UUID and carries the old
  // and new status slots.
  const std::string Association = Vantrel::RimAssociation(
      "association1", "SubmissionSet01", UUID, UpdateStatus,
      Vantrel::RimSlot("OriginalStatus", XMLEscape(OriginalStatus)) +
          Vantrel::RimSlot("NewStatus", XMLEscape(NewStatus)));
  // The submission set is named "Suppression" for every status change, archiving and restoring
  // included.
  const int Code = SendMetadataUpdate(DMP, PatientId, MinorMode, "Suppression", Association, Contexts);
  if (Code == ERR_OK) return ERR_OK;
  // E.g. a deletion refused with context "entryUUID=X;status=<Deleted URN>" means the entry is
  // already deleted: the error is cleared and ERR_OK returned.
  const std::string Already = StatusContext(UUID, NewStatus);
  for (const std::string& C : Contexts)
    if (C == Already) {
      DMP->FError.Clear();
      return ERR_OK;
    }
  return Code;
}

// Exact membership test; ChangeStatus uses it to look for the Archived context.
bool Contains(const std::vector<std::string>& Texts, std::string_view Text) {
  for (const std::string& T : Texts)
    if (T == Text) return true;
  return false;
}

}  // namespace

// ---- Helpers ----

namespace Objects {

// Accepts only ASCII letters, digits, '.', '-', ':' and '_', none of which needs XML escaping.
// E.g. "1.2.3" passes, while "a b" fails on its space and "" fails as empty.
bool IsPlainIdentifier(std::string_view Value) {
  if (Value.empty()) return false;
  for (char C : Value)
    if (!((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' || C == '-' ||
          C == ':' || C == '_'))
      return false;
  return true;
}

}  // namespace Objects

// ---- The document ----

Objects::TDocument::TDocument(const std::shared_ptr<TCarvelin>& DMP, std::shared_ptr<TDossierMedical> ADossier)
    : TDMPLink(DMP),
      Document(DMP ? DMP->Clock : TClinicalDocumentClock(Vantrel::Now)),
      Dossier(std::move(ADossier)) {}

// XML is a view into Received. Version is copied only on success. XML errors get the formatted
// text, other exceptions their what(); both give ERR_XOP, and with a null root only the code is
// returned.
int Objects::TDocument::ParseContent() {
  const std::shared_ptr<TCarvelin> DMP = Root();
  try {
    Document.Parse(XML, Received);
    Info.Version = Document.Version;
    return ERR_OK;
  } catch (const Vantrel::EXMLError& E) {
    if (DMP) DMP->FError.SetError(Objects::XMLErrorText(E));
  } catch (const std::exception& E) {
    if (DMP) DMP->FError.SetError(E.what());
  }
  return ERR_XOP;
}

int Objects::RetrievedDocument(TCarvelin& DMP, std::string Answer, const std::shared_ptr<TDossierMedical>& Dossier,
                               std::shared_ptr<Objects::TDocument>& Doc) {
  // Doc is reset first, so on any failure it stays null.
  Doc.reset();
  Objects::TRetrievedDocument Read;
  if (const int Code = DMP.ParseRetrieveDocumentSet(Answer, Read)) return Code;
  // The offset is taken before Answer is moved, because Read.Content views Answer's bytes. E.g.
  // content 120 bytes into the answer gives XML = Received[120, 120+size).
  const size_t Offset = size_t(Read.Content.data() - Answer.data());
  // The document holds the root through shared_from_this, so the TCarvelin must already be owned
  // by a shared_ptr.
  auto Made = std::make_shared<Objects::TDocument>(DMP.shared_from_this(), Dossier);
  Made->Info.RepositoryId = std::move(Read.RepositoryUniqueId);
  Made->Info.DocumentUniqueId = std::move(Read.DocumentUniqueId);
  Made->Received = std::make_shared<const std::string>(std::move(Answer));
  Made->XML = std::string_view(*Made->Received).substr(Offset, Read.Content.size());
  // On a parse failure Made is dropped and Doc stays null; the code is returned.
  if (const int Code = Made->ParseContent()) return Code;
  Doc = std::move(Made);
  return ERR_OK;
}

// XOP is copied because RetrievedDocument takes ownership of the answer. There is no dossier, so
// status operations on this document give ERR_SESSION.
int TCarvelin::xopGetDocument(std::string_view XOP, std::shared_ptr<IDocument>& Doc) {
  Doc.reset();
  std::shared_ptr<Objects::TDocument> Made;
  // Made is set only on success, so Doc is null after any failure.
  const int Code = Objects::RetrievedDocument(*this, std::string(XOP), nullptr, Made);
  Doc = std::move(Made);
  return Code;
}

// The whole xml is copied and viewed; with no dossier, CheckRecord refuses every registry
// operation on this document.
int TCarvelin::xmlLoadDocument(std::string_view xml, std::shared_ptr<IDocument>& Doc) {
  Doc.reset();
  auto Made = std::make_shared<Objects::TDocument>(shared_from_this(), nullptr);
  Made->Received = std::make_shared<const std::string>(xml);
  Made->XML = *Made->Received;
  if (const int Code = Made->ParseContent()) return Code;
  Doc = std::move(Made);
  return ERR_OK;
}

// DocumentSource is refreshed to the current XML on each call; the pointer is to this document's
// own Info.
const TDocumentInfo* Objects::TDocument::GetInfo() {
  Info.DocumentSource = XML;
  return &Info;
}

// Writes the clinical content only, not the whole answer. On failure it throws with errno, or EIO
// when errno is zero.
void Objects::TDocument::SaveToFile(std::string_view AFileName) {
  const std::string Name(AFileName);
  if (!Vantrel::StringToFile(Name, XML))
    throw std::filesystem::filesystem_error("Impossible de créer le fichier", Name,
                                            std::error_code(errno ? errno : EIO, std::generic_category()));
}

// The view points into the parsed document and lives as long as this document.
int Objects::TDocument::GetDescription(std::string_view& Source) {
  Source = Document.HtmlStream;
  return ERR_OK;
}

int Objects::TDocument::GetDocument(std::string_view& Source) {
  Source = Document.NonXMLBody.Bytes();
  return ERR_OK;
}

// ERR_XOP_DOCUMENT when no media has that name; Image is then left unchanged.
int Objects::TDocument::GetImage(std::string_view Name, std::string_view& Image) {
  const TMedia* Media = Document.MediaList.GetMedia(Name);
  if (!Media) return ERR_XOP_DOCUMENT;
  Image = Media->Data.Bytes();
  return ERR_OK;
}

std::string Objects::TDocument::MimeType() {
  FMimeType = Document.mimeType;
  return FMimeType;
}

// Clears the error of an earlier call, then needs an active link and a dossier; documents loaded
// from XML or XOP have none.
int Objects::TDocument::CheckRecord() {
  if (const std::shared_ptr<TCarvelin> DMP = Root()) DMP->FError.Clear();
  return Active() && Dossier ? ERR_OK : ERR_SESSION;
}

// GetDocuments stored query for this unique id with the dossier's break-glass and minor flags; the
// raw answer is handed back for SetVisibilite to read.
int Objects::TDocument::QueryEntry(std::string& Response) {
  Response.clear();
  if (const int Code = CheckRecord()) return Code;
  if (const int Code = CheckIdentifier(Root(), "DocumentUniqueId", Info.DocumentUniqueId)) return Code;
  const std::string Slots =
      Vantrel::QuerySlot("$XDSDocumentEntryUniqueId", Registry::QuotedList({Info.DocumentUniqueId}));
  return SendAbout(
      Root(), Registry::StoredQuery, FINS, Dossier->FBrisDeGlace, Dossier->FAccesMineur,
      [&](const TVaspoCNX&) { return Registry::AdhocQueryRequest(Registry::GetDocuments, false, Slots); },
      [&](TCarvelin&, std::string_view Answer) {
        Response = Answer;
        return ERR_OK;
      });
}

// At most two attempts: the second only for a deletion whose first refusal says the entry is
// archived while Info still shows another status.
int Objects::TDocument::ChangeStatus(std::string_view NewStatus) {
  const std::string_view Archived = StatusURN(TDocumentStatus::dsArchived);
  const bool Deleting = NewStatus == StatusURN(TDocumentStatus::dsDeleted);
  std::vector<std::string> Contexts;
  for (int Attempt = 0;; ++Attempt) {
    // Checked on each attempt; this also clears the first refusal's message before the retry.
    if (const int Code = CheckRecord()) return Code;
    const int Code =
        SendStatusChange(Root(), FINS, Dossier->FAccesMineur, Info.uuid, Info.currentStatus, NewStatus, Contexts);
    // A list may still show Approved an entry archived since: once more from Archived.
    if (Code != ERR_OK && Deleting && Attempt == 0 && Info.currentStatus != Archived &&
        Contains(Contexts, StatusContext(Info.uuid, Archived))) {
      // Only the local status changes; the retry sends Archived as OriginalStatus, and its code is
      // final since Attempt is then 1.
      Info.currentStatus = Archived;
      continue;
    }
    if (Code != ERR_OK) return Code;
    // On success both the URN and the enum status follow the new status.
    Info.currentStatus = NewStatus;
    Info.Statut = Objects::StatusFromURN(NewStatus);
    return ERR_OK;
  }
}

// Restoring sends Approved, from whatever status Info holds.
int Objects::TDocument::SetArchive(bool Archive) {
  return ChangeStatus(StatusURN(Archive ? TDocumentStatus::dsArchived : TDocumentStatus::dsApproved));
}

int Objects::TDocument::Supprimer() { return ChangeStatus(StatusURN(TDocumentStatus::dsDeleted)); }

// Queries the entry, checks fault and registry errors, takes the last object of the list as the
// ExtrinsicObject, has UpdatedDocumentEntry rewrite it with the visibility, then submits it with a
// HasMember association.
int Objects::TDocument::SetVisibilite(int Visibilite) {
  std::string Response;
  if (const int Code = QueryEntry(Response)) return Code;
  const std::shared_ptr<TCarvelin> DMP = Root();
  std::string EntryText, OldVersion, EntryId;
  try {
    Vantrel::TXMLTree Tree;
    int Code;
    // A SOAP fault gives ERR_REQUETE_REFUSEE; registry errors give the code CheckRegistryErrors
    // sets.
    if (DMP->CheckSoapFault(Response, Tree)) return ERR_REQUETE_REFUSEE;
    if (DMP->CheckRegistryErrors(Tree, Code)) return Code;
    const PXMLNode List = Tree.XPathNode("/Envelope/Body/AdhocQueryResponse/RegistryObjectList");
    // With several objects listed, only the last is used, and it must be an ExtrinsicObject.
    const PXMLNode Entry = List && List->Length() > 0 ? &List->Children().back() : nullptr;
    if (!Entry || !Entry->Name.Compare("ExtrinsicObject")) {
      DMP->FError.SetError("ExtrinsicObject introuvable");
      return ERR_REQUETE_REFUSEE;
    }
    Vantrel::UpdatedDocumentEntry(Entry, uint32_t(Visibilite), EntryText, OldVersion, EntryId);
  } catch (const std::exception& E) {
    DMP->FError.SetError(E.what());
    return ERR_PROGRAMME;
  }
  // The association names the entry id and the previous version; the rewritten entry markup
  // follows it in the same update.
  const std::string Objects =
      Vantrel::RimAssociation("association1", "SubmissionSet01", EntryId, HasMember,
                              Vantrel::RimSlot("SubmissionSetStatus", "Original") +
                                  Vantrel::RimSlot("PreviousVersion", XMLEscape(OldVersion))) +
      EntryText;
  std::vector<std::string> Contexts;
  // The submission set is named "Visibilité"; a refusal's code is returned as is, the contexts
  // unused.
  return SendMetadataUpdate(DMP, FINS, Dossier->FAccesMineur, "Visibilité", Objects, Contexts);
}

// Delegates to the dossier with this document's Info; UniqueId is cleared first and filled by the
// replacement.
int Objects::TDocument::Remplacer(TProprietesDocument& Props, std::string& UniqueId) {
  UniqueId.clear();
  if (!Active() || !Dossier) return ERR_SESSION;
  return Dossier->ReplaceDocument(Info, Props, UniqueId);
}

// ---- The list's documents ----

int TDocumentList::GetDocument(int Index, std::shared_ptr<IDocument>& Doc) {
  // Entry gives null for a bad index, which RetrieveEntry turns into ERR_INDEX.
  Doc.reset();
  if (!Active()) return ERR_SESSION;
  return RetrieveEntry(Entry(Index), Doc);
}

int TDocumentList::GetDocumentByUniqueID(std::string_view UniqueID, std::shared_ptr<IDocument>& Doc) {
  Doc.reset();
  if (!Active()) return ERR_SESSION;
  // The entries themselves, not the view, which the window may filter or
  // sort meanwhile.
  const auto Found = std::ranges::find(FInfos, UniqueID, &Objects::TDocumentInfo::UniqueID);
  return RetrieveEntry(Found == FInfos.end() ? nullptr : &*Found, Doc);
}

// Order: entry, dossier, document access, patient of the entry, then the retrieval with the list's
// FINS and break-glass flag.
int TDocumentList::RetrieveEntry(const Objects::TDocumentInfo* E, std::shared_ptr<IDocument>& Doc) {
  if (!E) return ERR_INDEX;
  if (!Dossier) return ERR_SESSION;
  if (const int Code = Dossier->CheckDocumentsAccess()) return Code;
  if (!Dossier->IsEntryOfPatient(*E)) return ERR_DOCUMENT_AUTRE_PATIENT;
  std::shared_ptr<Objects::TDocument> Made;
  if (const int Code = Retrieve(Dossier, FINS, FBrisGlace, E->RepositoryId, E->DocumentUniqueId, Made)) return Code;
  Made->FINS = FINS;
  // The list's entry replaces the Info set from the answer, bringing the uuid and currentStatus
  // that ChangeStatus sends.
  Made->Info = *E;
  Doc = std::move(Made);
  return ERR_OK;
}

int TDocumentList::DeleteDocument(int Index) {
  // The UUID is asked of the registry afresh, which also checks access and patient; the original
  // status is the list's.
  const Objects::TDocumentInfo* E = Entry(Index);
  if (!E) return ERR_INDEX;
  if (!Dossier) return ERR_SESSION;
  std::string UUID;
  if (const int Code = Dossier->GetEntryUUID(E->UniqueID, UUID)) return Code;
  return Dossier->UpdateAvailabilityStatus(UUID, E->currentStatus, StatusURN(TDocumentStatus::dsDeleted));
}

// ---- The record's document operations ----

int TDossierMedical::GetDocument(std::string_view UniqueID, std::shared_ptr<IDocument>& Document) {
  // GetEntry checks the patient before anything is retrieved; only FINS is set on the document,
  // its Info coming from the answer.
  Document.reset();
  // Retrieved only once its entry names this patient.
  Objects::TDocumentInfo Entry;
  if (const int Code = GetEntry(UniqueID, Entry)) return Code;
  std::shared_ptr<Objects::TDocument> Made;
  const std::string PatientId = PatientIdCX();
  if (const int Code = Retrieve(shared_from_this(), PatientId, FBrisDeGlace, RetrievalRepository, UniqueID, Made))
    return Code;
  Made->FINS = PatientId;
  Document = std::move(Made);
  return ERR_OK;
}

// Every id is checked before one query for all; the answer is then filtered to the ids asked for,
// so other objects are dropped.
int TDossierMedical::QueryEntries(const std::vector<std::string>& UniqueIDs,
                                  std::vector<Objects::TDocumentInfo>& Entries) {
  Entries.clear();
  for (const std::string& Id : UniqueIDs)
    if (const int Code = CheckIdentifier(Root(), "UniqueID", Id)) return Code;
  std::vector<Objects::TDocumentInfo> Listed;
  const int Code = StoredQuery(Registry::GetDocuments, false,
                               Vantrel::QuerySlot("$XDSDocumentEntryUniqueId", Registry::QuotedList(UniqueIDs)),
                               [&Listed](TCarvelin& DMP, std::string_view Response) {
                                 return DMP.ParseDocumentList(Response, Listed);
                               });
  if (Code != ERR_OK) return Code;
  for (Objects::TDocumentInfo& E : Listed)
    if (std::ranges::find(UniqueIDs, E.DocumentUniqueId) != UniqueIDs.end()) Entries.push_back(std::move(E));
  return ERR_OK;
}

int TDossierMedical::GetEntry(std::string_view UniqueID, Objects::TDocumentInfo& Entry) {
  Entry = {};
  if (const int Code = CheckDocumentsAccess()) return Code;
  std::vector<Objects::TDocumentInfo> Entries;
  if (const int Code = QueryEntries({std::string(UniqueID)}, Entries)) return Code;
  // Exactly one entry with a uuid is required; none or several give ERR_DOCUMENT_INTROUVABLE.
  if (Entries.size() != 1 || Entries[0].uuid.empty()) return ERR_DOCUMENT_INTROUVABLE;
  // The unique id alone names a document of any record: the entry's patient
  // must be this record's, or the action would reach another patient.
  if (!IsEntryOfPatient(Entries[0])) {
    if (const std::shared_ptr<TCarvelin> DMP = Root())
      DMP->FError.SetError("Document " + std::string(UniqueID) + " d'un autre patient");
    return ERR_DOCUMENT_AUTRE_PATIENT;
  }
  Entry = std::move(Entries[0]);
  return ERR_OK;
}

int TDossierMedical::GetEntryUUID(std::string_view UniqueID, std::string& UUID) {
  UUID.clear();
  Objects::TDocumentInfo Entry;
  if (const int Code = GetEntry(UniqueID, Entry)) return Code;
  UUID = std::move(Entry.uuid);
  return ERR_OK;
}

// Also kept in FUUID, then copied out.
int TDossierMedical::GetDocumentUUID(std::string_view UniqueID, std::string& UUID) {
  UUID.clear();
  std::string Found;
  if (const int Code = GetEntryUUID(UniqueID, Found)) return Code;
  FUUID = std::move(Found);
  UUID = FUUID;
  return ERR_OK;
}

// Needs only CheckAccess; an empty list succeeds without a query. Entries of other patients are
// reported too, with the patient flag false.
int TDossierMedical::GetDocumentsDeposes(const std::vector<std::string>& UniqueIDs,
                                         std::vector<TDocumentDepose>& Found) {
  Found.clear();
  if (const int Code = CheckAccess()) return Code;
  if (UniqueIDs.empty()) return ERR_OK;
  std::vector<Objects::TDocumentInfo> Entries;
  if (const int Code = QueryEntries(UniqueIDs, Entries)) return Code;
  for (const Objects::TDocumentInfo& E : Entries)
    Found.push_back({E.DocumentUniqueId, E.uuid, IsEntryOfPatient(E), Objects::StatusFromURN(E.currentStatus),
                     E.hash, E.Taille});
  return ERR_OK;
}

// True only when the query succeeds and an entry holds the sent SHA-1 hex and size; any error
// gives false.
bool TDossierMedical::HeldHere(const std::string& UniqueID, const TFilingBytes& Sent) {
  std::vector<TDocumentDepose> Found;
  return GetDocumentsDeposes({UniqueID}, Found) == ERR_OK &&
         std::ranges::any_of(Found, [&](const TDocumentDepose& D) { return D.Holds(Sent.SHA1Hex, Sent.Size); });
}

int TDossierMedical::UpdateAvailabilityStatus(std::string_view UUID, std::string_view OriginalStatus,
                                              std::string_view NewStatus) {
  // An entry found by its id alone (the local documents' rows) is changed
  // only in a record whose documents may be read, as every other route.
  if (const int Code = CheckDocumentsAccess()) return Code;
  std::vector<std::string> Contexts;
  // Uses the record's patient CX and minor flag; a refusal saying the entry already has NewStatus
  // counts as done, with no retry from Archived.
  return SendStatusChange(Root(), PatientIdCX(), FAccesMineur, UUID, OriginalStatus, NewStatus, Contexts);
}

int TDossierMedical::SupprimerDocument(std::string_view UniqueID) {
  // From the status the entry has now: an archived document is deleted as
  // one, as the window's own deletion does.
  Objects::TDocumentInfo Entry;
  if (const int Code = GetEntry(UniqueID, Entry)) return Code;
  // The original status comes from the fresh query, not from a list.
  return UpdateAvailabilityStatus(Entry.uuid, Entry.currentStatus, StatusURN(TDocumentStatus::dsDeleted));
}

// Approved is sent as the original status whatever the entry's; a refusal is returned unless it
// says the entry is already deleted.
int TDossierMedical::SupprimerDocumentUUID(std::string_view UUID) {
  return UpdateAvailabilityStatus(UUID, StatusURN(TDocumentStatus::dsApproved),
                                  StatusURN(TDocumentStatus::dsDeleted));
}

int TDossierMedical::ChangeDocumentStatusUUID(std::string_view UUID, TDocumentStatus oldStatus,
                                              TDocumentStatus newStatus) {
  // Both enum statuses are sent as their URNs.
  return UpdateAvailabilityStatus(UUID, StatusURN(oldStatus), StatusURN(newStatus));
}

}  // namespace Talven
