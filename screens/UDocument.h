// The document window: one modeless window per retrieved document. It shows
// the document in the viewer of its kind (web page with its own pictures,
// rich text, plain text, JPEG, PNG, multi-page TIFF, PDF), its header page,
// and its visibility and archiving, which it changes; it deletes, replaces
// and saves the document.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Talven.Carvelin.Types.h"
#include "Vantrel.SysUtils.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSplitter;
class QTextEdit;
class QThreadPool;
class QTimer;

#include "Vantrel.ImageButtons.h"

namespace Carvelin {

class TImageList;
class TPaintBox;
class TPDFiumFrame;

// What the document window asks of the main window. A host serves one
// window and answers for the record that window was opened on.
class IDocumentHost {
 public:
  virtual ~IDocumentHost() = default;
  // Runs Proc as the window's job and Done with its result after it; false
  // when no job started (another one runs).
  virtual bool Submit(std::function<int()> Proc, std::function<void(int Error)> Done) = 0;
  virtual void ShowError(int Error) = 0;
  virtual void ShowInfo(const QString& Text) = 0;
  // A Yes/No question, as a warning or a confirmation; true for Yes.
  virtual bool Ask(const QString& Text, bool Warning) = 0;
  // The file to save to, from the save dialog; empty when cancelled.
  virtual QString SaveFileName(QWidget* Owner, const QString& Filter, const QString& Name) = 0;
  // Reloads the main window's documents when it still shows the window's
  // record; only inside a job's completion.
  virtual void ReloadDocuments() = 0;
  // The add-document form filing a new version of Document into the
  // window's record for the patient Patient (local id PatientId); true when
  // filed.
  virtual bool Replace(QWidget* Owner, std::shared_ptr<Talven::IDocument> Document, const QString& Patient,
                       int64_t PatientId) = 0;
  // The session card holder's TypeCarte.
  virtual int TypeCarte() = 0;
  // The service parameters' CumulVisibilite.
  virtual bool CumulVisibilite() = 0;
  // The window's record's information, nullptr when it has none.
  virtual const Talven::TDossierInfo* DossierInfo() = 0;
  // The host import folder settings (Path ends with '/' when set).
  virtual Vantrel::TDocImport DocImport() = 0;
  // The main image list (the buttons' pictures).
  virtual TImageList* Images() = 0;
  virtual void LoadFormState(QWidget* Form) = 0;
  virtual void SaveFormState(QWidget* Form) = 0;
  // The name of the program behind a host window (a unique bus name).
  virtual QString HostProgramName(const QString& Window) = 0;
  // Pings a host window; Alive tells whether it answered as a host does.
  // Answers run on Context's thread and never after Context is gone.
  virtual void PingHost(const QString& Window, QObject* Context, std::function<void(bool Alive)> Answer) = 0;
  // Hands a host window a document (RECV_FILE with its JSON); Answer gets
  // the host's result, 0 when none came.
  virtual void SendRecvFile(const QString& Window, const QString& Json, QObject* Context,
                            std::function<void(int Answer)> Answer) = 0;
};

// A button of the button bar that shows an icon centred.
class TIconButton : public Vantrel::TImageButton {
  Q_OBJECT
 public:
  explicit TIconButton(QWidget* Parent);
  QIcon Icon;
};

// The button that exports the document to the host import folder.
class TDocImportButton : public TIconButton {
  Q_OBJECT
 public:
  using TIconButton::TIconButton;
};

// The export button's icon from the Icon setting: the image file before the
// first comma and, after it, the number of the image in that file (0 when
// it is not a number); the application's icon when it cannot be read.
QIcon DocImportIcon(const QString& Setting);

// The button that sends the document to a host window.
class TRegisteredWindow : public TIconButton {
  Q_OBJECT
 public:
  using TIconButton::TIconButton;
  QString Window;  // the host's unique bus name
  std::function<void(TRegisteredWindow*)> OnEnter;

