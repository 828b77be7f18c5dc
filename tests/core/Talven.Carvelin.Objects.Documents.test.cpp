// The document helpers that read outside text, documents made without a
// record (the renderer's refusal, and what such a document still answers),
// and what the core holds of a filing for its caller.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Talven.Carvelin.Objects.h"
#include "TestSupport.h"

using namespace Talven;

namespace {

std::string CDA(std::string_view Children) {
  return "<ClinicalDocument xmlns=\"urn:hl7-org:v3\">" + std::string(Children) + "</ClinicalDocument>";
}

TEST(DocumentHelpers, format_code_of_the_first_mapped_template_in_the_leading_run) {
  constexpr std::string_view Summary = "<templateId root=\"1.2.250.1.213.1.1.1.13\"/>";
  constexpr std::string_view Note = "<templateId root=\"1.2.250.1.213.1.1.1.46\"/>";
  constexpr std::string_view Other = "<templateId root=\"2.16.840.1.113883.2.8.2.1\"/>";
  const struct {
    std::string Text, IdRoot, Format;
  } Cases[] = {
      {CDA("<realmCode code=\"FR\"/>" + std::string(Other) + std::string(Summary) + "<id root=\"1.2.3\"/>"), "1.2.3",
       "urn:asip:ci-sis:vsm:2012"},
      {CDA(std::string(Note) + std::string(Summary)), "", "urn:asip:ci-sis:vac-note:2021"},
      // The run of templateId elements ends at the first other element.
      {CDA(std::string(Other) + "<id root=\"4.5\"/>" + std::string(Summary)), "4.5", ""},
      {CDA("<id root=\"6\"/>"), "6", ""},
      {"<autre><templateId root=\"1.2.250.1.213.1.1.1.13\"/></autre>", "", ""},
  };
  for (const auto& C : Cases) {
    std::string IdRoot = "x", Format = "x";
    Objects::CDAFormatCode(C.Text, IdRoot, Format);
    EXPECT_EQ(IdRoot, C.IdRoot) << C.Text;
    EXPECT_EQ(Format, C.Format) << C.Text;
  }
  std::string IdRoot, Format;
  EXPECT_THROW(Objects::CDAFormatCode("<ClinicalDocument>", IdRoot, Format), Vantrel::EXMLError);
}

TEST(DocumentHelpers, plain_identifiers) {
  for (std::string_view Good : {"1.2.250.1", "urn:uuid:af039ea7-348d-50f4-80e2-aed502d67840", "A_b-9"})
    EXPECT_TRUE(Objects::IsPlainIdentifier(Good)) << Good;
  for (std::string_view Bad : std::initializer_list<std::string_view>{"", "1.2'", "a b", "x<y", "a&amp;", "é", "1,2", std::string_view("a\0b", 3)})
    EXPECT_FALSE(Objects::IsPlainIdentifier(Bad)) << Bad;
}

TEST(DocumentHelpers, impossible_hl7_times_are_no_date) {
  for (std::string_view Text : {"20250230", "20251301", "20250101250000", "20250101126000", "2025010a", "+0250101"}) {
    EXPECT_EQ(Objects::ParseDateTimeHL7(Text), 0) << Text;
    EXPECT_EQ(Objects::HL7TimeToText(Text), "") << Text;
  }
}

// A record of the patient INS with no session, as the filing names it.
std::shared_ptr<TDossierMedical> RecordOf(const std::shared_ptr<TCarvelin>& Root, const std::string& INS) {
  auto Dossier = std::make_shared<TDossierMedical>(Root);
  Dossier->FInfo.Patient.INSi.Code = INS;
  Dossier->FInfo.Patient.INSi.OID = "1.2.250.1.213.1.4.8";
  return Dossier;
}

// What a caller keeps of a filing is taken by that filing, once. Those left
// by filings refused before they built anything are bounded: past 64 kept
// ids the leftovers go, never the one being kept, and keeping an id again
// adds none.
TEST(FilingKept, taken_once_and_bounded) {
  auto Root = TCarvelin::Create();
  const auto A = RecordOf(Root, "284057511204537");
  const TPatientInfo& Patient = A->FInfo.Patient;
  Root->KeepFiling("2.25.1", {"first bytes", {}, A});
  const std::optional<TFilingKept> Kept = Root->TakeFilingKept("2.25.1", Patient);
  ASSERT_TRUE(Kept);
  EXPECT_EQ(Kept->Bytes, "first bytes");
  EXPECT_FALSE(Root->TakeFilingKept("2.25.1", Patient));
  for (int I = 0; I < 64; ++I) Root->KeepFiling("left " + std::to_string(I), {{}, {}, A});
  Root->KeepFiling("left 0", {"again", {}, A});
  EXPECT_TRUE(Root->TakeFilingKept("left 63", Patient));
  Root->KeepFiling("left 63", {{}, {}, A});
  Root->KeepFiling("2.25.2", {"next bytes", {}, A});
  EXPECT_FALSE(Root->TakeFilingKept("left 0", Patient));
  const std::optional<TFilingKept> Next = Root->TakeFilingKept("2.25.2", Patient);
  ASSERT_TRUE(Next);
  EXPECT_EQ(Next->Bytes, "next bytes");
}

// What is kept for one patient's record is never another's: a filing of the
// id into another record (another object of the same patient is the same
// record) neither takes it nor drops it; kept for no record, or a record
// without an INS, nothing is kept.
TEST(FilingKept, only_the_record_it_was_kept_for_takes_it) {
  auto Root = TCarvelin::Create();
  const auto A = RecordOf(Root, "284057511204537"), B = RecordOf(Root, "288125935020866");
  const auto AAgain = RecordOf(Root, "284057511204537");
  Root->KeepFiling("2.25.7", {"A's bytes", {}, A});
  EXPECT_FALSE(Root->TakeFilingKept("2.25.7", B->FInfo.Patient));
  const std::optional<TFilingKept> Kept = Root->TakeFilingKept("2.25.7", AAgain->FInfo.Patient);
  ASSERT_TRUE(Kept);
  EXPECT_EQ(Kept->Bytes, "A's bytes");

  Root->KeepFiling("2.25.8", {"A's", {}, A});
  Root->KeepFiling("2.25.8", {"B's", {}, B});
  EXPECT_EQ(Root->TakeFilingKept("2.25.8", B->FInfo.Patient)->Bytes, "B's");
  EXPECT_EQ(Root->TakeFilingKept("2.25.8", A->FInfo.Patient)->Bytes, "A's");

  const auto NoINS = RecordOf(Root, "");
  Root->KeepFiling("2.25.9", {"nobody's", {}, nullptr});
  Root->KeepFiling("2.25.9", {"nobody's", {}, NoINS});
  for (const auto& Record : {A, B, NoINS}) EXPECT_FALSE(Root->TakeFilingKept("2.25.9", Record->FInfo.Patient));
}

// Over random keepings and filings of a few ids into records of two
// patients (two objects for one of them) and a record without an INS, a
// filing gets exactly what was last kept for its patient and id, once.
TEST(FilingKept, a_filing_gets_only_its_own_patients_bytes_over_random_sequences) {
  const unsigned Seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const auto Pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
  auto Root = TCarvelin::Create();
  const std::shared_ptr<TDossierMedical> Records[] = {RecordOf(Root, "284057511204537"),
                                                      RecordOf(Root, "284057511204537"),
                                                      RecordOf(Root, "288125935020866"), RecordOf(Root, "")};
  std::map<std::pair<std::string, std::string>, std::string> Model;  // patient, id: bytes
  for (int Step = 0; Step < 2000; ++Step) {
    const auto& Record = Records[Pick(4)];
    const std::string Id = "2.25." + std::to_string(Pick(4));
    const std::string Patient = Record->FInfo.Patient.INSi.Code;
    if (Pick(2) == 0) {
      const std::string Bytes = Patient + " " + std::to_string(Step);
      Root->KeepFiling(Id, {Bytes, {}, Record});
      if (!Patient.empty()) Model[{Patient, Id}] = Bytes;
      continue;
    }
    const std::optional<TFilingKept> Kept = Root->TakeFilingKept(Id, Record->FInfo.Patient);
    const auto Expected = Model.find({Patient, Id});
    ASSERT_EQ(Kept.has_value(), Expected != Model.end()) << "step " << Step;
    if (!Kept) continue;
    ASSERT_EQ(Kept->Bytes, Expected->second) << "step " << Step;
    Model.erase(Expected);
  }
}

TEST(LoadedDocuments, what_the_renderer_cannot_read_is_no_document) {
  auto Root = TCarvelin::Create();
  std::shared_ptr<IDocument> Doc;
  EXPECT_EQ(Root->xmlLoadDocument("<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>", Doc), ERR_XOP);
  EXPECT_FALSE(Doc);
  EXPECT_NE(Root->GetErrDetail().find("(octet "), std::string::npos) << Root->GetErrDetail();

  const std::string Text = CDA("<versionNumber value=\"3\"/><component><nonXMLBody><text mediaType=\"text/plain\" "
                               "representation=\"B64\">Ym9uam91cg==</text></nonXMLBody></component>");
  ASSERT_EQ(Root->xmlLoadDocument(Text, Doc), ERR_OK) << Root->GetErrDetail();
  std::string_view Content;
  ASSERT_EQ(Doc->GetDocument(Content), ERR_OK);
  EXPECT_EQ(Content, "bonjour");
  EXPECT_EQ(Doc->MimeType(), "text/plain");
  EXPECT_EQ(Doc->GetInfo()->Version, 3);
  EXPECT_EQ(Doc->GetInfo()->DocumentSource, Text);
  // Handed out in place, not copied.
  EXPECT_EQ(Doc->GetInfo()->DocumentSource.data(), static_cast<Objects::TDocument&>(*Doc).XML.data());
  // No session, no record: refused before anything could go out.
  EXPECT_EQ(Doc->SetArchive(true), ERR_SESSION);
  EXPECT_EQ(Doc->Supprimer(), ERR_SESSION);
  EXPECT_EQ(Doc->SetVisibilite(2), ERR_SESSION);

  // Saving replaces a file; one that cannot be written raises.
  TestSupport::TempDir Work;
  TestSupport::WriteFile(Work / "doc.xml", "ancien");
  Doc->SaveToFile((Work / "doc.xml").string());
  EXPECT_EQ(TestSupport::ReadFile(Work / "doc.xml"), Text);
  EXPECT_THROW(Doc->SaveToFile((Work / "absent" / "doc.xml").string()), std::filesystem::filesystem_error);
}

}  // namespace
