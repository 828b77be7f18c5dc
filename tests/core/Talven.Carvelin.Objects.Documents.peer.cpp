// Retrieved documents, visibility, archiving and deletion with a SoftHSM2
// CPS card against the national-service simulator: Python's email writes
// the retrieval answers, Python decodes the seeded CDA documents for the
// bytes to expect, and the simulator applies (and re-reads with xml.etree)
// every metadata update, so the next query shows what it kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "CardSimPeer.h"

using namespace Talven;

namespace {

// INS of the seeded patient that SetUp opens; every document the tests address by number belongs
// to this record.
constexpr std::string_view MartinINS = "284057511204537";
// Seeded unique ids are this prefix followed by the document number, so document 3 is the prefix
// plus "3". The trailing dot belongs to the prefix, and every id the tests build is a plain
// concatenation.
constexpr std::string_view MartinUID = "1.2.250.1.213.1.1.1.1.999.2.1.";
// Seeded CDA files; document N is the file whose name ends in "-0N.xml", a form that only covers
// single-digit numbers.
const std::string SeedDocuments = std::string(CARVELIN_SOURCE_DIR) + "/tests/sim/seed/documents/";

// Fixture over the simulator peer: every test starts with the main seeded patient's record open.
// Its helpers query a fresh listing, find entries by the trailing number of their unique id, and
// retrieve documents. Tests mark the simulator log by setting Since, so Operations() and Updates()
// count only the requests made after that point.
class DocumentsPeer : public CardSim::TCardSimPeer {
 protected:
  // The base SetUp runs first because it builds the simulator, the card session and Root that Open
  // relies on.
  void SetUp() override {
    CardSim::TCardSimPeer::SetUp();
    Dossier = Open(MartinINS);
    // An ASSERT in SetUp ends the test when the record cannot be opened, so the test bodies use
    // Dossier without checking it.
    ASSERT_TRUE(Dossier);
  }

  // The list of approved and archived documents, by their last number.
  std::shared_ptr<IDocumentList> Listing() {
    // Only Approved and Archived entries are asked for, so a deleted entry drops out of the
    // listing. Tests use this to check a deletion with IndexOf(...) == -1.
    TQueryDocuments Q;
    Q.Flags.Include(TQueryFlag::Aprouve);
    Q.Flags.Include(TQueryFlag::Archive);
    std::shared_ptr<IDocumentList> List;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. On failure the list is returned as the call left it.
    EXPECT_EQ(Dossier->QueryDocuments(Q, List), ERR_OK) << Root->GetErrDetail();
    return List;
  }
  // Linear scan that compares the full unique id, so number 7 matches the prefix plus "7" and not
  // the prefix plus "70". Returns -1 when no entry matches; tests rely on that to show an entry
  // was deleted.
  static int IndexOf(IDocumentList& List, int Number) {
    for (int I = 0; I < List.Count(); ++I)
      if (List.Info(I)->UniqueID == std::string(MartinUID) + std::to_string(Number)) return I;
    return -1;
  }
  // The precondition is that the document is listed. The cast to the concrete info type gives
  // access to Statut, Visibilite and Version, which tests read after a change.
  static const Objects::TDocumentInfo* Entry(IDocumentList& List, int Number) {
    return static_cast<const Objects::TDocumentInfo*>(List.Info(IndexOf(List, Number)));
  }
  // A fresh listing on each call, so the document starts from what the registry holds now. The
  // downcast exposes Info, uuid and FINS; the result is null if the retrieved object is not a
  // TDocument.
  std::shared_ptr<Objects::TDocument> Retrieve(int Number) {
    auto List = Listing();
    std::shared_ptr<IDocument> Doc;
    EXPECT_EQ(List->GetDocument(IndexOf(*List, Number), Doc), ERR_OK) << Root->GetErrDetail();
    return std::dynamic_pointer_cast<Objects::TDocument>(Doc);
  }
  // The UpdateDocumentSet requests since the mark.
  size_t Updates() const {
    // A bool added to a size_t counts 0 or 1, so N is the number of registry UpdateDocumentSet
    // requests logged since the Since mark.
    size_t N = 0;
    for (const std::string& Op : Operations()) N += Op == "registry/UpdateDocumentSet";
    return N;
  }

  // Opened in SetUp; one test resets it to show that a retrieved document keeps its own hold on
  // the record.
  std::shared_ptr<TDossierMedical> Dossier;
};

// The non-XML body of a seeded CDA, decoded by Python's base64.
std::string DecodedBody(const std::string& File) {
  // Python takes the last element whose tag ends in "}text", which is the non-XML body's text. It
  // joins that text without whitespace, base64-decodes it and writes the raw bytes, giving a
  // decoding independent of the library's to compare content against.
  auto R = TestSupport::RunPython(R"PY(
import base64, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
text = [e for e in root.iter() if e.tag.endswith('}text')][-1]
sys.stdout.buffer.write(base64.b64decode(''.join(text.text.split())))
)PY",
                                  {File});
  // A failing Python run is reported here. Its output is still returned, so the caller's
  // comparison also fails instead of passing on empty text.
  EXPECT_EQ(R.Status, 0) << R.Err;
  return R.Out;
}

