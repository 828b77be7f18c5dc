// The allergy editors, the drug search and the SNOMED entry against the
// simulator's stand-ins: the drug allergy's messages in order, the status
// defaulting to "(vide)", a drug chosen by a click on its link and posted
// back once, the food and environmental lists, and the services away.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QtTest>

#include "CodingSim.h"
#include "ModalAnswer.h"
#include "TableDepth.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "UFrmAllergieCIS.h"
#include "UFrmAllergiesSNOMED.h"
#include "UFrmCIS.h"
#include "UFrmSNOMED.h"

using namespace Carvelin;
using Vantrel::TAllergie;
using Vantrel::TTypeAllergie;

namespace {

// Collects the combo box's item texts in index order, so a whole list can be compared in one
// QCOMPARE. An empty combo gives an empty list.
QStringList Items(const QComboBox* Combo) {
  QStringList Out;
  for (int I = 0; I < Combo->count(); ++I) Out << Combo->itemText(I);
  return Out;
}


}  // namespace

// The TCodingSim member points the hosts at the simulator for the whole run. Its destructor puts
// the default hosts back when the test object goes.
class TUFrmAllergieCISUi : public QObject {
  Q_OBJECT

  CodingSim::TCodingSim Coding;
  // QTemporaryDir removes the folder and its contents when the test object is destroyed, so
  // "response.html" does not outlast the run.
  QTemporaryDir WorkingFolder;  // the window keeps the search's answer there

 private slots:
  // Stops the whole run with the simulator's Ready text when it is not up. The temporary folder is
  // then made current, so files the windows write by relative name land there.
  void initTestCase() {
    QVERIFY2(bool(Coding.Sim), Coding.Sim.Ready.c_str());
    QVERIFY(QDir::setCurrent(WorkingFolder.path()));
  }
  // Clears every rule after each test, so a one-time Variant left unused cannot answer a request
  // of the next test. The simulator is then reset as well.
  void cleanup() {
    Coding.Sim.SetRules("[]");
    Coding.Sim.Reset();
  }

  // Each Press clicks OK and returns the texts of the message boxes shown meanwhile. The fields
  // are put right one at a time, and each correction uncovers the next check. Reordering these
  // steps changes which message appears.
  void drug_allergy_messages_in_order() {
    TFrmAllergieCIS F(nullptr);
    // SetEntry with the dialog's own default Code shows the starting state: allergy checked and
    // status "(vide)".
    F.SetEntry(F.Code);
    QVERIFY(F.ckAllergie->isChecked());
    QCOMPARE(F.STATUS.Combo->currentText(), QStringLiteral("(vide)"));
    F.show();
    const auto Press = [&] { return ShownBoxes([&] { QTest::mouseClick(F.btOK, Qt::LeftButton); }); };
    // Day 32 of month 13 is impossible, and the date is checked before anything else.
    F.edDate->setText(QStringLiteral("32/13/2020"));
    QCOMPARE(Press(), QStringList{"Date invalide"});
    F.edDate->setText(QStringLiteral("15/03/2025"));
    F.ckAllergie->setChecked(false);
    QCOMPARE(Press(), QStringList{"Veuillez choisir entre Intolérance et/ou Allergie"});
    // After the type refusal, focus is left on the intolerance box so the user can answer there.
    QCOMPARE(F.focusWidget(), F.ckIntolerance);
    F.ckIntolerance->setChecked(true);
    QCOMPARE(Press(), QStringList{"Veuillez choisir une description clinique"});
    F.Clinic.Combo->setCurrentIndex(0);
    QCOMPARE(Press(), QStringList{"Veuillez choisir la spécialité responsable de l'allergie/intolérance"});
    QCOMPARE(F.focusWidget(), F.Agent.Combo);
    F.Agent.Combo->setCurrentIndex(0);
    // Index -1 means no status is chosen. OK still accepts, and the stored status is the list's
    // first item, "(vide)".
    F.STATUS.Combo->setCurrentIndex(-1);
    QCOMPARE(Press(), QStringList());
    QCOMPARE(F.result(), int(QDialog::Accepted));
    // The ICD-10 and value codes expected here come from the first items the simulator gives the
    // clinic and agent lists.
    QCOMPARE(F.Code.TypeAllergie, TTypeAllergie::Medicament);
    QVERIFY(F.Code.Intolerance && !F.Code.Allergie);
    QCOMPARE(F.Code.CIM10.Code, std::string("L50.0"));
    QCOMPARE(F.Code.Value.Code, std::string("60234100"));
    QCOMPARE(F.Code.Status.Name, std::string("(vide)"));  // none chosen: the list's first
  }

