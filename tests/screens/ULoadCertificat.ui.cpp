// The passwords of a stored pair handed to the root and its session, and
// the root's refusals shown while the form stays open.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "FakeCarvelin.h"
#include "ModalAnswer.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "ULoadCertificat.h"

using namespace Carvelin;
using Talven::ERR_CPS;
using Talven::ERR_EXCEPTION;
using Talven::IVaspoCRT;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCarvelin;

namespace {

// Holds the last error and detail passed to the form's refusal callback. Count shows how many
// times it was called, so a second call would show too.
struct TShown {
  int Error = 0;
  std::string Detail;
  int Count = 0;
};

// A name and two blobs of 1200 and 1300 bytes. The fake records these sizes as "1200 bytes" and
// "1300 bytes".
TCertificat Pair() {
  TCertificat C;
  C.Nom = "Jean Dupont (810001234567) Médecin";
  C.Auth.assign(1200, 'a');
  C.Sign.assign(1300, 's');
  return C;
}

// Each recorded call as "Name Args", in order, so a whole sequence can be compared at once.
QStringList CallTexts(const TFakeCarvelin& Fake) {
  QStringList Out;
  for (const auto& Call : Fake.Calls()) Out << QString::fromStdString(Call.Name + " " + Call.Args);
  return Out;
}

}  // namespace

class TLoadCertificatTest : public QObject {
  Q_OBJECT

 private slots:
  void window_and_controls() {
    auto Fake = std::make_shared<TFakeCarvelin>();
    const TCertificat C = Pair();
    TLoadCertificat Form(nullptr, *Fake, C, {});
    QCOMPARE(Form.windowTitle(), QStringLiteral("Mot de passe du certificat"));
    QCOMPARE(Form.lbCertificat->text(), QStringLiteral("Jean Dupont (810001234567) Médecin"));
    // Plain text, so angle brackets or ampersands in a holder's name are shown as typed.
    QCOMPARE(Form.lbCertificat->textFormat(), Qt::PlainText);
    QCOMPARE(Form.edAuthPwd->echoMode(), QLineEdit::Password);
    QCOMPARE(Form.edSignPwd->echoMode(), QLineEdit::Password);
    QVERIFY(Form.cbSamePwd->isChecked());
  }

  // Each row: the answers scripted, the passwords typed, whether the box is
  // then ticked (only a typed signature password unticks it), and what follows. A refusal shows its code (and the raised
  // text) and keeps the form open without a session.
  void ok_opens_the_session_or_shows_the_refusal() {
    // An empty Load or Signature leaves the fake's default answer. Passwords show in Calls as one
    // star per character: "secret" gives 6 and "signature-mdp" gives 13.
    const struct {
      const char* Name;
      std::optional<TFakeAnswer> Load, Signature;
      const char *AuthPwd, *SignPwd;
      bool Same;
      QStringList Calls;
      int Error;
      std::string Detail;
    } Cases[] = {
        {"same password", {}, {}, "secret", "", true,
         {"LoadCertificat 1200 bytes ******", "LoadSignature 1300 bytes ******"}, 0, ""},
        {"two passwords", {}, {}, "secret", "signature-mdp", false,
         {"LoadCertificat 1200 bytes ******", "LoadSignature 1300 bytes *************"}, 0, ""},
        {"refused certificate", TFakeAnswer{.Code = ERR_CPS}, {}, "secret", "", true,
         {"LoadCertificat 1200 bytes ******"}, ERR_CPS, ""},
        {"refused signature", {}, TFakeAnswer{.Code = ERR_CPS}, "secret", "", true,
         {"LoadCertificat 1200 bytes ******", "LoadSignature 1300 bytes ******"}, ERR_CPS, ""},
        {"raising loader", TFakeAnswer{.Detail = "TODO !", .Raise = true}, {}, "secret", "", true,
         {"LoadCertificat 1200 bytes ******"}, ERR_EXCEPTION, "TODO !"},
    };
    for (const auto& C : Cases) {
      // A new fake for each case, so recorded calls and scripts do not pile up across cases.
      auto Fake = std::make_shared<TFakeCarvelin>();
      if (C.Load) Fake->Script("LoadCertificat", *C.Load);
      if (C.Signature) Fake->Script("LoadSignature", *C.Signature);
      const TCertificat Certificat = Pair();
      TShown Shown;
      TLoadCertificat Form(nullptr, *Fake, Certificat, [&Shown](int Error, const std::string& Detail) {
        // Count builds on the previous value, so a second refusal would show as 2.
        Shown = {Error, Detail, Shown.Count + 1};
      });
      Form.show();
      QSignalSpy Accepted(&Form, &QDialog::accepted);
      QTest::keyClicks(Form.edAuthPwd, C.AuthPwd);
      QTest::keyClicks(Form.edSignPwd, C.SignPwd);
      QVERIFY2(Form.cbSamePwd->isChecked() == C.Same, C.Name);
      Form.btOK->click();
      // A refused certificate stops before LoadSignature. A raised exception is reported as
      // ERR_EXCEPTION with the raised text as its detail.
      QVERIFY2(CallTexts(*Fake) == C.Calls, C.Name);
      QVERIFY2(Shown.Count == (C.Error ? 1 : 0) && Shown.Error == C.Error && Shown.Detail == C.Detail, C.Name);
      QVERIFY2(Accepted.count() == (C.Error ? 0 : 1), C.Name);
      QVERIFY2(bool(Form.CRT) == !C.Error, C.Name);
      QVERIFY2(Form.isVisible() == bool(C.Error), C.Name);
    }
  }

  void execute_hands_the_session_over() {
    auto Fake = std::make_shared<TFakeCarvelin>();
    const TCertificat Certificat = Pair();
    std::shared_ptr<IVaspoCRT> CRT = Fake->NewCertificateSession();
    // AnswerModal plays the given action on the dialog once Execute shows it. Cancel makes Execute
    // return false, clears the session passed in, and touches nothing in the core.
    auto Cancel = AnswerModal<TLoadCertificat>([](TLoadCertificat& Form) { Form.btCancel->click(); });
    QVERIFY(!TLoadCertificat::Execute(nullptr, *Fake, Certificat, CRT, [](int, const std::string&) {}));
    QVERIFY(!CRT);
    QVERIFY(Fake->Calls().empty());

    auto Ok = AnswerModal<TLoadCertificat>([](TLoadCertificat& Form) {
      QTest::keyClicks(Form.edAuthPwd, "secret");
      Form.btOK->click();
    });
    // With a password typed and OK clicked, Execute returns true and fills CRT.
    QVERIFY(TLoadCertificat::Execute(nullptr, *Fake, Certificat, CRT, [](int, const std::string&) {}));
    QVERIFY(CRT);
    // The box left ticked: the signature is opened with the typed password.
    QCOMPARE(CallTexts(*Fake), (QStringList{"LoadCertificat 1200 bytes ******", "LoadSignature 1300 bytes ******"}));
  }
};

QTEST_MAIN(TLoadCertificatTest)
#include "ULoadCertificat.ui.moc"
