// The document window's pages: each is laid out first off the window's
// thread, at the view's width and font, and laid out by the view only once
// that trial ended within the bound; a page that does not is shown as its
// plain text. Its pictures are decoded off that thread too, within limits.
//
// A thread, not the renderer process of the PDF pages: a QTextDocument is
// reentrant, the trial needs the view's own fonts and settings, and a page
// given up on is abandoned between its blocks, so a thread spends little
// past the bound.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <map>
#include <mutex>

#include "ScreensTr.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "UDocument.h"
#include "Vantrel.GDIPBitmap.h"

namespace Carvelin {

namespace {

std::atomic<int> BoundMs{0};
std::mutex HoldMutex;
std::function<void(bool WithPictures)> Hold;

std::function<void(bool WithPictures)> CurrentHold() {
  std::lock_guard<std::mutex> Lock(HoldMutex);
  return Hold;
}

// Runs on the window's thread, in its turn.
void Post(std::function<void()> Call) { QMetaObject::invokeMethod(qApp, std::move(Call), Qt::QueuedConnection); }

// What a picture not yet decoded, or not to be, is answered with.
QImage Blank() {
  QImage Image(1, 1, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  return Image;
}

// A picture's place when it is left out: Text in a framed box. The text
// stays with it as its description.
QImage PictureNote(const QString& Text) {
  constexpr int Width = 320, Margin = 8, Room = 400;
  QImage Box(Width, Room, QImage::Format_ARGB32_Premultiplied);
  Box.fill(QColor(0xFF, 0xF8, 0xE1));
  QRect Used;
  {
    QPainter Canvas(&Box);
    Canvas.setPen(Qt::black);
    Canvas.drawText(QRect(Margin, Margin, Width - 2 * Margin, Room - 2 * Margin), Qt::TextWordWrap, Text, &Used);
  }
  QImage Note = Box.copy(0, 0, Width, std::min(Room, Used.bottom() + 1 + Margin));
  QPainter Canvas(&Note);
  Canvas.setPen(QColor(0xC0, 0xC0, 0xC0));
  Canvas.drawRect(Note.rect().adjusted(0, 0, -1, -1));
  Canvas.end();
  Note.setText(QStringLiteral("Description"), Text);
  return Note;
}

// Why Picture (its Frame asked) is left out, empty when it was read from
// Bytes within the limits, its pixels then taken from Left.
QString ReadPicture(const QByteArray& Bytes, bool Opaque, qint64& Left, TPagePicture& Picture) {
  if (Bytes.isEmpty()) {
    Picture.Readable = false;
    return ScreensTr::tr("Image non affichée : elle est absente du document.");
  }
  const Vantrel::TBitmapRead Read = Vantrel::LoadGdipBitmap(Picture.Image, Bytes, Picture.Frame, Picture.FrameCount,
                                                            {MaxPictureSide, Left, PictureAllocationMB}, Opaque);
  Picture.Readable = Read != Vantrel::TBitmapRead::Unreadable;
  if (!Picture.Readable) return ScreensTr::tr("Image non affichée : elle est illisible.");
  if (Read == Vantrel::TBitmapRead::TooLarge)
    return ScreensTr::tr("Image non affichée : elle dépasse la taille que cette fenêtre peut afficher.");
  Left -= qint64(Picture.Image.width()) * Picture.Image.height();
  return {};
}

// Picture read, or the note for why it is left out in its place: one of
// each in Notes, shared by the pictures it stands for.
void DecodePicture(const QByteArray& Bytes, bool Opaque, qint64& Left, std::map<QString, QImage>& Notes,
                   TPagePicture& Picture) {
  const QString Why = ReadPicture(Bytes, Opaque, Left, Picture);
  Picture.Shown = Why.isEmpty();
  if (Picture.Shown) return;
  QImage& Note = Notes[Why];
  if (Note.isNull()) Note = PictureNote(Why);
  Picture.Image = Note;
}

// A page laid out off the window's thread: its pictures answer like the
// view's, from the decoded ones, else a blank.
class TTrialDocument : public QTextDocument {
 public:
  explicit TTrialDocument(std::map<QString, QImage> Pictures) : FPictures(std::move(Pictures)) {}

 protected:
  QVariant loadResource(int Type, const QUrl& Name) override {
    if (Type != ImageResource) return {};
    const auto Found = FPictures.find(Name.toString());
    return Found != FPictures.end() ? Found->second : Blank();
  }

 private:
  std::map<QString, QImage> FPictures;
};

// The page's pictures by name, once each, in the page's order.
QStringList PictureNames(const QTextDocument& Page) {
  QStringList Names;
  QSet<QString> Seen;
  for (QTextBlock B = Page.begin(); B.isValid(); B = B.next())
    for (auto F = B.begin(); !F.atEnd(); ++F)
      if (const QTextCharFormat Format = F.fragment().charFormat(); Format.isImageFormat()) {
        const QString Name = QUrl(Format.toImageFormat().name()).toString();
        if (!Seen.contains(Name)) {
          Seen.insert(Name);
          Names << Name;
        }
      }
  return Names;
}

// Lays the page out block after block; false once abandoned.
bool LayOut(QTextDocument& Page, const std::atomic<bool>& Abandon) {
  QAbstractTextDocumentLayout* Layout = Page.documentLayout();
  for (QTextBlock B = Page.begin(); B.isValid(); B = B.next()) {
    if (Abandon) return false;
    Layout->blockBoundingRect(B);
  }
  Layout->documentSize();
  return !Abandon;
}

}  // namespace

QThreadPool& PagePool() {
  // Not Qt's global pool, whose threads the window's own painting waits for.
  static QThreadPool* const Pool = [] {
    auto* Made = new QThreadPool;
    // Trials still running end before the application's fonts go.
    qAddPostRoutine([] { PagePool().waitForDone(); });
    return Made;
  }();
  return *Pool;
}

int PageLayoutBoundMs() {
  if (const int Ms = BoundMs) return Ms;
  bool Ok = false;
  const int Ms = qEnvironmentVariableIntValue("CARVELIN_LAYOUT_MS", &Ok);
  return Ok && Ms > 0 ? Ms : 1000;
}

void SetPageLayoutBoundMs(int Ms) { BoundMs = std::max(Ms, 0); }

void SetPageLayoutHold(std::function<void(bool WithPictures)> AHold) {
  std::lock_guard<std::mutex> Lock(HoldMutex);
  Hold = std::move(AHold);
}

std::vector<TPagePicture> DecodePagePictures(const std::vector<std::pair<QString, QByteArray>>& Media) {
  std::vector<TPagePicture> Pictures;
  std::map<QString, QImage> Notes;
  qint64 Left = MaxPagePixels;
  for (const auto& [Name, Bytes] : Media) {
    TPagePicture& Picture = Pictures.emplace_back();
    Picture.Name = Name;
    DecodePicture(Bytes, false, Left, Notes, Picture);
  }
  return Pictures;
}

void DecodePictureApart(QObject* Owner, QByteArray Bytes, int Frame, bool Opaque,
                        std::function<void(const TPagePicture&)> Done) {
  PagePool().start([Bytes = std::move(Bytes), Frame, Opaque, Owner = QPointer<QObject>(Owner), Done = std::move(Done)] {
    if (const auto Held = CurrentHold()) Held(true);
    TPagePicture Picture;
    Picture.Frame = Frame;
    qint64 Left = MaxPagePixels;
    std::map<QString, QImage> Notes;
    DecodePicture(Bytes, Opaque, Left, Notes, Picture);
    Post([Owner, Done, Picture = std::move(Picture)] {
      if (Owner) Done(Picture);
    });
  });
}

QString BoundPlainText(const QString& Text) {
  QString Out;
  Out.reserve(std::min<qsizetype>(Text.size(), qsizetype(MaxPlainLines) * (MaxPlainRun + 1)));
  int Lines = 1, Run = 0;
  const auto NewLine = [&] {
    if (Lines == MaxPlainLines) return false;
    Out += u'\n';
    ++Lines;
    Run = 0;
    return true;
  };
  for (const QChar C : Text) {
    if (C == QChar::ObjectReplacementCharacter) continue;  // a picture's place
    if (C == u'\n' || C == QChar::ParagraphSeparator || C == QChar::LineSeparator) {
      if (!NewLine()) return Out + QStringLiteral("\n[…]");
      continue;
    }
    if (C.isSpace()) {
      Run = 0;
    } else if (++Run > MaxPlainRun && !C.isLowSurrogate() && !C.isMark()) {
      if (!NewLine()) return Out + QStringLiteral("\n[…]");
      Run = 1;
    }
    Out += C;
  }
  return Out;
}

TMediaBrowser::TMediaBrowser(QWidget* Parent, TMediaSource Media)
    : QTextBrowser(Parent), FMedia(std::move(Media)), FBound(new QTimer(this)) {
  setOpenExternalLinks(false);
  setOpenLinks(false);
  QFont Font(QStringLiteral("Times New Roman"));
  Font.setStyleHint(QFont::Serif);
  document()->setDefaultFont(Font);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& Link) {
    if (Link.isRelative() && Link.path().isEmpty() && Link.hasFragment()) scrollToAnchor(Link.fragment());
  });
  FBound->setSingleShot(true);
  connect(FBound, &QTimer::timeout, this, &TMediaBrowser::ShowPlainText);
  // Pages are laid out here only at the width they were tried at.
  setLineWrapMode(FixedPixelWidth);
}

