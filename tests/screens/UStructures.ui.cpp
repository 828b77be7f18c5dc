// The activity choice of a CPS card session, driven by the keyboard as a
// user would, over the scripted core's card session.
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "CardSessionTest.h"
#include "FakeCarvelin.h"
#include "ModalAnswer.h"
#include "UCodePIN.h"
#include "UStructures.h"

using namespace Carvelin;
using namespace Talven;

using TKeys = QList<int>;
// Registers the key list type with Qt's meta-type system, which addColumn<TKeys> and QFETCH need
// to carry it through the data table.
Q_DECLARE_METATYPE(TKeys)

class TUStructuresTest : public QObject, TestSupport::TCardSessionTest {
  Q_OBJECT

 private slots:
  void initTestCase() { UseOwnFolder(); }

  // QtTest calls this before every data row, so each row starts on a new core and a session whose
  // activity no earlier row has chosen.
  void init() {
    NewCore();
    // Fills the CPS member that every test passes to the dialog; a failure here stops the row
    // before any dialog opens.
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
  }

  void cleanup() { DropCore(); }

  // The keys go to whatever has the focus once the dialog is open; the last
  // one closes it when it can. A dialog still open is then cancelled.
  void keyboard_chooses_a_row_and_ok_needs_one_data() {
    // Rows with -1 choose nothing beforehand; a Result of -1 is what Select returns once the
    // dialog is cancelled, by Escape or by the reject below.
    QTest::addColumn<int>("Selected");  // the session's current activity
    QTest::addColumn<TKeys>("Keys");
    QTest::addColumn<bool>("ClickOK");
    QTest::addColumn<int>("Result");
    QTest::addColumn<bool>("LeftOpen");
    QTest::newRow("current one, Enter") << 1 << TKeys{Qt::Key_Return} << false << 1 << false;
    QTest::newRow("Down, Enter") << 0 << TKeys{Qt::Key_Down, Qt::Key_Enter} << false << 1 << false;
    // Starting on row 0, the first Down reaches row 1 and the second stays there, so one Up lands
    // back on 0 and OK returns it.
    QTest::newRow("Down past the end, Up") << 0 << TKeys{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << true << 0
                                           << false;
    // With no row chosen, Enter and OK both leave the dialog open; in the last row, Down picks row
    // 0 first, so OK can close it.
    QTest::newRow("none, Enter") << -1 << TKeys{Qt::Key_Return} << false << -1 << true;
    QTest::newRow("none, OK") << -1 << TKeys{} << true << -1 << true;
    QTest::newRow("none, Down, OK") << -1 << TKeys{Qt::Key_Down} << true << 0 << false;
    QTest::newRow("Escape") << 1 << TKeys{Qt::Key_Escape} << false << -1 << false;
  }
  void keyboard_chooses_a_row_and_ok_needs_one() {
    QFETCH(int, Selected);
    QFETCH(TKeys, Keys);
    QFETCH(bool, ClickOK);
    QFETCH(int, Result);
    QFETCH(bool, LeftOpen);
    if (Selected >= 0) QCOMPARE(CPS->SelectActivite(Selected), ERR_OK);
    Vantrel::TIniFile Ini(IniFile());
    bool Open = false, Focused = false;
    // -2 is neither a row nor the -1 of no row, so if the callback never ran, the comparison with
    // Selected fails.
    int Preselected = -2;
    // Answer is held to the end of the test so the callback is still in place when Select below
    // opens the dialog.
    const auto Answer = AnswerModal<TFrmStructures>([&](TFrmStructures& Form) {
      Focused = QApplication::focusWidget() == Form.List;
      Preselected = Form.List->ItemIndex();
      // The focus widget is read again for every key, as a key may move the focus.
      for (const int Key : Keys) QTest::keyClick(QApplication::focusWidget(), Qt::Key(Key));
      if (ClickOK) Form.btOK->click();
      Open = Form.isVisible();
      // Rejecting a dialog left open lets Select return -1 instead of waiting.
      if (Open) Form.reject();
    });
    // Select runs the dialog and the callback inside it; the flags are checked only afterwards.
    QCOMPARE(TFrmStructures::Select(nullptr, *CPS, Ini), Result);
    QVERIFY(Focused);
    QCOMPARE(Preselected, Selected);
    QCOMPARE(Open, LeftOpen);
  }

  // The names a structure is chosen by show whole, however long, as far as
  // the screen allows; the dialog never grows past it.
  void names_show_whole_within_the_screen_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<bool>("Whole");
    QTest::newRow("the card's name") << QString() << true;
    QTest::newRow("a long name") << QStringLiteral("Maison de santé pluriprofessionnelle <Nord> & Sud") << true;
    QTest::newRow("longer than the screen") << QString(300, QLatin1Char('M')) << false;
  }
  void names_show_whole_within_the_screen() {
    QFETCH(QString, Name);
    QFETCH(bool, Whole);
    // An empty name keeps the second activity's own name from the fake.
    if (!Name.isEmpty()) Fake->Core->Data.Activites[1].RaisonSociale = Name.toStdString();
    Vantrel::TIniFile Ini(IniFile());
    bool Fits = true;
    int Width = 0, ScreenWidth = 0, Gap = 0;
    const auto Answer = AnswerModal<TFrmStructures>([&](TFrmStructures& Form) {
      const QFontMetrics Metrics = Form.List->viewport()->fontMetrics();
      for (int Row = 0; Row < Form.List->Count(); ++Row) {
        const QStringList Texts = Form.Cells(Row);
        for (int I = 0; I < Texts.size(); ++I)
          Fits = Fits && Metrics.horizontalAdvance(Texts[I]) <=
                             Form.Headers->SectionWidth(I) - 2 * TFrmListChoice::CellMargin;
      }
      Width = Form.frameGeometry().width();
      ScreenWidth = Form.screen()->availableGeometry().width();
      // QRect::right() is left + width - 1, so buttons that touch give 0: OK at x 100 and 80 wide
      // ends at 179, and a Cancel starting at 180 gives 180 - 179 - 1 = 0.
      Gap = Form.btCancel->geometry().left() - Form.btOK->geometry().right() - 1;
      Form.reject();
    });
    QCOMPARE(TFrmStructures::Select(nullptr, *CPS, Ini), -1);
    QCOMPARE(Fits, Whole);
    QVERIFY2(Width <= ScreenWidth, qPrintable(QStringLiteral("%1 > %2").arg(Width).arg(ScreenWidth)));
    QVERIFY2(Gap > 0, "OK and Annuler touch");
  }

