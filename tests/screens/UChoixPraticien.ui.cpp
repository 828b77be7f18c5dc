// The practitioner choice of a software-certificate session, over the
// practitioners a real local database knows for the structure.
#include <QPushButton>
#include <QtTest>

#include "FakeCarvelin.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "TourShot.h"
#include "UChoixPraticien.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

// One real database for the whole class: MARTIN and DURAND belong to structure S1, AUTRE to S2.
class TChoixPraticienTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestSupport::TempDir> Dir;
  // Opened in initTestCase and closed in cleanupTestCase, so all tests share the three stored
  // practitioners.
  TVaspoDatabase Database;

  // Only the name, national id and structure vary; the other fields are fixed, so a copied row can
  // be checked against known values such as numFacturation.
  static TVaspoPraticien Row(std::string Nom, std::string IdNational, std::string idStruct) {
    TVaspoPraticien P;
    P.Nom = std::move(Nom);
    P.Prenom = "Anne";
    P.IdNational = std::move(IdNational);
    P.idStruct = std::move(idStruct);
    P.codeStruct = "SA07";
    P.Profession = "10";
    P.Specialite = "SM54";
    P.numFacturation = "991234567";
    return P;
  }

 private slots:
  void initTestCase() {
    Dir = std::make_unique<TestSupport::TempDir>();
    Database.Init((*Dir / "carvelin.db").string());
    // Three practitioners are saved: two for S1 and one for S2.
    for (TVaspoPraticien P : {Row("MARTIN", "810001", "S1"), Row("DURAND", "810002", "S1"), Row("AUTRE", "810003", "S2")})
      Database.SavePraticien(P);
  }
  void cleanupTestCase() { Database.Close(); }

  void window_and_columns() {
    TChoixPraticien Form(nullptr, {Row("MARTIN", "810001", "S1")});
    QCOMPARE(Form.windowTitle(), QStringLiteral("Choix du praticien"));
    const QStringList Captions = {"Nom", "Prénom", "Id National"};
    const QList<int> Widths = {150, 150, 205};
    QCOMPARE(Form.Headers->SectionCount(), 3);
    for (int N = 0; N < 3; ++N) {
      QCOMPARE(Form.Headers->SectionText(N), Captions[N]);
      QCOMPARE(Form.Headers->SectionWidth(N), Widths[N]);
    }
    // RowTexts gives a row's name, first name and national id, in the columns' order.
    QCOMPARE(TChoixPraticien::RowTexts(Form.Praticiens[0]), QStringList({"MARTIN", "Anne", "810001"}));
  }

  // No stored practitioner belongs to S9: Execute must return false without showing the dialog and
  // without any call on the session.
  void no_practitioner_of_the_structure_shows_nothing() {
    auto Fake = std::make_shared<TFakeCarvelin>();
    auto CRT = Fake->NewCertificateSession();
    TActivite Act;
    Act.IdNational = "S9";
    bool Shown = false;
    // Notes and rejects any dialog that does open, so a wrongly shown one cannot block the test.
    auto Watch = AnswerModal<TChoixPraticien>([&Shown](TChoixPraticien& Form) {
      Shown = true;
      Form.reject();
    });
    TVaspoPraticien Praticien;
    QVERIFY(!TChoixPraticien::Execute(nullptr, Database, *CRT, Act, Praticien));
    // Lets any pending timer run before checking that no dialog was seen.
    QCoreApplication::processEvents();
    QVERIFY(!Shown);
    QVERIFY(Fake->Calls().empty());
  }

  // OK without a row does nothing; with one, that row is copied and set on
  // the session; cancel sets nothing.
  void chosen_row_is_copied_and_set() {
    auto Fake = std::make_shared<TFakeCarvelin>();
    auto CRT = Fake->NewCertificateSession();
    TActivite Act;
    Act.IdNational = "S1";
    // Starts at -1, so a dialog that never opened cannot pass for one with rows.
    int Rows = -1;
    auto Answer = AnswerModal<TChoixPraticien>([&Rows](TChoixPraticien& Form) {
      Rows = Form.ListBox->Count();
      // OK with no row selected must leave the dialog open.
      Form.btOK->click();
      QVERIFY(Form.isVisible());
      Form.ListBox->SetItemIndex(1);  // ordered by name: DURAND, MARTIN
      TestSupport::TourShot(Form, QStringLiteral("choix-praticien"));  // never shown by the program
      Form.btOK->click();
    });
    TVaspoPraticien Praticien;
    // Only S1's two practitioners are listed, and MARTIN's row is copied whole into Praticien.
    QVERIFY(TChoixPraticien::Execute(nullptr, Database, *CRT, Act, Praticien));
    QCOMPARE(Rows, 2);
    QCOMPARE(Praticien.Nom, std::string("MARTIN"));
    QCOMPARE(Praticien.IdNational, std::string("810001"));
    QCOMPARE(Praticien.numFacturation, std::string("991234567"));
    // The session received exactly one SetPraticien call, with the chosen national id.
    QCOMPARE(Fake->Calls().size(), size_t(1));
    QCOMPARE(Fake->Calls()[0].Name, std::string("SetPraticien"));
    QCOMPARE(Fake->Calls()[0].Args, std::string("810001"));

    // Cancel after selecting a row must return false, leave Unchanged empty and add no call on the
    // session.
    auto Cancel = AnswerModal<TChoixPraticien>([](TChoixPraticien& Form) {
      Form.ListBox->SetItemIndex(0);
      Form.btCancel->click();
    });
    TVaspoPraticien Unchanged;
    QVERIFY(!TChoixPraticien::Execute(nullptr, Database, *CRT, Act, Unchanged));
    QCOMPARE(Unchanged.IdNational, std::string());
    QCOMPARE(Fake->Calls().size(), size_t(1));
  }
};

QTEST_MAIN(TChoixPraticienTest)
#include "UChoixPraticien.ui.moc"
