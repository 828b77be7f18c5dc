// The seed record holding a document of each format the document window
// shows, opened from the main window's list with the real client core, a
// SoftHSM2 CPS card and the national-service simulator. Each document's
// wrapped bytes are read from the seed by Python; the viewer is checked
// against unrtf, identify, ImageMagick's pixels and the bytes themselves,
// and the saved file against the bytes with cmp.
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <sstream>

#include "ShellSimPeer.h"
#include "UDocument.h"

using namespace Carvelin;
using namespace Talven;

namespace {

constexpr std::string_view CasanovaINS = "166082A00401774";
constexpr std::string_view DocRoot = "1.2.250.1.213.1.1.1.1.999.2.11.";

// The Base64 content of the seed file's element at an ElementTree path
// (names without their namespace) written to Out.
constexpr std::string_view Unwrap = R"PY(
import base64, sys, xml.etree.ElementTree as ET
path = '/'.join(step if step in ('', '.') else '{urn:hl7-org:v3}' + step for step in sys.argv[3].split('/'))
text = ET.parse(sys.argv[1]).getroot().find(path)
open(sys.argv[2], 'wb').write(base64.b64decode(text.text))
)PY";
constexpr std::string_view WrappedFile = "component/nonXMLBody/text";

QString Squeezed(const QString& S) { return S.simplified(); }

// identify's "WIDTHxHEIGHT" of each frame, one a line.
std::vector<QSize> Frames(const std::string& File) {
  const auto R = TestSupport::Run({"identify", "-format", "%w %h\n", File});
  std::vector<QSize> Sizes;
  std::istringstream In(R.Out);
  for (int W, H; In >> W >> H;) Sizes.emplace_back(W, H);
  return Sizes;
}

}  // namespace

class TDMP2MainDocumentFormatsPeer : public QObject, ShellSim::TShellSimPeer {
  Q_OBJECT

  std::unique_ptr<TDMPMain> Main;

  // The seed document numbered N: the bytes of its element at Path in the work folder.
  std::string Unwrapped(int N, std::string_view Path = WrappedFile) {
    const std::string Out = (Work.Path() / ("casanova-" + std::to_string(N) + ".bin")).string();
    const auto R = TestSupport::RunPython(Unwrap, {std::string(CARVELIN_SOURCE_DIR) + "/tests/sim/seed/documents/casanova-" +
                                                       (N < 10 ? "0" : "") + std::to_string(N) + ".xml",
                                                   Out, std::string(Path)});
    return R.Status == 0 ? Out : std::string();
  }

