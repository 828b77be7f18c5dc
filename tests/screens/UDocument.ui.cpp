// The document window: visibility and archiving states and changes, the
// viewer chosen for each kind of content, zoom, pages of a TIFF, saving, the
// PDF copy handed to the desktop; a scripted document and main window.
#include <sys/stat.h>

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTextBlock>
#include <QThreadPool>
#include <QTextEdit>
#include <QtTest>

#include <array>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "DesktopOpener.h"
#include "ModalAnswer.h"
#include "TableDepth.h"
#include "TestSupport.h"
#include "TourShot.h"
#include "Talven.Carvelin.ClinicalDocuments.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "PDFium.Frame.h"
#include "UDocument.h"
#include "Vantrel.ImageIcons.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.libPDFium23.h"
#include "VCLPatches.h"

using namespace Carvelin;
using Talven::ERR_OK;
using Talven::ICarvelin;
using Talven::IDocument;
using Talven::TDocumentInfo;
using Talven::TProprietesDocument;
using TDocument = Carvelin::TDocument;
using Carvelin::DocImportIcon;
using Carvelin::TRegisteredWindow;

namespace {

class TTestDocument : public IDocument {
 public:
  TDocumentInfo Info;
  std::string Content;
  std::string Mime = "text/plain";
  bool UTF8 = true;
  std::map<std::string, std::string, std::less<>> Images;
  std::vector<std::string> Calls;
  int Result = ERR_OK;  // of the service operations

  const TDocumentInfo* GetInfo() override { return &Info; }
  void SaveToFile(std::string_view AFileName) override { Calls.push_back("SaveToFile " + std::string(AFileName)); }
  std::string Description = "<h1>En-tête</h1>";
  int GetDescription(std::string_view& Source) override {
    Source = Description;
    return ERR_OK;
  }
  int GetDocument(std::string_view& Source) override {
    Source = Content;
    return ERR_OK;
  }
  int GetImage(std::string_view Name, std::string_view& Image) override {
    Calls.push_back("GetImage " + std::string(Name));
    const auto Found = Images.find(Name);
    if (Found == Images.end()) return 0x7001;
    Image = Found->second;
    return ERR_OK;
  }
  std::string MimeType() override { return Mime; }
  bool IsUTF8() override { return UTF8; }
  int SetVisibilite(int Visibilite) override {
    Calls.push_back("SetVisibilite " + std::to_string(Visibilite));
    return Result;
  }
  int SetArchive(bool Archive) override {
    Calls.push_back(std::string("SetArchive ") + (Archive ? "true" : "false"));
    return Result;
  }
  int Supprimer() override {
    Calls.push_back("Supprimer");
    return Result;
  }
  int Remplacer(TProprietesDocument&, std::string&) override { return ERR_OK; }
  // What the client core's document gives for this text.
  void Render(std::string_view XML) {
    Talven::TClinicalDocument D;
    D.Parse(XML);
    Description = D.HtmlStream;
    Content = D.NonXMLBody.Bytes();
    Mime = D.mimeType;
    UTF8 = D.TextIsUTF8;
  }
  std::shared_ptr<ICarvelin> Carvelin() override { return nullptr; }
};

struct THostLog {
  std::vector<QString> Questions;
  std::deque<bool> Answers;  // Yes when empty
  std::vector<std::string> Events;
  QString SaveAs;
  int TypeCarte = 0;
  bool Cumul = false;
  int Secret = 0;
  Talven::TDossierInfo Dossier;
  Vantrel::TDocImport Import;
  std::map<QString, bool> Alive;  // hosts that answer a ping
  int RecvAnswer = 1;
  QString RecvJson;
  bool Busy = false;  // a job or a host's request holds the main window
};

class TTestHost : public IDocumentHost {
 public:
  explicit TTestHost(THostLog& Log) : FLog(Log) {}
  bool Submit(std::function<int()> Proc, std::function<void(int Error)> Done) override {
    if (FLog.Busy) return false;
    Done(Proc());
    return true;
  }
  void ShowError(int Error) override { FLog.Events.push_back("ShowError " + std::to_string(Error)); }
  void ShowInfo(const QString& Text) override { FLog.Events.push_back("ShowInfo " + Text.toStdString()); }
  bool Ask(const QString& Text, bool) override {
    FLog.Questions.push_back(Text);
    if (FLog.Answers.empty()) return true;
    const bool Answer = FLog.Answers.front();
    FLog.Answers.pop_front();
    return Answer;
  }
  QString SaveFileName(QWidget*, const QString& Filter, const QString& Name) override {
    FLog.Events.push_back("SaveDialog " + Filter.toStdString() + " " + Name.toStdString());
    return FLog.SaveAs;
  }
  void ReloadDocuments() override { FLog.Events.push_back("ReloadDocuments"); }
  bool Replace(QWidget*, std::shared_ptr<IDocument>, const QString& Patient, int64_t PatientId) override {
    FLog.Events.push_back("Replace " + Patient.toStdString() + " " + std::to_string(PatientId));
    return true;
  }
  int TypeCarte() override { return FLog.TypeCarte; }
  bool CumulVisibilite() override { return FLog.Cumul; }
  const Talven::TDossierInfo* DossierInfo() override {
    FLog.Dossier.Secret = FLog.Secret;
    return &FLog.Dossier;
  }
  Vantrel::TDocImport DocImport() override { return FLog.Import; }
  TImageList* Images() override { return nullptr; }
  void LoadFormState(QWidget*) override {}
  void SaveFormState(QWidget*) override { FLog.Events.push_back("SaveFormState"); }
  QString HostProgramName(const QString& Window) override { return QStringLiteral("prog") + Window; }
  void PingHost(const QString& Window, QObject*, std::function<void(bool)> Answer) override {
    Answer(FLog.Alive[Window]);
  }
  void SendRecvFile(const QString& Window, const QString& Json, QObject*, std::function<void(int)> Answer) override {
    FLog.Events.push_back("RECV_FILE " + Window.toStdString());
    FLog.RecvJson = Json;
    Answer(FLog.RecvAnswer);
  }

 private:
  THostLog& FLog;
};

QString Visible(TDocument* W) {
  for (QWidget* V : {static_cast<QWidget*>(W->HtmlViewer2), static_cast<QWidget*>(W->RichEdit1),
                     static_cast<QWidget*>(W->PlainText), static_cast<QWidget*>(W->ScrollBox), W->pnTooLarge})
    if (!V->isHidden()) return V->objectName();
  return QStringLiteral("none");
}

std::string Encoded(const QImage& Image, const char* Format) {
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, Format);
  return Buffer.data().toStdString();
}

QImage Filled(QColor Colour, int W = 4, int H = 3) {
  QImage I(W, H, QImage::Format_RGB32);
  I.fill(Colour);
  return I;
}

QImage Indexed(int W, int H) {
  QImage I(W, H, QImage::Format_Indexed8);
  I.setColorTable({QColor(Qt::red).rgb(), QColor(Qt::blue).rgb()});
  I.fill(0);
  return I;
}

// A one-page, black and white TIFF of Width x Height whose pixels are cut
// short after a few bytes: its header alone reads.
QByteArray TiffHeader(quint32 Width, quint32 Height) {
  QByteArray Bytes("II*\0\x08\0\0\0", 8);
  const auto Put = [&Bytes](quint32 Value, int Size) {
    for (int I = 0; I < Size; ++I) Bytes.append(char(Value >> (8 * I)));
  };
  struct TEntry {
    quint16 Tag, Type;
    quint32 Value;
  };
  constexpr quint16 Short = 3, Long = 4;
  const quint32 Pixels = 8 + 2 + 9 * 12 + 4;  // past the header and the directory
  const TEntry Entries[] = {{256, Long, Width},  {257, Long, Height}, {258, Short, 1},
                            {259, Short, 1},     {262, Short, 0},      {273, Long, Pixels},
                            {277, Short, 1},     {278, Long, Height},  {279, Long, (Width + 7) / 8 * Height}};
  Put(std::size(Entries), 2);
  for (const TEntry& E : Entries) {
    Put(E.Tag, 2);
    Put(E.Type, 2);
    Put(1, 4);
    Put(E.Value, 4);
  }
  Put(0, 4);  // no further directory
  Bytes.append(16, '\0');
  return Bytes;
}

// Holds the layout trials (or only those with pictures, and the reading of
// a document that is a picture), on their thread, until released: what the
// window does meanwhile does not depend on speed.
class THold {
 public:
  explicit THold(bool PicturesOnly = false) {
    SetPageLayoutHold([this, PicturesOnly](bool WithPictures) {
      if (PicturesOnly && !WithPictures) return;
      ++FCount;
      FGate.acquire();
    });
  }
  ~THold() {
    Release();
    PagePool().waitForDone();
    SetPageLayoutHold({});
  }
  void Release(int Trials = 1 << 20) { FGate.release(Trials); }
  int Count() const { return FCount; }

 private:
  std::atomic<int> FCount{0};
  QSemaphore FGate;
};

// Holds each reading of a document's picture on its thread until its turn
// (0 for the first held) is let go: the readings end in the order a test
// chooses.
class TTurnHold {
 public:
  TTurnHold() {
    SetPageLayoutHold([this](bool WithPictures) {
      if (WithPictures) Gate(FCount++).acquire();
    });
  }
  ~TTurnHold() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FOpen = true;
      for (QSemaphore& G : FGates) G.release();
    }
    PagePool().waitForDone();
    SetPageLayoutHold({});
  }
  void Release(int Turn) { Gate(Turn).release(); }
  int Count() const { return FCount; }

 private:
  QSemaphore& Gate(int Turn) {
    std::lock_guard<std::mutex> Lock(FMutex);
    while (int(FGates.size()) <= Turn) FGates.emplace_back(FOpen ? 1 : 0);
    return FGates[size_t(Turn)];
  }
  std::atomic<int> FCount{0};
  std::mutex FMutex;
  std::deque<QSemaphore> FGates;  // one a turn; its place kept as it grows
  bool FOpen = false;             // all let go: later turns pass
};

// The picture the view holds for a page's image Name.
QImage Picture(TMediaBrowser* View, const char* Name) {
  return View->document()->resource(QTextDocument::ImageResource, QUrl(QLatin1String(Name))).value<QPixmap>().toImage();
}

const QString PlainNote =
    QStringLiteral("La mise en page de ce document a été abandonnée : il est affiché en texte simple.");

std::string HtmlBodyCDA(std::string_view MediaType, std::string_view Html) {
  return "<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>Compte rendu</title><component><nonXMLBody>"
         "<text mediaType=\"" + std::string(MediaType) + "\" representation=\"B64\">" + Vantrel::Base64Encode(Html) +
         "</text></nonXMLBody></component></ClinicalDocument>";
}

}  // namespace