TMediaBrowser::~TMediaBrowser() {
  if (FAbandon) *FAbandon = true;
}

QVariant TMediaBrowser::loadResource(int Type, const QUrl&) {
  return Type == QTextDocument::ImageResource ? QVariant(Blank()) : QVariant();
}

void TMediaBrowser::ShowPage(const QString& Html) {
  ++FPage;
  FHtml = QString::fromStdString(Talven::HtmlPicturesInTheirBlocks(Html.toStdString()));
  FShown = FPlain = FParsed = FPicturesAwaited = FPicturesShown = false;
  FPlainText.clear();
  FNames.clear();
  FPictures.clear();
  clear();
  setLineWrapMode(FixedPixelWidth);
  TryLayout(viewport()->width(), document()->defaultFont());
}

bool TMediaBrowser::Settled() const {
  return !FBound->isActive() && !FTrialRunning && !FPicturesAwaited && (FPage == 0 || FParsed);
}

void TMediaBrowser::TryLayout(int Width, const QFont& Font) {
  if (FPage == 0 || FPlain) return;
  FTrial = {FTrial.Id + 1, Width, Font, !FPictures.empty()};
  FBound->start(PageLayoutBoundMs());
  // One trial at a time: a page that never ends ties up one thread, however
  // often the window is resized; the last asked waits for it.
  if (FTrialRunning) {
    *FAbandon = true;
    FTrialWaiting = true;
    return;
  }
  StartTrial();
}