// For each seeded document, checks the saved file, the info source, the unique id, the version,
// the content and the MIME type against the seed file and Python's decoding of it.
TEST_F(DocumentsPeer, retrieved_documents_are_the_served_bytes) {
  auto List = Listing();
  // A PDF, a plain text and a JPEG in non-XML bodies, and a structured summary.
  for (int Number : {1, 3, 4, 2}) {
    const std::string File = SeedDocuments + "martin-0" + std::to_string(Number) + ".xml";
    std::shared_ptr<IDocument> Doc;
    // The index is looked up by unique id on every pass because the listing is not ordered by
    // document number.
    ASSERT_EQ(List->GetDocument(IndexOf(*List, Number), Doc), ERR_OK) << Root->GetErrDetail();
    TestSupport::TempDir Work;
    // SaveToFile must write exactly the bytes the repository served, which are the seed file byte
    // for byte.
    Doc->SaveToFile((Work / "saved").string());
    EXPECT_EQ(TestSupport::ReadFile(Work / "saved"), TestSupport::ReadFile(File)) << Number;
    const TDocumentInfo* Info = Doc->GetInfo();
    EXPECT_EQ(Info->DocumentSource, TestSupport::ReadFile(File));
    EXPECT_EQ(Info->UniqueID, std::string(MartinUID) + std::to_string(Number));
    // The third seed document states version 2; the others state 1.
    EXPECT_EQ(Info->Version, Number == 3 ? 2 : 1);
    std::string_view Content, Html;
    ASSERT_EQ(Doc->GetDocument(Content), ERR_OK);
    ASSERT_EQ(Doc->GetDescription(Html), ERR_OK);
    EXPECT_FALSE(Html.empty());
    if (Number == 2) {
      EXPECT_EQ(Doc->MimeType(), "text/html");
    } else {
      EXPECT_EQ(Content, DecodedBody(File)) << Number;
      EXPECT_EQ(Doc->MimeType(), Number == 1 ? "application/pdf" : Number == 3 ? "text/plain" : "image/jpeg");
    }
  }
  // By unique id: the record's identifier, the version the document states.
  std::shared_ptr<IDocument> Doc;
  // Retrieval by unique id through the record itself, with no listing involved.
  ASSERT_EQ(Dossier->GetDocument(std::string(MartinUID) + "6", Doc), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Doc->GetInfo()->Version, 1);  // versionNumber of the CDA
  // A retrieved document's FINS is the record's patient identifier in CX form.
  EXPECT_EQ(std::dynamic_pointer_cast<Objects::TDocument>(Doc)->FINS, Dossier->PatientIdCX());
  // The last logged request must be a retrieval addressed to exactly one repository id.
  ExpectLog(R"PY(
r = requests[-1]
assert r['operation'] == 'RetrieveDocumentSetRequest', r
assert texts(r, 'RepositoryUniqueId') == ['1.2.250.1.213.4.1.1.1.2'], texts(r, 'RepositoryUniqueId')
)PY");
}

// Every base64 medium of a CDA as Python decodes it: "ID\thex" lines.
std::string DecodedMedia(const std::string& File) {
  // Python prints one "ID\thex" line per observationMedia whose value is B64 and not blank, in
  // document order. The media test must build the same text from GetImage.
  auto R = TestSupport::RunPython(R"PY(
import base64, sys, xml.etree.ElementTree as ET
for m in ET.parse(sys.argv[1]).getroot().iter():
    if m.tag.endswith('}observationMedia'):
        v = [c for c in m if c.tag.endswith('}value')][0]
        if v.get('representation') == 'B64' and (v.text or '').strip():
            print(m.get('ID') + '\t' + base64.b64decode(''.join(v.text.split())).hex())
)PY",
                                  {File});
  // A failed run leaves the output as it is, and the caller's comparison then fails.
  EXPECT_EQ(R.Status, 0) << R.Err;
  return R.Out;
}

// Lowercase hex, matching Python's bytes.hex(). C >> 4 selects the high digit and C & 15 the low
// one, so byte 0xA7 gives "a7". Using unsigned char keeps bytes of 0x80 and above from shifting as
// negative values.
std::string Hex(std::string_view Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char C : Bytes) Out += {Digits[C >> 4], Digits[C & 15]};
  return Out;
}

