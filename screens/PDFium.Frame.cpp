/*
 * Shows a PDF in a scroll area through an engine made by PDF_Create, which answers loads and
 * drawings later through its Loaded and Changed signals. A load from a file, memory or stream goes
 * through Try, which keeps the bytes in FBytes. Loaded is queued to Tried, which may ask for a
 * password and otherwise ends in Opening; Opening reads the page sizes and emits Opened. The pages
 * are stacked vertically with PageGap between them. Layout keeps TPDFPage objects in FPages for
 * the pages in view, paintEvent asks the engine for them, and FetchAround pre-draws the nearby
 * views. A press, move or copy that needs text not yet read is kept and replayed by Answered;
 * FOpenCount marks each load so that answers for a replaced document are dropped.
 */
#include "PDFium.Frame.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PDFium.PrintDlg.h"
#include "ScreensTr.h"

namespace Carvelin {

using namespace Vantrel;

namespace {

// Bounds of the zoom percentage that SetZoom clamps to.
constexpr float MinZoom = 0.65f;
constexpr float MaxZoom = 6400;
constexpr int PageGap = 5;
// Distances passed to CharIndexAt: NearChar needs the pointer close to a character, while AnyChar
// lets a drag on the selection's own page reach any character.
constexpr int NearChar = 5;
constexpr int AnyChar = 65535;
constexpr int StreamBlock = 1024 * 1024;

}  // namespace

// ---- TPDFPrintOptions

void TPDFPrintOptions::AddPages(int Start, int Stop) {
  // Clamps the range to 1 to PageCount. PageType 0 keeps every page, 1 keeps odd pages and 2 keeps
  // even ones. For Start 0, Stop 10, PageCount 7 and PageType 2, the pages added are 2, 4 and 6.
  Stop = std::min(Stop, PageCount);
  for (int Page = std::max(Start, 1); Page <= Stop; ++Page)
    if (PageType == 0 || (PageType == 1 && Page % 2 == 1) || (PageType == 2 && Page % 2 == 0)) Pages.push_back(Page);
}

int TPDFPrintOptions::CurrentPage() const {
  // PageNumber is a 1-based position in Pages, not a document page number; 0 means it is out of
  // range.
  return PageNumber >= 1 && PageNumber <= int(Pages.size()) ? Pages[size_t(PageNumber - 1)] : 0;
}

// ---- TPDFPage

bool TPDFPage::HasText() {
  // The text is fetched once. NoText is set only when the engine has none and is not reading any,
  // so a page still pending is asked again on the next call.
  if (!Text && !NoText && Handle) {
    Text = Handle->GetText();
    NoText = !Text && !Handle->TextPending();
  }
  return Text != nullptr;
}

void TPDFPage::RetryText() {
  // Only a failed read is retried; clearing NoText lets HasText ask again.
  if (!Handle || !Handle->TextFailed()) return;
  Handle->RetryText();
  NoText = false;
}

TDrawState TPDFPage::Paint(QPainter& Dc) { return Handle ? Handle->Render(Dc, Rect, 0, PDF_ANNOT) : TDrawState::Failed; }

int TPDFPage::CharCount() { return HasText() ? Text->CharCount() : 0; }

int TPDFPage::CharIndex(int X, int Y, double Distance) {
  // Returns -1 for a page without text and PDF_PENDING while its text is still coming; callers
  // keep the point to try again later.
  if (!HasText()) return NoText ? -1 : PDF_PENDING;
  return Text->CharIndexAt(Handle->DeviceToPage(Rect, X, Y), Distance);
}

void TPDFPage::ClearSelection() {
  SelStart = SelStop = 0;
  Selection.clear();
}

void TPDFPage::DrawSelection(QPainter& Dc, const QRect& Client, const QColor& Colour) {
  QColor Blend = Colour;
  Blend.setAlpha(127);
  for (const TRectD& R : Selection) {
    const QRect Device =
        QRect(Handle->PageToDevice(Rect, R.Left, R.Top), Handle->PageToDevice(Rect, R.Right, R.Bottom)).normalized();
    if (Device.intersects(Client)) Dc.fillRect(Device, Blend);
  }
}

bool TPDFPage::Select(int Start) {
  // Returns whether rectangles were cleared, which tells the caller that a repaint is needed.
  if (!HasText() || Start < 0) Start = 0;
  SelStart = SelStop = Start;
  const bool Had = !Selection.empty();
  Selection.clear();
  return Had;
}

void TPDFPage::SelectTo(int Stop) {
  if (Stop < 0) return;
  if (Stop > SelStart) ++Stop;  // the character under the mouse is included
  // An unchanged end skips rebuilding the rectangles.
  if (Stop == SelStop) return;
  SelStop = Stop;
  UpdateSelection();
}

void TPDFPage::UpdateSelection() {
  Selection.clear();
  // Without a selection the text is not asked for (a paint asks no text).
  if (SelStart == SelStop || !HasText()) return;
  // GetRect reads the rectangles that this RectCount call computed, indexed 0 to Count - 1.
  const int Count = Text->RectCount(std::min(SelStart, SelStop), std::abs(SelStop - SelStart));
  for (int I = 0; I < Count; ++I) {
    TRectD R;
    if (Text->GetRect(I, R)) Selection.push_back(R);
  }
}

namespace {

QString TextRange(IPDFText& Text, int First, int Count) {
  // A negative Count gives an empty buffer; the resize trims it to the number of characters
  // GetText returns.
  std::u16string Buffer(size_t(std::max(Count, 0)), u'\0');
  Buffer.resize(size_t(Text.GetText(First, Count, Buffer.data())));
  return QString::fromStdU16String(Buffer);
}

}  // namespace

QString TPDFPage::SelectedText() {
  if (!HasText() || SelStart == SelStop) return {};
  return TextRange(*Text, std::min(SelStart, SelStop), std::abs(SelStop - SelStart));
}

QString TPDFPage::AllText() { return HasText() ? TextRange(*Text, 0, Text->CharCount()) : QString(); }

// ---- TPDFiumFrame

TPDFiumFrame::TPDFiumFrame(QWidget* Owner) : QAbstractScrollArea(Owner) {
  setObjectName("TPDFiumFrame");
  setAccessibleName(ScreensTr::tr("Document PDF"));
  // paintEvent fills every part of the view with grey or a page, so the background need not be
  // cleared first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Tracking lets Move set the I-beam cursor over text while no button is held.
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalScrollBar()->setSingleStep(27);
  FPopup = new QMenu(this);
  FPopup->setObjectName("ppPDF");
  FPopup->addAction(ScreensTr::tr("Copier"), this, &TPDFiumFrame::Copy);
  FPopup->addSeparator();
  FPopup->addAction(ScreensTr::tr("Imprimer..."), this, &TPDFiumFrame::Print);
  // A nonzero result leaves FPDF null; every later use checks for that, and a load then ends in
  // Opening(-1).
  if (PDF_Create(23, FPDF) != 0) {
    FPDF.reset();
    ShowStatus(QString("Unable to load ") + PDFEngineName);
    return;
  }
  // Queued: the password prompt never runs inside the engine's answer.
  connect(FPDF.get(), &IPDFium::Loaded, this, [this](int Result) {
    QMetaObject::invokeMethod(
        this, [this, Result, Asked = FOpenCount] {
          // Asked holds FOpenCount as it was when the answer came; if a newer load has started
          // since, the answer is dropped.
          if (Asked == FOpenCount) Tried(Result);
        },
        Qt::QueuedConnection);
  });
  // Each drawing or text answer goes to Answered, which repaints and replays waiting input.
  connect(FPDF.get(), &IPDFium::Changed, this, &TPDFiumFrame::Answered);
}

void TPDFiumFrame::ShowStatus(const QString& Text) {
  // The label is made on first use and laid out over the viewport, so it stays centred; an empty
  // text hides it.
  if (!FStatus) {
    FStatus = new QLabel(viewport());
    FStatus->setObjectName("FStatus");
    FStatus->setAlignment(Qt::AlignCenter);
    FStatus->setWordWrap(true);
    auto* Lay = new QVBoxLayout(viewport());
    Lay->addWidget(FStatus);
  }
  FStatus->setText(Text);
  FStatus->setVisible(!Text.isEmpty());
}

TPDFiumFrame::~TPDFiumFrame() = default;

int TPDFiumFrame::LoadFromFile(const QString& FileName) {
  QFile File(FileName);
  if (!File.open(QIODevice::ReadOnly)) {
    // A later load wins, even one that fails.
    ++FOpenCount;
    CloseDocument();
    Opening(PDF_ERR_FILE);
    return FError;
  }
  return LoadFromStream(File);
}

int TPDFiumFrame::LoadFromMemory(const void* Data, size_t Size) {
  Open(QByteArray(static_cast<const char*>(Data), qsizetype(Size)));
  return Started();
}

int TPDFiumFrame::LoadFromStream(QIODevice& Stream) {
  QByteArray Bytes;
  // Reads in blocks until a read comes back empty.
  for (QByteArray Block; !(Block = Stream.read(StreamBlock)).isEmpty();) Bytes += Block;
  Open(Bytes);
  return Started();
}

// PDF_ERR_SUCCESS means the engine is still loading and Opened follows; otherwise the error set by
// Opening is returned.
int TPDFiumFrame::Started() { return FOpening ? PDF_ERR_SUCCESS : FError; }

void TPDFiumFrame::Open(const QByteArray& Bytes) { Try(Bytes, {}); }

// The bytes are taken by value and kept in FBytes so that a password answer can retry the same
// document.
void TPDFiumFrame::Try(QByteArray Bytes, const QByteArray& Password) {
  ++FOpenCount;
  CloseDocument();
  if (!FPDF) return Opening(-1);
  FBytes = std::move(Bytes);
  const int Result = FPDF->Load(FBytes, Password);
  // FOpening stays true until the engine's Loaded answer reaches Tried.
  FOpening = Result == PDF_ERR_SUCCESS;
  if (!FOpening) Opening(Result);
}

void TPDFiumFrame::Tried(int Result) {
  FOpening = false;
  if (Result == PDF_ERR_PASSWORD) {
    // Asked again until the user cancels; the answer serves only the
    // document it was asked for, and is wiped once handed over.
    const QPointer<TPDFiumFrame> Alive(this);
    const int Asked = FOpenCount;
    bool Ok = false;
    QString Password = QInputDialog::getText(this, "PDFium", "Password", QLineEdit::Password, {}, &Ok);
    QByteArray Secret = Password.toUtf8();
    Password.fill(QChar(0));
    // Alive turns null if the frame was destroyed during the modal prompt; Same is false if
    // another load started meanwhile.
    const bool Same = Alive && Asked == FOpenCount;
    if (Same && Ok) Try(FBytes, Secret);
    Secret.fill('\0');
    // A cancelled prompt falls through and reports the password error through Opening.
    if (!Same || Ok) return;
  }
  ShowStatus(Result == PDF_ERR_TIMEOUT ? ScreensTr::tr("Ce document PDF ne peut pas être affiché : son ouverture "
                                                       "n'a pas abouti dans le délai prévu (le fichier est "
                                                       "peut-être endommagé).")
                                       : QString());
  Opening(Result);
}

void TPDFiumFrame::Opening(int Result) {
  // The page objects of the earlier document go first; with an error, ReadPageSizes finds no
  // pages.
  FreePages();
  FError = Result;
  ReadPageSizes();
  emit Opened(FError);
}

bool TPDFiumFrame::SaveToStream(QIODevice& Stream) { return FPDF && FPDF->SaveToStream(Stream); }

// Resets every piece of document and mouse state, so no waiting press, move or copy outlives the
// document.
void TPDFiumFrame::CloseDocument() {
  FreePages();
  if (FPDF) FPDF->CloseDocument();
  FBytes.clear();
  FOpening = FCopying = FReleased = false;
  FPressed = FMoved = {-1, -1};
  FPageSize.clear();
  FPageCount = 0;
  FTotalSize = {};
  FPageIndex = -1;
  UpdateScrollRanges();
  viewport()->update();
}

void TPDFiumFrame::ReadPageSizes() {
  FPageSize.clear();
  FTotalSize = {};
  // Pages are counted only for a load that succeeded; FError is 0 on success.
  FPageCount = FError == 0 && FPDF ? FPDF->GetPageCount() : 0;
  for (int I = 0; I < FPageCount; ++I) {
    TPointsSize Size;
    FPDF->GetPageSize(I, Size);
    FPageSize.push_back(Size);
    // In points: the total width is the widest page, and the total height is the sum of all page
    // heights.
    FTotalSize.cx = std::max(FTotalSize.cx, Size.cx);
    FTotalSize.cy += Size.cy;
  }
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  UpdateScrollRanges();
  FPageIndex = FPageCount > 0 ? 0 : -1;
  // The zoom mode depends on the first page now being current.
  ApplyZoomMode();
  FReload = true;
  viewport()->update();
}

void TPDFiumFrame::FreePages() {
  FPages.clear();
  FCurPage = FSelPage = nullptr;
}

double TPDFiumFrame::PixelsPerInch() const { return viewport()->logicalDpiY(); }

// Converts points to pixels: zoom 100 at 96 dots per inch gives 96 / 72 = 1.333.
double TPDFiumFrame::Scale() const { return FZoom / 100.0 * PixelsPerInch() / 72.0; }

void TPDFiumFrame::UpdateScrollRanges() {
  const double S = Scale();
  // The ranges include a 10-pixel margin in width, a gap above each page and one below the last.
  // Three pages totalling 2376 points at scale 1 need 2376 + 15 + 5 = 2396 pixels.
  const int Width = int(std::lround(FTotalSize.cx * S)) + 10;
  const int Height = int(std::lround(S * FTotalSize.cy)) + FPageCount * PageGap + PageGap;
  horizontalScrollBar()->setRange(0, std::max(0, Width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setRange(0, std::max(0, Height - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
}

TPDFPage* TPDFiumFrame::CachedPage(int Index) const {
  for (const auto& Page : FPages)
    if (Page->Index == Index) return Page.get();
  return nullptr;
}

// Needs FPDF. The handle may still be null, which every TPDFPage method checks.
TPDFPage* TPDFiumFrame::PageObject(int Index) {
  if (TPDFPage* Page = CachedPage(Index)) return Page;
  auto Page = std::make_unique<TPDFPage>();
  Page->Index = Index;
  Page->Handle = FPDF->GetPage(Index);
  FPages.push_back(std::move(Page));
  return FPages.back().get();
}

std::vector<int> TPDFiumFrame::CachedPages() const {
  std::vector<int> Indexes;
  for (const auto& Page : FPages) Indexes.push_back(Page->Index);
  return Indexes;
}

// Visible is 1 for a page in view and drops by one at each layout while the page is out of view. A
// page holding a selection is reset to 0 instead, so it is never dropped.
void TPDFiumFrame::Layout() {
  FReload = false;
  FPageIndex = -1;
  FCurPage = nullptr;
  std::vector<int> Shown;  // by the last layout
  for (const auto& Page : FPages) {
    if (Page->Visible > 0) Shown.push_back(Page->Index);
    Page->Visible = Page->SelStart == Page->SelStop ? Page->Visible - 1 : 0;
  }
  const int ClientHeight = viewport()->height();
  const QRect Client = viewport()->rect();
  double H = 0;
  // H sums the heights of the pages above page I, in points.
  for (int I = 0; I < FPageCount; H += FPageSize[size_t(I)].cy, ++I) {
    const QRect Rect = PageRect(I, H);
    const int Top = Rect.top();
    if (Top > ClientHeight) break;
    if (!Rect.intersects(Client)) continue;
    // The current page is the first one visible, or the last one whose top lies in the upper half
    // of the view. With a view 800 pixels high, a page whose top is at 300 becomes current.
    if (FPageIndex < 0 || Top < ClientHeight / 2) FPageIndex = I;
    TPDFPage* Page = PageObject(I);
    // A page the user comes back to is asked anew, even one that failed.
    if (Page->Handle && std::find(Shown.begin(), Shown.end(), I) == Shown.end()) {
      Page->Handle->RetryDrawing();
      Page->RetryText();
    }
    Page->Top = H;
    Page->Rect = Rect;
    Page->Visible = 1;
  }
  // A page is kept five layouts after it leaves the view; a selection keeps it.
  std::erase_if(FPages, [this](const std::unique_ptr<TPDFPage>& Page) {
    if (Page->Visible >= -5) return false;
    if (FSelPage == Page.get()) FSelPage = nullptr;
    return true;
  });
}

// Above is in points. The top adds a gap per page, including this one, and subtracts the scroll. A
// page is centred within the widest page, or in the view when it is narrower than the view minus
// 10 pixels.
QRect TPDFiumFrame::PageRect(int Index, double Above) const {
  const double S = Scale();
  const TPointsSize& Size = FPageSize[size_t(Index)];
  const int ClientWidth = viewport()->width();
  const int Top = PageGap * (Index + 1) + int(std::lround(Above * S)) - verticalScrollBar()->value();
  const int Width = int(std::lround(S * Size.cx)), Height = int(std::lround(S * Size.cy));
  int Left = int(std::lround(S * (FTotalSize.cx - Size.cx) / 2)) - horizontalScrollBar()->value() + PageGap;
  if (Width < ClientWidth - 10) Left = (ClientWidth - Width) / 2;
  return QRect(Left, Top, Width, Height);
}

// The views beside this one are drawn while the renderer has nothing else
// to do, so that scrolling finds them drawn: the next one below, the one
// above, then the one after the next (the renderer keeps a view ahead of a
// reader scrolling down).
void TPDFiumFrame::FetchAround() {
  const QRect Client = viewport()->rect();
  const qreal Ratio = viewport()->devicePixelRatioF();
  const int H = Client.height();
  FPDF->Unask(true);  // what was fetched for an earlier view
  // The order sets priority: the view below, then the one above, then the one two below.
  for (const QRect& Area : {Client.translated(0, H), Client.translated(0, -H), Client.translated(0, 2 * H)}) {
    double Above = 0;
    for (int I = 0; I < FPageCount; Above += FPageSize[size_t(I)].cy, ++I) {
      const QRect Rect = PageRect(I, Above);
      if (Rect.top() > Area.bottom()) break;
      if (const auto Page = Rect.intersects(Area) ? FPDF->GetPage(I) : nullptr) Page->Ask(Rect, Area, Ratio, 0, PDF_ANNOT, true);
    }
  }
}

void TPDFiumFrame::paintEvent(QPaintEvent* Event) {
  // Clearing FInvalide lets the next Invalidate schedule a new update.
  FInvalide = false;
  QPainter Dc(viewport());
  Dc.setClipRegion(Event->region());
  FDrawing = false;
  // What remains after the visible pages are removed is painted grey.
  QRegion Grey = Event->region();
  if (FPageCount > 0) {
    FPDF->Unask(false);  // what this view no longer shows is not drawn
    // FReload is set by scrolling, zooming, resizing and reloading.
    if (FReload || FPages.empty()) Layout();
    // Asked before anything is painted: the renderer starts meanwhile.
    for (const auto& Page : FPages)
      if (Page->Visible > 0 && Page->Handle) {
        Page->Handle->Ask(Page->Rect, Event->region().boundingRect(), viewport()->devicePixelRatioF(), 0, PDF_ANNOT, false);
        Grey -= Page->Rect;
      }
    FPDF->Settle();
  }
  for (const QRect& Part : Grey) Dc.fillRect(Part, QColor(128, 128, 128));
  if (FPageCount > 0) {
    for (const auto& Page : FPages) {
      if (Page->Visible <= 0) continue;
      const TDrawState State = Page->Paint(Dc);  // white where nothing came yet
      // A failed page is painted white under its note.
      if (State == TDrawState::Failed) Dc.fillRect(Page->Rect, Qt::white);
      if (State != TDrawState::Drawn) DrawPageNote(Dc, Page->Rect & viewport()->rect(), State);
      FDrawing = FDrawing || State == TDrawState::Pending;
      Dc.setPen(QColor(96, 96, 96));
      Dc.setBrush(Qt::NoBrush);
      Dc.drawRect(Page->Rect.adjusted(-1, -1, 0, 0));
      // Rebuilds rectangles dropped since the last paint; it does nothing without a selection.
      if (Page->Selection.empty()) Page->UpdateSelection();
      Page->DrawSelection(Dc, viewport()->rect(), FSelColour);
      emit OnPagePaint(Page.get());
    }
    // Pre-drawing waits until no visible page is pending, so it never delays the view itself.
    if (!FDrawing) FetchAround();
  }
  emit OnPaint();
}

void DrawPageNote(QPainter& Dc, const QRect& Area, TDrawState State) {
  Dc.save();
  Dc.setPen(QColor(96, 96, 96));
  Dc.drawText(Area.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
              State == TDrawState::Pending ? ScreensTr::tr("Affichage en cours…")
                                           : ScreensTr::tr("Cette page n'a pas pu être affichée à temps."));
  Dc.restore();
}

void ShowNote(QWidget* Owner, const QString& Text) {
  // The box is non-modal and deletes itself on close, so the copy returns at once.
  auto* Box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Carvelin"), Text, QMessageBox::Ok, Owner);
  Box->setObjectName("PDFNote");
  Box->setTextFormat(Qt::PlainText);
  Box->setAttribute(Qt::WA_DeleteOnClose);
  Box->setWindowModality(Qt::NonModal);
  Box->show();
}

// Joins the numbers with ", ": {3, 5} fills the plural text with "3, 5", and a single number uses
// the singular text.
QString PagesSaid(const std::vector<int>& Numbers, const QString& Singular, const QString& Plural) {
  QStringList List;
  for (int Number : Numbers) List << QString::number(Number);
  return (Numbers.size() == 1 ? Singular : Plural).arg(List.join(", "));
}

void TPDFiumFrame::Answered() {
  Invalidate();
  emit Answers();
  if (FPressed.x() >= 0) Press(FPressed);
  if (FMoved.x() >= 0) Move(FMoved);
  // A release during a pending press or move ends the selection only once both have been replayed.
  if (FReleased && FPressed.x() < 0 && FMoved.x() < 0) {
    FReleased = false;
    FSelPage = nullptr;
  }
  if (FCopying) CopyWhenRead();
}

void TPDFiumFrame::Invalidate() {
  // Coalesces many answers into a single update until the next paint.
  if (FInvalide) return;
  FInvalide = true;
  viewport()->update();
}

void TPDFiumFrame::SetZoom(float Zoom) {
  const float Was = FZoom;
  FZoom = std::clamp(Zoom, MinZoom, MaxZoom);
  // The drawings were made at the old scale, so they are dropped.
  if (FPDF && FZoom != Was) FPDF->DropDrawings();
  UpdateScrollRanges();
  FReload = true;
  viewport()->update();
}

void TPDFiumFrame::SetZoomMode(TZoomMode Mode) {
  FZoomMode = Mode;
  ApplyZoomMode();
}

void TPDFiumFrame::ApplyZoomMode() {
  switch (FZoomMode) {
    case zmActualSize: SetZoom(100); break;
    case zmPageLevel: SetZoom(PageLevelZoom()); break;
    case zmPageWidth: SetZoom(PageWidthZoom()); break;
    case zmCustom: break;
  }
}

float TPDFiumFrame::PageWidth(int Number) const {
  // Returns 1 for a number out of range, which keeps the zoom divisions away from zero.
  return Number >= 1 && Number <= FPageCount ? FPageSize[size_t(Number - 1)].cx : 1;
}

float TPDFiumFrame::PageHeight(int Number) const {
  return Number >= 1 && Number <= FPageCount ? FPageSize[size_t(Number - 1)].cy : 1;
}

bool TPDFiumFrame::IsLandscape(int Number) const {
  return Number >= 1 && Number <= FPageCount && PageWidth(Number) > PageHeight(Number);
}

float TPDFiumFrame::PageLevelZoom() {
  if (FPageIndex < 0) return 100;
  const double PointsToPixels = PixelsPerInch() / 72.0;
  // Fits the current page into the view minus 10 pixels. At 96 dots per inch, an 810 by 610 view
  // and a 612 by 792 point page give X 0.98 and Y 0.568, so the zoom is 56.8.
  const double X = (viewport()->width() - 10) / (PageWidth(PageNumber()) * PointsToPixels);
  const double Y = (viewport()->height() - 10) / (PageHeight(PageNumber()) * PointsToPixels);
  return float(std::min(X, Y) * 100);
}

float TPDFiumFrame::PageWidthZoom() {
  if (FPageIndex < 0) return 100;
  // Converts the view width minus 10 pixels to points and divides by the page width: an 826-pixel
  // view at 96 dots per inch and a 612-point page give 100.
  return float((viewport()->width() * 100.0 - 1000) * (72.0 / PixelsPerInch()) / PageWidth(PageNumber()));
}

void TPDFiumFrame::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  ApplyZoomMode();
  UpdateScrollRanges();
  FReload = true;
  viewport()->update();
}

void TPDFiumFrame::GoPage(int Index) {
  if (Index < 0 || Index >= FPageCount) return;
  double H = 0;
  for (int I = 0; I < Index; ++I) H += FPageSize[size_t(I)].cy;
  FReload = true;
  // Gives page Index a PageGap-wide gap above it at the top of the view, matching the top that
  // PageRect computes.
  verticalScrollBar()->setValue(Index * PageGap + int(std::lround(FZoom * H / 100 * PixelsPerInch() / 72)));
  // The current page is the one at the top of the view.
  Layout();
  viewport()->update();
}

// The deltas are ignored: the next paint lays everything out again from the scroll bar values.
void TPDFiumFrame::scrollContentsBy(int, int) {
  FReload = true;
  viewport()->update();
  emit OnScroll();
}

void TPDFiumFrame::wheelEvent(QWheelEvent* Event) {
  // The wheel delta is used as pixels, so one 120-unit notch scrolls 120 pixels.
  verticalScrollBar()->setValue(verticalScrollBar()->value() - Event->angleDelta().y());
  Event->accept();
}

TPDFPage* TPDFiumFrame::PageAt(QPoint Point) const {
  for (const auto& Page : FPages)
    if (Page->Visible > 0 && Page->Rect.contains(Point)) return Page.get();
  return nullptr;
}

void TPDFiumFrame::ClearSelection() {
  for (const auto& Page : FPages) Page->ClearSelection();
  Invalidate();
}

void TPDFiumFrame::mousePressEvent(QMouseEvent* Event) {
  setFocus();
  if (Event->button() != Qt::LeftButton) return;
  const QPoint At = Event->position().toPoint();
  FCurPage = PageAt(At);
  if (!FCurPage) return;
  ClearSelection();
  FSelPage = nullptr;
  FMoved = {-1, -1};
  FReleased = false;
  Press(At);
  emit OnPageClick(FCurPage, At.x(), At.y(), Event->modifiers());
}

// The character under a press starts the selection; asked again once the
// renderer answers.
void TPDFiumFrame::Press(QPoint At) {
  FPressed = {-1, -1};
  TPDFPage* Page = PageAt(At);
  if (!Page) return;
  // A pending answer keeps the point in FPressed, and Answered calls Press again with it.
  const int Char = Page->CharIndex(At.x(), At.y(), NearChar);
  if (Char == PDF_PENDING) {
    FPressed = At;
  } else if (Char >= 0) {
    FSelPage = Page;
    // FSelStart holds the page index where the selection began, not a character index.
    FSelStart = Page->Index;
    Page->Select(Char);
  }
}

void TPDFiumFrame::mouseMoveEvent(QMouseEvent* Event) { Move(Event->position().toPoint()); }

void TPDFiumFrame::Move(QPoint At) {
  FMoved = {-1, -1};
  if (FPressed.x() >= 0) {  // the press first
    FMoved = At;
    return;
  }
  FCurPage = PageAt(At);
  if (!FCurPage) {
    if (!FSelPage) viewport()->setCursor(Qt::ArrowCursor);
    return;
  }
  // On the selection's own page, any distance is accepted, so dragging into a margin still reaches
  // the nearest character.
  const int Char = FCurPage->CharIndex(At.x(), At.y(), FCurPage == FSelPage ? AnyChar : NearChar);
  if (Char == PDF_PENDING) {
    FMoved = At;
    return;
  }
  if (!FSelPage) {
    viewport()->setCursor(Char >= 0 ? Qt::IBeamCursor : Qt::ArrowCursor);
    return;
  }
  if (FCurPage == FSelPage) {
    FSelPage->SelectTo(Char);
  } else {
    const int Reached = FCurPage->CharIndex(At.x(), At.y(), NearChar);
    if (Reached == PDF_PENDING) {
      FMoved = At;
      return;
    }
    // The previous page keeps the part towards the page where the selection began.
    if (FCurPage->Index < FSelPage->Index) {
      if (FSelStart < FSelPage->Index) FSelPage->ClearSelection();
      else FSelPage->SelectTo(0);
    } else {
      if (FSelStart > FSelPage->Index) FSelPage->ClearSelection();
      else FSelPage->SelectTo(FSelPage->CharCount() - 1);
    }
    if (Reached >= 0) {
      FSelPage = FCurPage;
      // The new page's selection starts at its first character when the selection began above it,
      // or at its end when it began below, and then extends to the reached character.
      FSelPage->Select(FSelStart < FCurPage->Index ? 0 : FCurPage->CharCount());
      FSelPage->SelectTo(Reached);
    }
  }
  Invalidate();
}

void TPDFiumFrame::mouseReleaseEvent(QMouseEvent*) {
  // The selection ends once what was asked for it came.
  FReleased = FPressed.x() >= 0 || FMoved.x() >= 0;
  if (!FReleased) FSelPage = nullptr;
}

void TPDFiumFrame::focusOutEvent(QFocusEvent* Event) {
  // Losing focus ends a drag and drops any press or move still waiting.
  FSelPage = nullptr;
  FPressed = FMoved = {-1, -1};
  FReleased = false;
  QAbstractScrollArea::focusOutEvent(Event);
}

void TPDFiumFrame::contextMenuEvent(QContextMenuEvent* Event) { FPopup->popup(Event->globalPos()); }

QString TPDFiumFrame::GetText() {
  QString Text;
  // Creates page objects for every page, not only those in view.
  for (int I = 0; I < FPageCount; ++I) Text += PageObject(I)->AllText();
  return Text;
}

QString TPDFiumFrame::GetSelectionText() {
  QString Text;
  for (int I = 0; I < FPageCount; ++I) Text += PageObject(I)->SelectedText();
  return Text;
}

bool TPDFiumFrame::TextPending() {
  bool Pending = false;
  for (int I = 0; I < FPageCount; ++I) {
    TPDFPage* Page = PageObject(I);
    Pending = (!Page->HasText() && !Page->NoText) || Pending;  // every page asked at once
  }
  return Pending;
}

void TPDFiumFrame::Copy() {
  for (int I = 0; I < FPageCount; ++I) PageObject(I)->RetryText();
  // Copy only starts the work; if text is still pending, Answered calls CopyWhenRead again.
  CopyWhenRead();
}

void TPDFiumFrame::CopyWhenRead() {
  // FCopying stays true until every page's text has been read or has failed.
  FCopying = TextPending();
  if (FCopying) return;
  QString Text = GetSelectionText();
  // With no selection, the whole text is copied, and the pages whose text failed are named.
  if (Text.isEmpty()) {
    Text = GetText();
    std::vector<int> Missing;
    for (int I = 0; I < FPageCount; ++I)
      if (const auto& Page = PageObject(I)->Handle; Page && Page->TextFailed()) Missing.push_back(I + 1);
    if (!Missing.empty()) {
      ShowNote(this, Text.isEmpty() ? PagesSaid(Missing,
                                                ScreensTr::tr("Le texte de la page %1 n'a pas pu être lu à temps : "
                                                              "rien n'a été copié."),
                                                ScreensTr::tr("Le texte des pages %1 n'a pas pu être lu à temps : "
                                                              "rien n'a été copié."))
                                    : PagesSaid(Missing,
                                                ScreensTr::tr("Le texte de la page %1 n'a pas pu être lu à temps : "
                                                              "il manque à la copie."),
                                                ScreensTr::tr("Le texte des pages %1 n'a pas pu être lu à temps : "
                                                              "il manque à la copie.")));
      // When nothing was read, the clipboard is left as it was, but Copied is still emitted.
      if (Text.isEmpty()) return emit Copied();
    }
  }
  QApplication::clipboard()->setText(Text);
  emit Copied();
}

bool TPDFiumFrame::Rotate(bool Clockwise, bool AllPages) {
  // Acts on the current page, or on every page when AllPages is true.
  if (FPageIndex < 0) return false;
  const int Current = FPageIndex;
  for (int I = 0; I < FPageCount; ++I) {
    if (!AllPages && I != Current) continue;
    auto Page = FPDF->GetPage(I);
    Page->SetRotation(Clockwise ? (Page->GetRotation() + 1) % 4 : (Page->GetRotation() + 3) % 4);
  }
  // Rotation swaps page sides, so the sizes are read again and the view returns to the same page.
  FreePages();
  ReadPageSizes();
  GoPage(Current);
  return true;
}

bool TPDFiumFrame::Print() { return FPageCount > 0 && TPrintDlg::Execute(this) == QDialog::Accepted; }

// Index is 0-based; the result is null when there is no engine or the index is out of range.
std::shared_ptr<IPDFPage> TPDFiumFrame::EnginePage(int Index) {
  return FPDF && Index >= 0 && Index < FPageCount ? FPDF->GetPage(Index) : nullptr;
}

}  // namespace Carvelin
