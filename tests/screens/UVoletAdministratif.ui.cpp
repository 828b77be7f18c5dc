// The administrative panel: what the form shows of a panel, what it sends
// back, when an update says the contact changed, and that the panel is read
// only while the window's client core is free.
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "FakeCarvelin.h"
#include "ModalAnswer.h"
#include "UVoletAdministratif.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCarvelin;
using TForm = Carvelin::TVoletAdministratif;
using TPanel = Talven::TVoletAdministratif;


namespace {

// Stands for the main window: the job runs at once, its calls are kept.
struct TFakeHost : IVoletAdministratifHost {
  // While true, Submit refuses every job.
  bool Busy = false;  // a job or a host request holds the client core
  // Count of jobs Submit accepted and ran.
  int Jobs = 0;
  // Error codes handed to ShowError, in order.
  QList<int> Shown;
  // Runs the job at once and passes its result to Done, so the form's completion code has run
  // before Submit returns true; when busy it returns false and calls neither.
  bool Submit(std::function<int()> Proc, std::function<void(int)> Done) override {
    if (Busy) return false;
    ++Jobs;
    Done(Proc());
    return true;
  }
  void ShowError(int Error) override { Shown << Error; }
};

}  // namespace

class TVoletAdministratifTest : public QObject {
  Q_OBJECT

  std::shared_ptr<TFakeCarvelin> Fake;
  // The dossier the form is set to, got from the fake in init.
  std::shared_ptr<IDossierMedical> DOS;
  TFakeHost Host;

  // The fake's scripted data: tests set it before the form reads the panel and read it back after
  // an update.
  TestSupport::TFakeData& Data() { return Fake->Core->Data; }
  // Counts the panel reads the fake recorded, that is, how often the form read the panel.
  int PanelReads() const {
    return int(std::ranges::count_if(Fake->Calls(), [](const auto& C) { return C.Name == "GetVoletAdministratif"; }));
  }

 private slots:
  // Runs before each row, so each row gets a new fake, dossier and host.
  void init() {
    Fake = std::make_shared<TFakeCarvelin>();
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    QCOMPARE(CPS->DossierExiste("279035121518989", 'T', DOS), ERR_OK);
    // Clears Busy, Jobs and Shown left by the previous test.
    Host = {};
    // A representative the setup test checks against, with "Bât. B" as the address complement.
    Data().Volet.Representant = {TRelation::Mere, 2, "DUPONT", "JEANNE", {"3 rue Haute", "Bât. B", "69001", "LYON", ""},
                                 {"0478000000", "0611111111", "jeanne@example.org"}};
  }
  void cleanup() {
    // The dossier is released before the fake that made it.
    DOS.reset();
    Fake.reset();
  }