 protected:
  void enterEvent(QEnterEvent* Event) override;
};

// The bytes of a document's medium by name; empty when it has none.
using TMediaSource = std::function<std::string_view(std::string_view Name)>;

// The pictures of a page, decoded off the window's thread: each at most
// MaxPictureSide pixels a side (scaled down past it), all of a page's
// together at most MaxPagePixels, and no reader allocating more than
// PictureAllocationMB (a picture is read whole before it is scaled). A
// picture left out shows a note in its place.
inline constexpr int MaxPictureSide = 4096;
inline constexpr qint64 MaxPagePixels = 64'000'000;  // 64 megapixels: three pictures at the side's bound
inline constexpr int PictureAllocationMB = 128;

// What the view shows for one picture of a page, in the page's order.
struct TPagePicture {
  QString Name;
  QImage Image;  // the picture, or the note that stands for it
  bool Shown = false;
  bool Readable = true;  // false when left out as absent or unreadable
  int Frame = 0;         // the picture of its bytes read (a page of a TIFF)
  int FrameCount = 0;    // the pictures its bytes hold, 0 when they are none
};
// Decodes the media (name and bytes, in the page's order) within the limits
// above; runs on any thread.
std::vector<TPagePicture> DecodePagePictures(const std::vector<std::pair<QString, QByteArray>>& Media);

// Decodes picture Frame of Bytes as a page's only one, off the window's
// thread, drawn over white when Opaque; Done gets it on the window's
// thread, while Owner lives. Bytes must own their data.
void DecodePictureApart(QObject* Owner, QByteArray Bytes, int Frame, bool Opaque,
                        std::function<void(const TPagePicture&)> Done);

// A page's plain text made cheap to lay out: runs without a space broken
// every MaxPlainRun characters, at most MaxPlainLines lines.
inline constexpr int MaxPlainRun = 100;
inline constexpr int MaxPlainLines = 10000;
QString BoundPlainText(const QString& Text);

// The threads that lay pages out and decode their pictures.
QThreadPool& PagePool();

// How long a page's layout, tried off the window's thread, may take before
// the page is shown as its plain text instead: CARVELIN_LAYOUT_MS, else 1 s.
int PageLayoutBoundMs();
// Tests: the bound (0: the environment's or 1 s again), and a step every
// trial runs on its own thread just before it lays the page out (told
// whether with the page's pictures), as does the reading of a document that
// is a picture before it decodes it (told true).
void SetPageLayoutBoundMs(int Ms);
void SetPageLayoutHold(std::function<void(bool WithPictures)> Hold);

// A rich-text view whose pictures come from a document's media, and whose
// links only move inside the page. The window's thread lays a page out only
// at a width and a font at which a trial off that thread laid it out within
// the bound; a page that does not fit is shown as its plain text.
class TMediaBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  TMediaBrowser(QWidget* Parent, TMediaSource Media);
  ~TMediaBrowser() override;
  // Shows Html as a page once its layout is known to fit, its pictures once
  // decoded and fitting too.
  void ShowPage(const QString& Html);
  // Neither a trial nor pictures awaited.
  bool Settled() const;
  bool ShownAsPlainText() const { return FPlain; }
  // A picture answers only from the decoded ones (added to the document as
  // they come); until then, and for anything else, a blank: nothing is read
  // from elsewhere.
  QVariant loadResource(int Type, const QUrl& Name) override;

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;

 private:
  struct TTrial {
    quint64 Id = 0;
    int Width = 0;
    QFont Font;
    bool WithPictures = false;
  };
  void TryLayout(int Width, const QFont& Font);
  void StartTrial();
  void OnParsed(quint64 Page, const QString& Text, const QStringList& Names);
  void OnTrialEnded(quint64 Id, bool Fits);
  void DecodePictures();
  void OnPictures(quint64 Page, std::vector<TPagePicture> Pictures);
  void ShowPlainText();

  TMediaSource FMedia;
  QString FHtml;
  quint64 FPage = 0;  // the page shown, counted
  TTrial FTrial;      // the last one asked
  bool FTrialRunning = false;
  bool FTrialWaiting = false;  // the last asked, until the one running ends
  std::shared_ptr<std::atomic<bool>> FAbandon;
  QTimer* FBound;
  bool FShown = false;  // laid out here
  bool FPlain = false;
  bool FParsed = false;
  QString FPlainText;
  QStringList FNames;  // of the page's pictures
  bool FPicturesAwaited = false;
  std::vector<TPagePicture> FPictures;  // decoded; the document holds them once laid out
  bool FPicturesShown = false;
};

// The picture of the document at the zoom: drawn scaled while painting.
class TPictureView : public QWidget {
  Q_OBJECT
 public:
  explicit TPictureView(QWidget* Parent);
  void SetImage(QImage Image);
  const QImage& Image() const { return FImage; }
  // Percent of the natural size.
  void SetZoom(double Zoom);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QImage FImage;
  double FZoom = 100;
};

// A web page larger than this is not laid out here: it is offered for saving.
inline constexpr size_t MaxShownPageSize = size_t(32) << 20;

class TDocument : public QWidget {
  Q_OBJECT
 public:
  TDocument(QWidget* Owner, std::unique_ptr<IDocumentHost> Host);
  ~TDocument() override;

  void SetDocument(std::shared_ptr<Talven::IDocument> DOC, const QString& APatient, int64_t PatientId,
                   const std::string& INS);
  // One send button per host window, in order.
  void Register(const std::vector<QString>& AWindows);
  const std::vector<TRegisteredWindow*>& Windows() const { return FWindows; }
  void SendToHostWindow(TRegisteredWindow* Button);
  // Writes the content and its IncomingDocument description into the host
  // import folder; the path of the content file, empty on failure.
  QString ExportToImportFolder();
  TDocImportButton* DocImportButton = nullptr;
  // Drops a host that no longer answers.
  void RemoveWindow(TRegisteredWindow* Button);
  void ShowInFront();
  bool CanClose();

