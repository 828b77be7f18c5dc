// The web-access form over the scripted core: the checks of the access
// button with their messages, the task dialog's choices, the calls each
// work step makes, and the local letter's file.
#include <QCheckBox>
#include <QClipboard>
#include <QCommandLinkButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "FakeCarvelin.h"
#include "ModalAnswer.h"
#include "TourShot.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "UAccesWeb.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCarvelin;

// Dossier() replaces Fake on each call, so the call log and the scripted answers always belong to
// the dossier made last.
class TAccesWebTest : public QObject {
  Q_OBJECT

  std::shared_ptr<TFakeCarvelin> Fake;

  // Makes a fresh fake core, sets whether the dossier already has web access, and then opens card
  // 0 and dossier "1" with 'T'. Either step failing returns nullptr. ClearCalls runs last so that
  // the opening calls never appear in Calls().
  std::shared_ptr<IDossierMedical> Dossier(bool AccesWeb) {
    Fake = std::make_shared<TFakeCarvelin>();
    Fake->Core->Data.Dossier.AccesWeb = AccesWeb;
    std::shared_ptr<IVaspoCPS> CPS;
    std::shared_ptr<IDossierMedical> DOS;
    if (Fake->GetCPS(0, CPS) != ERR_OK || CPS->DossierExiste("1", 'T', DOS) != ERR_OK) return nullptr;
    Fake->Core->ClearCalls();
    return DOS;
  }

  // The record's calls after the dossier was made, "Name Args" each.
  QStringList Calls() const {
    QStringList Out;
    for (const auto& C : Fake->Calls())
      if (C.Name != "GetInfo") Out << QString::fromStdString(C.Name + " " + C.Args).trimmed();
    return Out;
  }