  // The document window opened by a double-click on the document numbered N.
  Carvelin::TDocument* Open(int N) {
    const std::string UniqueID = std::string(DocRoot) + std::to_string(N);
    int Index = -1;
    for (int I = 0; Main->List && I < Main->List->Count(); ++I)
      if (Main->List->Info(I)->UniqueID == UniqueID) Index = I;
    if (Index < 0) return nullptr;
    Main->Documents->ListBox->SetItemIndex(Index);
    const QWidgetList Before = QApplication::topLevelWidgets();
    Main->ListBoxDblClick();
    Carvelin::TDocument* Viewer = nullptr;
    const auto Found = [&] {
      for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* V = qobject_cast<Carvelin::TDocument*>(W); V && !Before.contains(W)) Viewer = V;
      // A picture is decoded off the window's thread: shown once read.
      return Viewer != nullptr && Main->LiveTasks() == 0 && !Viewer->PictureAwaited();
    };
    return QTest::qWaitFor(Found, TestSupport::HangMs) ? Viewer : nullptr;
  }

  // Download answered with File; true once written.
  bool Save(Carvelin::TDocument& Window, const std::string& File) {
    Main->AskSaveFile = [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(File); };
    Window.Download(false);
    return std::filesystem::exists(File);
  }

  // Closes the window and waits for its end, so that the next one is told apart.
  static bool Closed(Carvelin::TDocument* Window) {
    QPointer<Carvelin::TDocument> Alive(Window);
    Window->close();
    return QTest::qWaitFor([&] { return Alive.isNull(); }, TestSupport::HangMs);
  }

  void ExpectSaved(Carvelin::TDocument& Window, const std::string& Bytes, const char* Name) {
    const std::string Saved = (Work.Path() / Name).string();
    QVERIFY2(Save(Window, Saved), Name);
    const auto Cmp = TestSupport::Run({"cmp", Bytes, Saved});
    QVERIFY2(Cmp.Status == 0, (Cmp.Out + Cmp.Err).c_str());
  }

 private slots:
  void initTestCase() {
    // Every page fits, whatever the machine's load.
    Carvelin::SetPageLayoutBoundMs(600000);
    QVERIFY2(OpenRecordingBoxes(), Sim.Ready.c_str());
    TDMPMainOptions Options = MainOptions();
    Options.Screens = TScreens::Program();
    Options.Clock = SimulatorMorning;
    Main = std::make_unique<TDMPMain>(std::move(Options));
    QVERIFY(LogIn(*Main));
    Main->show();
    Main->LoadINSC(std::string(CasanovaINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    Main->Documents->cbDateDocAfter->setChecked(false);
    Main->ibRefreshClick(false);
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QVERIFY(Main->List);
  }

  void cleanupTestCase() {
    Main.reset();
    Close();
  }

  // UTF-8 text with accents and a character beyond the BMP, shown as decoded.
  void text_shows_its_decoded_bytes() {
    const std::string Bytes = Unwrapped(7);
    QVERIFY(!Bytes.empty());
    Carvelin::TDocument* Window = Open(7);
    QVERIFY(Window);
    QVERIFY(Window->PlainText->isVisible());
    QCOMPARE(Window->PlainText->toPlainText(), QString::fromUtf8(TestSupport::ReadFile(Bytes)));
    ExpectSaved(*Window, Bytes, "note.txt");
    QVERIFY(Closed(Window));
  }

  // An RTF letter sent as untyped bytes is known by its signature.
  void rtf_as_octet_stream_shows_its_text() {
    const std::string Bytes = Unwrapped(10);
    QVERIFY(!Bytes.empty());
    const auto Text = TestSupport::Run({"unrtf", "--text", Bytes});
    QCOMPARE(Text.Status, 0);
    QString Expected;
    // unrtf writes the letter's own code page, whose accents are Latin-1's.
    for (const QString& Line : QString::fromLatin1(Text.Out).split('\n'))
      if (!Line.startsWith(QLatin1String("###")) && !Line.startsWith(QLatin1String("-----"))) Expected += Line + ' ';
    QVERIFY(Expected.contains(QStringLiteral("asthénie modérée")));
    Carvelin::TDocument* Window = Open(10);
    QVERIFY(Window);
    QVERIFY(Window->RichEdit1->isVisible());
    QCOMPARE(Squeezed(Window->RichEdit1->toPlainText()), Squeezed(Expected));
    QCOMPARE(Window->Extension(), QStringLiteral("rtf"));
    ExpectSaved(*Window, Bytes, "lettre.rtf");
    QVERIFY(Closed(Window));
  }

  // JPEG, PNG (untyped) and a two-page TIFF at identify's sizes.
  void pictures_show_at_their_size() {
    struct TCase {
      int N;
      const char* Saved;
    };
    for (const TCase& C : {TCase{8, "image.jpg"}, TCase{11, "image.png"}, TCase{9, "image.tif"}}) {
      const std::string Bytes = Unwrapped(C.N);
      QVERIFY2(!Bytes.empty(), C.Saved);
      const std::vector<QSize> Sizes = Frames(Bytes);
      QVERIFY2(!Sizes.empty(), C.Saved);
      Carvelin::TDocument* Window = Open(C.N);
      QVERIFY2(Window, C.Saved);
      QVERIFY2(Window->ScrollBox->isVisible(), C.Saved);
      QCOMPARE(Window->Image->Image().size(), Sizes.front());
      if (C.N == 9) {
        QCOMPARE(Sizes.size(), size_t(2));
        QCOMPARE(Window->FrameCount(), int(Sizes.size()));
        QVERIFY(Window->pbFrame->isVisible());
      }
      ExpectSaved(*Window, Bytes, C.Saved);
      QVERIFY(Closed(Window));
    }
  }

  // A structured report draws the picture its narrative names, at its own
  // size: as many pixels of its red and its blue flow as ImageMagick counts
  // in the picture itself.
  void structured_report_draws_its_picture() {
    const std::string Png = Unwrapped(13, ".//observationMedia/value");
    QVERIFY(!Png.empty());
    const std::vector<QSize> Sizes = Frames(Png);
    QCOMPARE(Sizes.size(), size_t(1));
    Carvelin::TDocument* Window = Open(13);
    QVERIFY(Window);
    QVERIFY(Window->HtmlViewer2->isVisible());
    Window->resize(900, 700);
    // Laid out, then its picture decoded and laid out, off the window's thread first.
    QTRY_VERIFY_WITH_TIMEOUT(Window->HtmlViewer2->Settled(), TestSupport::HangMs);
    QTextDocument* Html = Window->HtmlViewer2->document();
    QStringList Images;
    for (QTextBlock B = Html->begin(); B.isValid(); B = B.next())
      for (auto F = B.begin(); !F.atEnd(); ++F)
        if (F.fragment().charFormat().isImageFormat()) Images << F.fragment().charFormat().toImageFormat().name();
    QCOMPARE(Images, QStringList{QStringLiteral("MM1")});
    QCOMPARE(Html->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("MM1"))).value<QPixmap>().size(),
             Sizes.front());

    const QString Listed = QString::fromStdString(TestSupport::Run({"convert", Png, "-depth", "8", "txt:-"}).Out);
    const auto Drawn = [&](QRgb Wanted) {
      const QImage Grab = Window->HtmlViewer2->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      qsizetype Count = 0;
      for (int Y = 0; Y < Grab.height(); ++Y)
        for (int X = 0; X < Grab.width(); ++X) Count += Grab.pixel(X, Y) == Wanted;
      return Count;
    };
    for (const char* Colour : {"#D01818", "#1838D0"}) {
      const qsizetype Expected = Listed.count(QLatin1String(Colour));
      QVERIFY(Expected > 500);
      QTRY_COMPARE_WITH_TIMEOUT(Drawn(QColor(QLatin1String(Colour)).rgb()), Expected, TestSupport::HangMs);
    }
    QVERIFY(Closed(Window));
  }

  // A PNG cut short says why in the text view instead of a picture.
  void broken_png_shows_the_reading_error() {
    const std::string Bytes = Unwrapped(12);
    QVERIFY(!Bytes.empty());
    QVERIFY(Frames(Bytes).empty());
    Carvelin::TDocument* Window = Open(12);
    QVERIFY(Window);
    QVERIFY(Window->PlainText->isVisible());
    QVERIFY(!Window->ScrollBox->isVisible());
    const QString Error = Window->PlainText->toPlainText();
    QVERIFY(!Error.isEmpty());
    QVERIFY2(!Error.contains(QLatin1String("PNG\r\n")), qPrintable(Error));
    QVERIFY(Closed(Window));
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
  }
};

QTEST_MAIN(TDMP2MainDocumentFormatsPeer)
#include "DMP2Main.DocumentFormats.peer.moc"