  // The pending changes: -1 none.
  void UpdatePendingChanges();
  int Visibilite = -1;
  int VisibleRL = -1;
  int Archivage = -1;

  void btAppliquerClick();
  void ibDeleteClick();
  void ibRemplacerClick();
  // Source: the document's XML as retrieved, else its content.
  void Download(bool Source);
  void SetZoom(double Zoom);
  void ZoomStep(bool In);
  double Zoom() const { return FZoom; }
  void SetFrame(int Frame);
  int CurFrame() const { return FCurFrame; }
  int FrameCount() const { return FFrameCount; }
  const QString& Extension() const { return FExtension; }
  // A picture of the document still being read.
  bool PictureAwaited() const { return FPictureAwaited; }
  QString SaveFilter() const { return FSaveFilter; }
  QString SaveName() const { return FSaveName; }

  QTabWidget* PageControl;
  Vantrel::TImageButton* ibDownload;
  Vantrel::TImageButton* ibRemplacer;
  Vantrel::TImageButton* ibDelete;
  QWidget* pnZoom;
  Vantrel::TImageButton* ibZoomOut;
  Vantrel::TImageButton* ibZoomIn;
  TPaintBox* pbZoom;
  TPaintBox* pbFrame;
  QPlainTextEdit* mmComment;
  QSplitter* Splitter;
  TMediaBrowser* HtmlViewer2;
  QTextEdit* RichEdit1;
  QPlainTextEdit* PlainText;
  QScrollArea* ScrollBox;
  TPictureView* Image;
  QWidget* pnTooLarge;
  TMediaBrowser* HtmlViewer1;
  QCheckBox* cbToutLeMonde;
  QCheckBox* cbPraticiens;
  QCheckBox* cbPatient;
  QCheckBox* cbInvisibleRL;
  QRadioButton* rbApproved;
  QRadioButton* rbArchived;
  QPushButton* btAppliquer;
  QMenu* ppZoom;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void BuildDocumentTab(QWidget* Tab);
  void BuildPropertiesTab(QWidget* Tab);
  QMenu* CopyMenu(QTextBrowser* View);
  void ShowVisibilities();
  void ShowContent();
  // False when Mime names no viewer.
  bool ShowByType(const std::string& Mime, std::string_view Content);
  // False when its header does not read. Picture Frame is read off the
  // window's thread, within the limits of a page's; a TIFF's pages are
  // counted and drawn over white.
  bool ShowPicture(std::string_view Content, const char* Format, int Frame = 0);
  void ShowPDF(std::string_view Content);
  // Without a PDF engine: a private copy handed to the desktop's viewer.
  void OpenPDFCopy(std::string_view Content);
  void ShowTooLarge();
  std::array<QWidget*, 6> AllViewers() const;
  void ShowViewer(QWidget* Viewer, bool Zoom);
  // The content, or empty after saying why.
  bool ReadContent(std::string_view& Content);
  void SaveFailed(const QString& Name);
  void ToutLeMondeClick();
  void VisibiliteClick(QCheckBox* Box, QCheckBox* Other);
  void PaintZoom(TPaintBox* Box, QPainter& Canvas);
  void PaintFrame(TPaintBox* Box, QPainter& Canvas);
  // Apply and delete: Change as the main window's job, OnChanged its
  // completion; a refusal is said.
  void SubmitChange(std::function<int()> Change);
  void OnChanged(int Error);

  std::unique_ptr<IDocumentHost> FHost;
  std::shared_ptr<Talven::IDocument> FDocument;
  QString FPatient;
  int64_t FPatientId = 0;
  std::string FINS;
  double FZoom = 100;
  int FCurFrame = 0;    // the page last asked for, then the one read
  int FFrameCount = 0;  // as the reading of a page counted them
  quint64 FPictureRead = 0;  // the last picture asked for: one read before goes
  bool FPictureAwaited = false;
  QString FExtension;
  QString FLabel;  // the shown content's kind
  QString FSaveFilter;
  QString FSaveName;
  std::unique_ptr<QTemporaryFile> FPDFCopy;
  QWidget* FViewers = nullptr;
  TPDFiumFrame* FPDFium = nullptr;  // made for the first PDF shown
  QHBoxLayout* FButtons = nullptr;
  std::vector<TRegisteredWindow*> FWindows;
};

// The document window's screen entry: makes the window, fills it and shows it.
void ShowDocument(QWidget* Owner, std::unique_ptr<IDocumentHost> Host, std::shared_ptr<Talven::IDocument> DOC,
                  const QString& Patient, int64_t PatientId, const std::string& INS,
                  const std::vector<QString>& Windows);

}  // namespace Carvelin
