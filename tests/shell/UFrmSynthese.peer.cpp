// The medical-summary editor opened from the patient bar of the main window,
// with the real client core, a SoftHSM2 CPS card and the simulator: the
// filed CDA validated against the CDA schema by xmllint, each section read
// back by Python from the saved request, the date 20 s before OK on a fixed
// clock, and the local copy.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include "CpsToken.h"
#include "ModalAnswer.h"
#include "ShellSimPeer.h"
#include "UFrmSynthese.h"

using namespace Carvelin;
using namespace Talven;
using namespace Vantrel;

namespace {

constexpr std::string_view MartinINS = "284057511204537";

// Midnight of the given day. If encoding fails the result stays 0.
TDateTime Day(int Y, int M, int D) {
  TDateTime Value = 0;
  TryEncodeDateTime({uint16_t(Y), uint16_t(M), uint16_t(D), 0, 0, 0, 0}, Value);
  return Value;
}

}  // namespace

class TUFrmSynthesePeer : public QObject, ShellSim::TShellSimPeer {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(OpenRecordingBoxes(), Sim.Ready.c_str()); }
  void cleanupTestCase() { Close(); }

  void summary_is_filed_as_a_valid_cda_with_every_section() {
    const auto Main = LoggedInMain();
    QVERIFY(Main);
    Main->LoadINSC(std::string(MartinINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));

    const size_t Since = Sim.LogSize();
    bool Shown = false;
    std::string Date;
    // The handler fills in the summary, clicks OK, and reads the document date while the form
    // still exists.
    const auto Dialog = AnswerModal<TFrmSynthese>([&](TFrmSynthese& Form) {
      Shown = true;
      // These values are set in code, not typed. The Python finds the coded ones by code and
      // display name in their sections, and the free texts in each section's text.
      TVoletSyntheseMedicale& V = Form.Volet;
      V.PA = {{Day(2024, 2, 1), TProblem::Diagnostic, {"E11", "Diabète sucré de type 2"}}};
      TAllergie Drug;
      Drug.TypeAllergie = TTypeAllergie::Medicament;
      Drug.Allergie = true;
      Drug.Date = Day(2023, 5, 6);
      // The ampersand and brackets must come back as the same display name in the CDA. This checks
      // the escaping of attribute values.
      Drug.Value = {"60234100", "AMOXICILLINE & <acide>"};
      Drug.Status = {"G-A231", "Grave"};
      V.AL = {Drug};
      V.AF = {{Day(2020, 1, 2), TProblem::Diagnostic, TLienFamilial::lfMere, {"C50", "Tumeur maligne du sein"}}};
      V.AM = "Appendicite 1998";
      V.AC = "Appendicectomie";
      V.RP = "Exposition au bruit";
      V.TTT = "Metformine 1000 mg";
      V.Resume = "Risque de chute";
      // The way-of-life page, as typed.
      Form.SelectSection(Form.Section(TFrmSynthese::tgModeDeVie));
      Form.edSport->setText(QStringLiteral("3"));
      Form.edAlcool->setText(QStringLiteral("2"));
      // Unit index 1 is only checked loosely: the Python wants some value 2 whose unit ends in
      // "/wk".
      Form.cbAlcoolUnit->setCurrentIndex(1);
      // A value that is not a number. The Python expects no "Tabac" in the way-of-life text, so
      // the form leaves this entry out rather than filing it.
      Form.edTabac->setText(QStringLiteral("abc"));
      Form.mmFaits->setPlainText(QStringLiteral("Veuvage récent"));
      Form.SelectSection(Form.Section(TFrmSynthese::tgMedecin));
      Form.edNom->setText(QStringLiteral("DURAND"));
      Form.edPrenom->setText(QStringLiteral("Anne"));
      Form.edTelephone->setText(QStringLiteral("0102030405"));
      Form.edRPPS->setText(QStringLiteral("10001234567"));
      // A fixed clock makes the document date predictable. It must come out as 15/03/2025
      // 09:14:40.
      Form.Clock = [] { return SimulatorMorning(); };
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      Date = Form.Props().DateDocument;
    });
    QTest::mouseClick(Main->ibSynthese, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(Shown);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QCOMPARE(Date, std::string("15/03/2025 09:14:40"));

    const std::string Schema = TestSupport::SharedData("cda/schema/CDA_extended.xsd").string();
    if (Schema.empty()) qInfo("CDA schema absent (shared data): the schema check is skipped");
    // The body is rebuilt as a MIME message using the content type from the log. The CDA is the
    // part with ClinicalDocument in its first 400 bytes. After xmllint, the script checks the
    // title and the SYNTH code, then each section found by its title, the doctor's name, phone and
    // RPPS anywhere in the text or attributes, and a local row with TypeDoc SYNTH under the filed
    // id.
    ExpectLog(Since, R"PY(
import email, email.policy, subprocess
cda_file, schema, db = sys.argv[2:5]
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert len(filed) == 1, [e.get('operation') for e in requests]
data = open(os.path.join(sys.argv[1], filed[0]['request_file']), 'rb').read()
m = email.message_from_bytes(b'Content-Type: ' + filed[0]['content_type'].encode() + b'\r\n\r\n' + data,
                             policy=email.policy.HTTP)
xml = next(p for p in (q.get_payload(decode=True) for q in m.iter_parts()) if b'ClinicalDocument' in p[:400])
open(cda_file, 'wb').write(xml)
if schema:
    r = subprocess.run(['xmllint', '--noout', '--schema', schema, cda_file], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
H = '{urn:hl7-org:v3}'
cda = ET.fromstring(xml)
assert find(cda, 'title').text == 'Synthèse Médicale', find(cda, 'title').text
assert find(cda, 'code').get('code') == 'SYNTH', find(cda, 'code').attrib
sections = {s.find(H + 'title').text: s for s in cda.iter(H + 'section')}
def codes(title): return [(n.get('code'), n.get('displayName')) for n in sections[title].iter() if n.get('code')]
def text(title): return ' '.join(sections[title].find(H + 'text').itertext())
assert ('E11', 'Diabète sucré de type 2') in codes('Pathologies actives'), codes('Pathologies actives')
assert 'G-1009' in [c for c, _ in codes('Pathologies actives')], codes('Pathologies actives')
allergies = codes('Allergies, effet indésirables, alertes')
assert ('60234100', 'AMOXICILLINE & <acide>') in allergies and 'G-A231' in [c for c, _ in allergies], allergies
family = codes('Antécédents familiaux')
assert ('C50', 'Tumeur maligne du sein') in family and 'MTH' in [c for c, _ in family], family
for title, typed in (('Antécédents médicaux', 'Appendicite 1998'), ('Antécédents chirurgicaux', 'Appendicectomie'),
                     ('Facteurs de risque professionnels', 'Exposition au bruit'),
                     ('Traitements au long cours', 'Metformine 1000 mg'), ('Points de vigilance', 'Risque de chute')):
    assert typed in text(title), (title, text(title))
life = text('Mode de vie')
assert '3 fois par semaine' in life and 'Veuvage récent' in life and 'Tabac' not in life, life
values = [(v.get('value'), v.get('unit')) for v in sections['Mode de vie'].iter(H + 'value') if v.get('unit')]
assert ('3', '{times}/wk') in values and any(v == '2' and u.endswith('/wk') for v, u in values), values
all_text = ' '.join(list(cda.itertext()) + [v for n in cda.iter() for v in n.attrib.values()])
assert 'DURAND' in all_text and '0102030405' in all_text and '10001234567' in all_text, 'no treating doctor'
rows = json.loads(subprocess.run(['sqlite3', '-json', db, 'SELECT TypeDoc, uniqueId FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout)
assert {'TypeDoc': 'SYNTH', 'uniqueId': filed[0]['filed'][0]} in rows, rows
)PY",
              {(Work.Path() / "synthese.xml").string(), Schema, DatabaseFile()});
  }
};

QTEST_MAIN(TUFrmSynthesePeer)
#include "UFrmSynthese.peer.moc"