 private slots:
  // The rows pin the mobile rule: exactly ten digits, with no blank, starting with 06 or 07. An
  // e-mail alone is enough, and both fields empty give their own message. An empty Message means
  // no box appeared and FOnSubmit ran once.
  void access_button_checks_the_channels_data() {
    QTest::addColumn<QString>("EMail");
    QTest::addColumn<QString>("Mobile");
    QTest::addColumn<QString>("Message");  // "" when submitted
    const QString Mobile = "Le numéro de mobile doit comprendre 10 chiffres sans espace et commencer par 06 ou 07";
    QTest::newRow("07") << "" << "0712345678" << "";
    QTest::newRow("06 and e-mail") << "a@b.fr" << "0612345678" << "";
    QTest::newRow("e-mail only") << "a@b.fr" << "" << "";
    QTest::newRow("08") << "" << "0812345678" << Mobile;
    QTest::newRow("blanks between pairs") << "a@b.fr" << "06 12 34 56 78" << Mobile;
    QTest::newRow("nine digits") << "" << "061234567" << Mobile;
    QTest::newRow("letters") << "" << "06abcdefgh" << Mobile;
    QTest::newRow("both empty") << "" << "" << "Veuillez indiquer un email ou un numéro de mobile";
  }
  void access_button_checks_the_channels() {
    QFETCH(QString, EMail);
    QFETCH(QString, Mobile);
    QFETCH(QString, Message);
    TAccesWeb Form(nullptr);
    // A service value longer than the edit's maximum is kept whole.
    Form.SetDossier(Dossier(false), EMail.toStdString(), Mobile.toStdString());
    QCOMPARE(Form.edMobile->text(), Mobile);
    Form.edEMail->setText(EMail);  // typed over the service's value
    QCOMPARE(Form.edEMail->text(), EMail);
    int Submitted = 0;
    // The sender must be the form itself. Counting calls shows that a success submits exactly once
    // and a refusal never does.
    Form.FOnSubmit = [&](QWidget* Sender) {
      QCOMPARE(Sender, &Form);
      ++Submitted;
    };
    QString Shown;
    // The handler records the box's text and accepts it, so Shown stays empty when the click opens
    // no box.
    const auto Answer = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Shown = Box.text();
      Box.accept();
    });
    Form.show();
    Form.btAcces->click();
    QCOMPARE(Shown, Message);
    QCOMPARE(Submitted, Message.isEmpty() ? 1 : 0);
    // FMobile holds the field's text as entered even when the check refused it, for example "06 12
    // 34 56 78" with its blanks.
    QCOMPARE(Form.Data->FMobile, Mobile.toStdString());
  }

  // What the user types or pastes is what the service gets: the mobile
  // keeps digits only (the spaces between pairs dropped), the address
  // loses the blanks around it.
  void typed_channels_are_cleaned_data() {
    QTest::addColumn<QString>("EMail");
    QTest::addColumn<QString>("Mobile");
    QTest::addColumn<bool>("Paste");
    QTest::addColumn<QString>("Sent");  // the address and the number, "|" between
    // Here the text arrives by key events or a paste, so the edits' own filtering applies. "06 12
    // 34 56 78" and "07.12.34.56.78" end as bare digits, and the address is trimmed. This is
    // unlike the "blanks between pairs" row above, where SetDossier put the blanks in directly.
    QTest::newRow("pairs typed") << "" << "06 12 34 56 78" << false << "|0612345678";
    QTest::newRow("pairs pasted") << "" << "06 12 34 56 78" << true << "|0612345678";
    QTest::newRow("dots typed") << "" << "07.12.34.56.78" << false << "|0712345678";
    QTest::newRow("address between blanks") << "  a@b.fr " << "0612345678" << false << "a@b.fr|0612345678";
  }
  void typed_channels_are_cleaned() {
    QFETCH(QString, EMail);
    QFETCH(QString, Mobile);
    QFETCH(bool, Paste);
    QFETCH(QString, Sent);
    TAccesWeb Form(nullptr);
    Form.SetDossier(Dossier(false), "", "");
    Form.show();
    // Waits until the form is exposed so that the key events and the paste reach the edits.
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    QTest::keyClicks(Form.edEMail, EMail);
    if (Paste) {
      // The paste goes through the system clipboard and QKeySequence::Paste on the focused mobile
      // edit.
      QGuiApplication::clipboard()->setText(Mobile);
      Form.edMobile->setFocus();
      QTest::keySequence(Form.edMobile, QKeySequence::Paste);
    } else {
      QTest::keyClicks(Form.edMobile, Mobile);
    }
    int Submitted = 0;
    Form.FOnSubmit = [&](QWidget*) { ++Submitted; };
    QString Shown;
    const auto Answer = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Shown = Box.text();
      Box.accept();
    });
    Form.btAcces->click();
    QCOMPARE(Shown, QString());
    QCOMPARE(Submitted, 1);
    // The address and the number are joined with "|", so an empty address shows as a leading bar,
    // as in "|0612345678".
    QCOMPARE(QString::fromStdString(Form.Data->FEMail + "|" + Form.Data->FMobile), Sent);
  }

  // A number pasted in a form the field cannot hold (international, more
  // digits) is refused as it was, never cut into another number.
  void pasted_number_that_does_not_fit_is_refused() {
    TAccesWeb Form(nullptr);
    Form.SetDossier(Dossier(false), "", "");
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    QString Shown;
    const auto Answer = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Shown = Box.text();
      Box.accept();
    });
    // "+33 6 11 22 33 44" holds eleven digits. The form shows the mobile message and leaves the
    // edit empty rather than keeping ten of those digits.
    QGuiApplication::clipboard()->setText(QStringLiteral("+33 6 11 22 33 44"));
    Form.edMobile->setFocus();
    QTest::keySequence(Form.edMobile, QKeySequence::Paste);
    QCOMPARE(Shown, QStringLiteral("Le numéro de mobile doit comprendre 10 chiffres sans espace et commencer par 06 ou 07"));
    QCOMPARE(Form.edMobile->text(), QString());
  }

  // Letters typed into the mobile never reach the field.
  void letters_are_not_typed_into_the_mobile() {
    TAccesWeb Form(nullptr);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    // Only "06" remains: letters are dropped as they are typed, with no message. In the "letters"
    // row, by contrast, the text came through SetDossier and was refused with a message.
    QTest::keyClicks(Form.edMobile, "06abcdefgh");
    QCOMPARE(Form.edMobile->text(), QStringLiteral("06"));
  }

  // A long address shows whole in its field at the form's own size.
  void email_shows_whole() {
    TAccesWeb Form(nullptr);
    const QString Address = QStringLiteral("francoise.bernard-lambert@exemple.fr");
    Form.edEMail->setText(Address);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    Form.edEMail->setCursorPosition(0);
    // Requires a margin of 8 pixels inside the content rectangle. On failure, the message prints
    // the width actually available.
    QVERIFY2(Form.edEMail->fontMetrics().horizontalAdvance(Address) < Form.edEMail->contentsRect().width() - 8,
             qPrintable(QString::number(Form.edEMail->contentsRect().width())));
  }

  // With access already open, the button offers to modify, the renew box shows, and the service's
  // address is kept in FOldMail; "changed mobile" below deletes that address. A new access offers
  // to create, hides the box and keeps no old address.
  void existing_access_changes_the_form() {
    TAccesWeb Form(nullptr);
    Form.SetDossier(Dossier(true), "a@b.fr", "0612345678");
    QCOMPARE(Form.btAcces->text(), QStringLiteral("Modifier l'accès Internet"));
    QVERIFY(!Form.cbRenew->isHidden());
    QCOMPARE(Form.Data->FOldMail, std::string("a@b.fr"));
    TAccesWeb New(nullptr);
    New.SetDossier(Dossier(false), "a@b.fr", "");
    QCOMPARE(New.btAcces->text(), QStringLiteral("Créer l'accès Internet"));
    QVERIFY(New.cbRenew->isHidden());
    QVERIFY(New.Data->FOldMail.empty());
  }

  // Each command link's object name ends with the value TaskDialog returns when it is clicked, so
  // Choice101 gives 101. Escape gives QDialog::Rejected.
  void task_dialog_answers_the_chosen_link_data() {
    QTest::addColumn<QString>("Link");  // "" presses Escape
    QTest::addColumn<int>("Result");
    QTest::newRow("new codes") << "Choice100" << 100;
    QTest::newRow("contact") << "Choice101" << 101;
    QTest::newRow("recreate") << "Choice102" << 102;
    QTest::newRow("escape") << "" << int(QDialog::Rejected);
  }
  void task_dialog_answers_the_chosen_link() {
    QFETCH(QString, Link);
    QFETCH(int, Result);
    TAccesWeb Form(nullptr);
    QString Title, Hint;
    QStringList Cut;  // links narrower than their captions
    const auto Answer = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Title = Box.windowTitle() + "|" + Box.text();
      for (const QCommandLinkButton* L : Box.findChildren<QCommandLinkButton*>())
        if (L->width() < L->sizeHint().width()) Cut << L->text();
      if (Link.isEmpty()) return QTest::keyClick(&Box, Qt::Key_Escape);
      auto* Button = Box.findChild<QCommandLinkButton*>(Link);
      // The screenshot is taken only in the 101 row, before the click closes the box.
      if (Result == 101) TestSupport::TourShot(Box, QStringLiteral("acces-web-choix"));  // not in the demo's data
      Hint = Button ? Button->description() : QString();
      if (Button) Button->click();
    });
    // TaskDialog blocks until the handler presses Escape or clicks a link, and then returns that
    // link's value.
    QCOMPARE(Form.TaskDialog(), Result);
    QCOMPARE(Title, QStringLiteral("Carvelin|Ce patient possède déjà un accès Internet"));
    QCOMPARE(Cut, QStringList());
    if (Result == 101) QCOMPARE(Hint, QStringLiteral("Le patient à changé de coordonnées"));
  }

  // Step selects the entry point run by Steps(): 0 is the ordinary path, and 100 to 102 match the
  // task dialog's choices. Acces says whether FAcces holds a value afterwards.
  void work_steps_call_the_record_in_order_data() {
    QTest::addColumn<bool>("Exists");
    QTest::addColumn<QString>("EMail");
    QTest::addColumn<QString>("Mobile");
    QTest::addColumn<bool>("Renew");
    QTest::addColumn<int>("Step");
    QTest::addColumn<QString>("Script");  // operation answering 0x500C once
    QTest::addColumn<QStringList>("Expected");
    QTest::addColumn<bool>("Acces");
    QTest::newRow("new by e-mail") << false << "a@b.fr" << "" << false << 0 << ""
                                   << QStringList{"CreerAccesPatient \"a@b.fr\""} << true;
    QTest::newRow("new by mobile") << false << "" << "0612345678" << false << 0 << ""
                                   << QStringList{"CreerAccesPatient \"0612345678\""} << true;
    QTest::newRow("new by both") << false << "a@b.fr" << "0612345678" << false << 0 << ""
                                 << QStringList{"CreerAccesPatient \"a@b.fr\"", "ModifierCanal \"0612345678\" AJOUT"}
                                 << true;
    QTest::newRow("changed mobile")
        << true << "" << "0799999999" << false << 0 << "ModifierCanal"
        << QStringList{"ModifierCanal \"0799999999\" AJOUT", "ModifierCanal \"0799999999\" MODIFICATION",
                       "ModifierCanal \"old@b.fr\" SUPPRESSION"}
        << false;
    QTest::newRow("renew keeps cleared channels")
        << true << "" << "0612345678" << true << 0 << ""
        << QStringList{"ModifierCanal \"0612345678\" AJOUT", "NouvelAccesPatient"} << true;
    QTest::newRow("100") << false << "a@b.fr" << "" << false << 100 << "" << QStringList{"NouvelAccesPatient"}
                         << true;
    QTest::newRow("101") << false << "a@b.fr" << "" << false << 101 << ""
                         << QStringList{"ModifierCanal \"a@b.fr\" AJOUT", "ModifierCanal \"\" SUPPRESSION"} << false;
    // With 102 the access is renewed first, then the mobile is added and "@" is deleted.
    QTest::newRow("102") << false << "" << "0612345678" << false << 102 << ""
                         << QStringList{"NouvelAccesPatient", "ModifierCanal \"0612345678\" AJOUT",
                                        "ModifierCanal \"@\" SUPPRESSION"}
                         << true;
  }
  void work_steps_call_the_record_in_order() {
    QFETCH(bool, Exists);
    QFETCH(QString, EMail);
    QFETCH(QString, Mobile);
    QFETCH(bool, Renew);
    QFETCH(int, Step);
    QFETCH(QString, Script);
    QFETCH(QStringList, Expected);
    QFETCH(bool, Acces);
    TAccesWeb Form(nullptr);
    Form.SetDossier(Dossier(Exists), "old@b.fr", "0600000000");
    // The script is set after SetDossier because Dossier() replaces Fake, and a script set earlier
    // would go to the discarded fake.
    if (!Script.isEmpty()) Fake->Script(Script.toStdString(), TFakeAnswer{.Code = ERR_CANAL_EXISTE});
    Form.edEMail->setText(EMail);
    Form.edMobile->setText(Mobile);
    Form.cbRenew->setChecked(Renew);
    Form.btAccesClick();
    // Steps() returns a callable run with the chosen step. It must give ERR_OK even in "changed
    // mobile", where one call failed and the step went on with a modification.
    QCOMPARE(Form.Steps()(Step), ERR_OK);
    QCOMPARE(Calls(), Expected);
    QCOMPARE(Form.Data->FAcces.has_value(), Acces);
  }

  // The creation is answered ERR_ACCES_PATIENT_EXISTE. Steps returns that code, the mobile is
  // never added and no access is stored.
  void failed_creation_stops_the_steps() {
    TAccesWeb Form(nullptr);
    Form.SetDossier(Dossier(false), "a@b.fr", "0612345678");
    Fake->Script("CreerAccesPatient", TFakeAnswer{.Code = ERR_ACCES_PATIENT_EXISTE});
    Form.btAccesClick();
    QCOMPARE(Form.Steps()(0), ERR_ACCES_PATIENT_EXISTE);
    QCOMPARE(Calls(), QStringList{"CreerAccesPatient \"a@b.fr\""});
    QVERIFY(!Form.Data->FAcces);
  }

  // The letter drawn here is private to the user, whole, and replaces an
  // older letter's mode.
  void local_letter_is_private() {
    QTemporaryDir Dir;
    const std::string File = (Dir.path() + "/DMP_1.PDF").toStdString();
    QFile Old(QString::fromStdString(File));
    // The old letter is made readable by others. The mode check below then shows that
    // WriteLocalLetter leaves the existing file at exactly 0600 and does not keep the older bits.
    QVERIFY(Old.open(QIODevice::WriteOnly));
    Old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    Old.close();
    QVERIFY(WriteLocalLetter(File, TAcces{"Madame Zoé MARTIN", "1", "LOGIN", "PASSWORD"}, AccesWebLogo()));
    struct stat St {};
    QCOMPARE(stat(File.c_str(), &St), 0);
    QCOMPARE(St.st_mode & 0777, mode_t(0600));
    QFile Pdf(QString::fromStdString(File));
    QVERIFY(Pdf.open(QIODevice::ReadOnly));
    // The file must start with the PDF header, so a whole document was written and not an empty
    // file.
    QVERIFY(Pdf.readAll().startsWith("%PDF-"));
  }
};

// Runs the slots in declaration order in one application; the moc include serves the Q_OBJECT
// class declared here.
QTEST_MAIN(TAccesWebTest)
#include "UAccesWeb.ui.moc"
