// Shape of the CDA documents: header choices, missing dates, the summary's
// coded tables and the vaccination note's variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Talven.Carvelin.CDA.h"
#include "Talven.Carvelin.CDA.samples.h"
#include "TestSupport.h"
#include "Vantrel.SHA256.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.XML.Tree.h"
#include "Vantrel.XML.XDSb.MTOM.h"
#include "Vantrel.XML.XDSb.XAdES.h"
#include "Vantrel.XML.XDSb.Synthese.h"

namespace {

using namespace Talven;
using namespace CDASamples;
using namespace Vantrel;

// Tests match fragments of the generated XML, so this one substring search serves them all.
bool Has(const std::string& Text, std::string_view Part) { return Text.find(Part) != std::string::npos; }

// The whole CDA document with a non-XML body, built from the sample's document and header info.
std::string FileDocument(const TSample& S) { return BuildCDANonXMLBody(S.Doc, S.Info); }

// Pins TZ to Paris for tests whose dates carry a local offset, and puts the previous value back
// afterwards.
class ParisZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved so TearDown can restore it; FOld stays empty when TZ was unset.
    if (const char* Old = getenv("TZ")) FOld = Old;
    setenv("TZ", "Europe/Paris", 1);
    // tzset makes the C library read TZ again; without it the new zone may not reach local time
    // conversion.
    tzset();
  }
  void TearDown() override {
    // An empty saved value is restored by unsetting TZ.
    if (FOld.empty()) unsetenv("TZ");
    else setenv("TZ", FOld.c_str(), 1);
    tzset();
  }
  std::string FOld;
};

// ---- Header ----

