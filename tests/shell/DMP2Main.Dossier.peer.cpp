// Opening a seed record from the main window with the real client core, a
// SoftHSM2 CPS card and the national-service simulator: the document query
// as the simulator received it (read by Python), the list shown by
// category, the new-documents query, and the patient row read by sqlite3;
// then the record's documents opened in the viewer, deleted and replaced.
#include <QDesktopServices>
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

#include <regex>

#include "HostCall.h"
#include "ModalAnswer.h"
#include "ScriptedScreens.h"
#include "ShellSimPeer.h"
#include "Talven.Carvelin.Utils.h"
#include "PDFium.Frame.h"
#include "UAjoutDocument.h"
#include "UDocument.h"
#include "UDocumentsLocaux.h"
#include "Vantrel.WMCopyData.h"

using namespace Carvelin;
using namespace Talven;

namespace {

constexpr std::string_view MartinINS = "284057511204537";
constexpr std::string_view CasanovaINS = "166082A00401774";
constexpr std::string_view DupontINS = "277049205010160";
// Léa PETIT is a minor; Mme BERNARD's record is closed.
constexpr std::string_view PetitINS = "215033306311206";
constexpr std::string_view BernardINS = "246021305520135";
// Records without an authorisation.
constexpr std::string_view UnauthorisedDupontINS = "277049205010259";
constexpr std::string_view LefebvreINS = "181036219304167";
// Martin's documents in the seed: a PDF, the structured summary, a plain
// text and a PDF hidden from the patient and the legal representatives.
constexpr std::string_view MartinPdf = "1.2.250.1.213.1.1.1.1.999.2.1.1";
constexpr std::string_view MartinSummary = "1.2.250.1.213.1.1.1.1.999.2.1.2";
constexpr std::string_view MartinHiddenPdf = "1.2.250.1.213.1.1.1.1.999.2.1.7";
constexpr std::string_view MartinText = "1.2.250.1.213.1.1.1.1.999.2.1.8";

std::string SeedDocument(std::string_view Name) {
  return std::string(CARVELIN_SOURCE_DIR) + "/tests/sim/seed/documents/" + std::string(Name);
}

constexpr const char* DeleteQuestion =
    "Voulez-vous supprimer ce document du DMP ?\rAttention cette opération est irréversible !";

std::string SeedFile() { return CARVELIN_SOURCE_DIR "/tests/sim/seed/seed.json"; }

// The add-document form's replacement, scripted: it keeps what it was
// opened with and files a PDF as the new version, modal until the filing's
// completion as the form is.
struct TReplaceForm {
  TDMPMain* Main = nullptr;
  QString Patient;
  int64_t PatientId = 0;
  std::shared_ptr<IDossierMedical> Dossier;
  std::shared_ptr<IDocument> Replaced;
  TProprietesDocument Props;
  std::string NewID;

  TScreens Scripted(TScreens Screens) {
    Screens.Replace = [this](QWidget*, TScreenCallback OnClick, const QString& APatient,
                             std::shared_ptr<IDocument> Document, std::shared_ptr<IDossierMedical> ADossier,
                             int64_t APatientId) {
      Patient = APatient;
      PatientId = APatientId;
      Dossier = std::move(ADossier);
      Replaced = std::move(Document);
      Props.Titre = "Compte rendu corrigé";
      Props.Document.Contenu = TestSupport::ReadFile(TestSupport::Fixture("cda-build/compte-rendu.pdf"));
      Props.Document.TypeMime = TTypeMime::ApplicationPDF;
      Props.PatientId = std::to_string(PatientId);
      Props.TypeDocument = "34112-3";
      Props.DateDocument = Props.DateDebut = "14/03/2025 10:00:00";
      Props.CadreExercice = "AMBULATOIRE";
      OnClick(nullptr);
      while (Main->LiveTasks() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return !NewID.empty();
    };
    // As the form does: each filing goes under an id chosen when its job is
    // made, naming the version it replaces.
    Screens.AjoutDocumentJob = [this] {
      Props.UniqueID = Objects::FilingUniqueID(Props);
      if (Replaced) Props.Remplacer.UniqueID = Replaced->GetInfo()->UniqueID;
      return std::function<int()>([this] { return Replaced->Remplacer(Props, NewID); });
    };
    Screens.AjoutDocumentFiled = [this](std::string& UniqueID,
                                        std::shared_ptr<IDossierMedical>& Into) -> TProprietesDocument* {
      UniqueID = NewID;
      Into = Dossier;
      return &Props;
    };
    return Screens;
  }
};

// The row of the listed document UniqueID, -1 when it is not listed.
int ListIndex(TDMPMain& Main, std::string_view UniqueID) {
  for (int I = 0; Main.List && I < Main.List->Count(); ++I)
    if (Main.List->Info(I)->UniqueID == UniqueID) return I;
  return -1;
}

}  // namespace

class TDMP2MainDossierPeer : public QObject, ShellSim::TShellSimPeer {
  Q_OBJECT

