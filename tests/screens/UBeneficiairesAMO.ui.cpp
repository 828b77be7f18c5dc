// The choice among the identities read from the mobile Vitale application.
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "ModalAnswer.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "UBeneficiairesAMO.h"

using namespace Carvelin;
using namespace Talven;

namespace {

// Serves the form a fixed list of identities held in Items; GetItem answers nullptr for any index
// outside 0 to Count-1 instead of reading past the vector.
class TAppVitaleAnswer : public IAppVitale {
 public:
  std::vector<TIdentiteAMO> Items;
  char GetEnvType() override { return 'T'; }
  int GetCount() override { return int(Items.size()); }
  const TIdentiteAMO* GetItem(int Index) override {
    return Index >= 0 && Index < GetCount() ? &Items[size_t(Index)] : nullptr;
  }
  // Medical records are not served here: every call answers ERR_NON_SUPPORTE.
  int GetDossier(int, std::shared_ptr<IDossierMedical>&) override { return ERR_NON_SUPPORTE; }
};

// Every identity gets the same first name and birth date, so rows differ only in their names and
// NIRs.
TIdentiteAMO Identite(std::string Famille, std::string Usage, std::string Certifie, std::string Assure) {
  TIdentiteAMO I;
  I.NomFamille = std::move(Famille);
  I.NomUsage = std::move(Usage);
  I.Prenom = "LEA";
  I.DateNaissance = "02/06/2015";
  I.NIRCertifie = std::move(Certifie);
  I.NIRAssure = std::move(Assure);
  return I;
}

}  // namespace

class TUBeneficiairesAMOTest : public QObject {
  Q_OBJECT

  TAppVitaleAnswer APCV;

 private slots:
  void init() {
    // QtTest runs init before each test function, so every test starts from these two identities
    // and the rows added by columns_fit_the_list do not carry over. The first identity has a usage
    // name and a certified NIR; the second has neither.
    APCV.Items = {Identite("MARTIN", "DUPONT", "279035121518989", "179035121518912"),
                  Identite("MARTIN", "", "", "179035121518912")};
  }

  void rows_show_usage_name_else_family_name_and_certified_nir_else_insured_one() {
    TFrmBeneficiairesAMO Form(nullptr, APCV);
    QCOMPARE(Form.windowTitle(), QStringLiteral("Carvelin - Choix du bénéficiaire"));
    QCOMPARE(Form.lbPrompt->text(), QStringLiteral("Veuillez sélectionner le bénéficaire"));
    // Row 0 shows the usage name DUPONT rather than MARTIN, and the certified NIR. Row 1, with
    // both of those empty, falls back on MARTIN and the insured NIR. Row 2 lies past the two
    // identities and gives no cells.
    QCOMPARE(Form.Cells(0), (QStringList{"DUPONT", "LEA", "02/06/2015", "279035121518989"}));
    QCOMPARE(Form.Cells(1), (QStringList{"MARTIN", "LEA", "02/06/2015", "179035121518912"}));
    QCOMPARE(Form.Cells(2), QStringList());
  }

  // What the keys and buttons do from the opened dialog: nothing is
  // preselected, so OK and Enter only close once a row is chosen.
  void choosing_needs_a_row_data() {
    QTest::addColumn<QList<int>>("Keys");
    QTest::addColumn<bool>("ClickOK");
    QTest::addColumn<bool>("LeftOpen");
    QTest::addColumn<int>("Result");
    // Result -1 means the dialog closed without a choice. From no selection, one Down lands on row
    // 0 and a second Down on row 1.
    QTest::newRow("OK without a row") << QList<int>{} << true << true << -1;
    QTest::newRow("Enter without a row") << QList<int>{Qt::Key_Return} << false << true << -1;
    QTest::newRow("Down then Enter") << QList<int>{Qt::Key_Down, Qt::Key_Return} << false << false << 0;
    QTest::newRow("Down, Down then OK") << QList<int>{Qt::Key_Down, Qt::Key_Down} << true << false << 1;
  }
  void choosing_needs_a_row() {
    QFETCH(QList<int>, Keys);
    QFETCH(bool, ClickOK);
    QFETCH(bool, LeftOpen);
    QFETCH(int, Result);
    bool Focused = false, Open = false;
    int Preselected = -2;
    // The callback first records focus and selection, before any key is sent, so it sees the state
    // the dialog opened with.
    const auto Answer = AnswerModal<TFrmBeneficiairesAMO>([&](TFrmBeneficiairesAMO& Form) {
      Focused = QApplication::focusWidget() == Form.List;
      Preselected = Form.List->ItemIndex();
      for (const int Key : Keys) QTest::keyClick(Form.List, Qt::Key(Key));
      // Enter may already have closed the form; the OK click is skipped then.
      if (ClickOK && Form.isVisible()) QTest::mouseClick(Form.btOK, Qt::LeftButton);
      Open = Form.isVisible();
      // A form still open is rejected, which ends the dialog so that Select returns.
      if (Open) Form.reject();
    });
    QCOMPARE(TFrmBeneficiairesAMO::Select(nullptr, APCV), Result);
    QVERIFY(Focused);
    QCOMPARE(Preselected, -1);
    QCOMPARE(Open, LeftOpen);
  }