class TDocumentTest : public QObject {
  Q_OBJECT

  THostLog Log;
  std::shared_ptr<TTestDocument> Doc;
  TestSupport::TempDir Bin;
  const TestSupport::TDesktopOpener Opener{Bin.Path()};

  // The document a TIFF whose three pages imagemagick wrote red, lime and
  // blue; false when it did not.
  bool ThreePageTiff() {
    TestSupport::TempDir Dir;
    const auto Tiff = (Dir / "pages.tif").string();
    if (TestSupport::Run({"convert", "-size", "8x6", "xc:red", "xc:lime", "xc:blue", Tiff}).Status != 0) return false;
    Doc->Mime = "image/tiff";
    Doc->Content = TestSupport::ReadFile(Tiff);
    return !Doc->Content.empty();
  }

  // Shown, and once Settle, its pages laid out with their pictures, its picture read.
  TDocument* Open(bool Settle = true) {
    auto* W = new TDocument(nullptr, std::make_unique<TTestHost>(Log));
    W->SetDocument(Doc, QStringLiteral("Mme DUPONT MARIE"), 1, "279035121518989T");
    W->show();
    const auto Settled = [W] {
      return W->HtmlViewer1->Settled() && W->HtmlViewer2->Settled() && !W->PictureAwaited();
    };
    if (Settle && !QTest::qWaitFor(Settled, 60000))
      qWarning("the document's pages did not settle");
    return W;
  }

 private slots:
  // Every page fits, whatever the machine's load; the tests of the bound
  // hold the trials instead.
  void initTestCase() { SetPageLayoutBoundMs(600000); }

  void init() {
    Log = {};
    Opener.Clear();
    Doc = std::make_shared<TTestDocument>();
    Doc->Info.Nom = "Compte rendu";
    Doc->Content = "texte";
  }

  void cleanup() {
    for (QWidget* W : QApplication::topLevelWidgets()) W->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetPageLayoutBoundMs(600000);
  }

  void states_follow_the_document_data() {
    QTest::addColumn<int>("V");
    QTest::addColumn<int>("Secret");
    QTest::addColumn<int>("TypeCarte");
    for (int V = 0; V < 8; ++V)
      for (int Secret : {0, 2})
        for (int Carte : {0, 3}) QTest::addRow("v%d_secret%d_carte%d", V, Secret, Carte) << V << Secret << Carte;
  }
  void states_follow_the_document() {
    QFETCH(int, V);
    QFETCH(int, Secret);
    QFETCH(int, TypeCarte);
    Doc->Info.Visibilite = V;
    Doc->Info.Statut = V == 5 ? "Archived" : "Approved";
    Log.Secret = Secret;
    Log.TypeCarte = TypeCarte;
    TDocument* W = Open();
    QCOMPARE(W->windowTitle(), QStringLiteral("Document - Mme DUPONT MARIE"));
    QCOMPARE(W->cbPatient->isChecked(), bool(V & 1));
    QCOMPARE(W->cbPatient->font().bold(), bool(V & 1));
    QCOMPARE(W->cbPraticiens->isChecked(), bool(V & 2));
    QCOMPARE(W->cbPraticiens->isEnabled(), bool(V & 2));
    QCOMPARE(W->cbToutLeMonde->isChecked(), !(V & 3));
    QCOMPARE(W->cbToutLeMonde->font().bold(), !(V & 3));
    QCOMPARE(W->cbInvisibleRL->isChecked(), bool(V & 4));
    QCOMPARE(W->cbInvisibleRL->isEnabled(), (V & 4) && Secret < 2);
    QCOMPARE(W->rbArchived->isChecked(), V == 5);
    QCOMPARE(W->rbArchived->font().bold(), V == 5);
    QCOMPARE(W->rbApproved->font().bold(), V != 5);
    QCOMPARE(W->Visibilite, -1);
    QCOMPARE(W->VisibleRL, -1);
    QCOMPARE(W->Archivage, -1);
    QVERIFY(!W->btAppliquer->isEnabled());
    QCOMPARE(W->btAppliquer->isHidden(), TypeCarte != 0);
  }