  void forget_button_only_with_a_remembered_pin_data() {
    QTest::addColumn<QString>("StoredFor");
    QTest::addColumn<bool>("Shown");
    // Only the first number is expected to show the button; a PIN kept for another holder, or
    // none, leaves it hidden.
    QTest::newRow("this holder") << QStringLiteral("899700218896") << true;
    QTest::newRow("another holder") << QStringLiteral("899700999999") << false;
    QTest::newRow("nothing") << QString() << false;
  }
  void forget_button_only_with_a_remembered_pin() {
    QFETCH(QString, StoredFor);
    QFETCH(bool, Shown);
    {
      Vantrel::TIniFile Ini(IniFile());
      if (!StoredFor.isEmpty()) RememberPIN(Ini, StoredFor.toStdString(), "1234");
      Ini.UpdateFile();
    }
    Vantrel::TIniFile Ini(IniFile());
    TFrmStructures Form(nullptr, *CPS, Ini);
    // isHidden is used because the form is never shown, and isVisible would be false in every row.
    QCOMPARE(!Form.btDelPassword->isHidden(), Shown);
  }

  void forget_button_empties_the_value_and_disables_itself() {
    Vantrel::TIniFile Ini(IniFile());
    RememberPIN(Ini, Holder(), "1234");
    RememberPIN(Ini, "899700999999", "4321");
    Ini.UpdateFile();
    TFrmStructures Form(nullptr, *CPS, Ini);
    Form.btDelPassword->click();
    QVERIFY(!Form.btDelPassword->isEnabled());
    // Read back from the file so the check covers what was written, not the Ini the form holds.
    const Vantrel::TIniFile Saved(IniFile());
    // The "absent" default tells a missing key from an emptied one: the key stays, with an empty
    // value.
    QCOMPARE(Saved.ReadString(SecretSection, Holder(), "absent"), std::string());
    QCOMPARE(RememberedPIN(Saved, "899700999999"), std::string("4321"));
  }
};

QTEST_MAIN(TUStructuresTest)
#include "UStructures.ui.moc"