  // The drug search posts its form, keeps the answer in "response.html",
  // and a click on a link names and codes the drug; it is posted back once.
  void drug_chosen_by_its_link() {
    // Removes an earlier answer, so the existence check further down proves this run wrote the
    // file.
    QFile::remove(QStringLiteral("response.html"));
    TFrmAllergieCIS F(nullptr);
    F.show();
    QVERIFY(QTest::qWaitForWindowExposed(&F));
    // The log size is taken before the searches, so ExpectLog sees only this test's requests.
    const size_t Since = Coding.Sim.LogSize();
    // The same drug is chosen in two rounds. The log must then hold two drug database requests but
    // only one add_allcis POST: a drug already in the list is not posted again.
    for (int Round = 0; Round < 2; ++Round) {
      // The returned object is held until the button click below has opened the search dialog and
      // the lambda has answered it. The spaces around "penicilline" are trimmed before posting, as
      // the form assertion checks.
      const auto Search = AnswerModal<TFrmCIS>([](TFrmCIS& S) {
        S.edSearch->setText(QStringLiteral("  penicilline "));
        QTest::keyClick(S.edSearch, Qt::Key_Return);
        CodingSim::ClickAnchor(S.wbResults, QStringLiteral("#!info-69340582"));
      });
      QTest::mouseClick(F.btAgent, Qt::LeftButton);
    }
    // The combo shows the drug's name followed by its code in parentheses.
    QCOMPARE(F.Agent.Combo->currentText(),
             QStringLiteral("PÉNICILLINE G PANPHARMA 1 000 000 UI, poudre pour solution injectable (69340582)"));
    // The long name shows whole beside the arrow: the box, and its dialog,
    // grew to it (or to half of this small test screen).
    const auto Shown = [&F] {
      // Shown is true when the edit field beside the arrow is at least as wide as the text, or
      // when the box has been capped at half the available screen width. QTRY_VERIFY retries
      // because the layout grows after events are processed.
      QComboBox* Box = F.Agent.Combo;
      QStyleOptionComboBox Option;
      Option.initFrom(Box);
      const QRect Field = Box->style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, Box);
      return Field.width() >= Box->fontMetrics().horizontalAdvance(Box->currentText()) ||
             Box->width() == F.screen()->availableGeometry().width() / 2;
    };
    QTRY_VERIFY(Shown());
    QVERIFY(F.width() <= F.screen()->availableGeometry().width());
    QVERIFY(QFile::exists(QStringLiteral("response.html")));
    // Two drug database requests are expected, one per round, with the form fields trimmed. There
    // is a single POST, and its Name has no "(code)" suffix.
    Coding.ExpectLog(Since, R"PY(
d = [e['drugdb'] for e in entries if 'drugdb' in e]
assert len(d) == 2, d
form = urllib.parse.parse_qs(saved([e for e in entries if 'drugdb' in e][0]).decode())
assert form == {'typedString': ['penicilline'], 'searchType': ['medicine'], 'searchMode': ['1']}, form
posts = [e['valuelists'] for e in entries if e.get('valuelists', {}).get('method') == 'POST']
assert [p['list'] for p in posts] == ['add_allcis'], posts
assert posts[0]['json'] == {'Code': '69340582',
    'Name': 'PÉNICILLINE G PANPHARMA 1 000 000 UI, poudre pour solution injectable'}, posts
)PY");
  }

  // An answer of 40 nested tables is laid out bounded, its drug still a link.
  void nested_tables_answer_is_bounded() {
    // The rule has times 1, so only the next drug database request gets the nested-table answer.
    Coding.Variant("drugdb", "nested_tables");
    TFrmCIS F(nullptr);
    F.show();
    F.edSearch->setText(QStringLiteral("penicilline"));
    F.Search();
    // An answer of 40 nested tables is cut to exactly Talven::HtmlMaxTableDepth levels, no deeper
    // and no shallower.
    QCOMPARE(TableDepth(F.wbResults->document()->rootFrame()), Talven::HtmlMaxTableDepth);
    CodingSim::ClickAnchor(F.wbResults, QStringLiteral("#!info-69340582"));
    QCOMPARE(F.result(), int(QDialog::Accepted));
    QCOMPARE(F.Value.Code, std::string("69340582"));
  }

  // A caption wider than half the screen is shortened there: the dialog
  // stays on screen.
  void an_overlong_caption_keeps_the_dialog_on_screen() {
    TFrmAllergieCIS F(nullptr);
    F.show();
    QVERIFY(QTest::qWaitForWindowExposed(&F));
    const QRect Area = F.screen()->availableGeometry();
    // Puts the window against the right edge of the screen. A growing box would push it off screen
    // unless the dialog stays within the area.
    F.move(Area.right() - F.frameGeometry().width(), Area.top() + 50);  // against the right edge
    QTRY_VERIFY(Area.contains(F.frameGeometry()));
    // A caption of 300 'M's is far wider than half the screen, so the box must settle at exactly
    // half the available width.
    F.Agent.Show({"99999999", std::string(300, 'M')});
    QTRY_COMPARE(F.Agent.Combo->width(), Area.width() / 2);
    QTRY_VERIFY(Area.contains(F.frameGeometry()));
  }

  // Without a mouse: Tab reaches the link, Enter takes the drug with its name.
  void drug_chosen_from_the_keyboard() {
    // Tab from the focused result view reaches the first link, and Return activates it as a click
    // would.
    TFrmCIS S(nullptr);
    S.show();
    QVERIFY(QTest::qWaitForWindowExposed(&S));
    S.edSearch->setText(QStringLiteral("efferalgan"));
    QTest::keyClick(S.edSearch, Qt::Key_Return);
    S.wbResults->setFocus();
    QTest::keyClick(S.wbResults, Qt::Key_Tab);
    QTest::keyClick(S.wbResults, Qt::Key_Return);
    QCOMPARE(S.result(), int(QDialog::Accepted));
    QCOMPARE(S.Value.Code, std::string("64119187"));
    QCOMPARE(S.Value.Name, std::string("EFFERALGAN 500 mg, comprimé effervescent sécable"));
  }

  // The status's "(vide)" is no value: the SNOMED entry starts empty, and
  // what is typed there is the status as posted back.
  void status_typed_over_the_empty_choice() {
    // The status list starts on "(vide)", yet the SNOMED entry opened from it must show empty code
    // and label fields.
    TFrmAllergieCIS F(nullptr);
    F.SetEntry(F.Code);
    QCOMPARE(F.STATUS.Combo->currentText(), QStringLiteral("(vide)"));
    const size_t Since = Coding.Sim.LogSize();
    const auto Entry = AnswerModal<TFrmSNOMED>([](TFrmSNOMED& S) {
      QCOMPARE(S.edCode->text(), QString());
      QCOMPARE(S.edLibelle->text(), QString());
      // The code is typed in lower case and comes back upper-cased, both in the combo as "Inactif
      // (F-03000)" and in the POST.
      QTest::keyClicks(S.edCode, QStringLiteral("f-03000"));
      QTest::keyClicks(S.edLibelle, QStringLiteral("Inactif"));
      QTest::mouseClick(S.btOK, Qt::LeftButton);
    });
    QTest::mouseClick(F.btStatus, Qt::LeftButton);
    QCOMPARE(F.STATUS.Combo->currentText(), QStringLiteral("Inactif (F-03000)"));
    Coding.ExpectLog(Since, R"PY(
posts = [e['valuelists'] for e in entries if e.get('valuelists', {}).get('method') == 'POST']
assert [(p['list'], p['json']) for p in posts] == [('add_snostatus', {'Code': 'F-03000', 'Name': 'Inactif'})], posts
)PY");
  }

  // A failing or slow service (the stand-in answers after 8 s) is said, and
  // the window is not held longer than the services' time-out.
  void drug_search_failure_is_shown_and_the_dialog_stays_data() {
    // Each row gives a simulator variant and the exact French text the dialog must show for it.
    QTest::addColumn<QString>("Variant");
    QTest::addColumn<QString>("Said");
    QTest::newRow("status 500") << "status_500"
                                << "Le service est indisponible pour le moment (code 500) : réessayez plus tard.";
    QTest::newRow("slow") << "slow" << "Le service ne répond pas : réessayez plus tard.";
  }
  void drug_search_failure_is_shown_and_the_dialog_stays() {
    QFETCH(QString, Variant);
    QFETCH(QString, Said);
    Coding.Variant("drugdb", Variant.toStdString());
    TFrmCIS S(nullptr);
    S.show();
    S.edSearch->setText(QStringLiteral("doliprane"));
    // Exactly one message is shown. The dialog stays visible and unaccepted, so the user can
    // search again.
    QCOMPARE(ShownBoxes([&] { QTest::mouseClick(S.btSearch, Qt::LeftButton); }), QStringList{Said});
    QVERIFY(S.isVisible());
    QCOMPARE(S.result(), int(QDialog::Rejected));
  }

  // Type 1 is environmental and 2 is food, matching the TTypeAllergie check at the end of
  // food_and_environment.
  void food_and_environment_data() {
    QTest::addColumn<int>("Type");
    QTest::addColumn<QString>("Title");
    QTest::addColumn<QStringList>("Allergens");
    QTest::newRow("environment") << 1 << "Allergie environnementale"
                                 << QStringList{"Latex (F-D1301)", "Pollen de graminées (F-D1302)"};
    QTest::newRow("food") << 2 << "Allergie alimentaire" << QStringList{"Arachide (F-C2101)"};
  }
  // The allergen typed in the SNOMED entry is posted back to "add_allsno".
  void food_and_environment() {
    QFETCH(int, Type);
    QFETCH(QString, Title);
    QFETCH(QStringList, Allergens);
    TFrmAllergiesSNOMED F(nullptr, Type);
    F.SetEntry(F.Code);
    QCOMPARE(F.windowTitle(), Title);
    QCOMPARE(Items(F.Agent.Combo), Allergens);
    const size_t Since = Coding.Sim.LogSize();
    const auto Entry = AnswerModal<TFrmSNOMED>([](TFrmSNOMED& S) {
      // An empty code is refused first. Then, with only a code, the label is refused and focus
      // moves to the label field.
      QCOMPARE(ShownBoxes([&] { QTest::mouseClick(S.btOK, Qt::LeftButton); }), QStringList{"Le code est obligatoire"});
      QTest::keyClicks(S.edCode, QStringLiteral("f-x1"));
      QCOMPARE(ShownBoxes([&] { QTest::mouseClick(S.btOK, Qt::LeftButton); }), QStringList{"Le libellé est oblitatoire"});
      QCOMPARE(S.focusWidget(), S.edLibelle);
      // The label's surrounding spaces are trimmed and "f-x1" is upper-cased, so the combo shows
      // "Kiwi (F-X1)" and the POST carries the same values.
      S.edLibelle->setText(QStringLiteral(" Kiwi "));
      QTest::mouseClick(S.btOK, Qt::LeftButton);
    });
    QTest::mouseClick(F.btAgent, Qt::LeftButton);
    QCOMPARE(F.Agent.Combo->currentText(), QStringLiteral("Kiwi (F-X1)"));
    Coding.ExpectLog(Since, R"PY(
posts = [e['valuelists'] for e in entries if e.get('valuelists', {}).get('method') == 'POST']
assert [(p['list'], p['json']) for p in posts] == [('add_allsno', {'Code': 'F-X1', 'Name': 'Kiwi'})], posts
)PY");
    std::vector<TAllergie> AL;
    // With a clinic but no substance, OK is refused with the substance message. After the first
    // agent is chosen, it accepts.
    const auto Missing = AnswerModal<TFrmAllergiesSNOMED>([](TFrmAllergiesSNOMED& D) {
      D.Clinic.Combo->setCurrentIndex(0);
      QCOMPARE(ShownBoxes([&] { QTest::mouseClick(D.btOK, Qt::LeftButton); }),
               QStringList{"Veuillez choisir la substance responsable de l'allergie/intolérance"});
      D.Agent.Combo->setCurrentIndex(0);
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    // Edit with index -1 appends an entry on OK and returns true. The entry's type follows the
    // Type argument.
    QVERIFY(TFrmAllergiesSNOMED::Edit(nullptr, AL, -1, Type));
    QCOMPARE(AL.size(), size_t(1));
    QCOMPARE(AL[0].TypeAllergie, Type == 1 ? TTypeAllergie::Environnement : TTypeAllergie::Aliment);
  }

  // An "Aucune" entry is replaced, not shown.
  void the_none_entry_is_replaced() {
    // A single "Aucune" entry is edited at index 0. The dialog starts with no agent selected, and
    // on OK that entry is overwritten in place, so the size stays 1.
    std::vector<TAllergie> AL(1);
    AL[0].TypeAllergie = TTypeAllergie::Aucune;
    AL[0].Value.Name = "Aucune";
    const auto Answer = AnswerModal<TFrmAllergieCIS>([](TFrmAllergieCIS& D) {
      QCOMPARE(D.Agent.Combo->currentIndex(), -1);
      D.Clinic.Combo->setCurrentIndex(1);
      D.Agent.Combo->setCurrentIndex(0);
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    QVERIFY(TFrmAllergieCIS::Edit(nullptr, AL, 0));
    QCOMPARE(AL.size(), size_t(1));
    QCOMPARE(AL[0].TypeAllergie, TTypeAllergie::Medicament);
    QCOMPARE(AL[0].Value.Code, std::string("60234100"));
  }

  void every_service_away() {
    // These rules have no times limit, so every request to the three services fails. Each list the
    // constructors load comes back empty, and the status list keeps only "(vide)".
    Coding.AllVariant("status_500");
    TFrmAllergieCIS F(nullptr);
    QCOMPARE(Items(F.STATUS.Combo), QStringList{"(vide)"});
    QCOMPARE(F.Clinic.Combo->count(), 0);
    QCOMPARE(F.Agent.Combo->count(), 0);
    TFrmAllergiesSNOMED G(nullptr, 2);
    QCOMPARE(G.Agent.Combo->count(), 0);
  }

  void without_a_drug_database_the_button_says_why() {
    // std::exchange empties the drug database host and keeps the old value. Both dialogs are built
    // without it, then the host is restored before the checks, so later tests get the full
    // configuration even if a check fails.
    Talven::THostsConfig Hosts = Talven::HostsConfig();
    const std::string Host = std::exchange(Hosts.Medicaments, std::string());
    Talven::SetHostsConfig(Hosts);
    TFrmAllergieCIS F(nullptr);
    TFrmAllergiesSNOMED G(nullptr, 1);
    Hosts.Medicaments = Host;
    Talven::SetHostsConfig(Hosts);
    // The drug allergy's button is disabled with a tooltip. The SNOMED dialog's agent is typed by
    // hand, so its button stays enabled.
    QVERIFY(!F.btAgent->isEnabled() && !F.btAgent->toolTip().isEmpty());
    QVERIFY(G.btAgent->isEnabled());  // typed by hand
  }
};

// QTEST_MAIN supplies main, which runs every private slot in turn. The moc include is needed
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TUFrmAllergieCISUi)
#include "UFrmAllergieCIS.ui.moc"
