// The identity-check dialog: the value of each document choice, the
// warning when a choice is missing, and the cancelled answers.
#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "DesktopOpener.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "UFrmQualificationINSi.h"

using namespace Carvelin;

namespace {

// The exact text expected whenever OK is clicked with an incomplete choice of documents.
const QString Warning = QStringLiteral(
    "Le Référentiel national d'identitovigilance de l'Agence du Numérique en Santé conditionne l'usage de "
    "l'identité numérique du patient à un contrôle d'identité\n\nVeuillez indiquez le document qui vous a permis "
    "d'effectuer ce contrôle");

// Nom carries markup, so that the dialog can be shown to display it literally.
Talven::TINSiResponse Answer() {
  Talven::TINSiResponse A;
  A.Nom = "<b>D'ARTAGNAN</b>";
  A.Prenoms = "CHARLES ODILE";
  A.DateNaissance = "1979-03-15";
  A.Sexe = "M";
  A.LieuNaissance = "2A004";
  return A;
}

// Clicks below G address the patient's group Documents1, and clicks from G up address the
// guardian's Documents2. Click % G is the button's id within its group.
constexpr int G = 10;  // the guardian's items in a click list

// Looks the button up by its id in the group and clicks it, which checks it.
void Choose(QButtonGroup* Group, int Item) { Group->button(Item)->click(); }

}  // namespace

// Opener is rooted in the temporary directory Bin. It records each target that a link is opened
// with, and it can be made to fail.
class TUFrmQualificationINSiTest : public QObject {
  Q_OBJECT
  TestSupport::TempDir Bin;
  TestSupport::TDesktopOpener Opener{Bin.Path()};

 public slots:

 private slots:
  // Clicks in order (patient's documents 0 to 4, guardian's G + 0 to 2);
  // the value Execute answers, or 0 for the warning with the dialog left open.
  void confirmation_answers_the_document_value_data() {
    QTest::addColumn<QList<int>>("Clicks");
    QTest::addColumn<bool>("GuardianShown");
    QTest::addColumn<int>("Value");
    QTest::newRow("nothing chosen") << QList<int>{} << false << 0;
    // A card answers 4, a passport 8 and a residence permit 16. A family book or a birth extract
    // alone shows the guardian's group, and OK gives the warning instead.
    QTest::newRow("identity card") << QList<int>{0} << false << 4;
    QTest::newRow("passport") << QList<int>{1} << false << 8;
    QTest::newRow("residence permit") << QList<int>{2} << false << 16;
    QTest::newRow("family book alone") << QList<int>{3} << true << 0;
    QTest::newRow("birth extract alone") << QList<int>{4} << true << 0;
    // Combined with a guardian's document, the family book with a passport answers 40, the birth
    // extract with a permit 80, and the birth extract with a card 68.
    QTest::newRow("family book and guardian's passport") << QList<int>{3, G + 1} << true << 40;
    QTest::newRow("birth extract and guardian's permit") << QList<int>{4, G + 2} << true << 80;
    QTest::newRow("birth extract and guardian's card") << QList<int>{4, G + 0} << true << 68;
    // Choosing an adult's document after a minor's hides the guardian's group again, and only that
    // document counts.
    QTest::newRow("minor's documents, then an adult's") << QList<int>{3, G + 1, 2} << false << 16;
  }
  void confirmation_answers_the_document_value() {
    QFETCH(QList<int>, Clicks);
    QFETCH(bool, GuardianShown);
    QFETCH(int, Value);
    QStringList Warnings;
    bool Shown = false, OpenAfterWarning = false;
    const auto Dialog = AnswerModal<TFrmQualificationINSi>([&](TFrmQualificationINSi& Form) {
      QVERIFY(!Form.RadioGroup2->isVisible());
      for (int Click : Clicks) Choose(Click < G ? Form.Documents1 : Form.Documents2, Click % G);
      Shown = Form.RadioGroup2->isVisible();
      const auto Box = AnswerModal<QMessageBox>([&](QMessageBox& B) {
        Warnings << B.text();
        B.accept();
      });
      QTest::mouseClick(Form.Button1, Qt::LeftButton);
      OpenAfterWarning = Form.isVisible();
      if (OpenAfterWarning) Form.reject();
    });
    const int Result = TFrmQualificationINSi::Execute(nullptr, Answer());
    QCOMPARE(Shown, GuardianShown);
    // A rejected dialog makes Execute return -1, so rows expecting the warning compare with -1.
    QCOMPARE(Result, Value ? Value : -1);
    QCOMPARE(Warnings, Value ? QStringList{} : QStringList{Warning});
    QCOMPARE(OpenAfterWarning, Value == 0);
  }

  void teleservice_identity_is_shown_as_plain_text() {
    QStringList Shown;
    const auto Dialog = AnswerModal<TFrmQualificationINSi>([&](TFrmQualificationINSi& Form) {
      QCOMPARE(Form.windowTitle(), QStringLiteral("Validation de l'identité numérique"));
      for (QLabel* L : {Form.lbNom, Form.lbPrenoms, Form.lbNaissance, Form.lbSexe, Form.lbCommune}) {
        QVERIFY(L->isVisible());
        // Plain text format makes the tags in Nom appear as written, not as bold.
        QCOMPARE(L->textFormat(), Qt::PlainText);
        Shown << L->text();
      }
      Shown << Form.lbPrenomsCaption->text();
      QVERIFY(Form.lbURL->text().contains(QLatin1String(RNIVAddress)));
      QVERIFY(Form.lbURL->text().contains(QStringLiteral("RNIV 1 Principes communs")));
      QTest::mouseClick(Form.btCancel, Qt::LeftButton);
    });
    // Cancel makes Execute return -1.
    QCOMPARE(TFrmQualificationINSi::Execute(nullptr, Answer()), -1);
    QCOMPARE(Shown, (QStringList{"<b>D'ARTAGNAN</b>", "CHARLES ODILE", "1979-03-15", "M", "2A004", "Prénoms"}));
  }