// By its unique identifier, a listed document comes with its entry whatever
// the view's filter; one the list lacks is no retrieval.
TEST_F(DocumentsPeer, a_listed_document_is_retrieved_by_its_unique_id_whatever_the_filter) {
  auto List = Listing();
  const std::string UID = std::string(MartinUID) + "8";
  // A filter that matches nothing empties the view. The retrieval below must still find the entry
  // in the full listing.
  List->Filter("aucune catégorie");
  ASSERT_EQ(List->Count(), 0);
  // The mark is set after the filter, so the only request that may follow is the retrieval itself,
  // with no new registry query.
  Since = Sim->LogSize();
  std::shared_ptr<IDocument> Doc;
  ASSERT_EQ(List->GetDocumentByUniqueID(UID, Doc), ERR_OK) << Root->GetErrDetail();
  const auto Made = std::dynamic_pointer_cast<Objects::TDocument>(Doc);
  ASSERT_TRUE(Made);
  EXPECT_EQ(Made->Info.UniqueID, UID);
  // The entry UUID comes from the listing's registry entry, not from a new lookup.
  EXPECT_EQ(Made->Info.uuid, "urn:uuid:af039ea7-348d-50f4-80e2-aed502d67840");  // its registry entry
  // An id the listing lacks gives ERR_INDEX and leaves Doc empty, without sending a request.
  EXPECT_EQ(List->GetDocumentByUniqueID(std::string(MartinUID) + "99", Doc), ERR_INDEX);
  EXPECT_FALSE(Doc);
  EXPECT_EQ(Operations(), std::vector<std::string>{"repository/RetrieveDocumentSetRequest"});
}

TEST_F(DocumentsPeer, embedded_images_are_the_documents_media) {
  std::vector<std::string> Files = {std::string(CARVELIN_SOURCE_DIR) + "/tests/fixtures/cda/narrative.xml"};
  const std::string Sample =
      std::string(CARVELIN_SOURCE_DIR) + "/../shared/data/cda/samples/BIO-CR-BIO_2021.01_Auto-Presentable_avec-image.xml";
  // The sample lives outside the source tree. When it is absent the test reports it and checks
  // only the fixture.
  if (std::filesystem::exists(Sample)) Files.push_back(Sample);
  else std::cout << "sample CDA with an image absent, skipped: " << Sample << "\n";
  for (const std::string& File : Files) {
    std::shared_ptr<IDocument> Doc;
    ASSERT_EQ(Root->xmlLoadDocument(TestSupport::ReadFile(File), Doc), ERR_OK) << Root->GetErrDetail();
    std::string Mine;
    // Media with empty Data, or whose GetImage fails, are skipped. This mirrors Python skipping
    // values that are not B64 or are blank, so the two lists should line up.
    for (const TMedia& M : std::dynamic_pointer_cast<Objects::TDocument>(Doc)->Document.MediaList.Items()) {
      std::string_view Image;
      if (M.Data.empty() || Doc->GetImage(M.FName, Image) != ERR_OK) continue;
      Mine += M.FName + "\t" + Hex(Image) + "\n";
    }
    EXPECT_EQ(Mine, DecodedMedia(File)) << File;
    // No medium of that name: the outputs stay as they were.
    std::string_view Image = "avant";
    EXPECT_EQ(Doc->GetImage("absent", Image), ERR_XOP_DOCUMENT);
    EXPECT_EQ(Image, "avant");
  }
}

// Each simulator variant makes the repository's answer unreadable. GetDocument must return the
// case's code and must not hand out a document.
TEST_F(DocumentsPeer, retrieval_answers_that_do_not_read) {
  const struct {
    std::string_view Variant;
    int Code;
  } Cases[] = {{"unknown_document", ERR_XOP_DOCUMENT}, {"three_parts", ERR_XOP},
               {"empty_second_part", ERR_XOP},        {"empty_first_part", ERR_XOP},
               {"fault_in_root", ERR_REQUETE_REFUSEE}};
  auto List = Listing();
  for (const auto& C : Cases) {
    // The rule matches every repository request and is replaced on each pass, so only the current
    // variant applies.
    Sim->SetRules(R"([{"match": {"service": "repository"}, "variant": ")" + std::string(C.Variant) + R"("}])");
    std::shared_ptr<IDocument> Doc;
    // Index 0 is enough, since only the answer varies between cases.
    EXPECT_EQ(List->GetDocument(0, Doc), C.Code) << C.Variant << " " << Root->GetErrDetail();
    EXPECT_FALSE(Doc);
  }
}