  void setup_shows_the_panel_data() {
    QTest::addColumn<QString>("INSi");
    // With no INSi the form shows the INS-C code the test sets.
    QTest::addColumn<QString>("INS");  // shown
    QTest::addColumn<int>("Sexe");
    QTest::addColumn<QString>("SexButton");  // ticked, "" none
    // An unknown sex ticks no button and is sent back as a blank.
    QTest::addColumn<int>("Saved");          // the sex sent back
    QTest::addColumn<int>("Relation");
    QTest::addColumn<QString>("Lien");
    QTest::addColumn<bool>("ENS");
    QTest::newRow("INS, feminine, mother") << "279035121518989" << "279035121518989" << int('F') << "rbFeminin"
                                           << int('F') << int(TRelation::Mere) << "Mère" << false;
    QTest::newRow("no INS: the older one") << "" << "2790351215189891234567" << int('M') << "rbMasculin" << int('M')
                                           << int(TRelation::ArriereGrandMere) << "Arriere-grand-mère" << false;
    // With ENS set the update button is disabled.
    QTest::newRow("undetermined, no representative, ENS")
        << "279035121518989" << "279035121518989" << int('U') << "rbIndetermine" << int('U')
        << int(TRelation::Aucune) << "Pas de répresentant légal" << true;
    QTest::newRow("unknown sex ticks nothing, saves a blank")
        << "279035121518989" << "279035121518989" << int('X') << "" << int(' ') << int(TRelation::Autre)
        << "Autre réprésentant légal" << false;
  }
  void setup_shows_the_panel() {
    QFETCH(QString, INSi);
    QFETCH(QString, INS);
    QFETCH(int, Sexe);
    QFETCH(QString, SexButton);
    QFETCH(int, Saved);
    QFETCH(int, Relation);
    QFETCH(QString, Lien);
    QFETCH(bool, ENS);
    // The data is set before the form is built, as SetDossier reads it.
    Data().Dossier.Patient.INSi.Code = INSi.toStdString();
    Data().Dossier.Patient.INSC.Code = "2790351215189891234567";
    Data().Dossier.ENS = ENS;
    Data().Volet.Identite.Sexe = char(Sexe);
    Data().Volet.Representant.Relation = TRelation(Relation);
    TForm Form(nullptr, Host);
    // SetDossier reads the panel through the host and fills the fields; it returns false when the
    // read is refused or fails.
    QVERIFY(Form.SetDossier(DOS));
    QCOMPARE(Form.edINS->text(), INS);
    QVERIFY(Form.edINS->isReadOnly());
    // OldTelecom holds the patient's mobile and e-mail, joined by '|', from the fake's own panel
    // rather than the representative set in init.
    QCOMPARE(Form.OldTelecom, std::string("0612345678|marie.dupont@example.org"));
    // Exactly the named button is ticked; an empty name matches none, so then no button is.
    for (QRadioButton* B : {Form.rbMasculin, Form.rbFeminin, Form.rbIndetermine})
      QCOMPARE(B->isChecked(), B->objectName() == SexButton);
    QVERIFY(Form.rbMme->isChecked() && !Form.rbM->isChecked() && !Form.rbMlle->isChecked());
    QVERIFY(Form.rbMmeRL->isChecked());
    QCOMPARE(Form.cbLienRL->currentText(), Lien);
    QCOMPARE(Form.edNomUsage->text(), QStringLiteral("DUPONT"));
    QCOMPARE(Form.edVille->text(), QStringLiteral("PARIS"));
    QCOMPARE(Form.edComplementRL->text(), QStringLiteral("Bât. B"));
    // At setup the update button stays hidden while its enabled state follows ENS.
    QCOMPARE(Form.btUpdateDMP->isEnabled(), !ENS);
    QVERIFY(Form.btUpdateDMP->isHidden());
    // GetVolet copies the fields into Form.Volet, read back below.
    Form.GetVolet();
    QCOMPARE(int(Form.Volet.Sexe), Saved);
    QCOMPARE(int(Form.Volet.Relation), Relation);
    QCOMPARE(Host.Shown, QList<int>());
  }

  void relation_captions_follow_the_relations() {
    TForm Form(nullptr, Host);
    // One entry per TRelation value, the first chosen by default; the two captions pin the order
    // of the list.
    QCOMPARE(Form.cbLienRL->count(), int(EnumCount<TRelation>));
    QCOMPARE(Form.cbLienRL->currentIndex(), 0);
    QCOMPARE(Form.cbLienRL->itemText(3), QStringLiteral("Beau-père - époux de la mère du patient"));
    QCOMPARE(Form.cbLienRL->itemText(12), QStringLiteral("Soeur"));
  }

  // The update sends every field as shown, trimmed; the representative's
  // country is left empty. The limits hold for typing only.
  void update_sends_the_panel_back_whole_and_trimmed() {
    // The 95 characters load whole, although typing into the field stops at 80.
    const std::string Long(95, 'L');  // beyond the 80 characters of the usage name
    Data().Volet.Identite.NomUsage = Long;
    // Loaded as "FRANCE", expected back empty.
    Data().Volet.Representant.Adresse.Pays = "FRANCE";
    // A copy taken before the update, which overwrites Data().Volet with what the form sent.
    const TPanel Loaded = Data().Volet;
    TForm Form(nullptr, Host);
    QVERIFY(Form.SetDossier(DOS));
    QCOMPARE(Form.edNomUsage->text(), QString::fromStdString(Long));
    Form.edVille->setText(QStringLiteral("  LYON  "));
    Form.edPrenomRL->setText(QStringLiteral(" JEANNE\t"));
    // The click sends the panel through the host; on success the dialog is accepted.
    Form.btUpdateDMP->click();
    QCOMPARE(Form.result(), int(QDialog::Accepted));
    const TPanel& Sent = Data().Volet;
    QCOMPARE(Sent.Identite.NomUsage, Long);
    QCOMPARE(Sent.Adresse.Ville, std::string("LYON"));
    QCOMPARE(Sent.Representant.Prenom, std::string("JEANNE"));
    QCOMPARE(Sent.Representant.Adresse.Pays, std::string());
    // Fields left untouched come back as they were loaded.
    QCOMPARE(Sent.Representant.Adresse.Complement, Loaded.Representant.Adresse.Complement);
    QCOMPARE(Sent.Representant.Telecom.EMail, Loaded.Representant.Telecom.EMail);
    QCOMPARE(Sent.Identite.DateNaissance, Loaded.Identite.DateNaissance);
    QCOMPARE(Sent.Identite.Civilite, 2);
    QCOMPARE(Sent.PaysNaissance, Loaded.PaysNaissance);

    // Typing stops at the limit.
    Form.edCodePostal->clear();
    Form.edCodePostal->setFocus();
    // Twelve digits are typed and only the first ten stay.
    QTest::keyClicks(Form.edCodePostal, QStringLiteral("123456789012"));
    QCOMPARE(Form.edCodePostal->text(), QStringLiteral("1234567890"));
  }