void TMediaBrowser::StartTrial() {
  FTrialRunning = true;
  FAbandon = std::make_shared<std::atomic<bool>>(false);
  std::map<QString, QImage> Pictures;
  for (const TPagePicture& P : FPictures) Pictures[P.Name] = P.Image;
  const QTextDocument* View = document();
  PagePool().start([Html = FHtml, Page = FPage, Id = FTrial.Id, Width = FTrial.Width, Font = FTrial.Font, Pictures,
                    Option = View->defaultTextOption(), Margin = View->documentMargin(),
                    Sheet = View->defaultStyleSheet(), Parse = !FParsed, Abandon = FAbandon,
                    Self = QPointer<TMediaBrowser>(this)] {
    TTrialDocument Trial(Pictures);
    Trial.setDefaultFont(Font);
    Trial.setDefaultTextOption(Option);
    Trial.setDocumentMargin(Margin);
    Trial.setDefaultStyleSheet(Sheet);
    Trial.setHtml(Html);
    if (Parse) {
      // Before the layout, which may never end.
      Post([Self, Page, Text = BoundPlainText(Trial.toPlainText()), Names = PictureNames(Trial)] {
        if (Self) Self->OnParsed(Page, Text, Names);
      });
    }
    Trial.setTextWidth(Width);
    if (const auto Held = CurrentHold()) Held(!Pictures.empty());
    const bool Fits = LayOut(Trial, *Abandon);
    Post([Self, Id, Fits] {
      if (Self) Self->OnTrialEnded(Id, Fits);
    });
  });
}