TEST_F(DocumentsPeer, archiving_restoring_and_deleting_show_at_the_next_query) {
  auto Doc = Retrieve(1);
  ASSERT_TRUE(Doc);
  ASSERT_EQ(Doc->SetArchive(true), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Doc->GetInfo()->Statut, "Archived");
  // A new listing shows the archived status, proving the registry kept the change and not just the
  // local object.
  EXPECT_EQ(Entry(*Listing(), 1)->Statut, "Archived");
  ASSERT_EQ(Doc->SetArchive(false), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Entry(*Listing(), 1)->Statut, "Approved");
  // Archiving and restoring send two updates. The restore states Archived as the original status
  // and Approved as the new one. The first update's submission set is checked for the id and name
  // the simulator logged.
  ExpectLog(R"PY(
updates = [r for r in requests if r['operation'] == 'UpdateDocumentSet']
assert len(updates) == 2, updates
def slot(r, name): return [v.text for s in body(r).iter() if s.tag.endswith('}Slot') and s.get('name') == name for v in s.iter() if v.tag.endswith('}Value')]
assert slot(updates[1], 'OriginalStatus') == ['urn:asip:ci-sis:2010:StatusType:Archived'], slot(updates[1], 'OriginalStatus')
assert slot(updates[1], 'NewStatus') == ['urn:oasis:names:tc:ebxml-regrep:StatusType:Approved']
package = [e for e in body(updates[0]).iter() if e.tag.endswith('}RegistryPackage')][0]
names = [n[0].get('value') for n in package if n.tag.endswith('}Name')]
assert package.get('id') == 'SubmissionSet01' and names == ['Suppression'], names
)PY");

  // Deleting from the list: the entry UUID first, then the change.
  auto List = Listing();
  // The mark covers only the deletion: the entry's UUID is looked up first, then the change is
  // sent.
  Since = Sim->LogSize();
  ASSERT_EQ(List->DeleteDocument(IndexOf(*List, 7)), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Operations(), (std::vector<std::string>{"registry/GetDocuments", "registry/UpdateDocumentSet"}));
  EXPECT_EQ(IndexOf(*Listing(), 7), -1);
}

TEST_F(DocumentsPeer, an_entry_already_in_the_new_status_counts_as_changed) {
  // Another professional archived it after this document was retrieved;
  // the registry's refusal names the status the change asks for.
  for (const char* Variant : {"", "listed_status_error"}) {
    // Reset restores the seeded state and the log, so each variant starts from an Approved
    // document.
    Sim->Reset();
    // An empty variant installs no rule; otherwise the rule applies to every UpdateDocumentSet.
    Sim->SetRules(*Variant ? R"([{"match": {"operation": "UpdateDocumentSet"}, "variant": ")" + std::string(Variant) +
                                 "\"}]"
                           : "[]");
    auto Doc = Retrieve(1);
    ASSERT_TRUE(Doc);
    // The entry is archived through the record after retrieval, so Doc still believes it is
    // Approved.
    ASSERT_EQ(Dossier->ChangeDocumentStatusUUID(Doc->Info.uuid, TDocumentStatus::dsApproved,
                                                TDocumentStatus::dsArchived),
              ERR_OK)
        << Root->GetErrDetail();
    // The registry now finds the entry already Archived. That counts as a change made, and the
    // local status follows.
    EXPECT_EQ(Doc->SetArchive(true), ERR_OK) << Variant << " " << Root->GetErrDetail();
    EXPECT_EQ(Doc->Info.currentStatus, "urn:asip:ci-sis:2010:StatusType:Archived");
    // Another refusal is no success.
    EXPECT_NE(Dossier->ChangeDocumentStatusUUID(Doc->Info.uuid, TDocumentStatus::dsApproved,
                                                TDocumentStatus::dsDeleted),
              ERR_OK);
  }
}

TEST_F(DocumentsPeer, a_deletion_refused_as_archived_is_made_once_more) {
  // The list shows it Approved; the registry archived it since.
  Sim->SetRules(R"([{"match": {"operation": "UpdateDocumentSet"}, "times": 1, "variant": "archived_behind"}])");
  auto Doc = Retrieve(2);
  ASSERT_TRUE(Doc);
  Since = Sim->LogSize();
  ASSERT_EQ(Doc->Supprimer(), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Updates(), 2u);
  EXPECT_EQ(Doc->GetInfo()->Statut, "Deleted");
  EXPECT_EQ(IndexOf(*Listing(), 2), -1);

  // A registry that refuses every deletion as archived: two requests, then its refusal.
  Sim->SetRules(R"([{"match": {"operation": "UpdateDocumentSet"}, "variant": "stubborn_archived"}])");
  Doc = Retrieve(4);
  ASSERT_TRUE(Doc);
  Since = Sim->LogSize();
  EXPECT_EQ(Doc->Supprimer(), ERR_XOP);
  EXPECT_EQ(Root->GetErrDetail(),
            "DMPStatusChangeRefused entryUUID=" + Doc->Info.uuid + ";status=urn:asip:ci-sis:2010:StatusType:Archived");
  EXPECT_EQ(Updates(), 2u);
  EXPECT_EQ(Doc->GetInfo()->Statut, "Approved");
}

