// The professional session without a card or a service: the checks an
// existence test makes before anything is sent, the HL7 v3 pieces with
// values that need escaping, and the small accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Talven.Carvelin.Objects.h"
#include "TestSession.h"
#include "Vantrel.XML.Tree.h"

using namespace Talven;

namespace {

class SessionTest : public ::testing::Test {
 protected:
  // Each test gets a fresh root bound to an active session. FActive is set directly, so no login
  // happens. SetSession ties this session to the root, and the existence test refuses a session
  // that is not the root's.
  void SetUp() override {
    Root = TCarvelin::Create();
    Session = std::make_unique<CoreTest::TTestSession>();
    // Nothing listens there: a request that got past the checks would fail to connect.
    Session->SetServer("127.0.0.1:1");
    Session->FActive = true;
    Root->SetSession(*Session);
  }
  std::shared_ptr<TCarvelin> Root;
  std::unique_ptr<CoreTest::TTestSession> Session;
};

// Every row is refused with ERR_INS_INVALIDE and leaves an error detail on the root. The type-N
// rows give CX text with an empty identifier, an empty OID, or an OID that would close an XML
// attribute.
TEST_F(SessionTest, existence_test_refuses_bad_identifiers_before_any_connection) {
  struct Case {
    std::string Value;
    char Type;
    bool Training;
    int Code;
  } Cases[] = {
      {"2840575112045", 'R', true, ERR_INS_INVALIDE},    // 13 digits
      {"284057511204538", 'T', true, ERR_INS_INVALIDE},  // wrong key
      {"2840575112045377", 'T', true, ERR_INS_INVALIDE}, // 16 characters
      {"284057511204537", 'X', true, ERR_INS_INVALIDE},  // unknown type letter
      {"^^^&1.2.250.1.213.1.4.10&ISO^NH", 'N', true, ERR_INS_INVALIDE},
      {"284057511204537^^^&&ISO^NH", 'N', true, ERR_INS_INVALIDE},
      {"284057511204537^^^&1.2.3\"/><x a=\"&ISO^NH", 'N', true, ERR_INS_INVALIDE},
  };
  for (const Case& C : Cases) {
    // All rows set the training category (0x80), so the refusal comes from the identifier itself
    // and not from the card category.
    Session->Info.Carte.Categorie = C.Training ? 0x80 : 0;
    TDossierInfo Dossier;
    EXPECT_EQ(Session->TestExistenceDossier(C.Value, C.Type, Dossier), C.Code) << C.Value << " " << C.Type;
    EXPECT_FALSE(Root->GetErrDetail().empty()) << C.Value;
  }
  // A session that is not logged in, or not the root's.
  Session->FActive = false;
  TDossierInfo Dossier;
  // With FActive cleared, the same well-formed identifier gets ERR_SESSION.
  EXPECT_EQ(Session->TestExistenceDossier("284057511204537", 'T', Dossier), ERR_SESSION);
  CoreTest::TTestSession Other;
  Other.FActive = true;
  // Other is active but was never passed to Root->SetSession, so it is refused as well.
  EXPECT_EQ(Other.TestExistenceDossier("284057511204537", 'T', Dossier), ERR_SESSION);
}

// A production card takes the patients' real identifiers (INS and NIA) and
// nothing else; a training card everything but them. Taken means the
// request is built and sent (and fails to connect here).
TEST_F(SessionTest, existence_test_takes_the_oids_of_the_card_category) {
  // Keeps every log message so the test can tell whether the request was built.
  struct TLines : IVaspoLOG {
    std::vector<std::string> Lines;
    void OnLog(ICarvelin&, std::string_view Msg) override { Lines.emplace_back(Msg); }
  } Log;
  Root->SetLogger(&Log);
  const std::string INS = "284057511204537";
  struct Case {
    std::string Value;
    char Type;
    int Training, Production;  // the refusal, 0 when taken
  } Cases[] = {
      {INS, 'R', ERR_VITALE_REELLE, 0},
      {INS, 'I', ERR_VITALE_REELLE, 0},
      {INS, 'T', 0, ERR_VITALE_TEST},
      {INS, 'D', 0, ERR_VITALE_TEST},
      {INS + "^^^&amp;1.2.250.1.213.1.4.8&amp;ISO^NH", 'N', ERR_VITALE_REELLE, 0},
      {INS + "^^^&1.2.250.1.213.1.4.9&ISO^NH", 'N', ERR_VITALE_REELLE, 0},
      {INS + "^^^&1.2.250.1.213.1.4.9&ISO^NH", 'T', ERR_VITALE_REELLE, 0},  // the CX text's OID, not the letter's
      {INS + "^^^&1.2.250.1.213.1.4.10&ISO^NH", 'R', 0, ERR_VITALE_TEST},
      {INS + "^^^&1.2.250.1.213.1.4.99&ISO^NH", 'N', 0, ERR_VITALE_TEST},
  };
  // Each row runs under both card categories. Refusal picks the column for the current one, and a
  // 0 there means the request must be sent.
  for (const Case& C : Cases)
    for (const bool Training : {true, false}) {
      Session->Info.Carte.Categorie = Training ? 0x80 : 0;
      Log.Lines.clear();
      TDossierInfo Dossier;
      const int Code = Session->TestExistenceDossier(C.Value, C.Type, Dossier);
      const int Refusal = Training ? C.Training : C.Production;
      // Sent means the build message was logged exactly once. The server at port 1 then makes the
      // call fail to connect, so Code is only printed, not checked.
      const bool Sent = std::ranges::count(Log.Lines, std::string("Construction de la requête...")) == 1;
      if (Refusal) {
        EXPECT_EQ(Code, Refusal) << C.Value << " " << C.Type << " training " << Training;
        EXPECT_FALSE(Sent) << C.Value;
      } else {
        EXPECT_TRUE(Sent) << C.Value << " " << C.Type << " training " << Training << ": " << Code;
      }
    }
  // The logger is a local of this test, so it is detached before it goes out of scope.
  Root->SetLogger(nullptr);
}

TEST_F(SessionTest, hl7_pieces_keep_card_and_caller_values_intact) {
  // Quotes, an apostrophe, an ampersand and angle brackets. The repeated <Paris> means each
  // occurrence must come back unchanged, not just the first.
  const std::string Structure = "Cabinet \"L'Orée\" & Associés <Paris> <Paris>";
  TCPSInfo& Info = Session->Info;
  Info.LPS_OID = "2.25.1";
  Info.LPS_Nom = "A&B <C>";
  Info.ProcessingCode = "D";
  Info.CN = "CN \"1\" & <2>";
  Info.Porteur.Nom = "O'Brien & <Fils>";
  Info.Porteur.Prenom = "Zoé \"Z\"";
  Info.Porteur.Entite = {"G15_10/SM54", "Médecin & <SM>", "1.2.250.1.213.1.1.4.5"};
  Info.ActCount = 1;
  Info.Activites[0].IdNational = "3<1>&\"";
  Info.Activites[0].RaisonSociale = Structure;
  // The interaction is wrapped in a root that declares the xsi prefix so the fragment parses as
  // one document. Build only succeeds if every value above was escaped.
  const std::string Text = "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                           Session->HL7Interaction("PRPA_IN201305UV02", Session->HL7Author()) + "</r>";
  Vantrel::TXMLTree Tree;
  ASSERT_NO_THROW(Tree.Build(Text)) << Text;
  // Gives the node's text, or the named attribute's value. It returns "(none)" when either is
  // missing, so a missing node fails the comparison with a readable value.
  auto Value = [&](std::string_view Path, std::string_view Attribute = {}) {
    Vantrel::PXMLNode Node = Tree.XPathNode(std::string(Path));
    if (!Node) return std::string("(none)");
    if (Attribute.empty()) return Node->Value();
    const Vantrel::TXMLString* A = Node->GetAttribute(Attribute);
    return A ? A->Value() : std::string("(none)");
  };
  const std::string Base = "/r/PRPA_IN201305UV02/";
  const std::string Entity = Base + "controlActProcess/author/assignedEntity/";
  EXPECT_EQ(Value(Base + "sender/device/softwareName"), "A&B <C>");
  // The message id's root is the LPS OID with ".3" appended.
  EXPECT_EQ(Value(Base + "id", "root"), "2.25.1.3");
  EXPECT_EQ(Value(Base + "processingCode", "code"), "D");
  EXPECT_EQ(Value(Entity + "code", "displayName"), "Médecin & <SM>");
  EXPECT_EQ(Value(Entity + "id", "extension"), Info.CN);
  EXPECT_EQ(Value(Entity + "assignedPerson/name/family"), Info.Porteur.Nom);
  EXPECT_EQ(Value(Entity + "assignedPerson/name/given"), Info.Porteur.Prenom);
  EXPECT_EQ(Value(Entity + "representedOrganization/id", "extension"), "3<1>&\"");
  EXPECT_EQ(Value(Entity + "representedOrganization/name"), Structure);
}

// Per the rows, each character outside the kept set becomes one hyphen. é, Î, ô, ù and Ç stay; Ô,
// ñ, ü, ß, '(', '#', '_' and '@' do not.
TEST(SessionNames, staff_names_keep_only_name_characters) {
  const std::pair<std::string, std::string> Cases[] = {
      {"Centre Médical (Formation) #2", "Centre Médical -Formation- -2"},
      {"Secrétariat_Accueil@Centre", "Secrétariat-Accueil-Centre"},
      {"L'ÎLE-DE-FRANCE ôù Ô", "L'ÎLE-DE-FRANCE ôù -"},  // lower-case ô only
      {"Ça ñ ü ß 😀", "Ça - - - -"},  // a character outside the BMP gives one hyphen
      {"", ""},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(NormalizePersonName(In), Out) << In;
}

TEST_F(SessionTest, accessors_answer_from_the_session) {
  EXPECT_EQ(Session->CurrentActivite(), nullptr);
  // With one activity counted, the current activity is the first slot. With zero counted it was
  // null.
  Session->Info.ActCount = 1;
  EXPECT_EQ(Session->CurrentActivite(), &Session->Info.Activites[0]);
  Session->SetSpecAMO("01");
  EXPECT_EQ(Session->FSpecAMO, "01");
  // An empty speciality is stored as "99".
  Session->SetSpecAMO("");
  EXPECT_EQ(Session->FSpecAMO, "99");
  // The qualified call runs TVaspoCNX's own GetCertificat, skipping any override in the test
  // session. A null out-parameter gives ERR_PARAMETRE.
  EXPECT_EQ(Session->TVaspoCNX::GetCertificat(nullptr), ERR_PARAMETRE);
  TCertificat Certificat;
  Session->Info.DN = "CN=x";
  ASSERT_EQ(Session->TVaspoCNX::GetCertificat(&Certificat), ERR_OK);
  EXPECT_EQ(Certificat.DN, "CN=x");
  // The certificate is filled from the session: DN from Info.DN, bytes from Cert, and IsCPS false.
  EXPECT_EQ(Certificat.CertBytes, Session->Cert);
  EXPECT_FALSE(Certificat.IsCPS);
}

}  // namespace