  // Clicks: t ToutLeMonde, p Praticiens, a Patient, r InvisibleRL, A archived, N approved.
  void pending_changes_after_clicks_data() {
    QTest::addColumn<int>("V");
    QTest::addColumn<bool>("Cumul");
    QTest::addColumn<QString>("Clicks");
    QTest::addColumn<QList<int>>("Pending");  // Visibilite, VisibleRL, Archivage
    QTest::addColumn<int>("Checked");         // the boxes after: 1 patient, 2 praticiens, 8 tout le monde
    QTest::newRow("hide_from_professionals") << 0 << false << "a" << QList<int>{1, -1, -1} << 1;
    QTest::newRow("and_back") << 0 << false << "aa" << QList<int>{-1, -1, -1} << 8;
    QTest::newRow("tout_le_monde_cannot_be_unticked_alone") << 0 << false << "t" << QList<int>{-1, -1, -1} << 8;
    QTest::newRow("unhide_from_patient_cascades") << 2 << false << "p" << QList<int>{0, -1, -1} << 8;
    // Hidden from both: either mask may be lifted alone, the other kept.
    QTest::newRow("visibility_3_patient_mask_lifted") << 3 << true << "a" << QList<int>{2, -1, -1} << 2;
    QTest::newRow("visibility_3_professional_mask_lifted") << 3 << true << "p" << QList<int>{1, -1, -1} << 1;
    QTest::newRow("visibility_3_lifted_and_back") << 3 << true << "aa" << QList<int>{-1, -1, -1} << 3;
    QTest::newRow("exclusive_without_cumul") << 2 << false << "a" << QList<int>{1, -1, -1} << 1;
    QTest::newRow("combined_with_cumul") << 2 << true << "a" << QList<int>{1, -1, -1} << 3;
    QTest::newRow("tout_le_monde_clears_both") << 3 << true << "t" << QList<int>{0, -1, -1} << 8;
    QTest::newRow("legal_representatives") << 4 << false << "r" << QList<int>{-1, 0, -1} << 8;
    QTest::newRow("archive") << 0 << false << "A" << QList<int>{-1, -1, 1} << 8;
    QTest::newRow("archive_and_back") << 0 << false << "AN" << QList<int>{-1, -1, -1} << 8;
  }
  void pending_changes_after_clicks() {
    QFETCH(int, V);
    QFETCH(bool, Cumul);
    QFETCH(QString, Clicks);
    QFETCH(QList<int>, Pending);
    QFETCH(int, Checked);
    Doc->Info.Visibilite = V;
    Log.Cumul = Cumul;
    TDocument* W = Open();
    W->PageControl->setCurrentIndex(2);
    for (QChar C : Clicks) {
      QAbstractButton* Box = C == 't'   ? static_cast<QAbstractButton*>(W->cbToutLeMonde)
                             : C == 'p' ? W->cbPraticiens
                             : C == 'a' ? W->cbPatient
                             : C == 'r' ? W->cbInvisibleRL
                             : C == 'A' ? static_cast<QAbstractButton*>(W->rbArchived)
                                        : W->rbApproved;
      QVERIFY(Box->isEnabled());
      QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(8, Box->height() / 2));
    }
    QCOMPARE((QList<int>{W->Visibilite, W->VisibleRL, W->Archivage}), Pending);
    QCOMPARE(W->cbPatient->isChecked() * 1 + W->cbPraticiens->isChecked() * 2 + W->cbToutLeMonde->isChecked() * 8,
             Checked);
    QCOMPARE(W->btAppliquer->isEnabled(), Pending != QList<int>({-1, -1, -1}));
  }

  // The service replaces the whole set of masks: the boxes left as they
  // were are sent too.
  void apply_sends_every_box_as_it_stands_data() {
    QTest::addColumn<int>("V");
    QTest::addColumn<bool>("Cumul");
    QTest::addColumn<QString>("Box");
    QTest::addColumn<QString>("Sent");
    QTest::newRow("legal_mask_kept") << 4 << false << "cbPatient" << "SetVisibilite 5";
    QTest::newRow("patient_mask_kept_when_combined") << 2 << true << "cbPatient" << "SetVisibilite 3";
    QTest::newRow("legal_mask_lifted_alone") << 5 << false << "cbInvisibleRL" << "SetVisibilite 1";
    QTest::newRow("patient_mask_lifted_of_two") << 3 << true << "cbPatient" << "SetVisibilite 2";
    QTest::newRow("professional_mask_lifted_of_two") << 7 << true << "cbPraticiens" << "SetVisibilite 5";
  }
  void apply_sends_every_box_as_it_stands() {
    QFETCH(int, V);
    QFETCH(bool, Cumul);
    QFETCH(QString, Box);
    QFETCH(QString, Sent);
    Doc->Info.Visibilite = V;
    Log.Cumul = Cumul;
    TDocument* W = Open();
    QPointer<TDocument> Alive(W);
    W->findChild<QCheckBox*>(Box)->click();
    W->btAppliquer->click();
    QCOMPARE(Doc->Calls, (std::vector<std::string>{Sent.toStdString()}));
    QCOMPARE(Log.Events, (std::vector<std::string>{"ReloadDocuments", "SaveFormState"}));
    QTRY_VERIFY(!Alive);
  }

  void apply_asks_its_questions_in_order() {
    Doc->Info.Visibilite = 2 | 4;
    Log.Cumul = true;
    TDocument* W = Open();
    W->cbPraticiens->click();    // visible to the patient again
    W->cbPatient->click();       // hidden from professionals
    W->cbInvisibleRL->click();   // visible to the legal representatives
    W->rbArchived->click();
    Log.Answers = {true, true, false};
    W->btAppliquer->click();
    QCOMPARE(Log.Questions.size(), size_t(3));
    QVERIFY(Log.Questions[0].startsWith(QStringLiteral("Voulez-vous rendre ce document visible par le patient ?\r")));
    QCOMPARE(Log.Questions[1], QStringLiteral("Voulez-vous réellement modifier la visibilité du document ?"));
    QVERIFY(Log.Questions[2].contains(QStringLiteral("représentants légaux")));
    QVERIFY(Doc->Calls.empty());
    Log.Answers = {true, true, true};
    W->btAppliquer->click();
    QCOMPARE(Doc->Calls, (std::vector<std::string>{"SetVisibilite 1", "SetArchive true"}));
  }

  void service_failure_keeps_the_window() {
    Doc->Result = 0x5001;
    TDocument* W = Open();
    W->rbArchived->click();
    W->btAppliquer->click();
    QCOMPARE(Doc->Calls, (std::vector<std::string>{"SetArchive true"}));
    QCOMPARE(Log.Events.back(), std::string("ShowError 20481"));
    QVERIFY(W->isVisible());
    W->ibDeleteClick();
    QCOMPARE(Doc->Calls.back(), std::string("Supprimer"));
    QVERIFY(W->isVisible());
  }

  // A change the doctor confirmed while the main window is held (a job, a
  // host's request) is not made: he is told so, and the window stays.
  void refused_change_is_said_data() {
    QTest::addColumn<QString>("Change");
    QTest::newRow("delete") << "delete";
    QTest::newRow("apply") << "apply";
  }
  void refused_change_is_said() {
    QFETCH(QString, Change);
    TDocument* W = Open();
    Log.Busy = true;
    if (Change == "apply") {
      W->rbArchived->click();
      W->btAppliquer->click();
    } else {
      W->ibDeleteClick();
    }
    QVERIFY(Doc->Calls.empty());
    QVERIFY(!Log.Events.empty());
    QCOMPARE(QString::fromStdString(Log.Events.back()),
             QStringLiteral("ShowInfo Une opération est en cours : réessayez quand elle sera terminée."));
    QVERIFY(W->isVisible());
  }

  void delete_asks_first() {
    TDocument* W = Open();
    QPointer<TDocument> Alive(W);
    Log.Answers = {false};
    W->ibDeleteClick();
    QVERIFY(Doc->Calls.empty());
    QCOMPARE(Log.Questions.back(),
             QStringLiteral("Voulez-vous supprimer ce document du DMP ?\rAttention cette opération est irréversible !"));
    W->ibDeleteClick();
    QCOMPARE(Doc->Calls, (std::vector<std::string>{"Supprimer"}));
    QTRY_VERIFY(!Alive);
  }

  // The new version is filed for the window's own patient.
  void replace_closes_when_filed() {
    TDocument* W = Open();
    QPointer<TDocument> Alive(W);
    W->ibRemplacerClick();
    QCOMPARE(Log.Events, (std::vector<std::string>{"Replace Mme DUPONT MARIE 1", "SaveFormState"}));
    QTRY_VERIFY(!Alive);
  }

  void content_goes_to_its_viewer_data() {
    QTest::addColumn<QString>("Mime");
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<QString>("Viewer");
    QTest::addColumn<QString>("Extension");
    QTest::addColumn<bool>("Zoom");
    const QByteArray Png = QByteArray::fromStdString(Encoded(Filled(Qt::red), "PNG"));
    const QByteArray Jpeg = QByteArray::fromStdString(Encoded(Filled(Qt::blue), "JPEG"));
    QTest::newRow("html") << "text/html" << QByteArray("<p>page</p>") << "HtmlViewer2" << "htm" << false;
    QTest::newRow("rtf") << "text/rtf" << QByteArray("{\\rtf1 riche}") << "RichEdit1" << "rtf" << false;
    QTest::newRow("rtf_sent_as_octet_stream")
        << "application/octet-stream" << QByteArray("{\\rtf1 riche}") << "RichEdit1" << "rtf" << false;
    QTest::newRow("broken_rtf_says_why") << "text/rtf" << QByteArray("rien") << "PlainText" << "rtf" << false;
    QTest::newRow("text") << "text/plain" << QByteArray("texte") << "PlainText" << "txt" << false;
    QTest::newRow("jpeg") << "image/jpeg" << Jpeg << "ScrollBox" << "jpg" << true;
    QTest::newRow("png_whatever_the_type") << "application/octet-stream" << Png << "ScrollBox" << "png" << true;
    QTest::newRow("broken_png_falls_to_the_type")
        << "text/plain" << Png.left(20) << "PlainText" << "txt" << false;
    QTest::newRow("broken_jpeg_says_why") << "image/jpeg" << QByteArray("\xFF\xD8\xFF\x00", 4) << "PlainText"
                                          << "jpg" << false;
    QTest::newRow("unknown_type") << "application/zip" << QByteArray("PK\x03\x04") << "none" << "" << false;
  }
  void content_goes_to_its_viewer() {
    QFETCH(QString, Mime);
    QFETCH(QByteArray, Content);
    QFETCH(QString, Viewer);
    QFETCH(QString, Extension);
    QFETCH(bool, Zoom);
    Doc->Mime = Mime.toStdString();
    Doc->Content = Content.toStdString();
    TDocument* W = Open();
    QCOMPARE(Visible(W), Viewer);
    QCOMPARE(W->Extension(), Extension);
    QCOMPARE(W->pnZoom->isVisible(), Zoom);
    QCOMPARE(W->SaveName(), QStringLiteral("Compte rendu.") + Extension);
    if (Viewer == QStringLiteral("RichEdit1")) QCOMPARE(W->RichEdit1->toPlainText(), QStringLiteral("riche"));
    if (Viewer == QStringLiteral("PlainText")) QVERIFY(!W->PlainText->toPlainText().isEmpty());
  }

  void text_in_the_system_code_page() {
    Doc->Content = "caf\xE9 \x80";
    Doc->UTF8 = false;
    TDocument* W = Open();
    QCOMPARE(W->PlainText->toPlainText(), QStringLiteral("café €"));
    QCOMPARE(W->SaveFilter(), QStringLiteral("Document texte (*.txt)"));
  }

  void web_page_pictures_come_from_the_document_only() {
    Doc->Mime = "text/html";
    Doc->Content = "<p>Cliché</p><img src=\"img1\"><img src=\"http://127.0.0.1:1/x.png\">";
    Doc->Images["img1"] = Encoded(Filled(Qt::red, 3, 2), "PNG");
    TDocument* W = Open();
    QCOMPARE(Picture(W->HtmlViewer2, "img1").size(), QSize(3, 2));
    QCOMPARE(Picture(W->HtmlViewer2, "img1").pixelColor(1, 1), QColor(Qt::red));
    // No such medium: a note, nothing fetched.
    QCOMPARE(Picture(W->HtmlViewer2, "http://127.0.0.1:1/x.png").width(), 320);
    QVERIFY(W->HtmlViewer2->loadResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("img1"))).isNull());
    QVERIFY(W->HtmlViewer1->toPlainText().contains(QStringLiteral("En-tête")));
  }

  // A small picture, five 4,300 x 4,300 ones, one absent, one broken: the
  // text shows first, the window answering while they are decoded; then
  // three big ones are shown scaled to 4,096 a side (a fourth would pass
  // the page's 64 megapixels), and the others are notes.
  void page_text_shows_before_its_pictures_within_limits() {
    const std::string Big = Encoded(Indexed(4300, 4300), "PNG");
    Doc->Mime = "text/html";
    Doc->Content = "<p>Radiographies du thorax</p><img src=\"small\">";
    Doc->Images["small"] = Encoded(Filled(Qt::red, 3, 2), "PNG");
    for (const char* Name : {"big1", "big2", "big3", "big4", "big5"}) {
      Doc->Content += "<img src=\"" + std::string(Name) + "\">";
      Doc->Images[Name] = Big;
    }
    Doc->Content += "<img src=\"absent\"><img src=\"broken\"><p>Conclusion</p>";
    Doc->Images["broken"] = Big.substr(0, 100);
    THold Hold(true);
    TDocument* W = Open(false);
    TMediaBrowser* View = W->HtmlViewer2;
    QTRY_VERIFY(View->toPlainText().contains(QStringLiteral("Conclusion")));
    QCOMPARE(Picture(View, "big1").size(), QSize(1, 1));
    // The pictures are decoded meanwhile, and their layout tried; the window
    // answers. Five pictures of 18 megapixels take long to decode under the
    // sanitizers on a busy machine: more than a simple wait's hang bound.
    constexpr int DecodeMs = 4 * TestSupport::HangMs;
    QTRY_VERIFY_WITH_TIMEOUT(Hold.Count() >= 1, DecodeMs);
    bool Answered = false;
    QTimer::singleShot(0, View, [&Answered] { Answered = true; });
    QTRY_VERIFY(Answered);
    QCOMPARE(Picture(View, "big1").size(), QSize(1, 1));
    Hold.Release();
    QTRY_VERIFY_WITH_TIMEOUT(View->Settled() && Picture(View, "big1").width() > 1, DecodeMs);
    QVERIFY(!View->ShownAsPlainText());
    QCOMPARE(Picture(View, "small").size(), QSize(3, 2));
    for (const char* Name : {"big1", "big2", "big3"}) {
      const QImage Shown = Picture(View, Name);
      QCOMPARE(Shown.size(), QSize(MaxPictureSide, MaxPictureSide));
      QCOMPARE(Shown.pixelColor(10, 10), QColor(Qt::red));
    }
    for (const char* Name : {"big4", "big5", "absent", "broken"}) QCOMPARE(Picture(View, Name).width(), 320);
    QVERIFY(View->toPlainText().contains(QStringLiteral("Radiographies du thorax")));
    View->verticalScrollBar()->setValue(View->verticalScrollBar()->maximum());  // the notes
    TestSupport::TourShot(*W, QStringLiteral("document-images-limitees"));
  }

  // A report's picture that follows a paragraph, a heading or a list
  // stands below it, on a block of its own with what follows it, as in
  // HTML; a picture inside a paragraph, or after a table, stays where it is.
  void pictures_after_a_block_stand_below_it_data() {
    QTest::addColumn<QString>("Html");
    QTest::addColumn<QStringList>("Blocks");
    const QString P{QChar(QChar::ObjectReplacementCharacter)};
    QTest::newRow("after a paragraph") << "<div><p>Flux</p><img src=\"p\"><p>Conclusion</p></div>"
                                       << QStringList{"Flux", P, "Conclusion"};
    QTest::newRow("after a heading, with text") << "<h3>Titre</h3><img src=\"p\">suite"
                                                << QStringList{"Titre", P + "suite"};
    QTest::newRow("after a list") << "<ul><li>un</li></ul> <span><img src=\"p\"></span>" << QStringList{"un", P};
    QTest::newRow("in a paragraph") << "<p>Voir <img src=\"p\"> ici</p>" << QStringList{"Voir " + P + " ici"};
    QTest::newRow("after a table") << "<table><tr><td>x</td></tr></table><img src=\"p\">"
                                   << QStringList{"", "x", P};
  }
  void pictures_after_a_block_stand_below_it() {
    QFETCH(QString, Html);
    QFETCH(QStringList, Blocks);
    Doc->Mime = "text/html";
    Doc->Content = Html.toStdString();
    Doc->Images["p"] = Encoded(Filled(Qt::red, 3, 2), "PNG");
    TDocument* W = Open();
    QStringList Shown;
    for (QTextBlock B = W->HtmlViewer2->document()->begin(); B.isValid(); B = B.next()) Shown << B.text();
    QCOMPARE(Shown, Blocks);
  }

  // Random pages of paragraphs, headings, lists, tables, pictures in and
  // out of paragraphs, text and lines: with the pictures in their blocks,
  // the view holds the same text and pictures, no picture shares a block
  // with a block's text before it, and no empty block is added.
  void pictures_in_their_blocks_change_only_blocks() {
    const quint32 Seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", Seed);
    QRandomGenerator Random(Seed);
    const auto Read = [](const std::string& Html) {
      auto D = std::make_unique<QTextDocument>();
      D->setHtml(QString::fromStdString(Html));
      return D;
    };
    const auto Empty = [](const QTextDocument& D) {
      int N = 0;
      for (QTextBlock B = D.begin(); B.isValid(); B = B.next()) N += B.text().isEmpty();
      return N;
    };
    for (int Page = 0; Page < 300; ++Page) {
      std::string Html;
      int Pictures = 0;
      for (int F = Random.bounded(1, 12); F > 0; --F) {
        const std::string N = std::to_string(F);
        switch (Random.bounded(9)) {
          case 0: Html += "<p>B" + N + "</p>"; break;
          case 1: Html += "<h3>B" + N + "</h3>"; break;
          case 2: Html += "<ul><li>B" + N + "</li></ul>"; break;
          case 3: Html += "<div><p>B" + N + "</p></div>"; break;
          case 4: Html += "<table><tr><td>B" + N + "</td></tr></table>"; break;
          case 5: Html += "<p>I" + N + " <img src=\"p\"></p>"; ++Pictures; break;
          case 6: Html += " <span>i" + N + "</span> "; break;
          case 7: Html += Random.bounded(2) ? "<br>" : "<div></div>"; break;
          default: Html += Random.bounded(2) ? "<img src=\"p\">" : "<span><img src=\"p\"></span>"; ++Pictures; break;
        }
      }
      const auto Before = Read(Html);
      const auto After = Read(Talven::HtmlPicturesInTheirBlocks(Html));
      const auto Flat = [](QString T) { return T.remove(QLatin1Char('\n')); };
      QVERIFY2(Flat(After->toPlainText()) == Flat(Before->toPlainText()), Html.c_str());
      QVERIFY2(After->blockCount() - Before->blockCount() <= Pictures, Html.c_str());
      QVERIFY2(After->blockCount() >= Before->blockCount(), Html.c_str());
      QVERIFY2(Empty(*After) == Empty(*Before), Html.c_str());
      for (QTextBlock B = After->begin(); B.isValid(); B = B.next()) {
        const QString Text = B.text();
        const qsizetype Last = Text.lastIndexOf(QChar::ObjectReplacementCharacter);
        QVERIFY2(Last < 0 || !Text.left(Last).contains(QLatin1Char('B')), Html.c_str());
      }
    }
  }

  // A report whose pictures are wider than the view: at its opening its
  // text shows at the top, unscrolled, the first picture under it; three
  // pictures at the side's bound are drawn, the fourth, past the page's 64
  // megapixels, is a note.
  void wide_pictures_leave_the_report_in_sight() {
    std::string Text = "<paragraph>Compte rendu piégé</paragraph>";
    const std::string Big = Encoded(Indexed(MaxPictureSide, MaxPictureSide), "PNG");
    for (const std::string Name : {"MM1", "MM2", "MM3", "MM4"}) {
      Text += "<renderMultiMedia referencedObject=\"" + Name + "\"/>";
      Doc->Images[Name] = Big;
    }
    Doc->Render("<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>CR d'imagerie</title><component><structuredBody>"
                "<component><section><title>Échographie</title><text>" + Text +
                "</text></section></component></structuredBody></component></ClinicalDocument>");
    TDocument* W = Open(false);
    W->resize(1000, 700);
    TMediaBrowser* View = W->HtmlViewer2;
    QTRY_VERIFY_WITH_TIMEOUT(View->Settled() && Picture(View, "MM1").width() > 1, 4 * TestSupport::HangMs);
    QCOMPARE(View->verticalScrollBar()->value(), 0);
    QCOMPARE(View->horizontalScrollBar()->value(), 0);
    QTextBlock Report = View->document()->find(QStringLiteral("Compte rendu piégé")).block();
    QVERIFY(Report.isValid());
    const QRectF Line = Report.layout()->lineAt(0).rect().translated(
        View->document()->documentLayout()->blockBoundingRect(Report).topLeft());
    QVERIFY2(Line.bottom() < View->viewport()->height() / 2, qPrintable(QString::number(Line.bottom())));
    const auto Pixels = [View](QColor Colour) {
      const QImage Shown = View->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      int N = 0;
      for (int Y = 0; Y < Shown.height(); ++Y)
        for (int X = 0; X < Shown.width(); ++X) N += Shown.pixelColor(X, Y) == Colour;
      return N;
    };
    QVERIFY(Pixels(Qt::red) > View->viewport()->width() * View->viewport()->height() / 4);
    for (const char* Name : {"MM1", "MM2", "MM3"}) QCOMPARE(Picture(View, Name).width(), MaxPictureSide);
    QCOMPARE(Picture(View, "MM4").width(), 320);
    View->verticalScrollBar()->setValue(View->verticalScrollBar()->maximum());
    QVERIFY(Pixels(QColor(0xFF, 0xF8, 0xE1)) > 1000);  // the note at the end
  }

  // Each picture alone: read from its header first, scaled down past 4,096
  // a side, left out with a note past what a reader may allocate, when
  // broken or when absent.
  void pictures_are_decoded_within_limits_data() {
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<QSize>("Size");
    QTest::addColumn<QString>("Note");
    const auto Png = [](const QImage& I) { return QByteArray::fromStdString(Encoded(I, "PNG")); };
    const QString TooLarge =
        QStringLiteral("Image non affichée : elle dépasse la taille que cette fenêtre peut afficher.");
    QTest::newRow("natural size") << Png(Filled(Qt::red, 30, 20)) << QSize(30, 20) << QString();
    QTest::newRow("wide, scaled") << Png(Indexed(8192, 100)) << QSize(4096, 50) << QString();
    QTest::newRow("tall, scaled") << Png(Indexed(10, 6000)) << QSize(6, 4096) << QString();
    QTest::newRow("past the reader's allocation") << Png(Indexed(6000, 6000)) << QSize() << TooLarge;
    QTest::newRow("a line, scaled") << Png(Indexed(9000, 1)) << QSize(4096, 1) << QString();
    QTest::newRow("broken") << Png(Filled(Qt::red, 30, 20)).left(40) << QSize()
                            << QStringLiteral("Image non affichée : elle est illisible.");
    QTest::newRow("absent") << QByteArray() << QSize()
                            << QStringLiteral("Image non affichée : elle est absente du document.");
  }
  void pictures_are_decoded_within_limits() {
    QFETCH(QByteArray, Bytes);
    QFETCH(QSize, Size);
    QFETCH(QString, Note);
    const std::vector<TPagePicture> Pictures = DecodePagePictures({{QStringLiteral("p"), Bytes}});
    QCOMPARE(Pictures.size(), size_t(1));
    QCOMPARE(Pictures[0].Shown, Note.isEmpty());
    if (Note.isEmpty())
      QCOMPARE(Pictures[0].Image.size(), Size);
    else
      QCOMPARE(Pictures[0].Image.text(QStringLiteral("Description")), Note);
  }

  // A page naming a thousand pictures that are not there holds one note.
  void pictures_left_out_share_their_note() {
    std::vector<std::pair<QString, QByteArray>> Media;
    for (int I = 0; I < 1000; ++I) Media.emplace_back(QString::number(I), QByteArray());
    const std::vector<TPagePicture> Pictures = DecodePagePictures(Media);
    QCOMPARE(Pictures.size(), Media.size());
    for (const TPagePicture& P : Pictures) QCOMPARE(P.Image.cacheKey(), Pictures[0].Image.cacheKey());
  }

  // A document that is a picture, or a TIFF's page, is read off the
  // window's thread, which says meanwhile that it is being read, within a
  // page's limits: scaled down past 4,096 a side, left out with its note
  // past what a reader may allocate.
  void whole_picture_is_read_apart_within_limits_data() {
    QTest::addColumn<QString>("Mime");
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<QString>("Viewer");
    QTest::addColumn<QSize>("Size");
    QTest::addColumn<QString>("Note");
    const auto Png = [](const QImage& I) { return QByteArray::fromStdString(Encoded(I, "PNG")); };
    const auto Tiff = [](const QImage& I) { return QByteArray::fromStdString(Encoded(I, "TIFF")); };
    const QString TooLarge =
        QStringLiteral("Image non affichée : elle dépasse la taille que cette fenêtre peut afficher.");
    QTest::newRow("scaled") << "image/png" << Png(Indexed(8192, 100)) << "ScrollBox" << QSize(4096, 50) << "";
    QTest::newRow("natural size") << "image/png" << Png(Filled(Qt::red, 30, 20)) << "ScrollBox" << QSize(30, 20)
                                  << "";
    QTest::newRow("past the reader's allocation") << "image/png" << Png(Indexed(6000, 6000)) << "PlainText"
                                                  << QSize() << TooLarge;
    QTest::newRow("TIFF, scaled") << "image/tiff" << Tiff(Indexed(8192, 100)) << "ScrollBox" << QSize(4096, 50)
                                  << "";
    QTest::newRow("TIFF of 30,000 a side") << "image/tiff" << TiffHeader(30000, 30000) << "PlainText" << QSize()
                                           << TooLarge;
    QTest::newRow("TIFF cut short") << "image/tiff" << TiffHeader(40, 30) << "PlainText" << QSize()
                                    << "Image TIFF illisible";
  }
  void whole_picture_is_read_apart_within_limits() {
    QFETCH(QString, Mime);
    QFETCH(QByteArray, Content);
    QFETCH(QString, Viewer);
    QFETCH(QSize, Size);
    QFETCH(QString, Note);
    Doc->Mime = Mime.toStdString();
    Doc->Content = Content.toStdString();
    THold Hold(true);
    TDocument* W = Open(false);
    QTRY_VERIFY_WITH_TIMEOUT(Hold.Count() >= 1, 60000);
    QCOMPARE(Visible(W), QStringLiteral("PlainText"));
    QCOMPARE(W->PlainText->toPlainText(), QStringLiteral("Lecture de l'image en cours…"));
    Hold.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!W->PictureAwaited(), 60000);
    QCOMPARE(Visible(W), Viewer);
    if (Size.isValid())
      QCOMPARE(W->Image->Image().size(), Size);
    else
      QCOMPARE(W->PlainText->toPlainText(), Note);
  }

  // A picture read for a window closed meanwhile reads its own copy of the
  // document, which may be gone.
  void picture_read_outlives_its_window() {
    Doc->Mime = "image/png";
    Doc->Content = Encoded(Indexed(300, 200), "PNG");
    THold Hold(true);
    QPointer<TDocument> W = Open(false);
    QTRY_VERIFY_WITH_TIMEOUT(Hold.Count() >= 1, 60000);
    delete W;
    Doc.reset();
    Hold.Release();
    PagePool().waitForDone();
    QCoreApplication::sendPostedEvents();
    QVERIFY(W.isNull());
  }

  // A page whose layout does not end within the bound is shown as its plain
  // text with a note, long runs broken; the page laid out late changes
  // nothing, and a resize then tries nothing.
  void layout_past_the_bound_shows_plain_text() {
    Doc->Mime = "text/html";
    Doc->Content = "<h1>Compte rendu</h1><p>" + std::string(250, 'x') + "</p><table><tr><td>cellule</td></tr></table>";
    THold Hold;
    SetPageLayoutBoundMs(1);
    TDocument* W = Open(false);
    TMediaBrowser* View = W->HtmlViewer2;
    QTRY_VERIFY(View->ShownAsPlainText());
    QTRY_VERIFY(View->toPlainText().contains(QStringLiteral("cellule")));
    const QStringList Lines = View->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(Lines[0], PlainNote);
    QVERIFY(Lines.contains(QStringLiteral("Compte rendu")));
    QVERIFY(Lines.contains(QString(MaxPlainRun, QLatin1Char('x'))));
    QVERIFY(Lines.contains(QString(50, QLatin1Char('x'))));
    QVERIFY(View->isVisible());
    TestSupport::TourShot(*W, QStringLiteral("document-texte-simple"));
    Hold.Release();
    PagePool().waitForDone();
    QTRY_VERIFY(View->Settled());
    const int Before = View->viewport()->width();
    W->resize(W->width() - 100, W->height());
    QTRY_VERIFY(View->viewport()->width() != Before);
    QVERIFY(View->Settled());  // no trial started
    QCOMPARE(View->toPlainText().split(QLatin1Char('\n'))[0], PlainNote);
  }

  // A resize or a zoom lays the page out here only once tried off the
  // window's thread within the bound; past it, the page becomes plain text.
  void relayouts_are_tried_first_data() {
    QTest::addColumn<bool>("Zoom");
    QTest::addColumn<bool>("Fits");
    QTest::newRow("resize") << false << true;
    QTest::newRow("zoom") << true << true;
    QTest::newRow("resize past the bound") << false << false;
    QTest::newRow("zoom past the bound") << true << false;
  }
  void relayouts_are_tried_first() {
    QFETCH(bool, Zoom);
    QFETCH(bool, Fits);
    Doc->Mime = "text/html";
    Doc->Content = "<p>Le patient va bien.</p>";
    TDocument* W = Open();
    TMediaBrowser* View = W->HtmlViewer2;
    const int Width = View->lineWrapColumnOrWidth();
    const qreal Size = View->document()->defaultFont().pointSizeF();
    QCOMPARE(Width, View->viewport()->width());
    THold Hold;
    if (!Fits) SetPageLayoutBoundMs(1);
    if (Zoom) {
      QWheelEvent Wheel(QPointF(10, 10), View->viewport()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 240),
                        Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(View->viewport(), &Wheel);
    } else {
      W->resize(W->width() - 150, W->height());
      QTRY_VERIFY(View->viewport()->width() != Width);
    }
    if (Fits) QVERIFY(!View->Settled());  // its trial held
    QCOMPARE(View->lineWrapColumnOrWidth(), Width);
    QCOMPARE(View->document()->defaultFont().pointSizeF(), Size);
    if (Fits) {
      Hold.Release();
      QTRY_VERIFY(View->Settled());
      if (Zoom)
        QCOMPARE(View->document()->defaultFont().pointSizeF(), Size + 2);
      else
        QCOMPARE(View->lineWrapColumnOrWidth(), View->viewport()->width());
      QVERIFY(!View->ShownAsPlainText());
    } else {
      QTRY_VERIFY(View->ShownAsPlainText());
    }
    QVERIFY(View->toPlainText().contains(QStringLiteral("Le patient va bien.")));
  }

  // However often the window is resized while a trial is held, one thread
  // lays the page out; the last width asked follows it.
  void one_trial_at_a_time() {
    Doc->Mime = "text/html";
    Doc->Content = "<p>Le patient va bien.</p>";
    TDocument* W = Open();
    TMediaBrowser* View = W->HtmlViewer2;
    THold Hold;
    for (int I = 1; I <= 5; ++I) {
      const int Before = View->viewport()->width();
      W->resize(W->width() - 40, W->height());
      QTRY_VERIFY(View->viewport()->width() != Before);
    }
    QCOMPARE(PagePool().activeThreadCount(), 1);
    Hold.Release();
    QTRY_VERIFY(View->Settled());
    QCOMPARE(View->lineWrapColumnOrWidth(), View->viewport()->width());
  }

  // Resizes, zooms and held trials let go, in a random order (its seed
  // printed): the view's font is always one it asked for, never plain text,
  // and once every trial has ended, the layout is at the last width and
  // size asked.
  void relayouts_in_any_order_end_at_the_last_asked() {
    const quint32 Seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", Seed);
    QRandomGenerator Random(Seed);
    Doc->Mime = "text/html";
    Doc->Content = "<p>Le patient va bien.</p><table><tr><td>cellule</td><td>deux</td></tr></table>";
    TDocument* W = Open();
    TMediaBrowser* View = W->HtmlViewer2;
    const auto Size = [View] { return View->document()->defaultFont().pointSizeF(); };
    qreal Asked = Size();
    std::set<qreal> Sizes{Asked};
    THold Hold;
    for (int Step = 0; Step < 60; ++Step) {
      switch (Random.bounded(3)) {
        case 0:
          W->resize(500 + int(Random.bounded(700)), W->height());
          break;
        case 1: {
          const int Delta = Random.bounded(2) ? 1 : -1;
          if (Asked + Delta > 0) Sizes.insert(Asked += Delta);
          QWheelEvent Wheel(QPointF(10, 10), View->viewport()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120 * Delta),
                            Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
          QCoreApplication::sendEvent(View->viewport(), &Wheel);
          break;
        }
        default:
          Hold.Release(1);
      }
      QCoreApplication::processEvents();
      QVERIFY2(Sizes.count(Size()), qPrintable(QStringLiteral("seed %1, step %2").arg(Seed).arg(Step)));
      QVERIFY(!View->ShownAsPlainText());
    }
    Hold.Release();
    QTRY_VERIFY(View->Settled());
    QCOMPARE(Size(), Asked);
    QCOMPARE(View->lineWrapColumnOrWidth(), View->viewport()->width());
    QVERIFY(View->toPlainText().contains(QStringLiteral("cellule")));
  }

  // What the plain text is made of: short runs and lines as they are, a
  // long run broken (never inside a character), the lines capped.
  void plain_text_is_bounded_data() {
    QTest::addColumn<QString>("In");
    QTest::addColumn<QString>("Out");
    const QString Run(MaxPlainRun, QLatin1Char('a'));
    const QString Clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // two UTF-16 units
    QTest::newRow("as it is") << "Compte rendu\nLe patient va bien." << "Compte rendu\nLe patient va bien.";
    QTest::newRow("run at the limit") << Run << Run;
    QTest::newRow("long run") << Run + "bb cc" << Run + "\nbb cc";
    QTest::newRow("spaces end a run") << Run + " " + Run << Run + " " + Run;
    QTest::newRow("surrogates kept whole") << Run.left(MaxPlainRun - 1) + Clef + "b" << Run.left(MaxPlainRun - 1) + Clef + "\nb";
    QTest::newRow("pictures' places dropped") << QString("a") + QChar::ObjectReplacementCharacter + "b" << "ab";
    QTest::newRow("line separators") << QString("a") + QChar::LineSeparator + "b" << "a\nb";
    QTest::newRow("lines capped") << QString("l\n").repeated(MaxPlainLines + 5)
                                  << QString("l\n").repeated(MaxPlainLines - 1) + "l\n[…]";
  }
  void plain_text_is_bounded() {
    QFETCH(QString, In);
    QFETCH(QString, Out);
    QCOMPARE(BoundPlainText(In), Out);
  }

  // A structured document's page (the renderer's golden page): a section's
  // text outside any paragraph stands indented under its heading.
  void section_text_stands_under_its_heading() {
    Doc->Mime = "text/html";
    Doc->Content = TestSupport::ReadFile(TestSupport::Fixture("cda/narrative.body.html"));
    TDocument* W = Open();
    std::map<QString, qreal> Margins;
    for (QTextBlock B = W->HtmlViewer2->document()->begin(); B.isValid(); B = B.next())
      Margins[B.text()] = B.blockFormat().leftMargin();
    QVERIFY(Margins.count(QStringLiteral("Sous-section")));
    QVERIFY(Margins[QStringLiteral("Détail")] > 0);
    QCOMPARE(Margins[QStringLiteral("Sous-section")], Margins[QStringLiteral("Détail")]);
    QVERIFY(Margins[QStringLiteral("Sans titre")] > Margins[QStringLiteral("Détail")]);
  }

  // A page too large to lay out is offered for saving instead of showing
  // an empty page.
  void too_large_page_is_offered_for_saving() {
    Doc->Mime = "text/html";
    Doc->Content = "<p>" + std::string(MaxShownPageSize, 'a') + "</p>";
    TDocument* W = Open();
    QCOMPARE(Visible(W), QStringLiteral("pnTooLarge"));
    QVERIFY(W->HtmlViewer2->toPlainText().isEmpty());
    TestSupport::TempDir Dir;
    Log.SaveAs = QString::fromStdString((Dir / "page.htm").string());
    W->findChild<QPushButton*>(QStringLiteral("btSaveTooLarge"))->click();
    QCOMPARE(TestSupport::ReadFile(Dir / "page.htm").size(), Doc->Content.size());
  }

  // One test of the type for the renderer and the window: what is shown,
  // saved or exported as a web page is the renderer's page, with nothing
  // active or remote; a type that merely starts like HTML is no page.
  void html_is_shown_and_saved_only_as_the_renderers_page_data() {
    QTest::addColumn<QString>("Type");
    QTest::addColumn<bool>("Page");
    QTest::newRow("text/html") << "text/html" << true;
    QTest::newRow("parameters and case") << "Text/HTML; charset=UTF-8" << true;
    QTest::newRow("xhtml") << "application/xhtml+xml" << true;
    QTest::newRow("text/htmlx") << "text/htmlx" << false;
    QTest::newRow("text/html-unsafe") << "text/html-unsafe" << false;
    QTest::newRow("text/html.x") << "text/html.x" << false;
  }
  void html_is_shown_and_saved_only_as_the_renderers_page() {
    QFETCH(QString, Type);
    QFETCH(bool, Page);
    Doc->Render(HtmlBodyCDA(Type.toStdString(), TestSupport::ReadFile(TestSupport::Fixture("cda/hostile-body.html"))));
    TestSupport::TempDir Dir;
    Log.Import.Path = Dir.Path().string() + "/";
    TDocument* W = Open();
    QCOMPARE(Visible(W) == QStringLiteral("HtmlViewer2"), Page);
    QCOMPARE(W->Extension() == QStringLiteral("htm"), Page);
    Log.SaveAs = QString::fromStdString((Dir / "saved").string());
    W->Download(false);
    const QString Exported = W->ExportToImportFolder();
    QCOMPARE(Exported.endsWith(QStringLiteral(".htm")), Page);
    std::vector<std::string> Written{TestSupport::ReadFile(Dir / "saved"), TestSupport::ReadFile(Exported.toStdString())};
    if (Page) {
      Written.push_back(W->HtmlViewer2->toHtml().toStdString());
      for (const std::string& Text : Written) {
        QVERIFY(Text.find("cellule") != std::string::npos);
        for (const char* Gone : {"<script", "onload", "onerror", "javascript", "evil.example", "alert("})
          QVERIFY2(Text.find(Gone) == std::string::npos, Gone);
      }
    } else {
      QVERIFY(W->HtmlViewer2->toPlainText().isEmpty());
    }
  }

  // An empty file or some other XML: the window says it is no clinical document.
  void text_without_clinical_document_is_said_data() {
    QTest::addColumn<QString>("XML");
    QTest::newRow("empty") << "";
    QTest::newRow("other XML") << "<foo/>";
  }
  void text_without_clinical_document_is_said() {
    QFETCH(QString, XML);
    Doc->Render(XML.toStdString());
    TDocument* W = Open();
    QCOMPARE(Visible(W), QStringLiteral("HtmlViewer2"));
    const QString Said = QStringLiteral("Ce document n'a pas pu être lu comme un document médical structuré (CDA).");
    QVERIFY(W->HtmlViewer2->toPlainText().contains(Said));
    QVERIFY(W->HtmlViewer1->toPlainText().contains(Said));
  }

  // Nested tables at 20 and 40 levels in a section, and a patient with a
  // 20 MB name: the viewers get bounded pages (layout times: bench/html_layout).
  void rendered_pages_reach_the_viewers_bounded() {
    for (const int Depth : {20, 40}) {
      std::string Text;
      for (int I = 0; I < Depth; ++I) Text += "<table><tr><td>niveau " + std::to_string(I) + " ";
      for (int I = 0; I < Depth; ++I) Text += "</td></tr></table>";
      Doc->Render("<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><component><structuredBody><component><section><text>" +
                  Text + "</text></section></component></structuredBody></component></ClinicalDocument>");
      TDocument* W = Open();
      QCOMPARE(TableDepth(W->HtmlViewer2->document()->rootFrame()), Talven::HtmlMaxTableDepth);
      QVERIFY(W->HtmlViewer2->toPlainText().contains(QStringLiteral("niveau %1 ").arg(Depth - 1)));
      W->close();
    }
    std::string Name;
    while (Name.size() < (size_t(20) << 20)) Name += "DURAND ";
    Doc->Render("<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><recordTarget><patientRole><patient><name><family>" +
                Name + "</family></name></patient></patientRole></recordTarget></ClinicalDocument>");
    TDocument* W = Open();
    QVERIFY(W->HtmlViewer1->toPlainText().size() < 16 * 1024);
    QVERIFY(W->HtmlViewer1->toPlainText().contains(QStringLiteral("DURAND DURAND")));
  }

  // Markup that the view reads otherwise than a plain reader (a '<' before
  // spaces, '<' in unquoted values, declarations, self-closed tables,
  // comments, case) never opens a table past the depth in the view.
  void bounded_markup_never_nests_deeper_in_the_view_data() {
    QTest::addColumn<QString>("Level");
    QTest::newRow("plain") << "<table><tr><td>x";
    QTest::newRow("upper case, spaces") << "<TABLE\n border=1 ><TR ><TD\t>x";
    QTest::newRow("space after <") << "< table><tr><td>x";
    QTest::newRow("'<' in an unquoted value") << "<span title=a<table><tr><td>x";
    QTest::newRow("self-closed") << "<table/><tr><td>x";
    QTest::newRow("in a declaration") << "<!x <table>><?x <table><tr><td>x";
    QTest::newRow("closed by a stray end") << "<table><tr><td></span></td></tr></tbody><table><tr><td>x";
    QTest::newRow("inside a list") << "<ul><li><table><tr><td><ol><li>x";
    QTest::newRow("comment ends early") << "<!--><table><tr><td>--><table><tr><td>x";
    QTest::newRow("closed with a list past the depth")
        << "<ul><ul><ul><ul><ul><ul><ul><ul><ul><table><tr><td>x</ul>";
  }
  void bounded_markup_never_nests_deeper_in_the_view() {
    QFETCH(QString, Level);
    std::string Html;
    for (int I = 0; I < 40; ++I) Html += Level.toStdString();
    QTextDocument View;
    View.setHtml(QString::fromStdString(Talven::BoundHtml(Html)));
    QVERIFY(TableDepth(View.rootFrame()) <= Talven::HtmlMaxTableDepth);
  }

  // Spans and rows that would make the view's grid of cells huge: the
  // document window's view holds no more cells than the bound's tags, and
  // every row's text.
  void table_grids_in_the_view_stay_within_the_bound_data() {
    QTest::addColumn<int>("Rows");
    QTest::addColumn<QString>("Row");
    QTest::addColumn<QString>("Last");
    QTest::newRow("colspan=20000") << 20 << "<td colspan=\"20000\">x</td>" << QString();
    QTest::newRow("a wide row after narrow ones") << 100 << QString() << QString("<td>c</td>").repeated(100);
    QTest::newRow("rowspan=65534 in every row") << 100 << "<td rowspan=\"65534\">x</td>" << QString();
  }
  void table_grids_in_the_view_stay_within_the_bound() {
    QFETCH(int, Rows);
    QFETCH(QString, Row);
    QFETCH(QString, Last);
    QString Table = "<table>";
    for (int I = 0; I < Rows; ++I) Table += "<tr>" + Row + "<td>ligne " + QString::number(I) + "</td></tr>";
    Table += "<tr>" + Last + "</tr></table>";
    Doc->Render("<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><component><structuredBody><component><section><text>" +
                Table.toStdString() + "</text></section></component></structuredBody></component></ClinicalDocument>");
    TDocument* W = Open();
    const QTextDocument* View = W->HtmlViewer2->document();
    QVERIFY(TableCells(View->rootFrame()) > Rows);
    QVERIFY2(TableCells(View->rootFrame()) <= qint64(Talven::HtmlMaxElements),
             qPrintable(QString::number(TableCells(View->rootFrame()))));
    QVERIFY(W->HtmlViewer2->toPlainText().contains(QStringLiteral("ligne %1").arg(Rows - 1)));
  }

  void zoom_steps_to_the_menu_values_data() {
    QTest::addColumn<double>("From");
    QTest::addColumn<bool>("In");
    QTest::addColumn<double>("To");
    QTest::newRow("in_from_100") << 100.0 << true << 125.0;
    QTest::newRow("out_from_100") << 100.0 << false << 75.0;
    QTest::newRow("in_between") << 130.0 << true << 150.0;
    QTest::newRow("out_between") << 130.0 << false << 125.0;
    QTest::newRow("in_at_top") << 6400.0 << true << 6400.0;
    QTest::newRow("out_at_bottom") << 10.0 << false << 10.0;
  }
  void zoom_steps_to_the_menu_values() {
    QFETCH(double, From);
    QFETCH(bool, In);
    QFETCH(double, To);
    Doc->Mime = "image/jpeg";
    Doc->Content = Encoded(Filled(Qt::blue, 40, 30), "JPEG");
    TDocument* W = Open();
    W->SetZoom(From);
    W->ZoomStep(In);
    QCOMPARE(W->Zoom(), To);
    QCOMPARE(W->Image->size(), QSize(int(std::lround(40 * To / 100)), int(std::lround(30 * To / 100))));
    // The picture itself stays at its natural size: it is scaled as it is painted.
    QCOMPARE(W->Image->Image().size(), QSize(40, 30));
  }

  // The window's first size, a picture's included, fits the screen's free
  // area with the window's frame.
  void first_placement_fits_the_screen() {
    Doc->Mime = "image/jpeg";
    Doc->Content = Encoded(Filled(Qt::blue, 2000, 1500), "JPEG");
    TDocument* W = Open();
    QVERIFY(QTest::qWaitForWindowExposed(W));
    const QRect Free = W->screen()->availableGeometry();
    const QRect Framed = W->geometry().marginsAdded(FrameAllowance(W));
    QVERIFY2(Free.contains(Framed), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                   .arg(Framed.x()).arg(Framed.y()).arg(Framed.width())
                                                   .arg(Framed.height()).arg(Free.width()).arg(Free.height())));
  }

  void zoom_menu_sets_its_value() {
    Doc->Mime = "image/jpeg";
    Doc->Content = Encoded(Filled(Qt::blue), "JPEG");
    TDocument* W = Open();
    const QList<QAction*> Items = W->ppZoom->actions();
    QCOMPARE(Items.size(), 14);
    QCOMPARE(Items.first()->text(), QStringLiteral("10%"));
    QCOMPARE(Items.last()->text(), QStringLiteral("6400%"));
    // The menu opens from the keyboard too.
    QVERIFY(W->pbZoom->focusPolicy() & Qt::TabFocus);
    QCOMPARE(W->pbZoom->accessibleName(), QStringLiteral("Niveau de zoom"));
    QTest::keyClick(W->pbZoom, Qt::Key_Down);
    QTRY_VERIFY(W->ppZoom->isVisible());
    W->ppZoom->close();
    Items[9]->trigger();
    QCOMPARE(W->Zoom(), 800.0);
    QCOMPARE(W->Image->size(), QSize(32, 24));
    const QImage Shot = W->Image->grab(QRect(20, 14, 6, 6)).toImage();
    QVERIFY(Shot.pixelColor(3, 3).blue() > 200);
  }

  void tiff_pages_are_navigated() {
    SKIP_UNLESS_TOOL("convert");
    QVERIFY(ThreePageTiff());
    TDocument* W = Open();
    QCOMPARE(W->FrameCount(), 3);
    QVERIFY(W->pbFrame->isVisible());
    // The page once read, off the window's thread.
    const auto Colour = [W] {
      return QTest::qWaitFor([W] { return !W->PictureAwaited(); }, 60000) ? W->Image->Image().pixelColor(1, 1)
                                                                           : QColor();
    };
    QCOMPARE(Colour(), QColor(Qt::red));
    const QPoint Left(10, 10), Right(W->pbFrame->width() - 10, 10);
    QTest::mouseClick(W->pbFrame, Qt::LeftButton, {}, Left);
    QCOMPARE(W->CurFrame(), 0);
    QTest::mouseClick(W->pbFrame, Qt::LeftButton, {}, Right);
    QCOMPARE(W->CurFrame(), 1);
    QCOMPARE(Colour(), QColor(Qt::green));
    QTest::mouseClick(W->pbFrame, Qt::LeftButton, {}, Right);
    QTest::mouseClick(W->pbFrame, Qt::LeftButton, {}, Right);
    QCOMPARE(W->CurFrame(), 2);
    QCOMPARE(Colour(), QColor(Qt::blue));
    QTest::mouseClick(W->pbFrame, Qt::LeftButton, {}, Left);
    QCOMPARE(W->CurFrame(), 1);
    // From the keyboard: the box takes the focus by Tab, the arrows turn the pages.
    QVERIFY(W->pbFrame->focusPolicy() & Qt::TabFocus);
    QCOMPARE(W->pbFrame->accessibleName(), QStringLiteral("Choix de la page"));
    QTest::keyClick(W->pbFrame, Qt::Key_Right);
    QCOMPARE(W->CurFrame(), 2);
    QTest::keyClick(W->pbFrame, Qt::Key_Left);
    QTest::keyClick(W->pbFrame, Qt::Key_Left);
    QCOMPARE(W->CurFrame(), 0);
    QCOMPARE(Colour(), QColor(Qt::red));
    QCOMPARE(W->FrameCount(), 3);
  }

  // Pages turned faster than they are read: each is read off the window's
  // thread, which says so meanwhile, and the last asked is the one shown,
  // whichever reading ends last; the pages stay counted.
  void tiff_pages_turned_quickly_show_the_last_asked() {
    SKIP_UNLESS_TOOL("convert");
    QVERIFY(ThreePageTiff());
    TDocument* W = Open();
    const QPoint Right(W->pbFrame->width() - 10, 10);
    TTurnHold Hold;
    QTest::mouseClick(W->pbFrame, Qt::LeftButton, {}, Right);
    QTRY_COMPARE_WITH_TIMEOUT(Hold.Count(), 1, 60000);
    QVERIFY(W->PictureAwaited());
    QCOMPARE(Visible(W), QStringLiteral("PlainText"));
    QCOMPARE(W->PlainText->toPlainText(), QStringLiteral("Lecture de l'image en cours…"));
    QVERIFY(W->pbFrame->isVisible());
    TestSupport::TourShot(*W, QStringLiteral("document-tiff-lecture"));
    QTest::mouseClick(W->pbFrame, Qt::LeftButton, {}, Right);
    QCOMPARE(W->CurFrame(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(Hold.Count(), 2, 60000);
    Hold.Release(1);
    QTRY_VERIFY_WITH_TIMEOUT(!W->PictureAwaited(), 60000);
    QCOMPARE(Visible(W), QStringLiteral("ScrollBox"));
    QCOMPARE(W->Image->Image().pixelColor(1, 1), QColor(Qt::blue));
    Hold.Release(0);  // the second page's, read last
    PagePool().waitForDone();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(W->CurFrame(), 2);
    QCOMPARE(W->FrameCount(), 3);
    QCOMPARE(W->Image->Image().pixelColor(1, 1), QColor(Qt::blue));
  }

  // Pages turned at random while readings end in a random order (its seed
  // printed): the page box says the page last asked for at once, the
  // window says it is reading until that page's own reading ends, and then
  // shows that page, whatever the earlier readings bring after it.
  void tiff_page_turns_model() {
    SKIP_UNLESS_TOOL("convert");
    QVERIFY(ThreePageTiff());
    TDocument* W = Open();
    const QColor Colours[] = {Qt::red, Qt::green, Qt::blue};
    const quint32 Seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", Seed);
    QRandomGenerator Random(Seed);
    TTurnHold Hold;
    int Asked = 0, Started = 0;
    bool LastEnded = true;
    std::vector<int> Held;  // readings not ended, by turn
    for (int Step = 0; Step < 60; ++Step) {
      // At most three held: each holds one of the pool's threads.
      if (Held.empty() || (Held.size() < 3 && Random.bounded(2) == 0)) {
        const int Turn = Random.bounded(2) == 0 ? -1 : 1;
        QTest::keyClick(W->pbFrame, Turn < 0 ? Qt::Key_Left : Qt::Key_Right);
        if (const int Page = std::clamp(Asked + Turn, 0, 2); Page != Asked) {
          Asked = Page;
          QTRY_COMPARE_WITH_TIMEOUT(Hold.Count(), Started + 1, 60000);
          Held.push_back(Started++);
          LastEnded = false;
        }
      } else {
        const auto Ended = Held.begin() + Random.bounded(int(Held.size()));
        LastEnded = LastEnded || *Ended == Started - 1;
        Hold.Release(*Ended);
        Held.erase(Ended);
        QTRY_COMPARE_WITH_TIMEOUT(PagePool().activeThreadCount(), int(Held.size()), 60000);
        QCoreApplication::sendPostedEvents();
      }
      QCOMPARE(W->CurFrame(), Asked);
      QCOMPARE(W->PictureAwaited(), !LastEnded);
      if (LastEnded) {
        QCOMPARE(Visible(W), QStringLiteral("ScrollBox"));
        QCOMPARE(W->Image->Image().pixelColor(1, 1), Colours[Asked]);
      } else {
        QCOMPARE(W->PlainText->toPlainText(), QStringLiteral("Lecture de l'image en cours…"));
      }
    }
  }

  // A failed save leaves the chosen file as it was.
  void download_replaces_the_file_whole_or_not_at_all() {
    Doc->Content = "nouveau contenu";
    TDocument* W = Open();
    TestSupport::TempDir Dir;
    const auto Target = Dir / "doc.txt";
    TestSupport::WriteFile(Target, "ancien");
    Log.SaveAs = QString::fromStdString(Target.string());
    ::chmod(Dir.Path().c_str(), 0555);
    W->Download(false);
    ::chmod(Dir.Path().c_str(), 0755);
    if (::geteuid() != 0) {
      QCOMPARE(TestSupport::ReadFile(Target), std::string("ancien"));
      QVERIFY(Log.Events.back().starts_with("ShowInfo Le document n'a pas pu être enregistré"));
    }
    W->Download(false);
    QCOMPARE(TestSupport::ReadFile(Target), Doc->Content);
    QCOMPARE(Log.Events[0], std::string("SaveDialog Document texte (*.txt) Compte rendu.txt"));
    W->Download(true);
    QCOMPARE(Doc->Calls.back(), "SaveToFile " + Target.string());
    Doc->Content.clear();
    W->Download(false);
    QCOMPARE(Log.Events.back(), std::string("ShowInfo Le document est vide"));
  }

  void host_buttons_follow_the_registered_windows() {
    TDocument* W = Open();
    W->Register({QStringLiteral(":1.7"), QStringLiteral(":1.8"), QStringLiteral(":1.9")});
    QCOMPARE(W->Windows().size(), size_t(3));
    QCOMPARE(W->Windows()[1]->toolTip(), QStringLiteral("Envoyer le document vers prog:1.8"));
    TRegisteredWindow* Last = W->Windows()[2];
    Log.Alive = {{QStringLiteral(":1.7"), true}, {QStringLiteral(":1.8"), false}, {QStringLiteral(":1.9"), true}};
    for (TRegisteredWindow* B : W->Windows()) {
      QEnterEvent Enter({}, {}, {});
      QCoreApplication::sendEvent(B, &Enter);
    }
    QCOMPARE(W->Windows().size(), size_t(3));  // removed later, not inside the ping's answer
    QTRY_COMPARE(W->Windows().size(), size_t(2));
    QCOMPARE(W->Windows()[1], Last);
    W->Register({QStringLiteral(":1.7")});
    QCOMPARE(W->Windows().size(), size_t(1));
    QCOMPARE(W->Windows()[0]->Window, QStringLiteral(":1.7"));
  }

  void send_to_host_hands_a_private_copy() {
    Doc->Content = "contenu envoyé";
    Doc->Mime = "text/plain";
    Doc->Info.UniqueID = "1.2.3";
    Doc->Info.Categorie = "Compte rendu opératoire";
    Doc->Info.DateCreation = "05/03/2024 13:30";
    TDocument* W = Open();
    W->Register({QStringLiteral(":1.7")});
    W->SendToHostWindow(W->Windows()[0]);
    QCOMPARE(Log.Events.back(), std::string("RECV_FILE :1.7"));
    const QJsonObject Json = QJsonDocument::fromJson(Log.RecvJson.toUtf8()).object();
    QCOMPARE(Json.value(QStringLiteral("UniqueID")).toString(), QStringLiteral("1.2.3"));
    QCOMPARE(Json.value(QStringLiteral("INS")).toString(), QStringLiteral("279035121518989T"));
    QCOMPARE(Json.value(QStringLiteral("TypeMime")).toString(), QStringLiteral("text/plain"));
    QCOMPARE(Json.value(QStringLiteral("Title")).toString(), QStringLiteral("Compte rendu"));
    QVERIFY(Json.value(QStringLiteral("Date")).toString().startsWith(QStringLiteral("2024-03-05T13:30")));
    const QString File = Json.value(QStringLiteral("FileName")).toString();
    QVERIFY(QFileInfo(File).fileName().startsWith(QStringLiteral("DMP")));
    QCOMPARE(TestSupport::ReadFile(File.toStdString()), Doc->Content);
    struct stat St {};
    QCOMPARE(::stat(File.toLocal8Bit().constData(), &St), 0);
    QCOMPARE(St.st_mode & 0777, 0600u);
    QFile::remove(File);

    Log.RecvAnswer = 0;
    W->SendToHostWindow(W->Windows()[0]);
    const QString Lost = QJsonDocument::fromJson(Log.RecvJson.toUtf8()).object().value(QStringLiteral("FileName")).toString();
    QVERIFY(!QFile::exists(Lost));
    QCOMPARE(Log.Events.back(), std::string("ShowInfo Pas de réponse de l'application"));
  }

  // With DOC0 and DOC1 there, the export is DOC2: the content with its
  // extension, then its description, which xmllint and Python read back.
  void export_writes_the_next_pair() {
    SKIP_UNLESS_TOOL("xmllint");
    TestSupport::TempDir Dir;
    TestSupport::WriteFile(Dir / "DOC0.xml", "x");
    TestSupport::WriteFile(Dir / "DOC1.xml", "x");
    Log.Import.Path = Dir.Path().string() + "/";
    Log.Dossier.Patient.Identite.NomUsage = "D'ARC & <FILS>";
    Log.Dossier.Patient.Identite.Prenom = "Jeanne \"la\"";
    Log.Dossier.Patient.Identite.DateNaissance = "31/01/1970";
    Log.Dossier.Patient.INSi.Code = "270017512345678";
    Doc->Info.Auteur = "Dr A & B";
    Doc->Info.Categorie = "Compte rendu";
    Doc->Info.DateCreation = "05/03/2024 13:30";
    Doc->Info.UniqueID = "1.2.3";
    Doc->Info.DocumentSource = "<ClinicalDocument a=\"1\"/>";
    Doc->Mime = "image/jpeg";
    Doc->Content = Encoded(Filled(Qt::blue), "JPEG");
    TDocument* W = Open();
    QVERIFY(W->DocImportButton);
    W->DocImportButton->click();
    const std::string File = (Dir / "DOC2.jpg").string();
    QCOMPARE(Log.Events.back(), "ShowInfo Document " + File + " exporté");
    QCOMPARE(TestSupport::ReadFile(File), Doc->Content);
    const std::string Xml = (Dir / "DOC2.xml").string();
    const auto Lint = TestSupport::Run({"xmllint", "--noout", Xml});
    QVERIFY2(Lint.Status == 0, Lint.Err.c_str());
    const auto Read = TestSupport::RunPython(R"PY(
import sys, xml.etree.ElementTree as ET
XSI = '{http://www.w3.org/2001/XMLSchema-instance}nil'
root = ET.parse(sys.argv[1]).getroot()
for e in root:
    print(e.tag, e.get(XSI) or '-', e.text or '', sep='|')
)PY", {Xml});
    QCOMPARE(Read.Status, 0);
    const QStringList Lines = QString::fromStdString(Read.Out).split('\n', Qt::SkipEmptyParts);
    const QStringList Names{"WdiSource", "WdiSourceDtTm", "WdiTimeStamp", "DocPageCount", "TargetObjid",
                            "PatientId", "PatientIdOrigin", "PatientLastName", "PatientFirstName",
                            "PatientSocialSecurityId", "PatientBirthDt", "DocSource", "DocTarget", "DocType",
                            "EncounterDtTm", "ImportationDtTm", "DocTargetStatus", "DocComment",
                            "OriginalFileNames", "OrderCode", "ProviderCode", "DocReference", "SourceMetadata",
                            "UserField1", "UserField2", "UserField3", "UserField4"};
    QCOMPARE(Lines.size(), Names.size());
    std::map<QString, QStringList> Row;
    for (qsizetype I = 0; I < Lines.size(); ++I) {
      const QStringList Parts = Lines[I].split('|');
      QCOMPARE(Parts[0], Names[I]);
      Row[Parts[0]] = Parts;
    }
    for (const char* Nil : {"WdiSourceDtTm", "TargetObjid", "ImportationDtTm", "DocTargetStatus"})
      QCOMPARE(Row[Nil][1], QStringLiteral("true"));
    QCOMPARE(Row["PatientId"][2], QStringLiteral("INS279035121518989T"));
    QCOMPARE(Row["PatientLastName"][2], QStringLiteral("D'ARC & <FILS>"));
    QCOMPARE(Row["PatientFirstName"][2], QStringLiteral("Jeanne \"la\""));
    QCOMPARE(Row["PatientSocialSecurityId"][2], QStringLiteral("270017512345678"));
    QCOMPARE(Row["PatientBirthDt"][2], QStringLiteral("1970-01-31T00:00:00.000"));
    QCOMPARE(Row["EncounterDtTm"][2], QStringLiteral("2024-03-05T13:30:00.000"));
    QCOMPARE(Row["DocSource"][2], QStringLiteral("Dr A & B"));
    QCOMPARE(Row["SourceMetadata"][2], QStringLiteral("<ClinicalDocument a=\"1\"/>"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                .match(Row["WdiTimeStamp"][2]).hasMatch());
  }

  // A folder that cannot be written says so, with no "exporté".
  void export_failure_is_said() {
    TestSupport::TempDir Dir;
    Log.Import.Path = (Dir / "absent").string() + "/";
    TDocument* W = Open();
    W->DocImportButton->click();
    QCOMPARE(Log.Events.back(), "ShowInfo Le document n'a pas pu être enregistré dans " + Log.Import.Path + "DOC0.txt");
    QVERIFY(std::filesystem::is_empty(Dir.Path()));
  }

  void export_icon_from_the_setting_data() {
    QTest::addColumn<QString>("Setting");
    QTest::addColumn<QColor>("Colour");
    QTest::newRow("file_alone_first_image") << "icons.tif" << QColor(Qt::red);
    QTest::newRow("second_image") << "icons.tif,1" << QColor(Qt::blue);
    QTest::newRow("not_a_number_is_0") << "icons.tif,abc" << QColor(Qt::red);
    QTest::newRow("no_such_image") << "icons.tif,7" << QColor(Qt::green);
    QTest::newRow("unreadable_file") << "absent.ico,0" << QColor(Qt::green);
  }
  void export_icon_from_the_setting() {
    QFETCH(QString, Setting);
    QFETCH(QColor, Colour);
    SKIP_UNLESS_TOOL("convert");
    TestSupport::TempDir Dir;
    const auto Made = TestSupport::Run({"convert", "-size", "16x16", "xc:red", "xc:blue", (Dir / "icons.tif").string()});
    QCOMPARE(Made.Status, 0);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Filled(Qt::green, 16, 16))));
    const QIcon Icon = DocImportIcon(QString::fromStdString(Dir.Path().string() + "/") + Setting);
    QCOMPARE(Icon.pixmap(16, 16).toImage().pixelColor(8, 8), Colour);
  }

  // With the icon theme in use, a setting without a readable picture shows
  // the theme's export action.
  void export_icon_falls_back_to_the_themes_export_action() {
    const QString Theme = QIcon::themeName();
    const QStringList Paths = QIcon::themeSearchPaths();
    Vantrel::UseIconTheme();
    const QIcon Export = QIcon::fromTheme(QStringLiteral("document-export"));
    if (Export.isNull()) QSKIP("the Breeze theme is not installed");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Filled(Qt::green, 16, 16))));
    QCOMPARE(DocImportIcon(QStringLiteral("/nonexistent/absent.ico,0")).pixmap(32, 32).toImage(),
             Export.pixmap(32, 32).toImage());
    QIcon::setThemeSearchPaths(Paths);
    QIcon::setThemeName(Theme);
  }

  // The desktop's viewer gets a private copy of the window's own, gone with the window.
  void pdf_copy_is_private_and_removed_with_the_window() {
    struct TNoEngine {
      TNoEngine() { Vantrel::SetPDFiumAvailable(false); }
      ~TNoEngine() { Vantrel::SetPDFiumAvailable(true); }
    } NoEngine;
    Doc->Mime = "application/pdf";
    Doc->Content = "%PDF-1.4 contenu";
    // One after the other: two openers started together may log in either order.
    TDocument* First = Open();
    QTRY_COMPARE(Opener.Targets().size(), 1);
    TDocument* Second = Open();
    QTRY_COMPARE(Opener.Targets().size(), 2);
    const QStringList Opened = Opener.Targets();
    QVERIFY(Opened[0] != Opened[1]);
    const QString Path = Opened[0];
    QCOMPARE(QFileInfo(Path).absolutePath(), QDir::tempPath());
    QCOMPARE(TestSupport::ReadFile(Path.toStdString()), Doc->Content);
    QCOMPARE(QFile::permissions(Path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QVERIFY(!First->pnZoom->isVisible());
    QCOMPARE(First->Extension(), QStringLiteral("pdf"));
    First->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QFile::exists(Path));
    QVERIFY(QFile::exists(Opened[1]));
    Second->close();

    // Without a PDF viewer, the user is told where the copy is.
    Opener.SetFailing(true);
    QString Said;
    const auto Box = AnswerModal<QMessageBox>([&Said](QMessageBox& B) {
      Said = B.text();
      B.accept();
    });
    TDocument* Third = Open();
    QTRY_VERIFY(!Said.isEmpty());
    Opener.SetFailing(false);
    QCOMPARE(Opener.Targets().size(), 3);
    QVERIFY2(Said.startsWith(QStringLiteral("Aucun programme de ce poste n'a pu ouvrir le document.")), qPrintable(Said));
    QVERIFY2(Said.contains(Opener.Targets()[2]), qPrintable(Said));
    QVERIFY(QFile::exists(Opener.Targets()[2]));
    Third->close();
  }

  // With the engine the pages show in the window itself, from memory: no file, no desktop viewer.
  void pdf_shows_in_the_frame_with_the_zoom() {
    Doc->Mime = "application/octet-stream";  // told apart by its leading bytes
    Doc->Content = TestSupport::ReadFile(std::string(CARVELIN_FIXTURES) + "/pdf/pages.pdf");
    TDocument* Window = Open();
    QVERIFY(Opener.Targets().isEmpty());
    auto* Frame = Window->findChild<TPDFiumFrame*>(QStringLiteral("FPDFium"));
    QVERIFY(Frame);
    QVERIFY(Frame->isVisible());
    QTRY_COMPARE(Frame->PageCount(), 7);  // once the renderer opened it
    QVERIFY(!Window->findChild<QWidget*>(QStringLiteral("ScrollBox"))->isVisible());
    QVERIFY(Window->pnZoom->isVisible());
    QCOMPARE(Window->Extension(), QStringLiteral("pdf"));
    Window->ZoomStep(true);
    QVERIFY(Frame->Zoom() > 100);
    Window->close();
  }

  // A PDF the engine never finishes opening: the window shows at once, says
  // so at the bound, and a window closed before that ends its renderer.
  void pdf_never_opening_leaves_the_window_free() {
    Doc->Mime = "application/pdf";
    Doc->Content = TestSupport::ReadFile(std::string(CARVELIN_FIXTURES) + "/pdf/page-tree-loop.pdf");
    // Far beyond what starting two renderers takes on a busy machine: both
    // must still be trying when they are counted.
    qputenv("CARVELIN_PDF_LOAD_MS", "15000");
    TDocument* Shown = Open();
    TDocument* Closed = Open();
    qunsetenv("CARVELIN_PDF_LOAD_MS");
    QTRY_COMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 2);
    Closed->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 1);
    const auto Said = [Shown] {
      const auto* Status = Shown->findChild<QLabel*>(QStringLiteral("FStatus"));
      return Status && Status->isVisible() ? Status->text() : QString();
    };
    // Said once the 15 s bound has passed: a busy machine adds to it.
    QTRY_VERIFY_WITH_TIMEOUT(Said().startsWith("Ce document PDF ne peut pas être affiché"), 60000);
    QCOMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 0);
    Shown->close();
  }
};

QTEST_MAIN(TDocumentTest)
#include "UDocument.ui.moc"
