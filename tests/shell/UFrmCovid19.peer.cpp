// The Covid-19 form through the main window's button, with the real client
// core, a SoftHSM2 CPS card and the simulator: the text filed, byte for
// byte, read back by Python from the saved request; the date 20 s before
// OK; a refused filing keeps the form and its content for another try.
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "CpsToken.h"
#include "ModalAnswer.h"
#include "ShellSimPeer.h"
#include "UFrmCovid19.h"

using namespace Carvelin;
using namespace Talven;

namespace {

constexpr std::string_view MartinINS = "284057511204537";

// The filed CDA's decoded body equals the expected bytes (argv[2]), under the
// form's title, as plain text, recorded locally as "SYNTH".
constexpr std::string_view FiledText = R"PY(
import base64, email, email.policy, subprocess
expected = open(sys.argv[2], 'rb').read()
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert len(filed) == 1, [e.get('operation') for e in requests]
data = open(os.path.join(sys.argv[1], filed[0]['request_file']), 'rb').read()
m = email.message_from_bytes(b'Content-Type: multipart/related; boundary="=_carvelin_boundary_"\r\n\r\n' + data,
                             policy=email.policy.HTTP)
parts = list(m.iter_parts())
env = ET.fromstring(parts[0].get_payload(decode=True))
titles = [n.get('value') for n in env.iter() if n.tag.endswith('LocalizedString')]
assert 'Synthèse Covid-19' in titles, titles
H = '{urn:hl7-org:v3}'
cda = ET.fromstring(parts[2].get_payload(decode=True))
text = cda.find(H + 'component/' + H + 'nonXMLBody/' + H + 'text')
assert text.get('mediaType') == 'text/plain', text.attrib
got = base64.b64decode(text.text)
assert got == expected, (got, expected)
rows = json.loads(subprocess.run(['sqlite3', '-json', sys.argv[3], 'SELECT TypeDoc, uniqueId FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout)
assert [r['TypeDoc'] for r in rows if r['uniqueId'] == filed[0]['filed'][0]] == ['SYNTH'], rows
)PY";

}  // namespace

class TUFrmCovid19Peer : public QObject, ShellSim::TShellSimPeer {
  Q_OBJECT

  std::unique_ptr<TDMPMain> Main;
  QString Patient;

  // Opens the form from the patient bar, lets Fill set it and press OK;
  // the boxes shown on the way in Shown.
  void FileThroughButton(const std::function<void(TFrmCovid19&)>& Fill) {
    const auto Dialog = AnswerModal<TFrmCovid19>(Fill);
    QTest::mouseClick(Main->ibCovid, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
  }

 private slots:
  void initTestCase() {
    QVERIFY2(OpenRecordingBoxes(), Sim.Ready.c_str());
    Main = LoggedInMain();
    QVERIFY(Main);
    Main->LoadINSC(std::string(MartinINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QVERIFY(Main->ibCovid->isVisible());
    Patient = Main->lbPatient->text();
    QVERIFY(!Patient.isEmpty());
  }
  void cleanupTestCase() {
    Main.reset();
    Close();
  }
  void init() { Boxes.clear(); }

  void filed_text_data() {
    QTest::addColumn<QStringList>("Fields");  // edTaille, mmClinique, mmTTT, cbAsthenie index
    QTest::addColumn<QString>("Expected");    // %1 the patient, %2 the maker's address
    const QString Empty = QStringLiteral(
        "Dossier Covid-19 de %1\r\n\r\nTaille cm: \r\nPoids Kg: \r\nTempérature: \r\nPouls: \r\nSaO2 %: \r\n"
        "TA mmHg: \r\nClairance créatinine: \r\nAsthénie: (non renseigné)\r\nTabac: \r\n"
        "Terrain allergique: (non renseigné)\r\nIndice de pollution: \r\nExamen clinique: \r\n%3\r\n\r\n"
        "Catégorisation: (non renseigné)\r\n\r\nTraitement au long cours: \r\n%4\r\n%2");
    QTest::newRow("empty form") << QStringList{"", "", "", "0"} << Empty.arg(QStringLiteral("%1"), QStringLiteral("%2"), QString(), QString());
    QTest::newRow("only the height")
        << QStringList{"172", "", "", "0"}
        << QString(Empty).replace(QStringLiteral("Taille cm: \r\n"), QStringLiteral("Taille cm: 172\r\n"))
               .arg(QStringLiteral("%1"), QStringLiteral("%2"), QString(), QString());
    QTest::newRow("memos with line breaks")
        << QStringList{"", "Toux sèche\nFièvre 39 °C\n\nAnosmie", "Ramipril 5 mg\nMetformine", "1"}
        << QString(Empty).replace(QStringLiteral("Asthénie: (non renseigné)"), QStringLiteral("Asthénie: Oui"))
               .arg(QStringLiteral("%1"), QStringLiteral("%2"),
                    QStringLiteral("Toux sèche\r\nFièvre 39 °C\r\n\r\nAnosmie"),
                    QStringLiteral("Ramipril 5 mg\r\nMetformine"));
  }
  void filed_text() {
    QFETCH(QStringList, Fields);
    QFETCH(QString, Expected);
    const size_t Since = Sim.LogSize();
    bool Shown = false;
    QDateTime Pressed;
    QString Dated;
    FileThroughButton([&](TFrmCovid19& Form) {
      Shown = true;
      Form.edTaille->setText(Fields[0]);
      Form.mmClinique->setPlainText(Fields[1]);
      Form.mmTTT->setPlainText(Fields[2]);
      Form.cbAsthenie->setCurrentIndex(Fields[3].toInt());
      Pressed = QDateTime::currentDateTime();
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      Dated = QString::fromStdString(Form.Props().DateDocument);
    });
    QVERIFY(Shown);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    // 20 s before OK, to the second.
    const qint64 Before = QDateTime::fromString(Dated, QStringLiteral("dd/MM/yyyy hh:mm:ss")).secsTo(Pressed);
    QVERIFY2(Before >= 19 && Before <= 21, qPrintable(Dated));

    const QString Text = Expected.arg(Patient, QString::fromStdString(HostsConfig().Maker));
    const auto File = Work.Path() / "expected.txt";
    TestSupport::WriteFile(File, Text.toStdString());
    ExpectLog(Since, FiledText, {File.string(), DatabaseFile()});
  }

  // The repository refuses once: the service's message, the form still open
  // with what was typed; OK again files it.
  void refused_filing_keeps_the_form() {
    Sim.SetRules(R"([{"match": {"service": "repository"}, "times": 1, "variant": "access_forbidden"}])");
    QString Kept;
    bool Open = false;
    const size_t Since = Sim.LogSize();
    FileThroughButton([&](TFrmCovid19& Form) {
      Form.edTaille->setText(QStringLiteral("180"));
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
      Open = Form.isVisible();
      Kept = Form.edTaille->text();
      QCOMPARE(Boxes.size(), size_t(1));
      Boxes.clear();
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
    });
    QVERIFY(Open);
    QCOMPARE(Kept, QStringLiteral("180"));
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    // Both requests reach the service under the form's one id, which has
    // one local row, live once the second is filed.
    ExpectLog(Since, R"PY(
import subprocess
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert len(filed) == 2, len(filed)
rows = json.loads(subprocess.run(['sqlite3', '-json', sys.argv[2], 'SELECT uniqueId, etat FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout)
assert filed[0]['filed'] == filed[1]['filed'], filed
mine = [r for r in rows if r['uniqueId'] == filed[0]['filed'][0]]
assert mine == [{'uniqueId': filed[0]['filed'][0], 'etat': 0}], (filed, rows)
)PY",
              {DatabaseFile()});
  }
};

QTEST_MAIN(TUFrmCovid19Peer)
#include "UFrmCovid19.peer.moc"
