// The mobile Vitale application dialog from the main window with the real
// core and a SoftHSM2 CPS card against the simulator's ApCV service and the
// maker's relay: a code typed by a scanner, a code relayed from a phone
// (zbarimg reads the relay page's address from the dialog's picture, curl
// posts the code as the phone's page does), and the beneficiary choice.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>

#include "ModalAnswer.h"
#include "ZbarImg.h"
#include "ShellSimPeer.h"
#include "UBeneficiairesAMO.h"
#include "UFrmAppVitale.h"

using namespace Carvelin;

namespace {

constexpr int WaitMs = 60000;

}  // namespace

class TAppVitalePeer : public QObject, public ShellSim::TShellSimPeer {
  Q_OBJECT

  std::unique_ptr<TDMPMain> Main;

  // What the phone's page does: the code posted to the relay under Page's
  // id; curl's HTTP status.
  QString Post(const QString& Page, const QString& Code) {
    const QString Target = QString(Page).replace(QStringLiteral("/scanner.html?"), QStringLiteral("/scanner?"));
    QProcess Curl;
    Curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                        QStringLiteral("--cacert"), QString::fromStdString(Sim.TrustFile),
                                        QStringLiteral("--data-urlencode"), QStringLiteral("qrCode=") + Code,
                                        Target});
    if (!Curl.waitForFinished(WaitMs)) return {};
    return QString::fromUtf8(Curl.readAllStandardOutput());
  }

  // Python over the ApCV readings since Since: `donnees` lists what the
  // service read, in order.
  void ExpectReadings(size_t Since, const std::vector<std::string>& Codes) {
    std::vector<std::string> Args = {std::to_string(Codes.size())};
    Args.insert(Args.end(), Codes.begin(), Codes.end());
    ExpectLog(Since, R"PY(
donnees = [e['apcv']['donnees'] for e in requests if e.get('service') == 'apcv' and 'apcv' in e]
assert donnees == sys.argv[3:3 + int(sys.argv[2])], donnees
)PY",
              Args);
  }

  // Act on the dialog once it is shown; it is closed after Act whatever
  // Act's checks found.
  static std::unique_ptr<QTimer> OnDialog(std::function<void(TAppVitale&)> Act) {
    return AnswerModal<TAppVitale>([Act](TAppVitale& Form) {
      Act(Form);
      if (Form.isVisible()) Form.reject();
    });
  }

  // Answers the beneficiary dialog the window opens after a reading: its
  // rows into Rows, then cancelled. Installed before the click, since the
  // window may open it before the application dialog's own loop has ended.
  static std::unique_ptr<QTimer> OnBeneficiaries(QStringList& Rows) {
    return AnswerModal<TFrmBeneficiairesAMO>([&Rows](TFrmBeneficiairesAMO& Form) {
      for (int I = 0; I < Form.List->Count(); ++I) Rows << Form.Cells(I).join(QLatin1Char('|'));
      Form.reject();
    });
  }

 private slots:
  void initTestCase() {
    QVERIFY2(OpenRecordingBoxes(), Sim.Ready.c_str());
    Main = LoggedInMain();
    QVERIFY(Main);
    QCOMPARE(Main->CPx->SelectActivite(0), Talven::ERR_OK);
    Main->FPraticien.LPS_OID = "1.2.250.1.999.77";
  }
  void init() {
    Boxes.clear();
    Sim.SetRules("[]");
  }
  void cleanupTestCase() {
    Main.reset();
    Close();
  }

  void typed_code_reaches_the_service_as_typed_and_two_identities_the_choice() {
    const size_t Since = Sim.LogSize();
    const QString Code = QStringLiteral("apcv-1 <&\"'>");
    QString Page;
    QStringList Rows;
    const auto Beneficiaries = OnBeneficiaries(Rows);
    const auto Answer = OnDialog([&](TAppVitale& Form) {
      QTRY_VERIFY_WITH_TIMEOUT(!Form.Image1->pixmap().isNull(), WaitMs);  // the relay announced the id
      Page = TestSupport::ZbarDecode(Form.Image1->pixmap());
      QTest::keyClicks(Form.Memo1, Code);
      QTest::keyClick(Form.Memo1, Qt::Key_Return);
    });
    Main->ibAppVitaleClick();
    QCOMPARE(Page, QStringLiteral("https://127.0.0.1:%1/scanner.html?id=1.2.250.1.999.77").arg(Sim.PublicPort));
    QTRY_COMPARE_WITH_TIMEOUT(Rows, QStringList{"MARTIN-DURAND|Zoé|18/01/1984|284057511204537"}, WaitMs);
    QVERIFY(Boxes.empty());
    ExpectReadings(Since, {Code.toStdString()});
    ExpectLog(Since, R"PY(
relay = [e for e in entries if e.get('service') == 'relay']
hello = [e['relay'] for e in relay if 'variant' in e.get('relay', {})]
assert [h['id'] for h in hello] == ['1.2.250.1.999.77'], relay
assert any(e.get('event') == 'ws_closed' for e in relay), relay
)PY");
  }

  // The phone's code comes through the relay while the dialog is shown; once
  // it is closed the relay no longer knows the workstation.
  void relayed_code_is_read_while_the_dialog_is_shown() {
    const size_t Since = Sim.LogSize();
    QString Page, Status;
    QStringList Rows;
    const auto Beneficiaries = OnBeneficiaries(Rows);
    const auto Answer = OnDialog([&](TAppVitale& Form) {
      QTRY_VERIFY_WITH_TIMEOUT(!Form.Image1->pixmap().isNull(), WaitMs);
      Page = TestSupport::ZbarDecode(Form.Image1->pixmap());
      Status = Post(Page, QStringLiteral("apcv-2"));
      QTRY_VERIFY_WITH_TIMEOUT(!Form.isVisible(), WaitMs);
    });
    Main->ibAppVitaleClick();
    QCOMPARE(Status, QStringLiteral("200"));
    // The child has no certified NIR of her own: the insured one is shown.
    QTRY_COMPARE_WITH_TIMEOUT(Rows,
                              (QStringList{"MARTIN-DURAND|Zoé|18/01/1984|284057511204537",
                                           "PETIT|Léa|29/01/2015|169057511204546"}),
                              WaitMs);
    QCOMPARE(Post(Page, QStringLiteral("apcv-1")), QStringLiteral("404"));
    ExpectReadings(Since, {"apcv-2"});
  }

  // A relay that announces another id: the picture carries that one.
  void announced_id_replaces_the_workstation_id() {
    Sim.SetRules(R"([{"match": {"path": "/hello"}, "variant": "other_id"}])");
    QString Page;
    const auto Answer = OnDialog([&](TAppVitale& Form) {
      QTRY_VERIFY_WITH_TIMEOUT(!Form.Image1->pixmap().isNull(), WaitMs);
      Page = TestSupport::ZbarDecode(Form.Image1->pixmap());
    });
    Main->ibAppVitaleClick();
    QVERIFY2(Page.contains(QStringLiteral("/scanner.html?id=relais-")), qPrintable(Page));
  }
};

QTEST_MAIN(TAppVitalePeer)
#include "DMP2Main.AppVitale.peer.moc"