  void contact_changed_rule_data() {
    // Changed follows the trimmed mobile and e-mail against the loaded ones: a new mobile or
    // e-mail, or clearing one, counts; extra blanks do not, and neither does clearing both.
    QTest::addColumn<QString>("OldMobile");
    QTest::addColumn<QString>("OldEMail");
    QTest::addColumn<QString>("Mobile");
    QTest::addColumn<QString>("EMail");
    QTest::addColumn<bool>("Changed");
    QTest::newRow("unchanged") << "0612345678" << "a@example.org" << "0612345678" << "a@example.org" << false;
    QTest::newRow("unchanged once trimmed") << "0612345678" << "a@example.org" << "0612345678" << " a@example.org "
                                            << false;
    QTest::newRow("new mobile") << "0612345678" << "a@example.org" << "0798765432" << "a@example.org" << true;
    QTest::newRow("new e-mail") << "0612345678" << "a@example.org" << "0612345678" << "b@example.org" << true;
    QTest::newRow("e-mail cleared") << "0612345678" << "a@example.org" << "0612345678" << "" << true;
    QTest::newRow("both cleared") << "0612345678" << "a@example.org" << "" << "" << false;
    // From no contact at all, a first mobile counts as a change.
    QTest::newRow("first contact") << "" << "" << "0612345678" << "" << true;
  }
  void contact_changed_rule() {
    QFETCH(QString, OldMobile);
    QFETCH(QString, OldEMail);
    QFETCH(QString, Mobile);
    QFETCH(QString, EMail);
    QFETCH(bool, Changed);
    // The fixed phone is left empty; only the mobile and the e-mail vary.
    Data().Volet.Telecom = {"", OldMobile.toStdString(), OldEMail.toStdString()};
    TForm Form(nullptr, Host);
    QVERIFY(Form.SetDossier(DOS));
    Form.edTelephoneMobile->setText(Mobile);
    Form.edEMail->setText(EMail);
    // The update succeeds in every row, so only ContactChanged varies.
    Form.btUpdateDMP->click();
    QCOMPARE(Form.result(), int(QDialog::Accepted));
    QCOMPARE(Form.ContactChanged, Changed);
  }

  void update_failure_is_shown_and_the_form_stays() {
    TForm Form(nullptr, Host);
    QVERIFY(Form.SetDossier(DOS));
    // The next panel write answers with this error.
    Fake->Script("SetVoletAdministratif", TFakeAnswer{.Code = ERR_CANAL_EXISTE});
    Form.edTelephoneMobile->setText(QStringLiteral("0798765432"));
    Form.btUpdateDMP->click();
    QCOMPARE(Host.Shown, QList<int>{ERR_CANAL_EXISTE});
    // The dialog is not accepted and stays for another try; the flag stays false though the mobile
    // changed, and the fake keeps the old mobile.
    QCOMPARE(Form.result(), int(QDialog::Rejected));
    QVERIFY(!Form.ContactChanged);
    QCOMPARE(Data().Volet.Telecom.Mobile, std::string("0612345678"));
  }