TEST_F(DocumentsPeer, visibility_rewrites_only_the_confidentiality_codes) {
  auto Doc = Retrieve(1);
  ASSERT_TRUE(Doc);
  Since = Sim->LogSize();
  // SetVisibilite re-reads the entry with GetDocuments before it sends the update.
  ASSERT_EQ(Doc->SetVisibilite(5), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Operations(), (std::vector<std::string>{"registry/GetDocuments", "registry/UpdateDocumentSet"}));
  // The update's note carries the new visibility and version 2. Its slots give PreviousVersion 1
  // and an Original submission set.
  ExpectLog(R"PY(
r = requests[-1]
assert 'visibilité 5, version 2' in r['note'], r['note']
slots = {s.get('name'): [v.text for v in s.iter() if v.tag.endswith('}Value')] for s in body(r).iter() if s.tag.endswith('}Slot')}
assert slots['PreviousVersion'] == ['1'] and slots['SubmissionSetStatus'] == ['Original'], slots
)PY");
  const auto Again = Listing();
  const Objects::TDocumentInfo* Seen = Entry(*Again, 1);
  EXPECT_EQ(Seen->Visibilite, 5);
  // Changing visibility moved the entry from version 1 to 2.
  EXPECT_EQ(Seen->Version, 2);
  // The document's own info is not refreshed by SetVisibilite.
  EXPECT_EQ(Doc->Info.Visibilite, 0);  // the caller queries again to see it

  // An entry the registry does not give back as the last child.
  const struct {
    std::string_view Objects;
    int Code;
    std::string_view Detail;
  } Cases[] = {
      {"", ERR_REQUETE_REFUSEE, "ExtrinsicObject introuvable"},
      {R"(<rim:ExtrinsicObject id=\"x\"><rim:VersionInfo versionName=\"1\"/></rim:ExtrinsicObject><rim:ObjectRef id=\"y\"/>)",
       ERR_REQUETE_REFUSEE, "ExtrinsicObject introuvable"},
      {R"(<rim:ExtrinsicObject id=\"x\"/>)", ERR_PROGRAMME, "'' is not a valid integer value"},
  };
  // Each case replaces the GetDocuments answer with a successful envelope holding the given
  // objects. An empty list, or a last child that is not an ExtrinsicObject, is refused. An
  // ExtrinsicObject without VersionInfo fails when its empty version is read as an integer. In
  // every case no update is sent.
  for (const auto& C : Cases) {
    // The quotes are backslash-escaped because the answer goes inside a JSON string in the rule
    // below.
    const std::string Answer =
        R"(<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><query:AdhocQueryResponse xmlns:query=\"urn:oasis:names:tc:ebxml-regrep:xsd:query:3.0\" xmlns:rim=\"urn:oasis:names:tc:ebxml-regrep:xsd:rim:3.0\" status=\"urn:oasis:names:tc:ebxml-regrep:ResponseStatusType:Success\" totalResultCount=\"1\"><rim:RegistryObjectList>)" +
        std::string(C.Objects) + "</rim:RegistryObjectList></query:AdhocQueryResponse></soap:Body></soap:Envelope>";
    Sim->SetRules(R"([{"match": {"operation": "GetDocuments"}, "status": {"code": 200, "body": ")" + Answer + "\"}}]");
    Since = Sim->LogSize();
    EXPECT_EQ(Doc->SetVisibilite(1), C.Code) << C.Objects;
    EXPECT_EQ(Root->GetErrDetail(), C.Detail);
    EXPECT_EQ(Updates(), 0u);
  }
}