  // Without a mouse: Tab to the reference's link, Enter opens it; Tab to
  // the documents, Down and Space choose the passport, Enter confirms.
  void answered_from_the_keyboard() {
    // Opener is shared by the tests, so targets left from earlier tests are cleared first.
    Opener.Clear();
    bool LinkReached = false, DocumentsReached = false;
    QStringList Boxes;  // none expected: Enter on the link is not a confirmation
    const auto Box = AnswerModal<QMessageBox>([&Boxes](QMessageBox& B) {
      Boxes << B.text();
      B.accept();
    });
    const auto Dialog = AnswerModal<TFrmQualificationINSi>([&](TFrmQualificationINSi& Form) {
      const auto Key = [](Qt::Key K) {
        // Sends the key to whichever widget has focus at that moment, so each key follows the
        // focus moved by the one before.
        if (QWidget* Focus = QApplication::focusWidget()) QTest::keyClick(Focus, K);
      };
      const auto TabTo = [&Key](QWidget* Wanted) {
        // At most 8 Tabs, so that a focus chain which never reaches Wanted fails instead of
        // looping.
        for (int N = 0; N < 8 && QApplication::focusWidget() != Wanted; ++N) Key(Qt::Key_Tab);
        return QApplication::focusWidget() == Wanted;
      };
      LinkReached = TabTo(Form.lbURL);
      if (LinkReached) Key(Qt::Key_Return);
      DocumentsReached = TabTo(Form.Documents1->button(0));
      if (!DocumentsReached) return Form.reject();
      // From the card, at id 0, Down moves to the passport, Space checks it and Return confirms,
      // which gives 8.
      Key(Qt::Key_Down);
      Key(Qt::Key_Space);
      Key(Qt::Key_Return);
    });
    const int Value = TFrmQualificationINSi::Execute(nullptr, Answer());
    QVERIFY(LinkReached);
    QVERIFY(DocumentsReached);
    QCOMPARE(Value, 8);
    // The link may open after Execute has returned, so the target is awaited.
    QTRY_COMPARE(Opener.Targets(), QStringList{QLatin1String(RNIVAddress)});
    QCOMPARE(Boxes, QStringList());
  }

  // Without a program to open the reference, its address is given.
  void reference_no_program_opens_is_given_by_its_address() {
    Opener.Clear();
    // A failing opener makes the link's click show the address in a message. The message is
    // awaited because it may come later.
    Opener.SetFailing(true);
    QString Said;
    const auto Box = AnswerModal<QMessageBox>([&Said](QMessageBox& B) {
      Said = B.text();
      B.accept();
    });
    TFrmQualificationINSi Form(nullptr);
    Form.lbURLClick();
    QTRY_VERIFY(!Said.isEmpty());
    // Reset so that later tests find a working opener.
    Opener.SetFailing(false);
    QCOMPARE(Opener.Targets(), QStringList{QLatin1String(RNIVAddress)});
    QCOMPARE(Said, QStringLiteral("Aucun programme de ce poste n'a pu ouvrir la page.\nSon adresse est :\n%1\n"
                                  "Ouvrez-la dans un navigateur Internet.")
                       .arg(QLatin1String(RNIVAddress)));
  }

  void mobile_identity_shows_the_usage_name_and_cancels_to_zero_data() {
    // ExecuteAPCV returns 0 when cancelled, unlike Execute's -1.
    QTest::addColumn<int>("Document");  // -1: cancelled
    QTest::addColumn<int>("Value");
    QTest::newRow("cancelled") << -1 << 0;
    QTest::newRow("passport") << 1 << 8;
  }
  // Without sex or birthplace, those two labels stay hidden. The first-names row shows the usage
  // name under the caption "Nom d'usage".
  void mobile_identity_shows_the_usage_name_and_cancels_to_zero() {
    QFETCH(int, Document);
    QFETCH(int, Value);
    Talven::TIdentiteAMO Identite;
    Identite.NomFamille = "MARTIN";
    Identite.NomUsage = "DUPONT";
    Identite.DateNaissance = "15/03/1979";
    QStringList Shown;
    bool SexeShown = true, CommuneShown = true;
    const auto Dialog = AnswerModal<TFrmQualificationINSi>([&](TFrmQualificationINSi& Form) {
      Shown << Form.lbNom->text() << Form.lbPrenomsCaption->text() << Form.lbPrenoms->text()
            << Form.lbNaissance->text();
      SexeShown = Form.lbSexe->isVisible();
      CommuneShown = Form.lbCommune->isVisible();
      if (Document < 0) return Form.reject();
      Choose(Form.Documents1, Document);
      QTest::mouseClick(Form.Button1, Qt::LeftButton);
    });
    QCOMPARE(TFrmQualificationINSi::ExecuteAPCV(nullptr, Identite), Value);
    QCOMPARE(Shown, (QStringList{"MARTIN", "Nom d'usage", "DUPONT", "15/03/1979"}));
    QVERIFY(!SexeShown);
    QVERIFY(!CommuneShown);
  }
};

// Builds the application and runs the private slots in order.
QTEST_MAIN(TUFrmQualificationINSiTest)
#include "UFrmQualificationINSi.ui.moc"