  std::vector<QString> Boxes;
  int Answer = QMessageBox::No;  // every box's answer
  const std::string DB = DatabaseFile();
  QList<QUrl> Opened;  // what the desktop was asked to open

  // The access mode (purpose of use) each documents query after Since
  // declared in its identity assertion.
  static constexpr std::string_view AccessModes = R"PY(
PURPOSE = 'urn:oasis:names:tc:xspa:1.0:subject:purposeofuse'
def purpose(e):
    for a in body(e).iter():
        if a.tag.endswith('}Attribute') and a.get('Name') == PURPOSE:
            return next((v.get('code') for v in a.iter() if v.get('code')), None)
modes = [purpose(e) for e in requests if e.get('operation') == 'FindDocuments']
)PY";

 public slots:
  void OpenUrl(const QUrl& Url) { Opened.push_back(Url); }

 private slots:
  void initTestCase() {
    // Every page fits, whatever the machine's load.
    Carvelin::SetPageLayoutBoundMs(600000);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "OpenUrl");
    QVERIFY2(Open([this](QMessageBox& Box) {
               Boxes.push_back(Box.text() + Box.informativeText() + Box.detailedText());
               return Answer;
             }),
             Sim.Ready.c_str());
  }

  void cleanupTestCase() { Close(); }

  void init() { Sim.Reset(); }

  // The main window on the simulator's day with the card's session open.
  std::unique_ptr<TDMPMain> LoggedIn(TScreens Screens = ScriptedScreens()) {
    TDMPMainOptions Options = MainOptions();
    Options.Screens = std::move(Screens);
    Options.Clock = SimulatorMorning;
    auto Main = std::make_unique<TDMPMain>(std::move(Options));
    if (!LogIn(*Main)) return nullptr;
    Main->ibCPX->SetImageIndex(1);
    Main->show();
    return Main;
  }

  // Act, its one question (Question) answered Yes, until its jobs ended.
  void AnsweredYes(TDMPMain& Main, const std::function<void()>& Act, const char* Question) {
    Answer = QMessageBox::Yes;
    Act();
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    Answer = QMessageBox::No;
    QCOMPARE(Boxes, std::vector<QString>{QString::fromUtf8(Question)});
    Boxes.clear();
  }

  // Scripted screens whose access dialog gives an emergency access
  // ("URGENCE"), Asked getting the INS of each record it was shown for, and
  // whose local-documents frame is an empty widget.
  static TScreens EmergencyScreens(std::vector<std::string>& Asked) {
    TScreens Screens = ScriptedScreens();
    Screens.ForcerDMPExecute = [&Asked](QWidget*, const TPatientInfo& Patient, std::string& Motif) {
      Asked.push_back(Patient.INSi.Code);
      Motif = "URGENCE";
      return true;
    };
    Screens.DocumentsLocauxCreate = [](QWidget* Owner, IDocumentsLocauxHost&) { return new QWidget(Owner); };
    return Screens;
  }

  // Scripted screens with the program's add-document form (for a host's
  // SEND_FILE and the local frame's replacement) and local documents frame.
  static TScreens RouteScreens() {
    TScreens Screens = ScriptedScreens();
    UseProgramAddDocumentForm(Screens);
    const TScreens Real = TScreens::Program();
    Screens.DocumentsLocauxCreate = Real.DocumentsLocauxCreate;
    Screens.DocumentsLocauxLoad = Real.DocumentsLocauxLoad;
    Screens.DocumentsLocauxCategorie = Real.DocumentsLocauxCategorie;
    Screens.DocumentsLocauxFavoris = Real.DocumentsLocauxFavoris;
    Screens.ReplaceID = Real.ReplaceID;
    return Screens;
  }

  // Martin's record opened from the INS box, then all its documents listed
  // whatever their dates (the last month's by default).
  void OpenMartin(TDMPMain& Main) {
    Main.LoadINSC(std::string(MartinINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    Main.Documents->cbDateDocAfter->setChecked(false);
    Main.ibRefreshClick(false);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QVERIFY(Main.List);
  }

  // Selects the listed document UniqueID.
  void Select(TDMPMain& Main, std::string_view UniqueID) {
    const int Index = ListIndex(Main, UniqueID);
    QVERIFY2(Index >= 0, UniqueID.data());
    Main.Documents->ListBox->SetItemIndex(Index);
  }

  // The document window opened by a double-click on the document UniqueID.
  Carvelin::TDocument* DoubleClick(TDMPMain& Main, std::string_view UniqueID) {
    const int Index = ListIndex(Main, UniqueID);
    if (Index < 0) return nullptr;
    Main.Documents->ListBox->SetItemIndex(Index);
    const QWidgetList Before = QApplication::topLevelWidgets();
    Main.ListBoxDblClick();
    Carvelin::TDocument* Viewer = nullptr;
    const auto Find = [&] {
      for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* V = qobject_cast<Carvelin::TDocument*>(W); V && !Before.contains(W)) Viewer = V;
      return Viewer != nullptr && Main.LiveTasks() == 0;
    };
    return QTest::qWaitFor(Find, TestSupport::HangMs) ? Viewer : nullptr;
  }

  void seed_record_opens_with_its_documents_and_new_ones_since_the_last_visit() {
    const auto Owned = LoggedIn();
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;

    size_t Since = Sim.LogSize();
    Main.LoadINSC(std::string(MartinINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QCOMPARE(Main.StatusImage(), int(TDMPMain::imAccesAccorde));
    ExpectLog(Since, R"PY(
finds = [e for e in requests if e.get('operation') == 'FindDocuments']
assert len(finds) == 1, [e.get('operation') for e in requests]
s = slots(finds[0])
assert s['$XDSDocumentEntryStatus'] == ["('urn:oasis:names:tc:ebxml-regrep:StatusType:Approved')"], s
assert s['$XDSDocumentEntryServiceStartTimeFrom'][0].startswith('20250215'), s
assert '$XDSDocumentEntryServiceStopTimeTo' not in s, s
)PY");

    // The list by category, as the service answered it.
    TDocuments& F = *Main.Documents;
    QVERIFY(!F.isHidden());
    const int Listed = F.ListBox->Count();
    QVERIFY(Listed > 0);
    QCOMPARE(F.Categories[0]->FCount, Listed);
    int ByCategory = 0;
    for (size_t I = 1; I < F.Categories.size(); ++I) ByCategory += F.Categories[I]->FCount;
    QCOMPARE(ByCategory, Listed);

    // The patient as stored, read by sqlite3.
    const auto Row = TestSupport::Run(
        {"sqlite3", DB, "SELECT INSN || '|' || Status FROM Patients WHERE INSN LIKE '284057511204537%';"});
    QCOMPARE(Row.Status, 0);
    QVERIFY2(std::regex_match(Row.Out, std::regex("284057511204537[A-Z]?\\|[12]\n")), Row.Out.c_str());

    // New documents since the last visit: the submission sets from LastDate.
    Vantrel::TDateTime Last = 0;
    QVERIFY(Vantrel::TryEncodeDateTime({2024, 6, 1, 10, 0, 0, 0}, Last));
    Main.FPatient.LastDate = Last;
    Since = Sim.LogSize();
    Main.ibRefreshClick(true);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    ExpectLog(Since, R"PY(
sets = [e for e in requests if e.get('operation') == 'FindSubmissionSets']
assert len(sets) == 1, [e.get('operation') for e in requests]
s = slots(sets[0])
assert s['$XDSSubmissionSetSubmissionTimeFrom'][0].startswith('20240601'), s
)PY");
  }

  // The summary's body is rendered, not shown as markup: every section
  // title of the seed file (read by Python) is in its text. The PDF opens
  // with the page count pdfinfo reads from the bytes the seed wraps.
  void documents_open_in_the_viewer() {
    const auto Main = LoggedIn(TScreens::Program());
    QVERIFY(Main);
    OpenMartin(*Main);

    const auto Titles = TestSupport::RunPython(R"PY(
import sys, xml.etree.ElementTree as ET
H = '{urn:hl7-org:v3}'
for t in ET.parse(sys.argv[1]).getroot().iter(H + 'section'):
    print(t.find(H + 'title').text.strip())
)PY", {SeedDocument("martin-02.xml")});
    QCOMPARE(Titles.Status, 0);
    Carvelin::TDocument* Summary = DoubleClick(*Main, MartinSummary);
    QVERIFY(Summary);
    auto* Body = Summary->HtmlViewer2;
    QTRY_VERIFY_WITH_TIMEOUT(Summary->HtmlViewer1->Settled() && Body->Settled(), TestSupport::HangMs);
    QVERIFY(!Summary->HtmlViewer1->toPlainText().isEmpty());
    QVERIFY(!Body->isHidden());
    const QString Text = Body->toPlainText();
    QVERIFY2(!Text.contains(QStringLiteral("</")), qPrintable(Text.left(200)));
    const QStringList Sections = QString::fromStdString(Titles.Out).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!Sections.isEmpty());
    for (const QString& Title : Sections) QVERIFY2(Text.contains(Title), qPrintable(Title));

    const std::string Pdf = (Work.Path() / "martin-01.pdf").string();
    const auto Decoded = TestSupport::RunPython(R"PY(
import base64, sys, xml.etree.ElementTree as ET
H = '{urn:hl7-org:v3}'
text = ET.parse(sys.argv[1]).getroot().find(H + 'component/' + H + 'nonXMLBody/' + H + 'text')
open(sys.argv[2], 'wb').write(base64.b64decode(text.text))
)PY", {SeedDocument("martin-01.xml"), Pdf});
    QCOMPARE(Decoded.Status, 0);
    const auto Info = TestSupport::Run({"pdfinfo", Pdf});
    std::smatch Pages;
    QVERIFY2(std::regex_search(Info.Out, Pages, std::regex("Pages:\\s+(\\d+)")), Info.Out.c_str());
    Opened.clear();
    Carvelin::TDocument* Document = DoubleClick(*Main, MartinPdf);
    QVERIFY(Document);
    QVERIFY(Opened.isEmpty());
    auto* Frame = Document->findChild<Carvelin::TPDFiumFrame*>(QStringLiteral("FPDFium"));
    QVERIFY(Frame && Frame->isVisible());
    QTRY_COMPARE(std::to_string(Frame->PageCount()), Pages[1].str());  // once tried apart
    QVERIFY(Boxes.empty());
  }

  // The service replaces a document's whole set of masks: hiding a document
  // from professionals keeps it hidden from the patient and from the legal
  // representatives, as the registry then says.
  void visibility_change_keeps_the_other_masks() {
    const auto Main = LoggedIn(TScreens::Program());
    QVERIFY(Main);
    OpenMartin(*Main);
    const auto Visibility = [&] {
      const int Index = ListIndex(*Main, MartinHiddenPdf);
      return Index < 0 ? -1 : Main->List->Info(Index)->Visibilite;
    };
    QCOMPARE(Visibility(), 6);
    Answer = QMessageBox::Yes;
    Opened.clear();
    Carvelin::TDocument* Window = DoubleClick(*Main, MartinHiddenPdf);
    QVERIFY(Window);
    QPointer<Carvelin::TDocument> Alive(Window);
    QVERIFY(Window->cbPraticiens->isChecked() && Window->cbInvisibleRL->isChecked());
    Window->cbPatient->click();
    QVERIFY(Window->btAppliquer->isEnabled());
    Window->btAppliquer->click();
    QTRY_VERIFY_WITH_TIMEOUT(!Alive, TestSupport::HangMs);
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    Answer = QMessageBox::No;
    QCOMPARE(Visibility(), 7);
    Boxes.clear();
  }

  // An emergency access ends with the session that made it: the next
  // session's record opening declares none, and the Vitale card is gone.
  void emergency_access_ends_with_the_session() {
    std::vector<std::string> Asked;
    const auto Owned = LoggedIn(EmergencyScreens(Asked));
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;

    // A seed record without authorisation, opened in emergency from its
    // status button: its documents are read in that mode.
    size_t Since = Sim.LogSize();
    Main.LoadINSC("277049205010259");
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    Main.ibStatusClick(Main.ibStatus);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(Main.btUrgence->isVisible());
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QCOMPARE(Main.FBrisDeGlace.Motif, std::string("URGENCE"));
    ExpectLog(Since, std::string(AccessModes) + "assert 'bris_de_glace' in modes, modes\n");
    std::shared_ptr<IVaspoCSV> Card;
    QCOMPARE(Main.DMP->SetCSV(TestSupport::ReadFile(TestSupport::Fixture("vitale/one-benef.xml")), Card), ERR_OK);
    Main.CSV = Card;

    Main.ibCloseCPXClick();
    QVERIFY(!Main.CSV);
    QVERIFY(LogIn(Main));
    Main.ibCPX->SetImageIndex(1);
    Since = Sim.LogSize();
    OpenMartin(Main);
    ExpectLog(Since, std::string(AccessModes) + "assert modes and set(modes) == {'normal'}, modes\n");
  }

  // The deletion is the entry's status change to Deleted in the registry,
  // then the documents are queried again and the entry is gone.
  // A request that names a document acts on it only when the service's
  // entry names the patient of the record it acts in, in a record whose
  // documents may be read: with Martin's record shown, a request naming her
  // with Casanova's document, or Lefebvre's record (no authorisation) with
  // his own, sends no status change, no retrieval and no new version of it,
  // and the user's routes say why. A host's DELETE and SEND_FILE come over
  // the session bus; the local documents frame deletes or replaces a row of
  // the shown patient's that names the document. (The REST routes have their table
  // in the REST filing test.)
  void requests_act_only_on_their_own_patients_documents_data() {
    QTest::addColumn<QString>("Route");
    QTest::addColumn<QString>("Owner");
    for (const char* Route : {"host DELETE", "link with a document", "host SEND_FILE with ReplaceId",
                              "local frame deletion", "local frame replacement"})
      for (const char* Owner : {"own", "another patient's", "record without authorisation"})
        QTest::newRow(qPrintable(QStringLiteral("%1 / %2").arg(Route, Owner))) << Route << Owner;
  }
  void requests_act_only_on_their_own_patients_documents() {
    QFETCH(QString, Route);
    QFETCH(QString, Owner);
    const auto Main = LoggedIn(RouteScreens());
    QVERIFY(Main);
    OpenMartin(*Main);
    const std::string INS(Owner == "record without authorisation" ? LefebvreINS : MartinINS);
    const std::string Document = Owner == "own"                 ? std::string(MartinText)
                                 : Owner == "another patient's" ? "1.2.250.1.213.1.1.1.1.999.2.11.1"
                                                                : "1.2.250.1.213.1.1.1.1.999.2.12.1";
    const std::string Link = "dmp:///" + INS + "/" + Document;
    // The local frame's row is planted for the record the frame shows.
    const bool Local = Route.startsWith(QLatin1String("local"));
    if (Local) {
      if (INS != MartinINS) {
        Main->LoadINSC(INS);
        QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
      }
      QVERIFY(Main->FPatient.rowid != 0);
      const auto Insert = TestSupport::Run(
          {"sqlite3", DB,
           "INSERT INTO Documents (Patient, Praticien, uniqueId, titre, TypeDoc, date, etat) VALUES (" +
               std::to_string(Main->FPatient.rowid) + ", " + std::to_string(Main->FPraticien.rowid) + ", '" +
               Document + "', 'CR', '11488-4', 45730, 0);"});
      QCOMPARE(Insert.Status, 0);
      Main->ShowDocumentsLocaux();
    }
    Boxes.clear();
    const size_t Since = Sim.LogSize();
    // The frame's question answered Yes; the others' boxes are messages.
    Answer = Local ? QMessageBox::Yes : QMessageBox::Ok;
    // The add-document form (of a host's SEND_FILE, or the frame's
    // replacement) files a PDF as soon as it shows, and is closed once its
    // filing failed.
    TDMPMain* Window = Main.get();
    bool Shown = false;
    const QString Pdf = QString::fromStdString(TestSupport::Fixture("cda-build/compte-rendu.pdf"));
    const auto Form = AnswerModal<TAjoutDocument>([Window, &Shown, &Pdf](TAjoutDocument& F) {
      Shown = true;
      if (F.btBrowse->isEnabled()) F.edDocument->setText(Pdf);
      if (F.edTitle->text().isEmpty()) F.edTitle->setText(QStringLiteral("Compte rendu corrigé"));
      QTest::mouseClick(F.btOK, Qt::LeftButton);
      const bool Ended = QTest::qWaitFor(
          [&] { return !F.isVisible() || (!F.JobRuns() && Window->LiveTasks() == 0); }, TestSupport::HangMs);
      if (Ended && F.isVisible()) QTest::mouseClick(F.btCancel, Qt::LeftButton);
    });
    if (Route == "host DELETE") {
      QCOMPARE(HostCopyData(Vantrel::DELETE, QString::fromStdString(Link)), Vantrel::SUBMIT);
    } else if (Route == "link with a document") {
      QVERIFY(ParseDmpUrl(Link));
      Main->LoadURL();
    } else if (Route == "host SEND_FILE with ReplaceId") {
      const QJsonObject Request{{"INS", QString::fromStdString(INS)}, {"LocalId", "L1"},
                                {"Title", "Compte rendu corrigé"},    {"Category", "11488-4"},
                                {"FileName", Pdf},                    {"ReplaceId", QString::fromStdString(Document)}};
      QCOMPARE(HostCopyData(Vantrel::SEND_FILE, QJsonDocument(Request).toJson(QJsonDocument::Compact)),
               Vantrel::SUBMIT);
    } else {
      auto* Frame = qobject_cast<TDocumentsLocaux*>(Main->DocumentsLocaux.data());
      QVERIFY(Frame && Frame->isVisible());
      QVERIFY(Frame->SelectDocID(Document) >= 0);
      (Route == "local frame deletion" ? Frame->mnDelDoc : Frame->mnReplaceDoc)->trigger();
    }
    const bool Replacing = Route.endsWith(QLatin1String("ReplaceId")) || Route.endsWith(QLatin1String("replacement"));
    if (Replacing) QTRY_VERIFY_WITH_TIMEOUT(Shown && !QApplication::activeModalWidget(), TestSupport::HangMs);
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    const std::string Acting = Route == "link with a document" ? "RetrieveDocumentSet"
                               : Replacing                     ? "ProvideAndRegisterDocumentSetRequest"
                                                               : "UpdateDocumentSet";
    ExpectLog(Since, R"PY(
ops = [e.get('operation') or '' for e in requests]
if sys.argv[3] == 'own':
    assert any(o.startswith(sys.argv[2]) for o in ops), ops
else:
    assert not [o for o in ops if o.startswith('RetrieveDocumentSet') or o == 'UpdateDocumentSet'
                or o == 'ProvideAndRegisterDocumentSetRequest'], ops
)PY",
              {Acting, Owner.toStdString()});
    const std::vector<QString> Said = std::exchange(Boxes, {});
    Answer = QMessageBox::No;
    // The user's routes say it in French: the link, the add-document form,
    // the frame's deletion (which only leaves a row of another patient's
    // document alone).
    const bool Told = Owner != "own" && Route != "host DELETE" &&
                      !(Route.startsWith("link") && Owner == "record without authorisation") &&
                      !(Route == "local frame deletion" && Owner == "another patient's");
    if (Told) {
      const std::string_view Text =
          Main->DMP->GetErrMsg(Owner == "another patient's" ? ERR_DOCUMENT_AUTRE_PATIENT : ERR_ACCES_REFUSE);
      QVERIFY2(std::ranges::any_of(Said, [&](const QString& S) {
                 return S.contains(QString::fromUtf8(Text.data(), qsizetype(Text.size())));
               }),
               Said.empty() ? "no box" : qPrintable(Said[0]));
    }
  }

  void deleted_document_leaves_the_list() {
    const auto Main = LoggedIn();
    QVERIFY(Main);
    OpenMartin(*Main);
    Select(*Main, MartinText);
    const size_t Since = Sim.LogSize();
    AnsweredYes(*Main, [&Main] { Main->mnDeleteDocumentClick(); }, DeleteQuestion);
    ExpectLog(Since, std::string(R"PY(
seed = json.load(open(sys.argv[2]))
uuid = next(d['entry_uuid'] for p in seed['patients'] if p.get('record') for d in p['record']['documents']
            if d['unique_id'] == ')PY") + std::string(MartinText) + R"PY(')
ops = [e.get('operation') for e in requests]
update = ops.index('UpdateDocumentSet')
assert 'FindDocuments' in ops[update + 1:], ops
e = requests[update]
assert slots(e)['NewStatus'] == ['urn:asip:ci-sis:2010:StatusType:Deleted'], slots(e)
assert any(n.get('targetObject') == uuid for n in body(e).iter()), uuid
)PY", {SeedFile()});
    QCOMPARE(ListIndex(*Main, MartinText), -1);
    QCOMPARE(Main->Documents->ListBox->Count(), Main->List->Count());
  }

  // A replacement filed through the screens table's form: the local rows of
  // the replaced document are marked deleted, the new version is recorded
  // and listed in place of the old one.
  void replaced_document_rows_are_marked_deleted() {
    TReplaceForm Form;
    const auto Main = LoggedIn(Form.Scripted(ScriptedScreens()));
    QVERIFY(Main);
    Form.Main = Main.get();
    OpenMartin(*Main);
    const std::string Old(MartinHiddenPdf);
    const auto Insert = TestSupport::Run(
        {"sqlite3", DB,
         "INSERT INTO Documents (Patient, Praticien, uniqueId, titre, TypeDoc, date, etat) VALUES (" +
             std::to_string(Main->FPatient.rowid) + ", 0, '" + Old + "', 'CR', '34112-3', 45730, 0);"});
    QCOMPARE(Insert.Status, 0);

    Select(*Main, Old);
    AnsweredYes(*Main, [&Main] { Main->mnReplaceDocumentClick(); },
                "Voulez-vous remplacer ce document par une nouvelle version ?");
    const std::string& NewID = Form.NewID;
    QVERIFY(!NewID.empty());
    QCOMPARE(Form.Props.Remplacer.UniqueID, Old);

    const auto Rows = TestSupport::Run({"sqlite3", DB, "SELECT uniqueId || '|' || etat || '|' || titre FROM Documents "
                                                       "WHERE uniqueId IN ('" + Old + "', '" + NewID + "') ORDER BY etat DESC;"});
    QCOMPARE(Rows.Status, 0);
    QCOMPARE(Rows.Out, Old + "|1|CR\n" + NewID + "|0|Compte rendu corrigé\n");
    QVERIFY(ListIndex(*Main, NewID) >= 0);
    QCOMPARE(ListIndex(*Main, Old), -1);
  }

  // Windows opened on Mme MARTIN-DURAND's letters, after M. CASANOVA's INS
  // was typed in the main window: an export describes her alone (every
  // patient field read by Python against the seed), a replacement is headed,
  // filed and recorded locally for her, and neither it nor a deletion
  // queries M. CASANOVA's documents after acting on another record.
  void document_window_keeps_its_patient_after_the_main_window_moves_on() {
    TReplaceForm Form;
    const auto Main = LoggedIn(Form.Scripted(TScreens::Program()));
    QVERIFY(Main);
    Form.Main = Main.get();
    const std::filesystem::path Import = Work.Path() / "import";
    std::filesystem::create_directories(Import);
    Main->DocImport.Path = Import.string() + "/";
    OpenMartin(*Main);
    const QString MartinLabel = Main->lbPatient->text();
    const int64_t MartinRow = Main->FPatient.rowid;
    Opened.clear();
    QPointer<Carvelin::TDocument> Window = DoubleClick(*Main, MartinPdf);
    QVERIFY(Window);
    QPointer<Carvelin::TDocument> Other = DoubleClick(*Main, MartinText);
    QVERIFY(Other);

    Main->edINSC->setText(QString::fromLatin1(CasanovaINS.data(), qsizetype(CasanovaINS.size())));
    Main->ibINSCClick();
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QVERIFY2(Main->lbPatient->text().contains(QStringLiteral("CASANOVA")), qPrintable(Main->lbPatient->text()));

    QVERIFY(!Window->ExportToImportFolder().isEmpty());
    const auto Exported = TestSupport::RunPython(R"PY(
import datetime, json, sys, xml.etree.ElementTree as ET
sys.path.insert(0, sys.argv[3])
from simkit.seed import when
got = {c.tag: c.text or '' for c in ET.parse(sys.argv[1]).getroot()}
p = next(p for p in json.load(open(sys.argv[2]))['patients'] if p['key'] == 'martin')
want = {'PatientId': 'INS' + p['ins'], 'PatientLastName': p['usage_name'], 'PatientFirstName': p['given'][0],
        'PatientSocialSecurityId': p['ins'],
        'PatientBirthDt': when(datetime.date(2025, 3, 15), p['birth'], 0).strftime('%Y-%m-%dT00:00:00.000')}
got = {k: got.get(k) for k in want}
got['PatientId'] = got['PatientId'][:len(want['PatientId'])]  # without the INS type letter
assert got == want, (got, want)
)PY", {(Import / "DOC0.xml").string(), SeedFile(), CARVELIN_SOURCE_DIR "/tests/sim"});
    QVERIFY2(Exported.Status == 0, (Exported.Out + Exported.Err).c_str());

    const size_t Since = Sim.LogSize();
    AnsweredYes(*Main, [&Window] { Window->ibRemplacerClick(); },
                "Voulez-vous remplacer le document qui se trouve sur le DMP par une nouvelle version ?");
    QTRY_VERIFY(!Window);
    QCOMPARE(Form.Patient, MartinLabel);
    QCOMPARE(Form.PatientId, MartinRow);
    QVERIFY(Form.Dossier);
    QCOMPARE(Form.Dossier->GetInfo()->Patient.INSi.Code, std::string(MartinINS));
    QVERIFY(!Form.NewID.empty());
    ExpectLog(Since, R"PY(
ops = [e.get('operation') for e in requests]
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert len(filed) == 1, ops
data = open(os.path.join(sys.argv[1], filed[0]['request_file']), 'rb').read()
assert sys.argv[2].encode() in data and sys.argv[3].encode() not in data
assert 'FindDocuments' not in ops, ops
)PY", {std::string(MartinINS), std::string(CasanovaINS)});
    const auto Row = TestSupport::Run({"sqlite3", DB,
                                       "SELECT p.INSN FROM Documents d JOIN Patients p ON p.rowid = d.Patient "
                                       "WHERE d.uniqueId = '" + Form.NewID + "';"});
    QCOMPARE(Row.Status, 0);
    QVERIFY2(Row.Out.starts_with(MartinINS), Row.Out.c_str());

    const size_t Deleting = Sim.LogSize();
    AnsweredYes(*Main, [&Other] { Other->ibDeleteClick(); }, DeleteQuestion);
    QTRY_VERIFY(!Other);
    ExpectLog(Deleting, R"PY(
ops = [e.get('operation') for e in requests]
assert 'UpdateDocumentSet' in ops and 'FindDocuments' not in ops, ops
)PY");
  }

  // What the patient bar shows belongs to the shown record, whatever the
  // route of the next opening: the INS box keeps an INS only above the
  // patient it names (its hint shows otherwise), and the padlock shows only
  // over a minor's record in secret mode.
  void patient_bar_shows_only_the_shown_record_data() {
    QTest::addColumn<QString>("First");  // typed in the INS box
    QTest::addColumn<QString>("Second");
    QTest::addColumn<QString>("Route");  // of the second opening
    QTest::addColumn<bool>("Padlock");   // over the first
    QTest::addColumn<QString>("Box");    // after the second
    const auto S = [](std::string_view INS) { return QString::fromLatin1(INS.data(), qsizetype(INS.size())); };
    QTest::newRow("closed record by a host after a minor in secret mode")
        << S(PetitINS) << S(BernardINS) << "host" << true << QString();
    QTest::newRow("record search after a typed INS")
        << S(MartinINS) << S(DupontINS) << "search" << false << QString();
    QTest::newRow("host after a typed INS") << S(MartinINS) << S(CasanovaINS) << "host" << false << QString();
    QTest::newRow("typed INS after a typed INS")
        << S(MartinINS) << S(CasanovaINS) << "box" << false << S(CasanovaINS);
    QTest::newRow("refresh of a NIR typed without its key")
        << S(MartinINS.substr(0, 13)) << S(MartinINS) << "refresh" << false << S(MartinINS.substr(0, 13));
  }
  void patient_bar_shows_only_the_shown_record() {
    QFETCH(QString, First);
    QFETCH(QString, Second);
    QFETCH(QString, Route);
    QFETCH(bool, Padlock);
    QFETCH(QString, Box);
    TScreens Screens = ScriptedScreens();
    Screens.AccesMineurExecute = [](QWidget*, IDossierMedical& Dossier) {
      return Dossier.SetAccesSecret(true) == ERR_OK;
    };
    Screens.DocumentsLocauxCreate = [](QWidget* Owner, IDocumentsLocauxHost&) { return new QWidget(Owner); };
    const auto Owned = LoggedIn(std::move(Screens));
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;
    const auto Typed = [&Main](const QString& INS) {
      Main.edINSC->setText(INS);
      Main.ibINSCClick();
    };
    Typed(First);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Main.btSecret->isVisibleTo(&Main), Padlock);

    const std::string INS = Second.toStdString();
    if (Route == "box") {
      Typed(Second);
    } else if (Route == "host") {
      Main.LoadINSC(INS);
    } else if (Route == "search") {
      Main.OpenSearchedDossier(
          [&Main, INS](std::shared_ptr<IDossierMedical>& DOS) {
            std::string Code = INS;
            const char Type = Main.TypedINSType(Code);
            return Main.CNX->DossierExiste(Code, Type, DOS);
          },
          [] { return true; });
    } else {
      Main.ibRefreshClick(false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Main.lbMedecin->toolTip(), Second);
    QVERIFY(!Main.btSecret->isVisibleTo(&Main));
    QCOMPARE(Main.edINSC->text(), Box);
    Boxes.clear();  // a closed record's notice
  }

  // An emergency access stays with the record it was given for: the record
  // a host opens next is read in normal mode, without authorisation, and the
  // first record opened again is read in emergency mode again.
  void emergency_access_stays_with_its_record() {
    std::vector<std::string> Asked;
    const auto Owned = LoggedIn(EmergencyScreens(Asked));
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;
    const std::string Modes = std::string(AccessModes) + R"PY(
every = [purpose(e) for e in requests if e.get('request_file')]
emergency = sys.argv[2] == 'emergency'
assert ('bris_de_glace' in every) == emergency, every
assert not modes or set(modes) == {'bris_de_glace' if emergency else 'normal'}, modes
)PY";

    const size_t Opening = Sim.LogSize();
    Main.LoadINSC(std::string(UnauthorisedDupontINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    Main.ibStatusClick(Main.ibStatus);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(Main.btUrgence->isVisibleTo(&Main));
    ExpectLog(Opening, Modes, {"emergency"});

    const size_t Host = Sim.LogSize();
    Main.LoadINSC(std::string(LefebvreINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Main.lbMedecin->toolTip(), QString::fromLatin1(LefebvreINS.data(), qsizetype(LefebvreINS.size())));
    QCOMPARE(Main.StatusImage(), int(TDMPMain::imAutreAutorisation));
    QVERIFY(!Main.btUrgence->isVisibleTo(&Main));
    QVERIFY2(!Main.lbMedecin->text().contains(QStringLiteral("BRIS DE GLACE")), qPrintable(Main.lbMedecin->text()));
    ExpectLog(Host, Modes, {"normal"});

    const size_t Again = Sim.LogSize();
    Main.LoadINSC(std::string(UnauthorisedDupontINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Asked, std::vector<std::string>{std::string(UnauthorisedDupontINS)});
    QVERIFY2(Main.lbMedecin->text().contains(QStringLiteral("(BRIS DE GLACE)")), qPrintable(Main.lbMedecin->text()));
    ExpectLog(Again, Modes, {"emergency"});
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
  }

  // The record chosen next in the search frame whose listing fails lists
  // nothing of the record before it: with Mme MARTIN-DURAND's documents
  // listed, M. CASANOVA's record found by the search while the service
  // refuses every document query, neither the first row's double-click nor
  // a link naming him with her document retrieves her document.
  void record_found_next_keeps_none_of_the_last_ones_rows() {
    const auto Owned = LoggedIn();
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;
    OpenMartin(Main);
    QVERIFY(ListIndex(Main, MartinText) >= 0);
    Sim.SetRules(R"([{"match": {"operation": "FindDocuments"}, "soap_fault": {"reason": "Service indisponible"}}])");
    Answer = QMessageBox::Ok;
    Main.OpenSearchedDossier(
        [&Main](std::shared_ptr<IDossierMedical>& DOS) {
          std::string Code(CasanovaINS);
          const char Type = Main.TypedINSType(Code);
          return Main.CNX->DossierExiste(Code, Type, DOS);
        },
        [] { return true; });
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Main.lbMedecin->toolTip(), QString::fromLatin1(CasanovaINS.data(), qsizetype(CasanovaINS.size())));

    const size_t Since = Sim.LogSize();
    Main.Documents->ListBox->SetItemIndex(0);
    Main.ListBoxDblClick();
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(ParseDmpUrl("dmp:///" + std::string(CasanovaINS) + "/" + std::string(MartinText)));
    Main.LoadURL();
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    Sim.SetRules("[]");
    ExpectLog(Since, R"PY(
ops = [e.get('operation') or '' for e in requests]
assert not [o for o in ops if o.startswith('RetrieveDocumentSet')], ops
)PY");
    Boxes.clear();
    Answer = QMessageBox::No;
  }
};

QTEST_MAIN(TDMP2MainDossierPeer)
#include "DMP2Main.Dossier.peer.moc"