TEST_F(DocumentsPeer, record_operations_by_unique_id_and_entry_uuid) {
  const std::string UID = std::string(MartinUID) + "8";
  std::string UUID;
  // GetDocumentUUID gives the entry UUID and also stores it in Dossier->FUUID.
  ASSERT_EQ(Dossier->GetDocumentUUID(UID, UUID), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(UUID, "urn:uuid:af039ea7-348d-50f4-80e2-aed502d67840");
  EXPECT_EQ(Dossier->FUUID, UUID);
  // None, or two: no single entry.
  EXPECT_EQ(Dossier->GetDocumentUUID(std::string(MartinUID) + "99", UUID), ERR_DOCUMENT_INTROUVABLE);
  // For one query the registry answers with two ObjectRefs. With two entries there is no single
  // UUID, so the lookup fails as not found.
  Sim->SetRules(
      R"([{"match": {"operation": "GetDocuments"}, "times": 1, "status": {"code": 200, "body": "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><q:AdhocQueryResponse xmlns:q=\"urn:oasis:names:tc:ebxml-regrep:xsd:query:3.0\" xmlns:rim=\"urn:oasis:names:tc:ebxml-regrep:xsd:rim:3.0\" status=\"urn:oasis:names:tc:ebxml-regrep:ResponseStatusType:Success\" totalResultCount=\"2\"><rim:RegistryObjectList><rim:ObjectRef id=\"urn:uuid:a\"/><rim:ObjectRef id=\"urn:uuid:b\"/></rim:RegistryObjectList></q:AdhocQueryResponse></soap:Body></soap:Envelope>"}}])");
  EXPECT_EQ(Dossier->GetDocumentUUID(UID, UUID), ERR_DOCUMENT_INTROUVABLE);

  ASSERT_EQ(Dossier->ChangeDocumentStatusUUID("urn:uuid:af039ea7-348d-50f4-80e2-aed502d67840",
                                              TDocumentStatus::dsApproved, TDocumentStatus::dsArchived),
            ERR_OK)
      << Root->GetErrDetail();
  EXPECT_EQ(Entry(*Listing(), 8)->Statut, "Archived");
  // SupprimerDocument starts from the entry's own status: an archived one
  // is deleted from Archived, in one request.
  Since = Sim->LogSize();
  // The entry is already Archived, so one update is enough to delete it.
  ASSERT_EQ(Dossier->SupprimerDocument(UID), ERR_OK) << Root->GetErrDetail();
  EXPECT_EQ(Updates(), 1u);
  // The listing afterwards lacks documents 6, 4 and 8, each deleted by unique id or by entry UUID.
  ASSERT_EQ(Dossier->SupprimerDocument(std::string(MartinUID) + "6"), ERR_OK) << Root->GetErrDetail();
  ASSERT_EQ(Dossier->SupprimerDocumentUUID("urn:uuid:4401bee8-04e8-56ea-b037-2958afeb334d"), ERR_OK);
  auto List = Listing();
  EXPECT_EQ(IndexOf(*List, 6), -1);
  EXPECT_EQ(IndexOf(*List, 4), -1);
  EXPECT_EQ(IndexOf(*List, 8), -1);
}

// A document named with a record is acted on only when the registry's
// entry for it names that record's patient, and only in a record whose
// documents may be read: another patient's document, or a document of a
// record without authorisation, gets its refusal and neither a status
// change nor a retrieval goes out.
TEST_F(DocumentsPeer, documents_are_acted_on_only_in_their_own_readable_record) {
  constexpr std::string_view CasanovaUID = "1.2.250.1.213.1.1.1.1.999.2.11.";
  // Three routes are crossed with three owners, giving nine combinations checked for a refusal
  // code and for what was sent.
  constexpr std::string_view LheritierINS = "172116912300858";  // authorisation INTERDIT
  constexpr std::string_view LheritierUID = "1.2.250.1.213.1.1.1.1.999.2.2.";
  const struct {
    std::string_view Name;
    // Each route takes the record and an id and returns the call's code, so the same checks apply
    // to deleting, showing and replacing.
    std::function<int(TDossierMedical&, const std::string&)> Act;
    std::string_view Sent;  // the operation that acts (its name's start), sent for the record's own document only
  } Routes[] = {
      {"delete", [](TDossierMedical& D, const std::string& Id) { return D.SupprimerDocument(Id); },
       "registry/UpdateDocumentSet"},
      {"show",
       [](TDossierMedical& D, const std::string& Id) {
         std::shared_ptr<IDocument> Doc;
         return D.GetDocument(Id, Doc);
       },
       "repository/RetrieveDocumentSet"},
      {"replace",
       [](TDossierMedical& D, const std::string& Id) {
         TProprietesDocument Props;
         Props.Titre = "Compte rendu révisé";
         Props.TypeDocument = "11488-4";
         Props.Document = {"Compte rendu révisé.", TTypeMime::TextPlain};
         Props.PatientId = "1";
         Props.DateDocument = "01/03/2025 10:30";
         Props.CadreExercice = "AMBULATOIRE";
         Props.Remplacer.UniqueID = Id;
         Props.Remplacer.Version = 2;  // the seed's version of the record's own document
         std::string NewId;
         // Replacing goes through AddDocument, and the route counts as acted on once a
         // ProvideAndRegister request is sent.
         return D.AddDocument(Props, NewId);
       },
       "repository/ProvideAndRegister"},
  };
  const struct {
    std::string_view Owner;
    std::string_view INS;
    std::string Document;
    int Refusal;  // ERR_OK: acted on
  } Owners[] = {
      {"own", MartinINS, std::string(MartinUID) + "6", ERR_OK},
      {"another patient's", MartinINS, std::string(CasanovaUID) + "1", ERR_DOCUMENT_AUTRE_PATIENT},
      {"record without authorisation", LheritierINS, std::string(LheritierUID) + "1", ERR_ACCES_REFUSE},
  };
  for (const auto& R : Routes)
    for (const auto& O : Owners) {
      SCOPED_TRACE(std::string(R.Name) + " / " + std::string(O.Owner));
      // Reset clears the simulator state and log, so Operations() covers only this combination.
      Sim->Reset();
      std::shared_ptr<TDossierMedical> Record = Open(O.INS);
      ASSERT_TRUE(Record);
      const int Code = R.Act(*Record, O.Document);
      const std::vector<std::string> Sent = Operations();
      // The route acted if any logged operation starts with its prefix. For example
      // "repository/RetrieveDocumentSet" also matches a logged
      // "repository/RetrieveDocumentSetRequest".
      const bool Acted = std::ranges::any_of(Sent, [&](const std::string& Op) { return Op.starts_with(R.Sent); });
      if (O.Refusal == ERR_OK) {
        EXPECT_EQ(Code, ERR_OK) << Root->GetErrDetail();
        EXPECT_TRUE(Acted);
        continue;
      }
      EXPECT_EQ(Code, O.Refusal);
      EXPECT_FALSE(Acted);
      // A refused case may still query the registry, for example to read the entry's patient. It
      // must send no update and nothing to the repository.
      for (const std::string& Op : Sent)
        EXPECT_FALSE(Op.starts_with("registry/UpdateDocumentSet") || Op.starts_with("repository/")) << Op;
    }
}

