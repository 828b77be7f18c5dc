// Import of a certificate pair: PKCS #12 files made by openssl from the test
// PKI, the holder's name agreeing with openssl's reading of the same files,
// and the stored row read back by sqlite3.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "Carvelin.SQLIteDataBase.h"
#include "ModalAnswer.h"
#include "TestPKI.h"
#include "TestSupport.h"
#include "UCertificats.h"
#include "VCLPatches.h"
#include "Vantrel.WinSSPI.h"

using namespace Carvelin;
using TestSupport::Run;

namespace {

// The message boxes of one click: their texts, each answered with Answer's
// button (closed when it has none).
struct TBoxes {
  // Each box's text, prefixed with "(markup) " when the box does not use plain text, so a name
  // from a file that could be read as markup makes the comparison fail.
  QStringList Texts;
  // Keeps the answering alive for as long as the TBoxes exists; calling Expect again replaces it.
  std::unique_ptr<QTimer> Timer;
  void Expect(QMessageBox::StandardButton Answer) {
    Timer = AnswerModal<QMessageBox>([this, Answer](QMessageBox& Box) {
      // Names from the files are no markup.
      Texts << (Box.textFormat() == Qt::PlainText ? QString() : QStringLiteral("(markup) ")) + Box.text();
      // button() gives null when the box has no such button; done(0) then closes the box anyway,
      // so the click under test never stays blocked.
      if (QAbstractButton* Button = Box.button(Answer)) Button->click();
      else Box.done(0);
    });
  }
};

}  // namespace