  // Every telephone field takes a pasted number's digits, and refuses whole,
  // with a message, what would be cut into another number.
  void telephone_paste_keeps_digits_or_says_why_data() {
    QTest::addColumn<QString>("Field");
    QTest::addColumn<QString>("Clipboard");
    QTest::addColumn<QString>("After");  // "": refused with the message
    // Each of the four fields gets the same three rows, named after it through %s.
    for (const char* Field : {"edTelephoneFixe", "edTelephoneMobile", "edTelephoneFixeRL", "edTelephoneMobileRL"}) {
      // "06 11 22 33 44" keeps its ten digits; "+33 6 11 22 33 44" has eleven and "06 11 22 33 44
      // 55" twelve, so those two are refused.
      QTest::addRow("%s written with blanks", Field) << Field << "06 11 22 33 44" << "0611223344";
      QTest::addRow("%s international", Field) << Field << "+33 6 11 22 33 44" << "";
      QTest::addRow("%s too many digits", Field) << Field << "06 11 22 33 44 55" << "";
    }
  }
  void telephone_paste_keeps_digits_or_says_why() {
    QFETCH(QString, Field);
    QFETCH(QString, Clipboard);
    QFETCH(QString, After);
    TForm Form(nullptr, Host);
    QVERIFY(Form.SetDossier(DOS));
    auto* Edit = Form.findChild<QLineEdit*>(Field);
    QVERIFY(Edit);
    // Shown and made active so the focus and the paste shortcut reach the field.
    Form.show();
    QVERIFY(QTest::qWaitForWindowActive(&Form));
    // Page 1 holds the representative's fields, whose names end in RL; page 0 holds the patient's.
    Form.PageControl->setCurrentIndex(Field.endsWith(QLatin1String("RL")) ? 1 : 0);
    Edit->clear();
    Edit->setFocus();
    QGuiApplication::clipboard()->setText(Clipboard);
    // Collects the message boxes the paste shows; a refusal must show exactly the one message and
    // leave the field empty.
    const QStringList Shown = ShownBoxes([Edit] { QTest::keySequence(Edit, QKeySequence::Paste); });
    QCOMPARE(Edit->text(), After);
    QCOMPARE(Shown, After.isEmpty() ? QStringList{"Le texte collé n'est pas un numéro de téléphone de 10 chiffres : "
                                                  "il n'a pas été collé. Saisissez le numéro en 10 chiffres, sans "
                                                  "indicatif international (exemple : 0611223344)."}
                                    : QStringList());
  }

  // The panel is read by the client core, which a job or a host request may
  // be using: then the form does not open and nothing is read.
  void panel_is_read_only_while_the_core_is_free() {
    Host.Busy = true;
    {
      TForm Form(nullptr, Host);
      // The read is refused before it starts, so no read is recorded and no error is shown.
      QVERIFY(!Form.SetDossier(DOS));
      QCOMPARE(Form.result(), int(QDialog::Rejected));
    }
    QCOMPARE(PanelReads(), 0);
    QCOMPARE(Host.Shown, QList<int>());
    bool Opened = false;
    // Armed only to note whether Execute opens the form at all.
    auto Answer = AnswerModal<TForm>([&](TForm& F) {
      Opened = true;
      F.reject();
    });
    bool Changed = true;
    // Execute fails without opening the form and sets Changed to false, though it came in true.
    QVERIFY(!TForm::Execute(nullptr, Host, DOS, Changed));
    QVERIFY(!Opened && !Changed);

    // Free: read as the window's job.
    Host.Busy = false;
    // Replaces the earlier answer; this one rejects, so Execute returns false even though the form
    // opened.
    Answer = AnswerModal<TForm>([&](TForm& F) {
      Opened = true;
      F.reject();
    });
    QVERIFY(!TForm::Execute(nullptr, Host, DOS, Changed));
    QVERIFY(Opened);
    // One read, made as the host's only job.
    QCOMPARE(PanelReads(), 1);
    QCOMPARE(Host.Jobs, 1);
  }

  void read_failure_is_shown() {
    // The panel read answers with a connection error.
    Fake->Script("GetVoletAdministratif", TFakeAnswer{.Code = ERR_CONNEXION});
    TForm Form(nullptr, Host);
    QVERIFY(!Form.SetDossier(DOS));
    QCOMPARE(Host.Shown, QList<int>{ERR_CONNEXION});
    QCOMPARE(Form.result(), int(QDialog::Rejected));
  }

  void execute_answers_ok_and_the_flag() {
    // Changes the e-mail and updates, so the dialog is accepted with a contact change.
    auto Answer = AnswerModal<TForm>([](TForm& F) {
      F.edEMail->setText(QStringLiteral("nouveau@example.org"));
      F.btUpdateDMP->click();
    });
    bool Changed = false;
    // Execute returns true when the form is accepted and reports the contact change through
    // Changed.
    QVERIFY(TForm::Execute(nullptr, Host, DOS, Changed));
    QVERIFY(Changed);
    QCOMPARE(Data().Volet.Telecom.EMail, std::string("nouveau@example.org"));
  }
};

QTEST_MAIN(TVoletAdministratifTest)
#include "UVoletAdministratif.ui.moc"