TEST_F(DocumentsPeer, refusals_send_nothing) {
  // Ids holding a quote, a space, an ampersand or an angle bracket, and the empty id, are all
  // refused with ERR_PARAMETRE.
  for (const char* Bad : {"1.2.3') or ('1", "a b", "", "x<y", "1.2&amp;"}) {
    std::shared_ptr<IDocument> Doc;
    std::string UUID;
    EXPECT_EQ(Dossier->GetDocument(Bad, Doc), ERR_PARAMETRE) << Bad;
    // The detail names the parameter that was refused: UniqueID for the unique-id calls, entryUUID
    // for the UUID calls.
    EXPECT_EQ(Root->GetErrDetail(), "Identifiant invalide : UniqueID");
    EXPECT_EQ(Dossier->GetDocumentUUID(Bad, UUID), ERR_PARAMETRE);
    EXPECT_EQ(Dossier->SupprimerDocument(Bad), ERR_PARAMETRE);
    EXPECT_EQ(Dossier->SupprimerDocumentUUID(Bad), ERR_PARAMETRE);
    EXPECT_EQ(Root->GetErrDetail(), "Identifiant invalide : entryUUID");
    EXPECT_EQ(Dossier->ChangeDocumentStatusUUID(Bad, TDocumentStatus::dsApproved, TDocumentStatus::dsDeleted),
              ERR_PARAMETRE);
  }
  std::shared_ptr<IDocumentList> List;
  std::shared_ptr<IDocument> Doc;
  auto Loaded = TestSupport::ReadFile(SeedDocuments + "martin-01.xml");
  // Objects made without a record.
  ASSERT_EQ(Root->xmlLoadDocument(Loaded, Doc), ERR_OK);
  // A document loaded from text belongs to no record or session, so every change is refused with
  // ERR_SESSION.
  EXPECT_EQ(Doc->SetVisibilite(1), ERR_SESSION);
  EXPECT_EQ(Doc->SetArchive(true), ERR_SESSION);
  EXPECT_EQ(Doc->Supprimer(), ERR_SESSION);
  // A list parsed from a reply file likewise has no record, so retrieval and deletion through it
  // are refused.
  ASSERT_EQ(Root->xmlQueryDocuments(TestSupport::ReadFile(std::string(CARVELIN_SOURCE_DIR) +
                                                          "/tests/fixtures/replies/sim-documents.xml"),
                                    List),
            ERR_OK);
  ASSERT_GT(List->Count(), 0);
  EXPECT_EQ(List->GetDocument(0, Doc), ERR_SESSION);
  EXPECT_EQ(List->DeleteDocument(0), ERR_SESSION);
  // Nothing reached the simulator past the Since mark, checked over the whole test.
  EXPECT_TRUE(Sim->Log(Since).empty());
}

TEST_F(DocumentsPeer, a_document_outlives_its_list_and_record) {
  auto Doc = Retrieve(1);
  ASSERT_TRUE(Doc);
  // A weak pointer shows whether the record stays alive once the fixture releases its own
  // reference.
  std::weak_ptr<TDossierMedical> Record = Dossier;
  Dossier.reset();
  // The document still holds the record, so it can still send changes.
  EXPECT_FALSE(Record.expired());
  EXPECT_EQ(Doc->SetArchive(true), ERR_OK) << Root->GetErrDetail();
  // Ending the card session makes the next change fail with ERR_SESSION, even though the record is
  // alive.
  CPS.reset();  // the session ends: nothing more goes out
  EXPECT_EQ(Doc->SetArchive(false), ERR_SESSION);
}