// Builds its certificates once in initTestCase with openssl, in a temporary directory shared by
// all tests.
class TCertificatsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestSupport::TempDir> Dir;
  // A named pipe in the directory, fed with the bytes of auth.p12.
  std::unique_ptr<TestSupport::TFedFifo> Fifo;

  // Only builds the path, so it also serves for absent.p12, which is never created.
  QString File(const char* Name) const { return QString::fromStdString((*Dir / Name).string()); }

  // A holder certificate of the PKI's people authority.
  void Issue(const std::string& Name, const std::string& Subject) {
    // The key and the request sit beside the certificate, named after Name.
    const std::string Key = (*Dir / (Name + ".key")).string(), Csr = (*Dir / (Name + ".csr")).string();
    QCOMPARE(Run({"openssl", "genpkey", "-quiet", "-algorithm", "RSA", "-out", Key}).Status, 0);
    // -utf8 makes openssl read the accented subject fields, such as Médical and Infirmière, as
    // UTF-8.
    QCOMPARE(Run({"openssl", "req", "-new", "-utf8", "-key", Key, "-subj", Subject, "-out", Csr}).Status, 0);
    // The serial is the name's length times 7919 in hex notation. Example: "dupont" has 6 letters,
    // so 6 × 7919 = 47514, passed as 0x47514. The three holders' names differ in length, so their
    // serials differ.
    QCOMPARE(Run({"openssl", "x509", "-req", "-in", Csr, "-CA", TestSupport::PKIFile("ca-personnes.pem"), "-CAkey",
                  TestSupport::PKIFile("ca-personnes.key"), "-set_serial", "0x" + std::to_string(Name.size() * 7919),
                  "-days", "3650", "-out", (*Dir / (Name + ".pem")).string()})
                 .Status,
             0);
  }

  // The authorities are concatenated into extra.pem in the order given and added with -certfile.
  // Legacy adds -legacy to openssl's arguments.
  void Export(const std::string& Out, const std::string& Holder, std::vector<std::string> Authorities,
              const std::string& Password, bool Legacy = false) {
    std::string Chain;
    for (const std::string& Name : Authorities) Chain += TestSupport::ReadFile(TestSupport::PKIFile(Name));
    TestSupport::WriteFile(*Dir / "extra.pem", Chain);
    std::vector<std::string> Argv = {"openssl", "pkcs12", "-export", "-in", (*Dir / (Holder + ".pem")).string(),
                                     "-inkey", (*Dir / (Holder + ".key")).string(), "-passout", "pass:" + Password,
                                     "-out", (*Dir / Out).string()};
    // With no authorities, no -certfile is passed at all, so the file holds the holder's
    // certificate alone.
    if (!Authorities.empty()) Argv.insert(Argv.end(), {"-certfile", (*Dir / "extra.pem").string()});
    if (Legacy) Argv.push_back("-legacy");
    const TestSupport::RunResult R = Run(Argv);
    // openssl's error output becomes the failure message.
    QVERIFY2(R.Status == 0, R.Err.c_str());
  }

  // OK clicked; back once the files are opened or one is refused (OK is
  // disabled while a file is being opened).
  static void ClickOK(TCertificats& Form) {
    // btOKClick returns before the files are opened; QTRY_VERIFY polls until OK is enabled again.
    Form.btOKClick();
    QTRY_VERIFY(Form.btOK->isEnabled());
  }

  // The label built from openssl's own reading of the file's key certificate.
  QString OpenSSLHolder(const char* Name, const std::string& Password, bool Legacy = false) {
    // -nokeys with -clcerts prints only the certificate that goes with the key, whatever the order
    // of the authorities in the file.
    std::vector<std::string> Argv = {"openssl", "pkcs12", "-in", (*Dir / Name).string(), "-nokeys", "-clcerts",
                                     "-passin", "pass:" + Password};
    if (Legacy) Argv.push_back("-legacy");
    const std::string Pem = Run(Argv).Out;
    // The multiline name option prints one "field = value" line for each subject entry. utf8 with
    // -esc_msb keeps the accents as they are instead of escaping them.
    const std::string Lines =
        Run({"openssl", "x509", "-noout", "-subject", "-nameopt", "multiline,utf8,-esc_msb"}, Pem).Out;
    QMap<QString, QString> Fields;
    for (const QString& Line : QString::fromStdString(Lines).split('\n')) {
      // The line that only opens the subject has no " = ", so it is skipped. Example: "
      // givenName = Jean" gives Fields["givenName"] = "Jean".
      const qsizetype Eq = Line.indexOf(QStringLiteral(" = "));
      if (Eq > 0) Fields[Line.left(Eq).trimmed()] = Line.mid(Eq + 3);
    }
    // For dupont this gives "Jean Dupont (810001234567) Médecin", as
    // one_holder_is_asked_once_and_stored checks.
    return Fields["givenName"] + " " + Fields["surname"] + " (" + Fields["commonName"] + ") " + Fields["title"];
  }

 private slots:
  void initTestCase() {
    // Everything below runs openssl, and the stored-row check runs sqlite3, so the whole class is
    // skipped without them.
    if (!TestSupport::HaveTool("openssl") || !TestSupport::HaveTool("sqlite3")) QSKIP("openssl or sqlite3 missing");
    Dir = std::make_unique<TestSupport::TempDir>();
    Issue("dupont", "/C=FR/O=Cabinet Médical Test/title=Médecin/GN=Jean/SN=Dupont/CN=810001234567");
    Issue("martin-durand", "/C=FR/O=Cabinet Test/title=Infirmière/GN=Anne/SN=Martin/CN=810009876543");
    // auth.p12 and sign.p12 carry the same holder with the authorities in opposite order and
    // different passwords. other.p12 carries another holder in the legacy format.
    Export("auth.p12", "dupont", {"ca-personnes.pem", "root-ca.pem"}, "secret");
    Export("sign.p12", "dupont", {"root-ca.pem", "ca-personnes.pem"}, "autre");
    Export("other.p12", "martin-durand", {"ca-personnes.pem", "root-ca.pem"}, "secret", true);
    // alone.p12 holds no authority and two.p12 only one: both lack the full chain the form asks
    // for.
    Export("alone.p12", "dupont", {}, "secret");
    Export("two.p12", "dupont", {"ca-personnes.pem"}, "secret");
    // This subject has no title field, for the "holder without title" refusal.
    Issue("untitled", "/C=FR/O=Cabinet Test/GN=Paul/SN=Morel/CN=810005555555");
    Export("untitled.p12", "untitled", {"ca-personnes.pem", "root-ca.pem"}, "secret");
    // A reader that waits on the FIFO gets the authentication file's bytes.
    Fifo = std::make_unique<TestSupport::TFedFifo>(*Dir / "fifo.p12", TestSupport::ReadFile(*Dir / "auth.p12"));
    QVERIFY(Fifo->Made());
    // The authentication file asking for 2^31 - 1 iterations of its MAC.
    const TestSupport::RunResult Edited =
        TestSupport::RunPython(TestSupport::ReadFile(TestSupport::Fixture("schannel/pkcs12_iterations.py")),
                               {(*Dir / "auth.p12").string(), (*Dir / "mac.p12").string(), "mac", "secret"});
    // The Python script's error output becomes the failure message.
    QVERIFY2(Edited.Status == 0, Edited.Err.c_str());
    TestSupport::WriteFile(*Dir / "large.p12", TestSupport::ReadFile(*Dir / "auth.p12"));
    // A copy of auth.p12 stretched by resize_file to one byte past MaxPFXSize.
    std::filesystem::resize_file(*Dir / "large.p12", Vantrel::MaxPFXSize + 1);
  }
  // The pipe is removed at the end, while its directory still exists.
  void cleanupTestCase() { Fifo.reset(); }

  void window_and_controls() {
    TCertificats Form(nullptr, {});
    QCOMPARE(Form.windowTitle(), QStringLiteral("Importation d'un certificat"));
    QCOMPARE(Form.edAuthFile->toolTip(), QStringLiteral("Fichier au format P12"));
    QCOMPARE(Form.edAuthPwd->echoMode(), QLineEdit::Password);
    QCOMPARE(Form.edSignPwd->echoMode(), QLineEdit::Password);
    QCOMPARE(Form.cbSamePwd->text(), QStringLiteral("Mot de passe identique"));
    QVERIFY(Form.cbSamePwd->isChecked());
    // Both holder labels stay hidden until files have been opened.
    QVERIFY(Form.lbAuth->isHidden() && Form.lbSign->isHidden());
    QCOMPARE(Form.btBrowseAuth->text(), QStringLiteral("..."));
  }

  // Typed as a user does: the authentication password alone keeps the box
  // ticked (it then opens both files); the signature's text decides.
  void same_password_follows_the_signature_edit() {
    // Each case types the two passwords and expects the box's state. Only an empty signature
    // password, or one equal to the authentication password, keeps the box ticked.
    const struct {
      const char *Auth, *Sign;
      bool Same;
    } Cases[] = {{"secret", "", true}, {"secret", "secret", true}, {"secret", "secreT", false}, {"", "autre", false}};
    for (const auto& C : Cases) {
      // A fresh form per case, shown so the typed keys reach its edits.
      TCertificats Form(nullptr, {});
      Form.show();
      QTest::keyClicks(Form.edAuthPwd, C.Auth);
      QTest::keyClicks(Form.edSignPwd, C.Sign);
      // On failure, the message names the case as "authentication/signature".
      QVERIFY2(Form.cbSamePwd->isChecked() == C.Same, qPrintable(QStringLiteral("%1/%2").arg(C.Auth, C.Sign)));
    }
  }

  // The holder is the certificate of the key, first in openssl's files,
  // whatever the order of its authorities; the pair goes to the database
  // as read, and sqlite3 finds it there.
  void one_holder_is_asked_once_and_stored() {
    // The database lives in its own temporary directory, so sqlite3 reads only what this test
    // stored.
    TestSupport::TempDir DbDir;
    const std::string DbFile = (DbDir / "carvelin.db").string();
    TVaspoDatabase Database;
    Database.Init(DbFile);
    // The form hands the holder's name and both files' bytes to this callback, which stores them
    // as one row.
    TCertificats Form(nullptr, [&Database](const std::string& Nom, std::string_view Auth, std::string_view Sign) {
      Database.AddCertificats(Nom, Auth, Sign);
    });
    Form.show();
    Form.edAuthFile->setText(File("auth.p12"));
    Form.edAuthPwd->setText("secret");
    Form.edSignFile->setText(File("sign.p12"));
    Form.edSignPwd->setText("autre");
    QSignalSpy Accepted(&Form, &QDialog::accepted);
    TBoxes Boxes;
    // The answer is set before the click, because the question box is modal and opens during
    // ClickOK.
    Boxes.Expect(QMessageBox::Yes);
    ClickOK(Form);
    const QString Holder = OpenSSLHolder("auth.p12", "secret");
    QCOMPARE(Holder, QStringLiteral("Jean Dupont (810001234567) Médecin"));
    // A single holder is asked about once, with its label as the sole name.
    QCOMPARE(Boxes.Texts, QStringList{"Voulez-vous ajouter le certificat " + Holder + " ?"});
    QCOMPARE(Form.lbAuth->text(), Holder);
    QCOMPARE(Form.lbSign->text(), OpenSSLHolder("sign.p12", "autre"));
    QVERIFY(!Form.lbAuth->isHidden() && !Form.lbSign->isHidden());
    QCOMPARE(Accepted.count(), 1);
    // Closed before sqlite3 opens the same file from another process.
    Database.Close();

    // hex() prints each blob in upper-case hex, and sqlite3 separates the columns with "|".
    const TestSupport::RunResult Row =
        Run({"sqlite3", DbFile, "SELECT Nom, hex(Auth), hex(Sign) FROM Certificats"});
    // Upper-cased to match sqlite3's hex().
    const auto Hex = [this](const char* Name) {
      return QString::fromStdString(TestSupport::ToHex(TestSupport::ReadFile(*Dir / Name))).toUpper();
    };
    // The stored row must equal the holder's label and the exact bytes of both files.
    QCOMPARE(QString::fromStdString(Row.Out).trimmed(), Holder + "|" + Hex("auth.p12") + "|" + Hex("sign.p12"));
  }

  void two_holders_are_listed_and_no_keeps_the_form() {
    int Added = 0;
    TCertificats Form(nullptr, [&Added](const std::string&, std::string_view, std::string_view) { ++Added; });
    Form.show();
    Form.edAuthFile->setText(File("auth.p12"));
    Form.edSignFile->setText(File("other.p12"));
    // Only the authentication password is typed, so the box stays ticked and other.p12 is opened
    // with "secret" too.
    QTest::keyClicks(Form.edAuthPwd, "secret");  // the box stays ticked: the signature file is read with it
    QSignalSpy Finished(&Form, &QDialog::finished);
    TBoxes Boxes;
    // Answering No must add nothing, keep the form open and not finish the dialog.
    Boxes.Expect(QMessageBox::No);
    ClickOK(Form);
    // Two holders are listed one per line after the question, authentication first.
    QCOMPARE(Boxes.Texts, QStringList{"Voulez-vous ajouter les certificats suivants : \n" +
                                      OpenSSLHolder("auth.p12", "secret") + "\n" +
                                      OpenSSLHolder("other.p12", "secret", true)});
    QCOMPARE(Added, 0);
    QVERIFY(Form.isVisible());
    QCOMPARE(Finished.count(), 0);
  }

  // The files are opened off the window's thread: meanwhile the busy
  // indicator turns, OK is disabled and the form stays open; then it goes on.
  void opening_shows_the_busy_indicator() {
    int Added = 0;
    TCertificats Form(nullptr, [&Added](const std::string&, std::string_view, std::string_view) { ++Added; });
    Form.show();
    Form.edAuthFile->setText(File("auth.p12"));
    Form.edSignFile->setText(File("sign.p12"));
    QTest::keyClicks(Form.edAuthPwd, "secret");
    QTest::keyClicks(Form.edSignPwd, "autre");
    TBoxes Boxes;
    Boxes.Expect(QMessageBox::Yes);
    // Called directly rather than through ClickOK, so the state while the files are being opened
    // can be checked.
    Form.btOKClick();
    // The busy indicator is found by its object name.
    auto* Wait = Form.findChild<TPaintBox*>(QStringLiteral("pbWait"));
    QVERIFY(Wait);
    QVERIFY(IsBusyIndicator(Wait) && Wait->isVisible());
    QVERIFY(!Form.btOK->isEnabled());
    // Escape while the files are being opened must not close the form.
    QTest::keyClick(&Form, Qt::Key_Escape);
    QVERIFY(Form.isVisible());
    // The form closes by itself once the files are read and the question is answered Yes.
    QTRY_VERIFY(!Form.isVisible());
    QCOMPARE(Added, 1);
    QCOMPARE(Boxes.Texts.size(), 1);
    // Afterwards the indicator stops and is hidden, and OK is enabled again.
    QVERIFY(!IsBusyIndicator(Wait) && Wait->isHidden() && Form.btOK->isEnabled());
  }

  // Each case breaks only the authentication file or its password. The message and the field that
  // receives the focus follow the cause.
  void refusals() {
    const struct {
      const char* Name;
      const char* AuthFile;
      const char* Password;
      QString Message;
      const char* Focus;
    } Cases[] = {
        {"wrong password", "auth.p12", "faux", "Impossible de charger le certificat.\nLe mot de passe est incorrect.", "edAuthPwd"},
        {"no such file", "absent.p12", "secret", "Impossible de lire le certificat.", "edAuthFile"},
        // Nothing but a regular file within the size of a certificate is read.
        {"a FIFO", "fifo.p12", "secret", "Impossible de lire le certificat.", "edAuthFile"},
        {"a device", "/dev/zero", "secret", "Impossible de lire le certificat.", "edAuthFile"},
        {"too large", "large.p12", "secret", "Impossible de lire le certificat.", "edAuthFile"},
        {"one certificate", "alone.p12", "secret",
         "Impossible de charger le certificat.\nLe fichier doit contenir le certificat avec sa chaîne de certification.",
         "edAuthFile"},
        {"two certificates", "two.p12", "secret",
         "Impossible de charger le certificat.\nLe fichier doit contenir le certificat avec sa chaîne de certification.",
         "edAuthFile"},
        {"huge MAC iteration count", "mac.p12", "secret",
         "Impossible de charger le certificat.\nLe fichier demande un calcul de clé démesuré (plus de 10 000 000 "
         "d'itérations) : il n'est pas ouvert.",
         "edAuthPwd"},
        {"holder without title", "untitled.p12", "secret",
         "Impossible de charger le certificat.\nLe certificat n'indique pas le titre et le nom de son titulaire.",
         "edAuthFile"},
    };
    // The signature file is always valid, so each refusal comes from the authentication side
    // alone.
    for (const auto& C : Cases) {
      int Added = 0;
      TCertificats Form(nullptr, [&Added](const std::string&, std::string_view, std::string_view) { ++Added; });
      Form.show();
      Form.edAuthFile->setText(File(C.AuthFile));
      Form.edAuthPwd->setText(C.Password);
      Form.edSignFile->setText(File("sign.p12"));
      Form.edSignPwd->setText("autre");
      // OK holds the focus first, so the check below proves the form moved it to the field at
      // fault.
      Form.btOK->setFocus();
      TBoxes Boxes;
      Boxes.Expect(QMessageBox::Ok);
      ClickOK(Form);
      // On failure, the case's name is followed by the texts seen, joined with "|".
      QVERIFY2(Boxes.Texts == QStringList{C.Message}, qPrintable(QLatin1String(C.Name) + ": " + Boxes.Texts.join('|')));
      // The password edit gets the focus for a wrong password or the huge MAC iteration count; the
      // file edit gets it in every other case.
      QVERIFY2(Form.focusWidget() && Form.focusWidget()->objectName() == C.Focus, C.Name);
      // A refused file leaves the holder label hidden and empty.
      QVERIFY2(Form.lbAuth->isHidden() && Form.lbAuth->text().isEmpty(), C.Name);
      QVERIFY2(Added == 0 && Form.isVisible(), C.Name);
    }
  }
};

// QTEST_MAIN creates the application and runs every private slot in turn.
QTEST_MAIN(TCertificatsTest)
#include "UCertificats.ui.moc"
