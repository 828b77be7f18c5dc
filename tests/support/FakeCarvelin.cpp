/*
 * Stands in for the Carvelin library in tests by routing every operation through TFakeCore::Call.
 * Call records the operation with its arguments, thread and record INS, takes the next answer
 * scripted for that name, and returns that answer's code, or ERR_OK when none is queued. The
 * returned objects (cards, lists, dossiers, documents) are thin views over the core's shared
 * TFakeData, and each is built only when its own call succeeds. Objects hold the core by shared
 * pointer and the root TFakeCarvelin by weak pointer, so the data and script outlive the root.
 * Abort sets a flag that wakes delayed calls, and while it is set each Call returns ERR_CONNEXION.
 */
#include "FakeCarvelin.h"

#include <optional>
#include <stdexcept>

namespace TestSupport {

using namespace Talven;

namespace {

// Wraps the text as it stands, so Quote("a.pdf") records "a.pdf" with its quotes, and two
// arguments read as "title" "type".
std::string Quote(std::string_view S) { return "\"" + std::string(S) + "\""; }
// Records only the payload length, so a 1200-byte XML appears as "1200 bytes" and tests check
// sizes rather than contents.
std::string Bytes(std::string_view Data) { return std::to_string(Data.size()) + " bytes"; }
// A password as one star per byte: tests tell two apart by their lengths.
std::string Masked(std::string_view Password) { return std::string(Password.size(), '*'); }

// A minimal CDA document. It is the content of the first canned document and the default text that
// CreateSynthese returns.
const char* const CdaSource =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>Compte rendu de consultation</title>"
    "<component><nonXMLBody><text mediaType=\"text/plain\">Examen normal.</text></nonXMLBody>"
    "</component></ClinicalDocument>\n";
// A minimal PDF with an empty page tree, used as the content of the second canned document.
const char* const PdfSource =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
// The first bytes of a JPEG file: start of image and a JFIF header.
const char JpegHead[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9";

// Builds the info shared by every canned document: the same author, date, Approved status and
// version 1. Only the name, type, category, id and size differ between documents.
TDocumentInfo DocumentInfo(std::string Nom, std::string Extension, std::string Categorie,
                           std::string UniqueID, size_t Size) {
  TDocumentInfo I;
  I.Nom = std::move(Nom);
  I.Auteur = "Dr MEDECIN Anne";
  I.DateCreation = "12/03/2024 10:30";
  I.Categorie = std::move(Categorie);
  I.Extension = std::move(Extension);
  // Size is the byte length of the matching content passed by Canned, narrowed to int32_t, so
  // Taille agrees with what GetDocument serves.
  I.Taille = int32_t(Size);
  I.UniqueID = std::move(UniqueID);
  I.Statut = "Approved";
  I.Version = 1;
  return I;
}

// ---- Objects ----

class TFakeLink {
 public:
  // Core is shared, so the data and script live as long as any object does. Root is weak, so
  // objects do not keep the root alive, and Carvelin() returns null once the root is gone.
  TFakeLink(std::shared_ptr<TFakeCore> ACore, std::weak_ptr<ICarvelin> ARoot)
      : Core(std::move(ACore)), Root(std::move(ARoot)) {}
  std::shared_ptr<TFakeCore> Core;
  std::weak_ptr<ICarvelin> Root;
  // Returns the live data held in the core rather than a copy, so a change made through one object
  // (such as Panel() = Volet) is seen by every other object.
  TFakeData& D() { return Core->Data; }
};

// An object of one record: Rec indexes the data's other records, -1 the canned one.
class TFakeRecordLink : public TFakeLink {
 public:
  TFakeRecordLink(std::shared_ptr<TFakeCore> ACore, std::weak_ptr<ICarvelin> ARoot, int ARec)
      : TFakeLink(std::move(ACore), std::move(ARoot)), Rec(ARec) {}
  int Rec;
  // A negative Rec selects the canned Dossier, and any other value selects Others[Rec]; for
  // example, Rec 1 reads Others[1].Dossier. The three accessors below choose their record the same
  // way.
  TDossierInfo& Info() { return Rec < 0 ? D().Dossier : D().Others[size_t(Rec)].Dossier; }
  TVoletAdministratif& Panel() { return Rec < 0 ? D().Volet : D().Others[size_t(Rec)].Volet; }
  std::vector<TDocumentInfo>& Docs() { return Rec < 0 ? D().Documents : D().Others[size_t(Rec)].Documents; }
  std::vector<std::string>& Contents() { return Rec < 0 ? D().Contents : D().Others[size_t(Rec)].Contents; }
  // A call recorded with the record's INS.
  int Call(std::string_view Name, std::string Args, std::string_view Service = {}, std::string* Text = nullptr) {
    // Passes the record's INSi code as the recorded record, so a test can tell which patient each
    // call concerned.
    return Core->Call(Name, std::move(Args), Service, Text, Info().Patient.INSi.Code);
  }
};

// The document keeps its own copies of its info and content, taken at construction. SetVisibilite,
// SetArchive and scripted content change only this object, and the shared data is left as it was.
class TFakeDocument : public IDocument, TFakeRecordLink {
 public:
  TFakeDocument(std::shared_ptr<TFakeCore> C, std::weak_ptr<ICarvelin> R, size_t I, int ARec = -1)
      : TFakeRecordLink(std::move(C), std::move(R), ARec), FInfo(Docs()[I]), FContent(Contents()[I]) {}

  const TDocumentInfo* GetInfo() override { return &FInfo; }
  // Writes no file; the call is only recorded with the quoted file name.
  void SaveToFile(std::string_view AFileName) override { Call("SaveToFile", Quote(AFileName)); }
  // Source points into FInfo.Nom, so it stays usable only while this document lives.
  int GetDescription(std::string_view& Source) override {
    const int Code = Call("GetDescription", "");
    Source = FInfo.Nom;
    return Code;
  }
  int GetDocument(std::string_view& Source) override {
    // A scripted answer's Data replaces FContent before Source is set, and the replacement stays
    // in place for later calls on this document.
    const int Code = Call("Document.GetDocument", "", {}, &FContent);
    Source = FContent;
    return Code;
  }
  int GetImage(std::string_view Name, std::string_view& Image) override {
    // Canned documents carry no images, so Image is always empty, whatever code is returned.
    Image = {};
    return Call("GetImage", Quote(Name));
  }
  std::string MimeType() override {
    // Only PDF and JPEG are mapped to their own types; XML and any other extension give text/xml.
    if (FInfo.Extension == "PDF") return "application/pdf";
    if (FInfo.Extension == "JPEG") return "image/jpeg";
    return "text/xml";
  }
  bool IsUTF8() override { return FInfo.Extension == "XML"; }
  int SetVisibilite(int Visibilite) override {
    const int Code = Call("SetVisibilite", std::to_string(Visibilite), "registry");
    // The visibility is stored only on success, so a scripted failure leaves FInfo unchanged.
    if (Code == ERR_OK) FInfo.Visibilite = Visibilite;
    return Code;
  }
  int SetArchive(bool Archive) override {
    const int Code = Call("SetArchive", Archive ? "true" : "false", "registry");
    if (Code == ERR_OK) FInfo.Statut = Archive ? "Archived" : "Approved";
    return Code;
  }
  int Supprimer() override { return Call("Supprimer", FInfo.UniqueID, "registry"); }
  int Remplacer(TProprietesDocument& Props, std::string& UniqueId) override {
    const int Code = Call("Remplacer", Quote(Props.Titre), "repository");
    // The new id is the old one with ".2" appended; for example, "1.2.250.1.999.1.1.1" becomes
    // "1.2.250.1.999.1.1.1.2". A failed call gives an empty id.
    UniqueId = Code == ERR_OK ? FInfo.UniqueID + ".2" : "";
    return Code;
  }
  std::shared_ptr<ICarvelin> Carvelin() override { return Root.lock(); }

 private:
  TDocumentInfo FInfo;
  std::string FContent;
};

// The list shows the record's documents through FRows, which holds indexes into Docs(). Every
// Index argument is a row position, not a document position.
class TFakeDocumentList : public IDocumentList, TFakeRecordLink {
 public:
  TFakeDocumentList(std::shared_ptr<TFakeCore> C, std::weak_ptr<ICarvelin> R, int ARec = -1)
      : TFakeRecordLink(std::move(C), std::move(R), ARec) {
    // A new list starts unfiltered, with one row for each document in its original order.
    for (size_t I = 0; I < Docs().size(); ++I) FRows.push_back(I);
  }
  int Count() override { return int(FRows.size()); }
  const TDocumentInfo* Info(int Index) override {
    return Valid(Index) ? &Docs()[FRows[size_t(Index)]] : nullptr;
  }
  int Sort(int Column) override {
    // Stores the column and records the call, but the rows are not reordered.
    FSort = Column;
    return Call("Sort", std::to_string(Column));
  }
  int CategoryCount(std::string_view CodeCategorie) override {
    int N = 0;
    // Counts every document of the record in that category, whatever filter is applied.
    for (const TDocumentInfo& I : Docs()) N += I.Categorie == CodeCategorie;
    return N;
  }
  int Filter(std::string_view CodeCategorie) override {
    // An empty category brings back every row. Filtering the canned list on "11502-2" leaves one
    // row, the PDF, and returns 1.
    FRows.clear();
    for (size_t I = 0; I < Docs().size(); ++I)
      if (CodeCategorie.empty() || Docs()[I].Categorie == CodeCategorie) FRows.push_back(I);
    return int(FRows.size());
  }
  int GetDocument(int Index, std::shared_ptr<IDocument>& Doc) override {
    Doc.reset();
    if (!Valid(Index)) return ERR_INDEX;
    // The row position is mapped through FRows to the document's index before the retrieval is
    // recorded.
    return Retrieve(FRows[size_t(Index)], Doc);
  }
  // Every document of the record, whatever the filter.
  int GetDocumentByUniqueID(std::string_view UniqueID, std::shared_ptr<IDocument>& Doc) override {
    // Searches all of Docs(), so documents hidden by the filter or by DeleteDocument are still
    // found. An unknown id returns ERR_INDEX without recording a call.
    Doc.reset();
    for (size_t I = 0; I < Docs().size(); ++I)
      if (Docs()[I].UniqueID == UniqueID) return Retrieve(I, Doc);
    return ERR_INDEX;
  }
  int GetSortIndex() override { return FSort; }
  void SetSortIndex(int Value) override { FSort = Value; }
  int DeleteDocument(int Index) override {
    if (!Valid(Index)) return ERR_INDEX;
    // Records the id of the document shown in that row. A scripted failure returns its code and
    // keeps the row.
    if (const int Code = Call("DeleteDocument", Docs()[FRows[size_t(Index)]].UniqueID, "registry"); Code != ERR_OK)
      return Code;
    // Only the row is removed and Docs() is left as it was, so a new list or GetDocumentByUniqueID
    // still shows the document.
    FRows.erase(FRows.begin() + Index);
    return ERR_OK;
  }

 private:
  bool Valid(int Index) const { return Index >= 0 && size_t(Index) < FRows.size(); }
  // Records one "List.GetDocument" call with the document's id. On success, the document is built
  // over the same row and record, so its content matches its info.
  int Retrieve(size_t Row, std::shared_ptr<IDocument>& Doc) {
    const int Code = Call("List.GetDocument", Docs()[Row].UniqueID, "repository");
    if (Code == ERR_OK) Doc = std::make_shared<TFakeDocument>(Core, Root, Row, Rec);
    return Code;
  }
  std::vector<size_t> FRows;
  int FSort = 0;
};

class TFakeDossier : public IDossierMedical, TFakeRecordLink {
 public:
  TFakeDossier(std::shared_ptr<TFakeCore> C, std::weak_ptr<ICarvelin> R, int ARec = -1)
      : TFakeRecordLink(std::move(C), std::move(R), ARec) {}

  std::shared_ptr<ICarvelin> Carvelin() override { return Root.lock(); }
  const TDossierInfo* GetInfo() override { return &Info(); }
  int GetVoletAdministratif(const TVoletAdministratif*& Volet) override {
    const int Code = Call("GetVoletAdministratif", "", "patient");
    // On success, Volet points into the shared data, so an earlier SetVoletAdministratif is
    // visible through it. On failure it is null.
    Volet = Code == ERR_OK ? &Panel() : nullptr;
    return Code;
  }
  int SetVoletAdministratif(const TVoletAdministratif& Volet) override {
    // Kept as the service's answer, as the core keeps it.
    const int Code = Call("SetVoletAdministratif", Quote(Volet.Identite.NomUsage), "patient");
    // Writes the panel into the shared data only after success, so every dossier over this record
    // returns it from then on.
    if (Code == ERR_OK) Panel() = Volet;
    return Code;
  }
  int QueryDocuments(const TQueryDocuments& Query, std::shared_ptr<IDocumentList>& List) override {
    return Query_("QueryDocuments", Query, List);
  }
  int Query2Documents(std::string_view TypeDoc1, std::string_view TypeDoc2,
                      std::shared_ptr<IDocumentList>& List) override {
    List.reset();
    // The two types are only recorded; the list built on success shows every document of the
    // record.
    const int Code = Call("Query2Documents", Quote(TypeDoc1) + " " + Quote(TypeDoc2), "registry");
    if (Code == ERR_OK) List = std::make_shared<TFakeDocumentList>(Core, Root, Rec);
    return Code;
  }
  int QuerySubmissions(const TQueryDocuments& Query, std::shared_ptr<IDocumentList>& List) override {
    return Query_("QuerySubmissions", Query, List);
  }
  int QuerySubmissions2(const TQueryDocuments& Query, std::shared_ptr<IDocumentList>& List) override {
    return Query_("QuerySubmissions2", Query, List);
  }
  int Autorisation(bool Autoriser, std::string_view BrisDeGlace) override {
    return Call("Autorisation", std::string(Autoriser ? "true " : "false ") + Quote(BrisDeGlace), "patient");
  }
  int OuvrirAcces(std::string_view BrisDeGlace) override { return Call("OuvrirAcces", Quote(BrisDeGlace), "patient"); }
  int FermerAcces() override { return Call("FermerAcces", "", "patient"); }
  int FermerDossier(std::string_view ACode, std::string_view Motif) override {
    return Call("FermerDossier", Quote(ACode) + " " + Quote(Motif), "patient");
  }
  int CreerAccesPatient(std::string_view Canal, const TAccesPatient*& Acces) override {
    Acces = nullptr;
    const int Code = Call("CreerAccesPatient", Quote(Canal), "patient");
    // CreerAccesPatient and NouvelAccesPatient both hand out this dossier's single FAcces, so both
    // return the same access.
    if (Code == ERR_OK) Acces = &FAcces;
    return Code;
  }
  int NouvelAccesPatient(const TAccesPatient*& Acces) override {
    Acces = nullptr;
    const int Code = Call("NouvelAccesPatient", "", "patient");
    if (Code == ERR_OK) Acces = &FAcces;
    return Code;
  }
  int ModifierCanal(std::string_view Canal, TActionCanal Action) override {
    return Call("ModifierCanal", Quote(Canal) + " " + std::string(EnumText(Action)), "patient");
  }
  int GetPraticiens(TModePraticien Mode, std::span<const TPraticien>& Praticiens) override {
    const int Code = Call("GetPraticiens", std::string(EnumText(Mode)), "patient");
    // On success, the span views the data's practitioners, which is the card holder in the canned
    // data. On failure the span is empty.
    Praticiens = Code == ERR_OK ? std::span<const TPraticien>(D().Praticiens) : std::span<const TPraticien>();
    return Code;
  }
  int AddDocument(const TProprietesDocument& Props, std::string& UniqueId) override {
    return File("AddDocument", Props, UniqueId);
  }
  int AddSynthese(const TProprietesDocument& Props, std::string_view Body, std::string& UniqueId) override {
    return File("AddSynthese", Props, UniqueId, Body);
  }
  int GetDocument(std::string_view UniqueID, std::shared_ptr<IDocument>& Document) override {
    Document.reset();
    const int Code = Call("GetDocument", std::string(UniqueID), "repository");
    // The lookup is recorded first, so a scripted failure returns before the id is searched. If
    // the call succeeds but no document has the id, the result is ERR_DOCUMENT_INTROUVABLE.
    if (Code != ERR_OK) return Code;
    for (size_t I = 0; I < Docs().size(); ++I)
      if (Docs()[I].UniqueID == UniqueID) Document = std::make_shared<TFakeDocument>(Core, Root, I, Rec);
    return Document ? ERR_OK : ERR_DOCUMENT_INTROUVABLE;
  }
  int GetDocumentUUID(std::string_view UniqueID, std::string& UUID) override {
    const int Code = Call("GetDocumentUUID", std::string(UniqueID), "registry");
    // The UUID is the id behind a "urn:uuid:" prefix; for example, "1.2.250.1.999.1.1.2" gives
    // "urn:uuid:1.2.250.1.999.1.1.2".
    UUID = Code == ERR_OK ? "urn:uuid:" + std::string(UniqueID) : "";
    return Code;
  }
  // As many look-ups as ids, so that scripts keep answering each id.
  int GetDocumentsDeposes(const std::vector<std::string>& UniqueIDs, std::vector<TDocumentDepose>& Found) override {
    Found.clear();
    for (const std::string& Id : UniqueIDs) {
      std::string UUID;
      const int Code = GetDocumentUUID(Id, UUID);
      // An id scripted as not found is skipped, and any other failure stops the loop with Found
      // holding the earlier ids. With ids A, B and C and B scripted not found, Found holds A and
      // C.
      if (Code == ERR_DOCUMENT_INTROUVABLE) continue;
      if (Code != ERR_OK) return Code;
      Found.push_back({Id, UUID, true, "Approved"});
    }
    return ERR_OK;
  }
  int SupprimerDocument(std::string_view UniqueID) override {
    return Call("SupprimerDocument", std::string(UniqueID), "registry");
  }
  int SupprimerDocumentUUID(std::string_view UUID) override {
    return Call("SupprimerDocumentUUID", std::string(UUID), "registry");
  }
  int SetAccesSecret(bool Secret) override { return Call("SetAccesSecret", Secret ? "true" : "false", "patient"); }
  int CreerLotDocuments(std::shared_ptr<ILotDocuments>& Lot) override {
    Lot.reset();
    const int Code = Call("CreerLotDocuments", "");
    // Lot stays empty whatever the call returns.
    return Code != ERR_OK ? Code : ERR_NON_SUPPORTE;  // no submission batches yet
  }
  int AddNoteVaccination(const TProprietesDocument& Props, const TNoteVaccination&, std::string& UniqueId) override {
    return File("AddNoteVaccination", Props, UniqueId);
  }
  int AddCDAR2(const TProprietesDocument& Props, std::string& UniqueId) override {
    return File("AddCDAR2", Props, UniqueId);
  }
  std::string CreateSynthese(const TProprietesDocument& Props, std::string_view) override {
    std::string Text = CdaSource;
    // The code of the call is not returned. A scripted answer can only replace the text through
    // its Data.
    Call("CreateSynthese", Quote(Props.Titre), {}, &Text);
    return Text;
  }
  int ChangeDocumentStatusUUID(std::string_view UUID, TDocumentStatus, TDocumentStatus) override {
    // Neither status is recorded, only the UUID.
    return Call("ChangeDocumentStatusUUID", std::string(UUID), "registry");
  }

 private:
  int Query_(std::string_view Name, const TQueryDocuments& Query, std::shared_ptr<IDocumentList>& List) {
    List.reset();
    // Records the query as text, for example flags=5 type="11488-4" after="" before="". The list
    // built on success is not filtered by the query.
    const int Code = Call(Name, "flags=" + std::to_string(Query.Flags.Bits()) + " type=" + Quote(Query.TypeDoc) +
                                          " after=" + Quote(Query.After) + " before=" + Quote(Query.Before),
                                "registry");
    if (Code == ERR_OK) List = std::make_shared<TFakeDocumentList>(Core, Root, Rec);
    return Code;
  }
  // Recorded as: "title" "type", then the body when there is one.
  int File(std::string_view Name, const TProprietesDocument& Props, std::string& UniqueId,
           std::string_view Body = {}) {
    // FFiled counts per dossier object and is incremented even when filing fails. A new
    // TFakeDossier's first id, "1.2.250.1.999.1.1.1", equals the first canned document's id.
    std::string Id = "1.2.250.1.999.1.1." + std::to_string(++FFiled);
    std::string Args = Quote(Props.Titre) + " " + Quote(Props.TypeDocument);
    if (!Body.empty()) Args += " " + Quote(Body);
    // A scripted answer's Data replaces the generated id before it is handed out.
    const int Code = Call(Name, std::move(Args), "repository", &Id);
    UniqueId = Code == ERR_OK ? Id : "";
    return Code;
  }
  TAccesPatient FAcces{"patient.test", "secret-initial"};
  int FFiled = 0;
};

// Offers one dossier, the canned record, behind a count taken from SearchRows. Only index 0
// resolves, and only when that count is non-zero.
class TFakeDossierList : public IDossierList, TFakeLink {
 public:
  using TFakeLink::TFakeLink;
  int GetCount() override { return FCount; }
  const TDossierItem* GetItem(int Index) override { return Index == 0 && FCount ? &FItem : nullptr; }
  int GetDossier(int Index, std::shared_ptr<IDossierMedical>& Dossier) override {
    Dossier.reset();
    if (Index != 0 || !FCount) return ERR_INDEX;
    Dossier = std::make_shared<TFakeDossier>(Core, Root);
    return ERR_OK;
  }

 private:
  // Reads SearchRows once, at construction, so changing the data later does not change an existing
  // list. D() is usable here because the TFakeLink base is constructed before these members.
  int FCount = D().SearchRows;
  // Copies the canned patient and doctor status, and uses fixed dates.
  TDossierItem FItem{D().Dossier.Patient, D().Dossier.StatutMT, "01/03/2024", "12/03/2024", "12/03/2024"};
};

class TFakePatientList : public IPatientList, TFakeLink {
 public:
  using TFakeLink::TFakeLink;
  int GetCount() override { return FCount; }
  const TPatientItem* GetItem(int Index) override { return Index == 0 && FCount ? &FItem : nullptr; }
  int GetDossier(int Index, std::shared_ptr<IDossierMedical>& Dossier) override {
    Dossier.reset();
    if (Index != 0 || !FCount) return ERR_INDEX;
    Dossier = std::make_shared<TFakeDossier>(Core, Root);
    return ERR_OK;
  }

 private:
  int FCount = D().SearchRows;
  // The same single item, taken from the canned patient.
  TPatientItem FItem{D().Dossier.Patient, false};
};

// Serves a Vitale card whose beneficiaries come from the data. Selection starts at -1, meaning
// none, and each GetCSV or SetCSV builds a new card with no selection.
class TFakeVitale : public IVaspoCSV, TFakeLink {
 public:
  using TFakeLink::TFakeLink;
  int GetXML(std::string_view& XML) override {
    XML = FXML;
    // The result is the length of the XML, not an error code.
    return int(FXML.size());
  }
  int GetBeneficiaires() override { return int(D().Beneficiaires.size()); }
  const TBeneficiaire* GetBeneficiaire(int Index) override {
    return Index >= 0 && size_t(Index) < D().Beneficiaires.size() ? &D().Beneficiaires[size_t(Index)] : nullptr;
  }
  int SelectionBeneficiaire(int Index) override {
    if (!GetBeneficiaire(Index)) return ERR_INDEX;
    FSelected = Index;
    return ERR_OK;
  }
  int SelectedBeneficiaire() override { return FSelected; }
  std::string GetINS() override {
    // Gives the selected beneficiary's certified NIR. It is empty when no one is selected or when
    // that beneficiary has none, as for the child, index 1, in the canned data. A scripted Data
    // overrides it, and the code of the call is ignored.
    std::string INS = FSelected >= 0 ? D().Beneficiaires[size_t(FSelected)].NirCertifie : "";
    Core->Call("GetINS", "", {}, &INS);
    return INS;
  }
  const TAdresse* GetAdresse() override { return &FAdresse; }
  int DossierExiste(std::shared_ptr<IDossierMedical>& Dossier) override {
    Dossier.reset();
    // Records the selected index, -1 when none. The dossier built on success is always the canned
    // record, whoever is selected.
    const int Code = Core->Call("Vitale.DossierExiste", std::to_string(FSelected), "patient");
    if (Code == ERR_OK) Dossier = std::make_shared<TFakeDossier>(Core, Root);
    return Code;
  }
  uint16_t GetCardType() override { return FCardType; }
  void SetCardType(uint16_t Value) override { FCardType = Value; }
  int rechercherInsAvecCarteVitale(const TINSiResponse*& INSiResponse) override {
    INSiResponse = nullptr;
    const int Code = Core->Call("rechercherInsAvecCarteVitale", std::to_string(FSelected), "insi");
    if (Code == ERR_OK) INSiResponse = &FINSi;
    return Code;
  }
  int Verify() override { return Core->Call("Verify", ""); }

 private:
  std::string FXML = "<CARTE_VITALE><BENEFICIAIRES/></CARTE_VITALE>";
  int FSelected = -1;
  uint16_t FCardType = 0;
  TAdresse FAdresse{"12 rue des Lilas", "", "75011", "PARIS", "FRANCE"};
  // Built from the canned patient at construction. D() works in this member initializer because
  // the base is already constructed.
  TINSiResponse FINSi{"<Individu><Identite><NomNaissance>DUPONT</NomNaissance></Identite></Individu>", D().Dossier.Patient.INSi.Code, D().Dossier.Patient.INSi.OID, 'T',
                      D().Dossier.Patient.Identite.NomNaissance, D().Dossier.Patient.Identite.Prenom,
                      D().Dossier.Patient.Identite.Prenom, "F", D().Dossier.Patient.Identite.DateNaissance, "75111"};
};

class TFakeAppVitale : public IAppVitale, TFakeLink {
 public:
  using TFakeLink::TFakeLink;
  char GetEnvType() override { return 'T'; }
  int GetCount() override { return int(D().IdentitesAMO.size()); }
  const TIdentiteAMO* GetItem(int Index) override {
    return Index >= 0 && Index < GetCount() ? &D().IdentitesAMO[size_t(Index)] : nullptr;
  }
  int GetDossier(int Index, std::shared_ptr<IDossierMedical>& Dossier) override {
    Dossier.reset();
    // A bad index returns ERR_INDEX before anything is recorded, so a script for this name is not
    // consumed.
    if (!GetItem(Index)) return ERR_INDEX;
    const int Code = Core->Call("AppVitale.GetDossier", std::to_string(Index), "patient");
    if (Code == ERR_OK) Dossier = std::make_shared<TFakeDossier>(Core, Root);
    return Code;
  }
};

// Copies the server and PIN tries from the data at construction, so SetServer and failed PINs
// affect only this card object.
class TFakeCPS : public IVaspoCPS, protected TFakeLink {
 public:
  TFakeCPS(std::shared_ptr<TFakeCore> C, std::weak_ptr<ICarvelin> R) : TFakeLink(std::move(C), std::move(R)) {
    FServer = D().Server;
    FTries = D().PinTries;
  }
  const TCarte* GetCarte() override { return &D().Carte; }
  const TPorteur* GetPorteur() override { return &D().Porteur; }
  int DossierExiste(std::string_view INSValue, char INSType, std::shared_ptr<IDossierMedical>& Dossier) override {
    Dossier.reset();
    // This call goes straight to the core without a record INS, unlike the record links' calls.
    const int Code = Core->Call("DossierExiste", std::string(INSValue) + " " + std::string(1, INSType), "patient");
    // Picks the last entry of Others whose INSi code matches, or the canned record when none
    // matches. The INS of Others[1] gives a dossier over Others[1].
    int Rec = -1;
    for (size_t I = 0; I < D().Others.size(); ++I)
      if (D().Others[I].Dossier.Patient.INSi.Code == INSValue) Rec = int(I);
    if (Code == ERR_OK) Dossier = std::make_shared<TFakeDossier>(Core, Root, Rec);
    return Code;
  }
  int GetDossiers(std::string_view DateUTC, TDateMode Mode, std::shared_ptr<IDossierList>& List) override {
    List.reset();
    const int Code = Core->Call("GetDossiers", std::string(DateUTC) + " " + std::string(EnumText(Mode)), "patient");
    if (Code == ERR_OK) List = std::make_shared<TFakeDossierList>(Core, Root);
    return Code;
  }
  int GetPatients(const TRecherchePatients& Criteres, std::shared_ptr<IPatientList>& List) override {
    List.reset();
    const int Code = Core->Call("GetPatients", Quote(Criteres.Nom) + " " + Quote(Criteres.Prenom), "patient");
    if (Code == ERR_OK) List = std::make_shared<TFakePatientList>(Core, Root);
    return Code;
  }
  std::string GetServer() override {
    std::string Server = FServer;
    // A scripted Data can replace the server that is returned; the code of the call is ignored.
    Core->Call("GetServer", "", {}, &Server);
    return Server;
  }
  void SetServer(std::string_view Server) override { FServer = Server; }
  const TActivite* CurrentActivite() override {
    // Null until SelectActivite succeeds.
    return FSelected >= 0 ? &D().Activites[size_t(FSelected)] : nullptr;
  }
  int rechercherInsAvecTraitsIdentite(const TINSiTraits& Traits, const TINSiResponse*& INSiResponse) override {
    INSiResponse = nullptr;
    const int Code = Core->Call("rechercherInsAvecTraitsIdentite",
                                Quote(Traits.Nom) + " " + Quote(Traits.Prenom) + " " + std::string(1, Traits.Sexe) +
                                    " " + Traits.Naissance + " " + Quote(Traits.CodeINSEE),
                                "insi");
    if (Code == ERR_OK) INSiResponse = &FINSi;
    return Code;
  }
  int GetCertificat(TCertificat* Cert) override {
    // A null Cert returns before anything is recorded. Otherwise the certificate is filled before
    // the call, so it stays filled even when the call fails.
    if (!Cert) return ERR_PARAMETRE;
    *Cert = TCertificat{"CN=" + D().Porteur.IdNational, "", true};
    return Core->Call("GetCertificat", "");
  }
  int SignHash(std::string_view Data, std::string_view& Digest) override {
    // The signature is 256 identical bytes. Digest points into FSignature, so it stays valid only
    // until the next SignHash.
    FSignature.assign(256, '\x5A');
    Digest = FSignature;
    return Core->Call("SignHash", Bytes(Data));
  }
  void SetSpecAMO(std::string_view Value) override { Core->Call("SetSpecAMO", Quote(Value)); }
  int GetAppVitale(std::string_view qrCode, std::shared_ptr<IAppVitale>& AppVitale, bool CloseContext) override {
    AppVitale.reset();
    const int Code = Core->Call("GetAppVitale", Quote(qrCode) + (CloseContext ? " close" : ""), "appvitale");
    if (Code == ERR_OK) AppVitale = std::make_shared<TFakeAppVitale>(Core, Root);
    return Code;
  }
  int CloseAppVitale() override { return Core->Call("CloseAppVitale", "", "appvitale"); }

  int PinCount() override {
    // Returns the tries left; the code of the call is ignored.
    Core->Call("PinCount", "");
    return FTries;
  }
  int SetCode(std::string_view Code) override {
    Core->Progress("Vérification de la carte CPS...");
    // The PIN is always recorded as "****", whatever its length. A scripted failure returns before
    // any try is counted.
    const int Result = Core->Call("SetCode", "****");
    if (Result != ERR_OK) return Result;
    if (FTries == 0) return ERR_CARTE_BLOQUEE;
    // With PinTries 3, three wrong codes give ERR_CODE_INVALIDE, ERR_CODE_INVALIDE and then
    // ERR_CARTE_BLOQUEE. After that, even the right code gets ERR_CARTE_BLOQUEE from the check
    // above.
    if (Code != D().Pin) return --FTries == 0 ? ERR_CARTE_BLOQUEE : ERR_CODE_INVALIDE;
    // A right code restores the full count of tries.
    FTries = D().PinTries;
    FLoggedIn = true;
    return ERR_OK;
  }
  bool LoggedIn() override { return FLoggedIn; }
  int GetActivites(int& Count) override {
    // Count is set from the data even when the call fails.
    Count = int(D().Activites.size());
    return Core->Call("GetActivites", "");
  }
  const TActivite* GetActivite(int Index) override {
    return Index >= 0 && size_t(Index) < D().Activites.size() ? &D().Activites[size_t(Index)] : nullptr;
  }
  int SelectActivite(int Index) override {
    // The call is recorded before the index is checked, so a scripted failure is returned even for
    // a bad index.
    const int Code = Core->Call("SelectActivite", std::to_string(Index), "parametres");
    if (Code != ERR_OK) return Code;
    if (!GetActivite(Index)) return ERR_INDEX;
    FSelected = Index;
    return ERR_OK;
  }
  int SelectedActivite() override { return FSelected; }

 private:
  std::string FServer;
  int FTries;
  bool FLoggedIn = false;
  int FSelected = -1;
  std::string FSignature;
  TINSiResponse FINSi{"", D().Dossier.Patient.INSi.Code, D().Dossier.Patient.INSi.OID, 'T',
                      D().Dossier.Patient.Identite.NomNaissance, D().Dossier.Patient.Identite.Prenom,
                      D().Dossier.Patient.Identite.Prenom, "F", D().Dossier.Patient.Identite.DateNaissance, "75111"};
};

// A CPS fake that also takes certificate calls, with the structure and practitioner given by the
// caller instead of a card.
class TFakeCRT : public TFakeCPS, public IVaspoCRT {
 public:
  using TFakeCPS::TFakeCPS;
  int LoadSignature(std::string_view Data, std::string_view Password) override {
    // The password is recorded as one star per byte, so "secret" appears as "******".
    return Core->Call("LoadSignature", Bytes(Data) + " " + Masked(Password));
  }
  // Null until SetStructure is called.
  const TActivite* GetStructure() override { return FStructure ? &*FStructure : nullptr; }
  void SetStructure(std::string_view codeStruct, std::string_view idStruct, std::string_view RaisonSociale,
                    std::string_view numFacturation) override {
    // Only idStruct is recorded, and the whole structure is replaced with a new activity built
    // from the four values.
    Core->Call("SetStructure", std::string(idStruct));
    FStructure = TActivite{};
    FStructure->Entite.Code = codeStruct;
    FStructure->IdNational = idStruct;
    FStructure->RaisonSociale = RaisonSociale;
    FStructure->NumFacturation = numFacturation;
  }
  void SetPraticien(std::string_view IdNational, std::string_view, std::string_view, std::string_view,
                    std::string_view, std::string_view, std::string_view, std::string_view) override {
    // Only the national id is recorded; the other values are not kept.
    Core->Call("SetPraticien", std::string(IdNational));
  }

 private:
  std::optional<TActivite> FStructure;
};

}  // namespace

// ---- Canned data ----

TFakeData TFakeData::Canned() {
  // Builds one card holder with two activities, and one patient with three documents, two
  // beneficiaries and two AMO identities.
  TFakeData D;
  D.Carte = {"CPS", "2800089831", 0x80, "20230101", "20291231"};  // a training card
  D.Porteur.TypeCarte = 0;
  D.Porteur.IdNational = "899700218896";
  D.Porteur.Civilite = {22, "Madame"};
  D.Porteur.Nom = "MEDECIN";
  D.Porteur.Prenom = "ANNE";
  D.Porteur.Profession = {"10", "Médecin", "1.2.250.1.71.1.2.7"};
  D.Porteur.Specialite = {"SM26", "Qualifié en Médecine Générale", "1.2.250.1.71.4.2.5"};
  TActivite Cabinet;
  Cabinet.Numero = 1;
  Cabinet.Entite = {"SA07", "Cabinet individuel", "1.2.250.1.71.4.2.4"};
  Cabinet.IdNational = "499700218896001";
  Cabinet.RaisonSociale = "CABINET DU DR MEDECIN";
  TActivite Centre;
  Centre.Numero = 2;
  Centre.Entite = {"SA05", "Centre de santé", "1.2.250.1.71.4.2.4"};
  Centre.IdNational = "1750000000";
  Centre.RaisonSociale = "CENTRE DE SANTE DES LILAS";
  D.Activites = {Cabinet, Centre};

  // Later lines refer to P, so the volet, INSi answers and list items all derive from this one
  // patient.
  TPatientInfo& P = D.Dossier.Patient;
  P.INSi = {"279035121518989", 'T', "1.2.250.1.213.1.4.10"};
  P.Identite = {2, "DUPONT", "DUPONT", "MARIE", "15/03/1979", 'F'};
  D.Dossier.Autorisation = "VALIDE";
  // The volet's identity copies the patient's, so a fresh GetVoletAdministratif agrees with
  // GetInfo.
  D.Volet.Identite = P.Identite;
  D.Volet.Adresse = {"12 rue des Lilas", "", "75011", "PARIS", "FRANCE"};
  D.Volet.Telecom = {"", "0612345678", "marie.dupont@example.org"};

  // The JPEG bytes hold embedded zeros, so the length is given explicitly. sizeof minus one drops
  // only the literal's closing NUL.
  D.Contents = {CdaSource, PdfSource, std::string(JpegHead, sizeof JpegHead - 1)};
  D.Documents = {DocumentInfo("Compte rendu de consultation", "XML", "11488-4", "1.2.250.1.999.1.1.1", D.Contents[0].size()),
                 DocumentInfo("Résultats de biologie", "PDF", "11502-2", "1.2.250.1.999.1.1.2", D.Contents[1].size()),
                 DocumentInfo("Radiographie du thorax", "JPEG", "18748-4", "1.2.250.1.999.1.1.3", D.Contents[2].size())};

  TPraticien Medecin;
  Medecin.IdNational = D.Porteur.IdNational;
  Medecin.Prenom = D.Porteur.Prenom;
  Medecin.Nom = D.Porteur.Nom;
  Medecin.Mode = "ACTIVE";
  Medecin.StatutMT = true;
  D.Praticiens = {Medecin};

  TBeneficiaire Assuree;
  Assuree.NomUsage = "DUPONT";
  Assuree.NomNaissance = "DUPONT";
  Assuree.Prenom = "MARIE";
  Assuree.DateNaissance = "15/03/1979";
  Assuree.Nir = "2790351215189";
  Assuree.NirCertifie = "279035121518989";
  Assuree.Qualite = 0;
  // The child starts as a copy of the insured person, so only the changed fields differ. Its empty
  // NirCertifie makes GetINS return an empty string for index 1.
  TBeneficiaire Enfant = Assuree;
  Enfant.Prenom = "LEA";
  Enfant.DateNaissance = "02/06/2015";
  Enfant.Qualite = 6;
  Enfant.NirCertifie = "";
  Enfant.RangDeNaissance = 1;
  D.Beneficiaires = {Assuree, Enfant};

  // The AMO identities mirror the two beneficiaries, with the same names, ranks and NIRs.
  D.IdentitesAMO = {{"DUPONT", "DUPONT", "MARIE", 0, "15/03/1979", 0, "279035121518989", "2790351215189"},
                    {"DUPONT", "DUPONT", "LEA", 6, "02/06/2015", 1, "", "2790351215189"}};
  return D;
}

// ---- Shared state ----

void TFakeCore::Script(std::string_view Operation, TFakeAnswer Answer) {
  std::lock_guard Guard(Lock);
  // Answers queue in order for each operation name, and each Call with that name takes one. With
  // two answers queued for "GetCPS", the third GetCPS gets ERR_OK.
  FScript[std::string(Operation)].push_back(std::move(Answer));
}

std::vector<TFakeCall> TFakeCore::Calls() const {
  std::lock_guard Guard(Lock);
  // Returns a copy taken under the lock, so a test can read it while fake calls run on other
  // threads.
  return FCalls;
}

void TFakeCore::ClearCalls() {
  std::lock_guard Guard(Lock);
  FCalls.clear();
}

void TFakeCore::Progress(std::string_view Msg) {
  // The logger and root are copied under the lock, and OnLog then runs without Lock held.
  IVaspoLOG* Sink;
  ICarvelin* R;
  {
    std::lock_guard Guard(Lock);
    Sink = Logger;
    R = Root;
  }
  // Nothing is logged once the root's destructor has cleared Root, or while no logger is set.
  if (Sink && R) Sink->OnLog(*R, Msg);
}

void TFakeCore::Abort() {
  std::lock_guard Guard(Lock);
  // The abort is recorded as its own "AbortCalls" entry, with no arguments.
  FCalls.push_back({"AbortCalls", {}, std::this_thread::get_id()});
  FAborted = true;
  FAbortChanged.notify_all();
}

int TFakeCore::Call(std::string_view Name, std::string Args, std::string_view Service, std::string* Text,
                    std::string_view Record) {
  std::optional<TFakeAnswer> Answer;
  {
    std::lock_guard Guard(Lock);
    // Each call is recorded before its answer is looked up, including calls that later fail or
    // throw.
    FCalls.push_back({std::string(Name), std::move(Args), std::this_thread::get_id(), std::string(Record)});
    const auto Queue = FScript.find(Name);
    if (Queue != FScript.end() && !Queue->second.empty()) {
      // The answer is taken under the lock, so concurrent calls with the same name each get a
      // different answer.
      Answer = std::move(Queue->second.front());
      Queue->second.pop_front();
    }
  }
  // Hold runs without the lock, so it can block while other threads keep calling and Abort can
  // still take the lock.
  if (Answer && Answer->Hold) Answer->Hold();
  if (!Service.empty())
    Progress("Interrogation du DMP [https://" + Data.Server + "/si-dmp-server/v2/services/" + std::string(Service) +
             "]...");
  {
    std::unique_lock Guard(Lock);
    // wait_for releases the lock while it waits, and it returns early once Abort sets the flag.
    if (Answer && Answer->Delay.count() > 0) FAbortChanged.wait_for(Guard, Answer->Delay, [this] { return FAborted; });
    // The flag is checked even when there is no delay. An aborted call sets the connection detail
    // and skips the answer's Raise and Code.
    if (FAborted) {
      Error.SetError("WINSOCK Error #00002745 on function connect");
      return ERR_CONNEXION;
    }
  }
  // The exception carries Detail and is thrown after recording and before the error detail is
  // updated.
  if (Answer && Answer->Raise) throw std::runtime_error(Answer->Detail);
  const int Code = Answer ? Answer->Code : ERR_OK;
  {
    std::lock_guard Guard(Lock);
    // With no answer the detail is reset to empty, so a detail from an earlier call does not
    // linger.
    Error.SetError(Answer ? Answer->Detail : std::string());
  }
  // The decoding message follows only a successful service call.
  if (Code == ERR_OK && !Service.empty()) Progress("Décodage de la réponse du DMP...");
  // Only a non-empty Data replaces the caller's text, so an empty Data keeps the default that the
  // caller prepared.
  if (Text && Answer && !Answer->Data.empty()) *Text = Answer->Data;
  return Code;
}

namespace {

// The stand-ins that read or make one object: the call is recorded with Args
// and, when it succeeds, Object is a fake over the canned data.
template <typename TFake, typename TInterface, typename... TMore>
int MakeObject(TFakeCarvelin& Root, std::string_view Name, std::string Args, std::shared_ptr<TInterface>& Object,
               TMore... More) {
  Object.reset();
  const int Code = Root.Core->Call(Name, std::move(Args));
  // More is passed on to the fake's constructor, for example the document index 0 used by
  // xopGetDocument.
  if (Code == ERR_OK) Object = std::make_shared<TFake>(Root.Core, Root.weak_from_this(), More...);
  return Code;
}

}  // namespace

// ---- Root ----

TFakeCarvelin::TFakeCarvelin(TFakeData Data) : Core(std::make_shared<TFakeCore>(std::move(Data))) {
  // Progress hands this root to the logger, so the raw pointer is set before any call can log.
  Core->Root = this;
}

TFakeCarvelin::~TFakeCarvelin() {
  // Clearing both under the lock means objects that outlive the root stop logging, rather than
  // passing this root to OnLog.
  std::lock_guard Guard(Core->Lock);
  Core->Root = nullptr;
  Core->Logger = nullptr;
}

std::string_view TFakeCarvelin::GetErrMsg(int ErrNo) {
  std::lock_guard Guard(Core->Lock);
  // Read under the lock because Call writes Error from whatever thread makes the call.
  return Core->Error.GetErrMsg(ErrNo);
}

std::string TFakeCarvelin::GetErrDetail() {
  std::lock_guard Guard(Core->Lock);
  return Core->Error.GetErrDetail();
}

void TFakeCarvelin::SetLogger(IVaspoLOG* Logger) {
  std::lock_guard Guard(Core->Lock);
  Core->Logger = Logger;
}

int TFakeCarvelin::SetCryptoLib(std::string_view AFileName) { return Core->Call("SetCryptoLib", Quote(AFileName)); }
int TFakeCarvelin::SetApiLecture(std::string_view AFileName) { return Core->Call("SetApiLecture", Quote(AFileName)); }

int TFakeCarvelin::GetSlotCount(int& Count) {
  const int Code = Core->Call("GetSlotCount", "");
  // One slot on success, none on failure.
  Count = Code == ERR_OK ? 1 : 0;
  return Code;
}

int TFakeCarvelin::GetCPS(int Slot, std::shared_ptr<IVaspoCPS>& ACPS) {
  ACPS.reset();
  Core->Progress("Vérification de la carte CPS...");
  const int Code = Core->Call("GetCPS", std::to_string(Slot));
  if (Code != ERR_OK) return Code;
  // Any slot other than 0 is recorded and then gives ERR_CARTE_ABSENTE. A scripted failure is
  // returned first.
  if (Slot != 0) return ERR_CARTE_ABSENTE;
  // Each successful GetCPS makes a new card with full tries and no login, and that card replaces
  // the one GetActiveCPS returns.
  FCPS = std::make_shared<TFakeCPS>(Core, weak_from_this());
  ACPS = FCPS;
  return ERR_OK;
}

// Null until GetCPS succeeds.
std::shared_ptr<IVaspoCPS> TFakeCarvelin::GetActiveCPS() { return FCPS; }

int TFakeCarvelin::GetCSV(std::shared_ptr<IVaspoCSV>& CSV) {
  return MakeObject<TFakeVitale>(*this, "GetCSV", "", CSV);
}

int TFakeCarvelin::SetCSV(std::string_view XML, std::shared_ptr<IVaspoCSV>& CSV) {
  return MakeObject<TFakeVitale>(*this, "SetCSV", Bytes(XML), CSV);
}

void TFakeCarvelin::SetDMPUrl(std::string_view URL) { Core->Call("SetDMPUrl", Quote(URL)); }

int TFakeCarvelin::GetDMPUrl(TDMPUrl DMPUrl, std::string_view Param, std::string& URL) {
  URL = "https://" + Core->Data.Server + "/" + std::string(EnumText(DMPUrl)) + "?" + std::string(Param);
  return Core->Call("GetDMPUrl", std::string(EnumText(DMPUrl)), {}, &URL);
}

std::string TFakeCarvelin::GetDMPParams(std::string_view Mobile, std::string_view EMail, std::string_view,
                                        std::string_view, std::string_view, std::string_view, std::string_view) {
  // Only the mobile number and the email are used; the other arguments are ignored.
  return "mobile=" + std::string(Mobile) + "&email=" + std::string(EMail);
}

int TFakeCarvelin::LoadCertificat(std::string_view Data, std::string_view Password, std::shared_ptr<IVaspoCRT>& CRT) {
  CRT.reset();
  // The password is masked as one star per byte, so tests can compare passwords only by their
  // lengths.
  const int Result = Core->Call("LoadCertificat", Bytes(Data) + " " + Masked(Password));
  if (Result == ERR_OK) CRT = NewCertificateSession();
  return Result;
}

std::shared_ptr<IVaspoCRT> TFakeCarvelin::NewCertificateSession() {
  // Makes a session without recording any call.
  return std::make_shared<TFakeCRT>(Core, weak_from_this());
}

int TFakeCarvelin::xmlGetDossiers(std::string_view XML, std::shared_ptr<IDossierList>& List) {
  return MakeObject<TFakeDossierList>(*this, "xmlGetDossiers", Bytes(XML), List);
}

int TFakeCarvelin::xmlGetPatients(std::string_view XML, std::shared_ptr<IPatientList>& List) {
  return MakeObject<TFakePatientList>(*this, "xmlGetPatients", Bytes(XML), List);
}

int TFakeCarvelin::xmlDossierExiste(std::string_view XML, std::shared_ptr<IDossierMedical>& Dossier) {
  return MakeObject<TFakeDossier>(*this, "xmlDossierExiste", Bytes(XML), Dossier);
}

int TFakeCarvelin::xmlQueryDocuments(std::string_view XML, std::shared_ptr<IDocumentList>& List) {
  return MakeObject<TFakeDocumentList>(*this, "xmlQueryDocuments", Bytes(XML), List);
}

int TFakeCarvelin::xopGetDocument(std::string_view XOP, std::shared_ptr<IDocument>& Doc) {
  // The document built on success is the first canned document (index 0) of the canned record.
  return MakeObject<TFakeDocument>(*this, "xopGetDocument", Bytes(XOP), Doc, 0);
}

int TFakeCarvelin::xmlLoadDocument(std::string_view xml, std::shared_ptr<IDocument>& Doc) {
  // Like xopGetDocument, this yields the canned XML document, and only the payload's size is
  // recorded.
  return MakeObject<TFakeDocument>(*this, "xmlLoadDocument", Bytes(xml), Doc, 0);
}

}  // namespace TestSupport