TEST_F(DocumentsPeer, submission_sets_without_members_list_nothing) {
  // Submission sets come back with no member associations, so no documents follow.
  Sim->SetRules(R"([{"match": {"operation": "GetAssociations"}, "variant": "no_members"}])");
  TQueryDocuments Q;
  Q.After = "01/11/2024 00:00";
  std::shared_ptr<IDocumentList> List;
  ASSERT_EQ(Dossier->QuerySubmissions2(Q, List), ERR_OK) << Root->GetErrDetail();
  ASSERT_TRUE(List);
  EXPECT_EQ(List->Count(), 0);
  // Only the set lookup and the association query go out; no document query is sent for an empty
  // set.
  EXPECT_EQ(Operations(), (std::vector<std::string>{"registry/FindSubmissionSets", "registry/GetAssociations"}));
}

// The driver's document commands, as a script runs them.
TEST_F(DocumentsPeer, dmp_cli_lists_opens_and_changes_documents) {
  const TestSupport::TempDir Dir;
  // "get" writes the CDA to Out and the decoded content next to it at Out + ".content".
  const std::string Out = (Dir.Path() / "doc").string(), INS(MartinINS), UID = std::string(MartinUID) + "8";
  // One run executes the commands in order and prints one JSON line per command. Each "docs"
  // listing becomes the list that later index arguments refer to.
  auto R = TestSupport::Run({TestSupport::ToolPath("dmp-cli"), "--hosts", Sim->HostsFile, "--module",
                             TestSupport::TCpsToken::SoftHSM(), "card", "login", "1234", "activities",
                             "docs", INS, "--flags", "approved,archived", "--sort", "1",
                             "docs", INS, "--type", "11488-4", "--after", "01/01/2000 00:00",
                             "docs2", INS, "11502-2", "60591-5",
                             "docs", INS, "--after", "01/11/2024 00:00", "--submissions2",
                             "docs", INS, "--flags", "archived",
                             "get", INS, "0", "--out", Out,
                             "uuid", INS, UID, "get-uid", INS, UID,
                             "visibility", INS, "0", "4", "archive", INS, "0", "unarchive", INS, "0",
                             "docs", INS, "--flags", "archived", "delete", INS, "0", "delete-uid", INS, UID,
                             "status-uuid", "urn:uuid:af039ea7-348d-50f4-80e2-aed502d67840", "Deleted", "Approved",
                             "uuid", INS, "1.2'3"});
  // The run exits with 1 because the last "uuid" command gets an identifier containing a quote,
  // which is refused.
  EXPECT_EQ(R.Status, 1) << R.Err;  // the refused identifier
  // out[7] lists archived documents 3 and 9. The get, visibility, archive and unarchive commands
  // use index 0 of that list, which is document 3. Once it is unarchived, out[14] lists only 9.
  auto P = TestSupport::RunPython(R"PY(
import json, sys
out = [json.loads(l) for l in sys.stdin]
codes = [(o['command'], o['code']) for o in out]
assert codes == [('card', 0), ('login', 0), ('activities', 0), ('docs', 0), ('docs', 0), ('docs2', 0), ('docs', 0),
                 ('docs', 0), ('get', 0), ('uuid', 0), ('get-uid', 0), ('visibility', 0), ('archive', 0),
                 ('unarchive', 0), ('docs', 0), ('delete', 0), ('delete-uid', 0), ('status-uuid', 0),
                 ('uuid', 0x8003)], codes
ids = lambda o: [d['uniqueId'].rsplit('.', 1)[1] for d in o['records']['documents']]
assert out[3]['records']['sortIndex'] == 1 and len(ids(out[3])) == 8, out[3]
assert ids(out[4]) == ['1'] and ids(out[5]) == ['2'] and ids(out[6]) == ['1', '2', '3', '4', '5', '6'], out[6]
assert ids(out[7]) == ['3', '9'], out[7]
assert out[8]['records']['mimeType'] == 'text/plain' and out[8]['records']['info']['statut'] == 'Archived'
assert out[9]['records'] == 'urn:uuid:af039ea7-348d-50f4-80e2-aed502d67840', out[9]
assert out[12]['records']['statut'] == 'Archived' and out[13]['records']['statut'] == 'Approved'
assert ids(out[14]) == ['9'], out[14]
)PY",
                                  {}, R.Out);
  // The tool's raw output is added to the failure message so a mismatch can be read directly.
  EXPECT_EQ(P.Status, 0) << P.Err << R.Out;
  // Index 0 of the archived listing is document 3, so the saved file must equal that seed file.
  EXPECT_EQ(TestSupport::ReadFile(Out), TestSupport::ReadFile(SeedDocuments + "martin-03.xml"));
  EXPECT_EQ(TestSupport::ReadFile(Out + ".content"), DecodedBody(SeedDocuments + "martin-03.xml"));
}

}  // namespace
