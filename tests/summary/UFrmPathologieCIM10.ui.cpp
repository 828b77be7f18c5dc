// The pathology and family-history editors against the simulator's
// stand-ins: the maker's "patho" list, the entry shown and stored, every
// validation message with its focus, a code chosen in the ICD-10 browser
// posted back once when it is new, and the services away.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "CodingSim.h"
#include "ModalAnswer.h"
#include "UFrmAtcdFAM.h"
#include "UFrmCIM10.h"
#include "UFrmPathologieCIM10.h"
#include "Vantrel.DateTime.h"

using namespace Carvelin;
using Vantrel::TAntecedentFamilial;
using Vantrel::TLienFamilial;
using Vantrel::TPathologieCIM10;
using Vantrel::TProblem;

namespace {

// Builds midnight of the given day as a TDateTime, for comparing with the dates the editors store.
Vantrel::TDateTime Day(int Y, int M, int D) {
  Vantrel::TDateTime V = 0;
  Vantrel::TryEncodeDateTime({uint16_t(Y), uint16_t(M), uint16_t(D), 0, 0, 0, 0}, V);
  return V;
}

QStringList Items(const QComboBox* Combo) {
  QStringList Out;
  for (int I = 0; I < Combo->count(); ++I) Out << Combo->itemText(I);
  return Out;
}

// The browser, once it is up, chooses Code through its tree and OK.
std::unique_ptr<QTimer> BrowserChooses(const char* Code) {
  // The returned timer must be held until the click that opens the browser. Each caller keeps it
  // in a block that ends after its click.
  return AnswerModal<TFrmCIM10>([Code](TFrmCIM10& B) {
    B.Open({Code, ""});
    QTest::mouseClick(B.btOK, Qt::LeftButton);
  });
}

}  // namespace

class TUFrmPathologieCIM10Ui : public QObject {
  Q_OBJECT

  CodingSim::TCodingSim Coding;

 private slots:
  void initTestCase() { QVERIFY2(bool(Coding.Sim), Coding.Sim.Ready.c_str()); }
  // Clears the rules and resets the simulator after each test, so no variant or list change
  // carries over.
  void cleanup() {
    Coding.Sim.SetRules("[]");
    Coding.Sim.Reset();
  }

  // Appended on OK with what was typed; an existing entry shown and replaced.
  void edit_appends_and_replaces() {
    std::vector<TPathologieCIM10> PA;
    // A new entry starts on today's date in dd/mm/yyyy, on "Diagnostic", and on the two-item
    // "patho" list with nothing selected.
    auto Answer = AnswerModal<TFrmPathologieCIM10>([](TFrmPathologieCIM10& F) {
      QCOMPARE(F.edDate->text(), QString::fromStdString(Vantrel::FormatDateTime("dd/mm/yyyy", Vantrel::Now())));
      QCOMPARE(F.cbProblem->currentText(), QStringLiteral("Diagnostic"));
      QCOMPARE(Items(F.CIM10.Combo), QStringList({"Fièvre typhoïde (A01.0)", "Hypertension essentielle (primitive) (I10)"}));
      QCOMPARE(F.CIM10.Combo->currentIndex(), -1);
      F.edDate->setText(QStringLiteral("15/03/2025"));
      F.cbProblem->setCurrentText(QStringLiteral("Symptôme"));
      F.CIM10.Combo->setCurrentIndex(1);
      QTest::mouseClick(F.btOK, Qt::LeftButton);
    });
    // Edit with index -1 appends on OK and returns true. Index 1 of the combo is the I10 item.
    QVERIFY(TFrmPathologieCIM10::Edit(nullptr, PA, -1));
    QCOMPARE(PA.size(), size_t(1));
    QCOMPARE(PA[0].Date, Day(2025, 3, 15));
    QCOMPARE(PA[0].Problem, TProblem::Symptome);
    QCOMPARE(PA[0].CIM10.Code, std::string("I10"));

    const size_t Since = Coding.Sim.LogSize();
    // Z99.9 is not in the list, yet the entry shows it. Reject makes Edit return false and leaves
    // the entry untouched.
    PA.push_back({Day(2020, 1, 2), TProblem::Plainte, {"Z99.9", "Autre"}});
    Answer = AnswerModal<TFrmPathologieCIM10>([](TFrmPathologieCIM10& F) {
      QCOMPARE(F.edDate->text(), QStringLiteral("02/01/2020"));
      QCOMPARE(F.cbProblem->currentText(), QStringLiteral("Plainte"));
      QCOMPARE(F.CIM10.Combo->currentText(), QStringLiteral("Autre (Z99.9)"));
      F.reject();
    });
    QVERIFY(!TFrmPathologieCIM10::Edit(nullptr, PA, 1));
    QCOMPARE(PA[1].CIM10.Code, std::string("Z99.9"));
    // Showing a code the list lacks reports nothing to the maker.
    Coding.ExpectLog(Since, "assert not [e for e in entries if e.get('valuelists', {}).get('method') == 'POST'], entries");
  }