TEST(CDAHeader, record_target_names_the_ins_first_else_the_ins_c) {
  TSample S(false);
  // The INSi id comes first, followed by the local patient id.
  EXPECT_TRUE(Has(S.Info.xmlRecordTarget(),
                  R"(<id extension="1840575123456" root="1.2.250.1.213.1.4.8"/><id extension="P-1234" root="2.25.)"));
  // Without an INSi the INS-C takes its place, under its own root.
  S.Patient.INSi = {};
  EXPECT_TRUE(Has(S.Info.xmlRecordTarget(),
                  R"(<id extension="0123456789012345678901" root="1.2.250.1.213.1.4.2"/><id extension="P-1234")"));
}

TEST(CDAHeader, patient_name_writes_only_the_parts_present) {
  TSample S(false);
  // Prefix, birth name, usage name and given name each get their element.
  EXPECT_TRUE(Has(S.Info.xmlRecordTarget(),
                  R"(<name><prefix>Mme</prefix><family qualifier="BR">DURAND</family><family qualifier="CL">MARTIN</family><given>Zoé</given></name>)"));
  // With the usage name cleared and civility 4, neither the CL family nor a prefix is written.
  S.Patient.Identite.NomUsage.clear();
  S.Patient.Identite.Civilite = 4;
  // A birth date written this way is not read as a date, so the birth time is written unknown.
  S.Patient.Identite.DateNaissance = "1984-05-07";
  const std::string R = S.Info.xmlRecordTarget();
  EXPECT_TRUE(Has(R, R"(<name><family qualifier="BR">DURAND</family><given>Zoé</given></name>)"));
  EXPECT_TRUE(Has(R, R"(<birthTime nullFlavor="UNK"/>)"));
}

TEST(CDAHeader, root_children_follow_the_cda_order_and_replacement_sits_before_the_encounter) {
  TSample S(false);
  S.Info.ReplaceUniqueId = "1.2.3.4";
  TXMLTree Tree;
  // Only element children are collected below; text nodes between them are skipped.
  Tree.Build(FileDocument(S));
  std::vector<std::string> Names;
  for (const TXMLNode& N : Tree.Root().Children())
    if (!N.IsText()) Names.push_back(std::string(N.Name.View()));
  // relatedDocument is here because a replaced document id is set; it sits between documentationOf
  // and componentOf.
  const std::vector<std::string> Expected = {
      "realmCode", "typeId", "templateId", "templateId", "templateId", "id", "code", "title",
      "effectiveTime", "confidentialityCode", "languageCode", "versionNumber", "recordTarget",
      "author", "custodian", "legalAuthenticator", "participant", "documentationOf",
      "relatedDocument", "componentOf", "component"};
  EXPECT_EQ(Names, Expected);
  // With no id to replace, relatedDocument is left out entirely.
  S.Info.ReplaceUniqueId.clear();
  EXPECT_FALSE(Has(FileDocument(S), "relatedDocument"));
}

TEST(CDAHeader, version_number_is_at_least_one) {
  TSample S(false);
  // Zero and negative versions are written as 1; 3 is written as it is.
  for (const auto& [Version, Text] : {std::pair{0, R"(<versionNumber value="1"/>)"},
                                      std::pair{-2, R"(<versionNumber value="1"/>)"},
                                      std::pair{3, R"(<versionNumber value="3"/>)"}}) {
    S.Info.Version = Version;
    EXPECT_TRUE(Has(FileDocument(S), Text)) << Version;
  }
}

TEST_F(ParisZone, service_period_has_a_high_bound_only_with_a_stop_date) {
  TSample S(false);
  // A February period in Paris gets the +0100 offset on both bounds.
  EXPECT_TRUE(Has(FileDocument(S),
                  R"(<effectiveTime><low value="20250201000000+0100"/><high value="20250203000000+0100"/></effectiveTime>)"));
  // A zero stop date drops the high bound and keeps the low one.
  S.Info.StopDate = 0;
  EXPECT_TRUE(Has(FileDocument(S), R"(<effectiveTime><low value="20250201000000+0100"/></effectiveTime><performer)"));
}

TEST(CDAHeader, missing_dates_are_written_unknown_never_as_1899) {
  TSample S(false);
  // With every date zero, each place a date goes gets nullFlavor="UNK" instead of a value.
  S.Info.CreateDate = S.Info.StartDate = S.Info.StopDate = S.Info.NowUTC = 0;
  const std::string D = FileDocument(S);
  EXPECT_FALSE(Has(D, "1899"));
  EXPECT_TRUE(Has(D, R"(<effectiveTime nullFlavor="UNK"/><confidentialityCode)"));
  EXPECT_TRUE(Has(D, R"(<effectiveTime><low nullFlavor="UNK"/></effectiveTime><performer)"));
  EXPECT_TRUE(Has(D, R"(<author><time nullFlavor="UNK"/>)"));
}

TEST(CDAHeader, treating_doctor_identifier_needs_twelve_characters) {
  struct {
    const char* RPPS;
    const char* Id;  // "" when no id is written
  } Cases[] = {{"10003456789", "810003456789"}, {"810003456789", "810003456789"},
               {"1000345678", ""}, {"8100034567890", ""}, {"", ""}};
  for (const auto& C : Cases) {
    TSample S(false);
    S.Medecin.RPPS = C.RPPS;
    // The participant's period starts on the date given, here 2025-02-03.
    const std::string P = S.Info.xmlMedecinTraitant(Date(2025, 2, 3));
    SCOPED_TRACE(C.RPPS);
    EXPECT_TRUE(Has(P, R"(<participant typeCode="INF"><functionCode code="PCP")"));
    EXPECT_TRUE(Has(P, R"(<time><low value="20250203"/></time>)"));
    // *C.Id tests the expected id for being non-empty.
    EXPECT_EQ(Has(P, "<id "), *C.Id != 0);
    if (*C.Id) {
      EXPECT_TRUE(Has(P, std::string(R"(<id root="1.2.250.1.71.4.2.1" extension=")") + C.Id + "\"/>"));
    }
    EXPECT_TRUE(Has(P, "<name><family>TRAITANT</family><given>Anne</given></name>"));
  }
  TSample S(false);
  // With no treating doctor the participant is left out entirely.
  S.Info.MedecinTraitant = nullptr;
  EXPECT_EQ(S.Info.xmlMedecinTraitant(1), "");
}

TEST(CDAHeader, author_code_prefers_entite_then_pharmacist_then_profession_of_type_2) {
  TSample S(false);
  // With the sample's entity present, the entity's code and system are written.
  S.Porteur.Profession.Code = "10";
  EXPECT_TRUE(Has(FileDocument(S), R"(<code code="G15_10/SM26" codeSystem="1.2.250.1.213.1.1.4.5")"));
  // Without an entity the pharmacist's section is used.
  S.Porteur.Entite = {};
  S.Activite.Pharmacien = {"G", "Pharmacien section G", "1.2.250.1.213.1.1.4.9"};
  EXPECT_TRUE(Has(FileDocument(S), R"(<code code="G" codeSystem="1.2.250.1.213.1.1.4.9")"));
  S.Activite.Pharmacien = {};
  // Without either, card type 2 falls back on the profession code with its caption.
  S.Porteur.TypeCarte = 2;
  EXPECT_TRUE(Has(FileDocument(S), R"(<code code="10" codeSystem="1.2.250.1.71.1.2.7" displayName="Médecin"/>)"));
  // With card type 0 the test checks only that the author's id is still written.
  S.Porteur.TypeCarte = 0;
  EXPECT_TRUE(Has(FileDocument(S), R"(<assignedAuthor><id assigningAuthorityName="ASIP-CPS" extension="810001234567" root="1.2.250.1.71.4.2.1"/><assignedPerson>)"));
}

TEST(CDAHeader, missing_records_are_refused) {
  // Each pass drops one record from a fresh sample, and each must throw ECDAError.
  for (int Missing = 0; Missing < 3; ++Missing) {
    TSample S(false);
    if (Missing == 0) S.Info.Patient = nullptr;
    if (Missing == 1) S.Info.Porteur = nullptr;
    if (Missing == 2) S.Info.Activite = nullptr;
    EXPECT_THROW(FileDocument(S), ECDAError) << Missing;
  }
}

TEST(CDAHeader, title_and_header_names_are_escaped) {
  TSample S(false);
  S.Info.DocTitle = "a<b & \"c\"";
  S.Porteur.Nom = "O'Neil <&>";
  const std::string D = FileDocument(S);
  // <, & and " are escaped in the title; the apostrophe in the name is left as it is.
  EXPECT_TRUE(Has(D, "<title>a&lt;b &amp; &quot;c&quot;</title>"));
  EXPECT_TRUE(Has(D, "<family>O'Neil &lt;&amp;&gt;</family>"));
  EXPECT_FALSE(Has(D, "<&>"));
}

TEST(CDAHeader, display_helpers) {
  TPorteur P;
  // Blank parts are trimmed away; the parts present are joined with " - ".
  P.Nom = "  ";
  P.Prenom = "Jean ";
  EXPECT_EQ(PorteurDisplayName(P), "Jean");
  P.Nom = "DOC";
  P.Profession.Nom = "Médecin";
  EXPECT_EQ(PorteurDisplayName(P), "DOC Jean - Médecin");
  P.Specialite.Nom = "Pédiatrie";
  EXPECT_EQ(PorteurDisplayName(P), "DOC Jean - Médecin - Pédiatrie");
  // Rank 0 writes nothing; other ranks get the " - Rang : " suffix.
  EXPECT_EQ(RangText(0), "");
  EXPECT_EQ(RangText(3), " - Rang : 3");
  // An empty code writes no attributes at all; otherwise code and caption are escaped, with the
  // extra attributes after them.
  EXPECT_EQ(RoleCodeAttributes({"", "x"}, " a=\"1\""), "");
  EXPECT_EQ(RoleCodeAttributes({"C&", "L\""}, " a=\"1\""), R"(code="C&amp;" displayName="L&quot;" a="1")");
  // The display name is empty when the code is, else it is the caption.
  EXPECT_EQ(RoleDisplayName({"", "x"}), "");
  EXPECT_EQ(RoleDisplayName({"c", "x"}), "x");
}

// ---- Medical summary ----

TEST(CDASynthese, empty_summary_has_empty_sub_sections_and_empty_free_texts) {
  // An empty summary still writes every sub-section, with empty texts and no entry.
  const std::string B = BuildSyntheseBody({});
  EXPECT_TRUE(Has(B, "<title>Pathologie en cours, antécédents et allergies</title><text/>"));
  EXPECT_TRUE(Has(B, "<title>Facteurs de risques</title><text/>"));
  EXPECT_TRUE(Has(B, R"(<text><content ID="PV"/></text>)"));
  EXPECT_TRUE(Has(B, R"(<text><content ID="TL"/></text>)"));
  EXPECT_FALSE(Has(B, "<entry>"));
}

TEST(CDASynthese, a_single_aucune_allergy_is_the_no_allergy_statement) {
  TVoletSyntheseMedicale V;
  // A list holding only the Aucune allergy becomes the no-allergy statement.
  V.AL = {{TTypeAllergie::Aucune, false, true, 0, {}, {}, {}}};
  std::string B = BuildSyntheseBody(V);
  EXPECT_TRUE(Has(B, R"(<text><content ID="NO-ALL">Aucune allergie / intolérance identifée</content></text>)"));
  EXPECT_TRUE(Has(B, R"(code="02276797" displayName="Aucun")"));
  EXPECT_TRUE(Has(B, R"(<code code="ALG" displayName="Allergie" codeSystem="2.16.840.1.113883.5.4"/>)"));
  // A second allergy turns the list back into an ordinary table.
  V.AL.push_back({TTypeAllergie::Medicament, false, true, 0, {}, {}, {"1", "X"}});
  B = BuildSyntheseBody(V);
  EXPECT_FALSE(Has(B, "NO-ALL"));
  // The editor's empty status choice is no status: nothing to read, no entry.
  V.AL.back().Status = {"", "(vide)"};
  B = BuildSyntheseBody(V);
  EXPECT_FALSE(Has(B, "(vide)"));
  // The status cell stays, empty, and its caption is never written.
  EXPECT_TRUE(Has(B, R"(<td><content ID="AL4_1"/></td>)"));
  EXPECT_TRUE(Has(B, R"(<content ID="AL1_0">Allergie</content>)"));
  EXPECT_TRUE(Has(B, R"(<content ID="AL1_1">Allergie médicamenteuse</content>)"));
}

TEST(CDASynthese, allergy_kind_follows_type_and_flags_with_the_parent_concept_for_neither) {
  struct {
    TTypeAllergie Type;
    bool Intolerance, Allergie;
    std::string_view Code;
  } Cases[] = {
      {TTypeAllergie::Medicament, false, true, "DALG"}, {TTypeAllergie::Medicament, true, false, "DNAINT"},
      {TTypeAllergie::Medicament, true, true, "DINT"},  {TTypeAllergie::Medicament, false, false, "DINT"},
      {TTypeAllergie::Environnement, false, true, "EALG"}, {TTypeAllergie::Aliment, true, false, "FNAINT"},
      {TTypeAllergie::Aucune, false, false, "OINT"},    {TTypeAllergie::Aucune, true, false, "NAINT"},
  };
  for (const auto& C : Cases) {
    TAllergie A;
    A.TypeAllergie = C.Type;
    A.Intolerance = C.Intolerance;
    A.Allergie = C.Allergie;
    EXPECT_EQ(A.AllergieCode(), C.Code);
    // Every case also has a caption.
    EXPECT_FALSE(A.AllergieName().empty());
  }
}

TEST(CDASynthese, way_of_life_with_tobacco_only) {
  TVoletSyntheseMedicale V;
  V.MV.Tabac = {10, TConsoPeriod::PerDay};
  const std::string B = BuildSyntheseBody(V);
  // The narrative is for the reader: words, not the UCUM unit of the entry.
  EXPECT_TRUE(Has(B, R"(<tr><td><content ID="tabac">Tabac</content></td><td>10 paquets par jour</td></tr>)"));
  // The entry carries the UCUM unit, packs per day.
  EXPECT_TRUE(Has(B, R"(<value xsi:type="PQ" value="10" unit="{pack}/d"/>)"));
  // Alcohol and physical activity, left unset, write no row.
  EXPECT_FALSE(Has(B, "alcool"));
  EXPECT_FALSE(Has(B, "activite-sportive"));
}

TEST(CDASynthese, dates_are_day_month_year_in_the_narrative_and_unknown_when_missing) {
  TVoletSyntheseMedicale V;
  // One problem dated 2019-03-04, one with no date.
  V.PA = {{Date(2019, 3, 4), TProblem::Diagnostic, {"E11", "Diabète"}},
          {0, TProblem::Plainte, {"R51", "Céphalée"}}};
  V.AF = {{0, TProblem::Probleme, TLienFamilial::lfTante, {"I21", "Infarctus"}}};
  const std::string B = BuildSyntheseBody(V);
  // The narrative writes the date day first, the entry as yyyymmdd.
  EXPECT_TRUE(Has(B, "<td>04/03/2019</td>"));
  EXPECT_TRUE(Has(B, R"(<effectiveTime><low value="20190304"/></effectiveTime>)"));
  // An undated problem gets an empty date cell and an unknown low bound.
  EXPECT_TRUE(Has(B, R"(<tr><td/><td><content ID="PA1">)"));
  EXPECT_TRUE(Has(B, R"(<effectiveTime><low nullFlavor="UNK"/></effectiveTime>)"));
  // An undated family history writes its whole effective time as unknown.
  EXPECT_TRUE(Has(B, R"(<effectiveTime nullFlavor="UNK"/><value)"));
  EXPECT_TRUE(Has(B, R"(<code code="AUNT" displayName="Tante")"));
  EXPECT_FALSE(Has(B, "1899"));
}

TEST(CDASynthese, enumeration_values_outside_their_tables_are_refused) {
  // Casts 200 to whatever enum type it is given, a value outside every table here.
  const auto Bad = [](auto Value) { return static_cast<decltype(Value)>(200); };
  // One case per enumeration field, each with only that field bad.
  std::vector<TVoletSyntheseMedicale> Cases(5);
  Cases[0].PA = {{1, Bad(TProblem{}), {}}};
  Cases[1].AF = {{1, TProblem{}, Bad(TLienFamilial{}), {}}};
  Cases[2].AL = {{Bad(TTypeAllergie{}), true, true, 0, {}, {}, {}}};
  Cases[3].MV.Sedentarite = Bad(TSedentarite{});
  Cases[4].MV.Alcool = {1, Bad(TConsoPeriod{})};
  for (const auto& V : Cases) EXPECT_THROW(BuildSyntheseBody(V), std::invalid_argument);
}

TEST(CDASynthese, problem_kind_list_and_captions) {
  TProblemKindList L = {{"x", TProblem::Plainte}};
  // FillProblemKinds replaces what was in the list: one entry in, seven out.
  FillProblemKinds(L);
  ASSERT_EQ(L.size(), 7u);
  EXPECT_EQ(L[5].Label, "Symptôme");
  EXPECT_EQ(IndexOfProblemKind(L, TProblem::Diagnostic), 6);
  L.push_back({"again", TProblem::Conclusion});
  EXPECT_EQ(IndexOfProblemKind(L, TProblem::Conclusion), 7);
  L.pop_back();
  // Erasing index 1 removes Probleme, so looking it up gives -1, and index 1 then holds
  // CoditionPreexistante.
  L.erase(L.begin() + 1);
  EXPECT_EQ(IndexOfProblemKind(L, TProblem::Probleme), -1);
  // Indexes outside the list fall back on Conclusion.
  EXPECT_EQ(ProblemKindAt(L, -1), TProblem::Conclusion);
  EXPECT_EQ(ProblemKindAt(L, 99), TProblem::Conclusion);
  EXPECT_EQ(ProblemKindAt(L, 1), TProblem::CoditionPreexistante);
  // The caption puts the code in brackets after the label, or gives the label alone when there is
  // no code.
  EXPECT_EQ((TSystemValue{"E11", "Diabète"}.Caption()), "Diabète (E11)");
  EXPECT_EQ((TSystemValue{"", "Diabète"}.Caption()), "Diabète");
}

// ---- Vaccination note ----

TEST(CDAVaccination, notes_without_a_readable_date_or_with_an_unknown_kind_are_refused) {
  TSample S(false);
  // The date must be a real day/month/year: an empty string, ISO order, 31 February and a missing
  // year are all refused.
  for (const char* Date : {"", "2025-01-15", "31/02/2025", "15/01"}) {
    TNoteVaccination N = SampleNote(false, VaccinateurMoiMeme);
    N.Date = Date;
    EXPECT_THROW(BuildNoteVaccinationBody(S.Info, N, "1.2.3"), ECDAError) << Date;
  }
  // -1 and 3 fall outside the known kinds and are refused.
  for (const int Kind : {-1, 3}) {
    TNoteVaccination N = SampleNote(false, VaccinateurMoiMeme);
    N.Vaccination = Kind;
    EXPECT_THROW(BuildNoteVaccinationBody(S.Info, N, "1.2.3"), ECDAError) << Kind;
  }
}

TEST_F(ParisZone, note_by_the_holder_names_the_holder_as_vaccinator_and_performer) {
  TSample S(false);
  // VaccinateurMoiMeme names the card holder as the vaccinator.
  const std::string B = BuildNoteVaccinationBody(S.Info, SampleNote(false, VaccinateurMoiMeme), "1.2.3");
  const std::string Holder = "<td align=\"left\">DOC Jean - Médecin - Qualifié en médecine générale</td>";
  // The holder fills the first two cells; the third stays empty.
  EXPECT_TRUE(Has(B, Holder + Holder + "<td align=\"left\"/>"));
  // The performer time carries the Paris offset of a January day.
  EXPECT_TRUE(Has(B, R"(<performer typeCode="PRF"><time value="20250115113000+0100"/><assignedEntity><id assigningAuthorityName="ASIP-CPS" extension="810001234567" root="1.2.250.1.71.4.2.1"/><assignedPerson><name> <given>Jean</given><family>DOC</family></name>)"));
  EXPECT_TRUE(Has(B, "<td align=\"left\">15/01/2025</td>"));
  EXPECT_TRUE(Has(B, R"(<effectiveTime value="20250115"/><routeCode code="IM" displayName="Voie intramusculaire" codeSystem="2.16.840.1.113883.5.112")"));
  // Rank 2 is appended to the kind's caption.
  EXPECT_TRUE(Has(B, "<td align=\"left\">Rappel de vaccin - Rang : 2</td>"));
  EXPECT_TRUE(Has(B, R"(<code code="BOOSTER" displayName="Rappel de vaccin" codeSystem="2.16.840.1.113883.5.4" codeSystemName="HL7:ActCode"/>)"));
  // The id root passed in becomes the act's id.
  EXPECT_TRUE(Has(B, R"(<id root="1.2.3"/>)"));
}

TEST(CDAVaccination, note_by_someone_else_without_codes_writes_unknown_elements) {
  TSample S(false);
  TNoteVaccination N = SampleNote(false, "Dr Autre");
  // Site, route and both product codes cleared, and rank 0.
  N.Site = N.Route = N.CIS = N.ATC = {};
  N.Rang = 0;
  const std::string B = BuildNoteVaccinationBody(S.Info, N, "1.2.3");
  // Another vaccinator is written by name, with an unknown id.
  EXPECT_TRUE(Has(B, R"(<id assigningAuthorityName="ASIP-CPS" root="1.2.250.1.71.4.2.1" nullFlavor="UNK"/><assignedPerson><name>Dr Autre</name></assignedPerson>)"));
  EXPECT_TRUE(Has(B, R"(<routeCode nullFlavor="UNK"/><approachSiteCode nullFlavor="UNK"/>)"));
  // With no codes only two references are written.
  EXPECT_EQ(std::count(B.begin(), B.end(), '#'), 2);  // the row and the vaccine only
  EXPECT_TRUE(Has(B, "<td align=\"left\">Rappel de vaccin</td>"));
  // Rank 0 is still written as an integer value.
  EXPECT_TRUE(Has(B, R"(<value xsi:type="INT" value="0"/>)"));
  EXPECT_TRUE(Has(B, R"(<code><originalText><reference value="#uuid-)"));
  EXPECT_TRUE(Has(B, R"(<translation codeSystem="1.2.250.1.213.2.3.2" codeSystemName="CIP"/><translation/></code>)"));
}

// The whole request of a single filing for fixed records, clock,
// identifiers and certificate (the signature stands in as the Base64 of the
// hash; the message identifier zeroed): its bytes must stay the same
// whichever way it is put together.
// File sizes around a Base64 group and past one encoding chunk.
TEST_F(ParisZone, filing_request_bytes_are_fixed_for_fixed_inputs) {
  // Each size is paired with the SHA-256 its request is expected to have.
  const struct {
    size_t Size;
    std::string_view Sha256;
  } Cases[] = {
      {0, "efa191357a2ebb4c6ef32db3291a82a111dd3675d8b24c7eba1411322ca47b01"},
      {1, "81e5c56da5f3b442001d35e64fd7b4d9bfc468e83ae5a2979606011841d60875"},
      {2, "48aac422f507ad327ccf7eeb465181fc9d71db24709061671d760ce6a9168b57"},
      {3, "1c8af59f8f90ba86206f9f54b3ba60325f54d809353c0806a696217cc6edb8b0"},
      {200003, "9b90fb3871efca49a223d7d841f34868c1e3e7477d38e634bcecdad71f472037"},
  };
  // A fixed certificate, so the signed parts do not change between runs.
  const std::string Certificate = TestSupport::ReadFile(TestSupport::Fixture("xades/fixed-signer.der"));
  for (const auto& C : Cases) {
    TSample S(true);
    TXDSbInfo<TCDAInfo, TDOCInfo> X;
    X.CDA = S.Info;
    std::string File;
    // Each byte is derived from its index alone, so the file is the same on every run.
    for (size_t I = 0; I < C.Size; ++I) File += char((I * 7919 + I / 251) & 0xFF);
    X.DOC = S.Doc;
    // The document points into File, which lives until the end of this pass.
    X.DOC.Content = File.data();
    X.DOC.ContentSize = File.size();
    // Sub-document and signature ids are derived from the document id.
    X.SubId = X.DOC.DocID + ".1";
    X.SignId = X.DOC.DocID + ".2";
    X.Certificat = Certificate;
    X.Lot = {"lot du document originel", "Document texte simple", HostileText("commentaire")};
    // The signature depends only on the hash, so the same document always gets the same signature.
    X.Sign = [](const std::string& Hash, std::string& Signature) {
      Signature = Base64Encode(Hash);
      return 0;
    };
    // The document built in pieces must equal the one built as a single string.
    TCDAPieces Document = BuildCDANonXMLBodyPieces(X.DOC, X.CDA);
    EXPECT_EQ(Document.Head + Document.Body + Document.Tail, BuildCDANonXMLBody(X.DOC, X.CDA));
    std::string Signature;
    // The signature covers the digest computed while the pieces were built.
    ASSERT_EQ(SignDigestXAdES(X, Document.Digest, Signature), 0);
    std::string Request;
    // The body is moved into the request, so Document.Body is not read after this.
    for (const std::string& Piece :
         ProvideAndRegisterRequestPieces(X, "<wsse:Security/>", Document.Head, std::move(Document.Body),
                                         Document.Tail, "https://dmp.test/repository", Signature))
      Request += Piece;
    // The WS-Addressing message identifier is new for every request.
    const size_t Id = Request.find(">uuid:");
    ASSERT_NE(Id, std::string::npos);
    // The 36 characters after the 6 of ">uuid:" are the identifier's text; zeroing them makes the
    // bytes repeatable.
    Request.replace(Id + 6, 36, 36, '0');
    TSHA256Context H;
    SHA256Init(H);
    SHA256Update(H, Request.data(), Request.size());
    // Hashing the whole request pins every byte of it.
    EXPECT_EQ(TestSupport::ToHex(SHA256Final(H)), C.Sha256) << C.Size;
  }
}

}  // namespace