  // The columns stand over the list's own area, with or without its
  // vertical scroll bar: the NIR, last, is whole and nothing scrolls sideways.
  void columns_fit_the_list_data() {
    QTest::addColumn<int>("Rows");
    QTest::newRow("two identities") << 2;
    QTest::newRow("more than the list shows") << 40;
  }
  void columns_fit_the_list() {
    QFETCH(int, Rows);
    while (int(APCV.Items.size()) < Rows) APCV.Items.push_back(APCV.Items.front());
    bool Vertical = false, Across = true;
    int FirstLeft = -1, LastRight = -1, AreaWidth = 0, NirWidth = 0, NirRoom = 0;
    const auto Answer = AnswerModal<TFrmBeneficiairesAMO>([&](TFrmBeneficiairesAMO& Form) {
      const int Last = Form.Headers->SectionCount() - 1;
      QWidget* Area = Form.List->viewport();
      // A header position in the list area's coordinates.
      const auto InArea = [&](int X) { return Area->mapFromGlobal(Form.Headers->viewport()->mapToGlobal(QPoint(X, 0))).x(); };
      Vertical = Form.List->verticalScrollBar()->isVisible();
      Across = Form.List->horizontalScrollBar()->isVisible();
      FirstLeft = InArea(Form.Headers->sectionViewportPosition(0));
      // The right edge of the last column is its position plus its size.
      LastRight = InArea(Form.Headers->sectionViewportPosition(Last) + Form.Headers->sectionSize(Last));
      AreaWidth = Area->width();
      NirWidth = Form.fontMetrics().horizontalAdvance(Form.Cells(0).back());
      // The NIR text has the last column's width less CellMargin on each side.
      NirRoom = Form.Headers->SectionWidth(Last) - 2 * TFrmListChoice::CellMargin;
      Form.reject();
    });
    QCOMPARE(TFrmBeneficiairesAMO::Select(nullptr, APCV), -1);
    QCOMPARE(Vertical, Rows > 2);
    QVERIFY(!Across);
    QCOMPARE(FirstLeft, 0);
    // A first left edge of 0 and a last right edge equal to the area's width mean the columns span
    // exactly the list area, which ends before the scroll bar when it shows.
    QCOMPARE(LastRight, AreaWidth);
    QVERIFY2(NirWidth <= NirRoom, qPrintable(QStringLiteral("%1 > %2").arg(NirWidth).arg(NirRoom)));
  }

  void double_click_chooses_only_a_row_data() {
    QTest::addColumn<int>("Row");  // 2 is below the rows
    QTest::addColumn<int>("Result");
    QTest::newRow("on a row") << 1 << 1;
    QTest::newRow("below the rows") << 2 << -1;
  }
  void double_click_chooses_only_a_row() {
    QFETCH(int, Row);
    QFETCH(int, Result);
    bool Open = false;
    const auto Answer = AnswerModal<TFrmBeneficiairesAMO>([&](TFrmBeneficiairesAMO& Form) {
      // The row is selected with a single click before the double click at the same point; for row
      // 2 that point is in the empty area below the rows.
      const QPoint At = Form.List->ItemRect(Row).center();
      QTest::mouseClick(Form.List->viewport(), Qt::LeftButton, {}, At);
      QTest::mouseDClick(Form.List->viewport(), Qt::LeftButton, {}, At);
      Open = Form.isVisible();
      if (Open) Form.reject();
    });
    QCOMPARE(TFrmBeneficiairesAMO::Select(nullptr, APCV), Result);
    // The dialog stays open exactly when no row was chosen.
    QCOMPARE(Open, Result < 0);
  }
};

// The moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TUBeneficiairesAMOTest)
#include "UBeneficiairesAMO.ui.moc"