  void pathology_refusals_data() {
    QTest::addColumn<QString>("Date");
    QTest::addColumn<int>("Code");
    QTest::addColumn<QString>("Message");
    QTest::addColumn<QString>("Focus");
    // The Focus column holds the objectName the refusal must leave focused. Code -1 means no item
    // is selected.
    QTest::newRow("empty date") << "" << 0 << "Date invalide" << "edDate";
    QTest::newRow("impossible date") << "32/13/2020" << 0 << "Date invalide" << "edDate";
    QTest::newRow("no code") << "15/03/2025" << -1 << "Veuillez choisir un code CIM10" << "cbCIM10";
  }
  void pathology_refusals() {
    QFETCH(QString, Date);
    QFETCH(int, Code);
    QFETCH(QString, Message);
    QFETCH(QString, Focus);
    TFrmPathologieCIM10 F(nullptr);
    F.show();
    F.edDate->setText(Date);
    F.CIM10.Combo->setCurrentIndex(Code);
    QCOMPARE(ShownBoxes([&] { QTest::mouseClick(F.btOK, Qt::LeftButton); }), QStringList{Message});
    QCOMPARE(F.result(), int(QDialog::Rejected));
    // A null focus widget compares as an empty name instead of being dereferenced.
    QCOMPARE(F.focusWidget() ? F.focusWidget()->objectName() : QString(), Focus);
  }

  // A code new to the list is added, selected and posted once; a known one
  // is selected and posted nothing.
  void browser_codes_are_posted_once_when_new() {
    TFrmPathologieCIM10 F(nullptr);
    F.show();
    const size_t Since = Coding.Sim.LogSize();
    {
      // A01.1 is new: it is added, selected and posted. The second choice of A01.1 finds it in the
      // list and posts nothing. A01.0 is already item 0, so the count ends at 2 + 1 = 3 with a
      // single POST.
      const auto Browser = BrowserChooses("A01.1");
      QTest::mouseClick(F.btCIM10, Qt::LeftButton);
    }
    QCOMPARE(F.CIM10.Combo->currentText(), QStringLiteral("Paratyphoïde A (A01.1)"));
    {
      const auto Browser = BrowserChooses("A01.1");
      QTest::mouseClick(F.btCIM10, Qt::LeftButton);
    }
    {
      const auto Browser = BrowserChooses("A01.0");
      QTest::mouseClick(F.btCIM10, Qt::LeftButton);
    }
    QCOMPARE(F.CIM10.Combo->currentIndex(), 0);
    QCOMPARE(F.CIM10.Combo->count(), 3);
    Coding.ExpectLog(Since, R"PY(
posts = [e['valuelists'] for e in entries if e.get('valuelists', {}).get('method') == 'POST']
assert len(posts) == 1, posts
assert posts[0]['list'] == 'add_pathos' and posts[0]['json'] == {'Code': 'A01.1', 'Name': 'Paratyphoïde A'}, posts
)PY");
  }

  // Display shows a modeless child of Owner. Closing it deletes it, so the QPointer becomes null
  // once the deferred deletion runs, which QTRY_VERIFY waits for.
  void display_is_modeless_and_frees_itself() {
    QWidget Owner;
    TFrmPathologieCIM10::Display(&Owner, {Day(2021, 5, 6), TProblem::Diagnostic, {"A01.0", "Fièvre typhoïde"}});
    auto* F = Owner.findChild<TFrmPathologieCIM10*>();
    QVERIFY(F && F->isVisible() && !F->isModal());
    QCOMPARE(F->edDate->text(), QStringLiteral("06/05/2021"));
    QCOMPARE(F->CIM10.Combo->currentText(), QStringLiteral("Fièvre typhoïde (A01.0)"));
    QPointer<TFrmPathologieCIM10> Watch(F);
    F->close();
    QTRY_VERIFY(Watch.isNull());
  }