void TMediaBrowser::OnParsed(quint64 Page, const QString& Text, const QStringList& Names) {
  if (Page != FPage || FParsed) return;
  FParsed = true;
  FPlainText = Text;
  FNames = Names;
  if (FPlain) ShowPlainText();
}

void TMediaBrowser::DecodePictures() {
  std::vector<std::pair<QString, QByteArray>> Media;
  for (const QString& Name : FNames) {
    const std::string_view Bytes = FMedia ? FMedia(Name.toStdString()) : std::string_view();
    Media.emplace_back(Name, QByteArray(Bytes.data(), qsizetype(Bytes.size())));
  }
  FPicturesAwaited = true;
  PagePool().start([Media, Page = FPage, Self = QPointer<TMediaBrowser>(this)] {
    Post([Self, Page, Pictures = DecodePagePictures(Media)] {
      if (Self) Self->OnPictures(Page, Pictures);
    });
  });
}

void TMediaBrowser::OnPictures(quint64 Page, std::vector<TPagePicture> Pictures) {
  if (Page != FPage) return;
  FPicturesAwaited = false;
  FPictures = std::move(Pictures);
  TryLayout(FTrial.Width, FTrial.Font);
}

void TMediaBrowser::OnTrialEnded(quint64 Id, bool Fits) {
  FTrialRunning = false;
  if (FTrialWaiting) {
    FTrialWaiting = false;
    if (!FPlain) StartTrial();
    return;
  }
  // Given up, or the bound passed: the page is plain text now.
  if (Id != FTrial.Id || !Fits || !FBound->isActive()) return;
  FBound->stop();
  if (lineWrapColumnOrWidth() != FTrial.Width) setLineWrapColumnOrWidth(FTrial.Width);
  if (document()->defaultFont() != FTrial.Font) document()->setDefaultFont(FTrial.Font);
  if (!FShown) {
    setHtml(FHtml);
    FShown = true;
    // Its text first, its pictures once decoded.
    if (!FNames.isEmpty()) DecodePictures();
  }
  if (FTrial.WithPictures && !FPicturesShown) {
    std::map<qint64, QPixmap> Made;  // a note stands for many: one pixmap
    for (const TPagePicture& P : FPictures) {
      QPixmap& Shown = Made[P.Image.cacheKey()];
      if (Shown.isNull()) Shown = QPixmap::fromImage(P.Image);
      document()->addResource(QTextDocument::ImageResource, QUrl(P.Name), Shown);
    }
    FPicturesShown = true;
    document()->markContentsDirty(0, document()->characterCount());
  }
}

void TMediaBrowser::ShowPlainText() {
  FPlain = true;
  FBound->stop();
  if (FAbandon) *FAbandon = true;
  setLineWrapMode(WidgetWidth);
  clear();
  QTextCursor Cursor(document());
  QTextCharFormat Note;
  Note.setFontWeight(QFont::Bold);
  Cursor.insertText(
      ScreensTr::tr("La mise en page de ce document a été abandonnée : il est affiché en texte simple."), Note);
  Cursor.insertBlock();
  Cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
  Cursor.insertText(FPlainText);
}

void TMediaBrowser::resizeEvent(QResizeEvent* Event) {
  QTextBrowser::resizeEvent(Event);
  if (!FPlain && viewport()->width() != FTrial.Width) TryLayout(viewport()->width(), FTrial.Font);
}

void TMediaBrowser::wheelEvent(QWheelEvent* Event) {
  // The zoom of a page is tried like any other layout.
  if (!(Event->modifiers() & Qt::ControlModifier) || FPlain || FPage == 0) return QTextBrowser::wheelEvent(Event);
  QFont Font = FTrial.Font;
  if (const qreal Size = Font.pointSizeF() + Event->angleDelta().y() / 120.0; Size > 0) {
    Font.setPointSizeF(Size);
    TryLayout(FTrial.Width, Font);
  }
  Event->accept();
}

}  // namespace Carvelin