  void family_dates_data() {
    QTest::addColumn<QString>("Date");
    // Stored -1 marks a refused date. A blank field stores 0, meaning no date, and "150325" is
    // read as 15/03/2025.
    QTest::addColumn<double>("Stored");  // -1: refused
    QTest::newRow("empty: no date") << "  " << 0.0;
    QTest::newRow("impossible date") << "32/13/2020" << -1.0;
    QTest::newRow("loose date") << "150325" << Day(2025, 3, 15);
  }
  void family_dates() {
    QFETCH(QString, Date);
    QFETCH(double, Stored);
    TFrmAtcdFAM F(nullptr);
    // Unlike the pathology editor, the family editor starts with an empty date field.
    F.SetEntry(F.Code);
    QCOMPARE(F.edDate->text(), QString());
    F.show();
    F.edDate->setText(Date);
    // The relation combo's index equals the TLienFamilial value, as the relation check in
    // family_relation_and_code also relies on.
    F.cbParent->setCurrentIndex(int(TLienFamilial::lfTante));
    F.CIM10.Combo->setCurrentIndex(0);
    const QStringList Shown = ShownBoxes([&] { QTest::mouseClick(F.btOK, Qt::LeftButton); });
    QCOMPARE(Shown, Stored < 0 ? QStringList{"Date invalide"} : QStringList());
    if (Stored >= 0) {
      QCOMPARE(F.Code.Date, Stored);
      QCOMPARE(F.Code.Parent, TLienFamilial::lfTante);
      QCOMPARE(F.Code.CIM10.Code, std::string("A01.0"));
    }
  }

  // The relation comes before the code; an entry shows its relation only
  // once it is coded.
  void family_relation_and_code() {
    TFrmAtcdFAM F(nullptr);
    // The relation combo holds 12 relations.
    QCOMPARE(F.cbParent->count(), 12);
    // An entry without a code shows no relation, even though lfMere is set.
    F.SetEntry({0, TProblem::Diagnostic, TLienFamilial::lfMere, {}});
    QCOMPARE(F.cbParent->currentIndex(), -1);
    F.show();
    // The relation is checked before the code.
    QCOMPARE(ShownBoxes([&] { QTest::mouseClick(F.btOK, Qt::LeftButton); }),
             QStringList{"Veuillez indiquer le lien de parenté"});
    F.cbParent->setCurrentIndex(1);
    QCOMPARE(ShownBoxes([&] { QTest::mouseClick(F.btOK, Qt::LeftButton); }),
             QStringList{"Veuillez choisir un code CIM10"});
    // A coded entry shows its relation and its code. I10 is the list's second item.
    F.SetEntry({0, TProblem::Diagnostic, TLienFamilial::lfSoeur, {"I10", "Hypertension essentielle (primitive)"}});
    QCOMPARE(F.cbParent->currentIndex(), int(TLienFamilial::lfSoeur));
    QCOMPARE(F.CIM10.Combo->currentIndex(), 1);
  }

  // The maker away: an empty list; the browser away: its message, and the
  // editor goes on.
  void services_away() {
    // Every service fails: the "patho" list loads empty. The browser still opens and is rejected,
    // exactly one message is shown, and the editor stays open with its list still empty.
    Coding.AllVariant("status_500");
    TFrmAtcdFAM F(nullptr);
    QCOMPARE(F.CIM10.Combo->count(), 0);
    F.show();
    const QStringList Shown = ShownBoxes([&] {
      const auto Browser = AnswerModal<TFrmCIM10>([](TFrmCIM10& B) {
        QVERIFY(B.isVisible());
        B.reject();
      });
      QTest::mouseClick(F.btCIM10, Qt::LeftButton);
    });
    QCOMPARE(Shown.size(), 1);
    QVERIFY(F.isVisible());
    QCOMPARE(F.CIM10.Combo->count(), 0);
  }

  void without_a_browser_host_the_button_says_why() {
    // The ICD-10 host is emptied, so a dialog built now has its browser button disabled with a
    // tooltip. The host is restored before a fresh dialog is checked for an enabled button, which
    // also leaves the full configuration for later tests.
    Talven::THostsConfig Hosts = Talven::HostsConfig();
    const std::string Host = std::exchange(Hosts.CIM10, std::string());
    Talven::SetHostsConfig(Hosts);
    TFrmPathologieCIM10 F(nullptr);
    QVERIFY(!F.btCIM10->isEnabled());
    QVERIFY(!F.btCIM10->toolTip().isEmpty());
    Hosts.CIM10 = Host;
    Talven::SetHostsConfig(Hosts);
    QVERIFY(TFrmPathologieCIM10(nullptr).btCIM10->isEnabled());
  }
};

// QTEST_MAIN runs every private slot in turn. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp.
QTEST_MAIN(TUFrmPathologieCIM10Ui)
#include "UFrmPathologieCIM10.ui.moc"
