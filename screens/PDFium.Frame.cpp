#include "PDFium.Frame.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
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

constexpr float MinZoom = 0.65f;
constexpr float MaxZoom = 6400;
constexpr int PageGap = 5;
constexpr int NearChar = 5;
constexpr int AnyChar = 65535;
constexpr int StreamBlock = 1024 * 1024;

}  // namespace

// ---- TPDFPrintOptions

void TPDFPrintOptions::AddPages(int Start, int Stop) {
  Stop = std::min(Stop, PageCount);
  for (int Page = std::max(Start, 1); Page <= Stop; ++Page)
    if (PageType == 0 || (PageType == 1 && Page % 2 == 1) || (PageType == 2 && Page % 2 == 0)) Pages.push_back(Page);
}

int TPDFPrintOptions::CurrentPage() const {
  return PageNumber >= 1 && PageNumber <= int(Pages.size()) ? Pages[size_t(PageNumber - 1)] : 0;
}

// ---- TPDFPage

bool TPDFPage::HasText() {
  if (!Text && !NoText) {
    Text = Handle ? Handle->GetText() : nullptr;
    NoText = !Text;
  }
  return Text != nullptr;
}

void TPDFPage::Paint(QPainter& Dc) {
  if (Handle) Handle->Render(Dc, Rect, 0, PDF_ANNOT);
}

int TPDFPage::CharCount() { return HasText() ? Text->CharCount() : 0; }

int TPDFPage::CharIndex(int X, int Y, double Distance) {
  if (!HasText()) return -1;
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
  if (!HasText() || Start < 0) Start = 0;
  SelStart = SelStop = Start;
  const bool Had = !Selection.empty();
  Selection.clear();
  return Had;
}

void TPDFPage::SelectTo(int Stop) {
  if (Stop < 0) return;
  if (Stop > SelStart) ++Stop;  // the character under the mouse is included
  if (Stop == SelStop) return;
  SelStop = Stop;
  Selection.clear();
  if (!HasText() || SelStart == SelStop) return;
  const int Count = Text->RectCount(std::min(SelStart, SelStop), std::abs(SelStop - SelStart));
  for (int I = 0; I < Count; ++I) {
    TRectD R;
    if (Text->GetRect(I, R)) Selection.push_back(R);
  }
}

namespace {

QString TextRange(IPDFText& Text, int First, int Count) {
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
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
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
  if (PDF_Create(23, FPDF) != 0) {
    FPDF.reset();
    ShowStatus(QString("Unable to load ") + PDFEngineName);
  }
}

void TPDFiumFrame::ShowStatus(const QString& Text) {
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
    delete FTrial;  // a later load wins, even one that fails
    Opening(PDF_ERR_FILE);
    return FError;
  }
  return LoadFromStream(File);
}

int TPDFiumFrame::LoadFromMemory(const void* Data, size_t Size) {
  return LoadBytes(QByteArray::fromRawData(static_cast<const char*>(Data), qsizetype(Size)));
}

int TPDFiumFrame::LoadFromStream(QIODevice& Stream) {
  QByteArray Bytes;
  for (QByteArray Block; !(Block = Stream.read(StreamBlock)).isEmpty();) Bytes += Block;
  return LoadBytes(Bytes);
}

int TPDFiumFrame::LoadBytes(const QByteArray& Bytes) {
  // The window's loop runs until the document shows: a later load made
  // meanwhile wins, and a frame deleted meanwhile ends the wait.
  int Result = PDF_ERR_UNKNOWN;
  QEventLoop Loop;
  connect(this, &TPDFiumFrame::Opened, &Loop, [&](int Error) {
    Result = Error;
    Loop.quit();
  });
  connect(this, &QObject::destroyed, &Loop, &QEventLoop::quit);
  Open(Bytes);
  if (FTrial) Loop.exec();
  return Result;
}

void TPDFiumFrame::Open(const QByteArray& Bytes) { Try(QByteArray(Bytes.constData(), Bytes.size()), {}); }

void TPDFiumFrame::Try(const QByteArray& Bytes, const QByteArray& Password) {
  delete FTrial;
  CloseDocument();
  if (!FPDF) return Opening(-1);
  FOpening = Bytes;
  FPassword = Password;
  FTrial = new TPDFTrial(FOpening, FPassword, this);
  connect(FTrial, &TPDFTrial::Done, this, &TPDFiumFrame::Tried);
}

void TPDFiumFrame::Tried(int Result) {
  FTrial->deleteLater();
  FTrial = nullptr;
  if (Result == PDF_ERR_SUCCESS)
    Result = FPDF->LoadTried(FOpening.constData(), size_t(FOpening.size()), FPassword.constData());
  if (Result == PDF_ERR_PASSWORD) {
    // Asked again until the user cancels.
    const QPointer<TPDFiumFrame> Alive(this);
    bool Ok = false;
    const QString Password = QInputDialog::getText(this, "PDFium", "Password", QLineEdit::Password, {}, &Ok);
    if (!Alive || FTrial) return;  // gone, or given another document meanwhile
    if (Ok) return Try(FOpening, Password.toUtf8());
  }
  ShowStatus(Result == PDF_ERR_TIMEOUT ? ScreensTr::tr("Ce document PDF ne peut pas être affiché : son ouverture "
                                                       "n'a pas abouti dans le délai prévu (le fichier est "
                                                       "peut-être endommagé).")
                                       : QString());
  Opening(Result);
}

void TPDFiumFrame::Opening(int Result) {
  FreePages();
  FError = Result;
  ReadPageSizes();
  emit Opened(FError);
}

bool TPDFiumFrame::SaveToStream(QIODevice& Stream) { return FPDF && FPDF->SaveToStream(Stream); }

void TPDFiumFrame::CloseDocument() {
  FreePages();
  if (FPDF) FPDF->CloseDocument();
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
  FPageCount = FError == 0 && FPDF ? FPDF->GetPageCount() : 0;
  for (int I = 0; I < FPageCount; ++I) {
    TPointsSize Size;
    FPDF->GetPageSize(I, Size);
    FPageSize.push_back(Size);
    FTotalSize.cx = std::max(FTotalSize.cx, Size.cx);
    FTotalSize.cy += Size.cy;
  }
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  UpdateScrollRanges();
  FPageIndex = FPageCount > 0 ? 0 : -1;
  ApplyZoomMode();
  FReload = true;
  viewport()->update();
}

void TPDFiumFrame::FreePages() {
  FPages.clear();
  FCurPage = FSelPage = nullptr;
}

double TPDFiumFrame::PixelsPerInch() const { return viewport()->logicalDpiY(); }

double TPDFiumFrame::Scale() const { return FZoom / 100.0 * PixelsPerInch() / 72.0; }

void TPDFiumFrame::UpdateScrollRanges() {
  const double S = Scale();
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

void TPDFiumFrame::Layout() {
  FReload = false;
  FPageIndex = -1;
  FCurPage = nullptr;
  for (const auto& Page : FPages) Page->Visible = Page->Selection.empty() ? Page->Visible - 1 : 0;
  const double S = Scale();
  const int ClientWidth = viewport()->width(), ClientHeight = viewport()->height();
  const QRect Client(0, 0, ClientWidth, ClientHeight);
  double H = 0;
  for (int I = 0; I < FPageCount; H += FPageSize[size_t(I)].cy, ++I) {
    const TPointsSize& Size = FPageSize[size_t(I)];
    const int Top = PageGap * (I + 1) + int(std::lround(H * S)) - verticalScrollBar()->value();
    if (Top > ClientHeight) break;
    const int Width = int(std::lround(S * Size.cx)), Height = int(std::lround(S * Size.cy));
    int Left = int(std::lround(S * (FTotalSize.cx - Size.cx) / 2)) - horizontalScrollBar()->value() + PageGap;
    if (Width < ClientWidth - 10) Left = (ClientWidth - Width) / 2;
    const QRect Rect(Left, Top, Width, Height);
    if (!Rect.intersects(Client)) continue;
    if (FPageIndex < 0 || Top < ClientHeight / 2) FPageIndex = I;
    TPDFPage* Page = PageObject(I);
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

void TPDFiumFrame::paintEvent(QPaintEvent* Event) {
  FInvalide = false;
  QPainter Dc(viewport());
  Dc.setClipRegion(Event->region());
  Dc.fillRect(viewport()->rect(), QColor(128, 128, 128));
  if (FPageCount > 0) {
    if (FReload || FPages.empty()) Layout();
    for (const auto& Page : FPages) {
      if (Page->Visible <= 0) continue;
      Dc.fillRect(Page->Rect, Qt::white);
      Page->Paint(Dc);
      Page->DrawSelection(Dc, viewport()->rect(), FSelColour);
      emit OnPagePaint(Page.get());
    }
  }
  emit OnPaint();
}

void TPDFiumFrame::Invalidate() {
  if (FInvalide) return;
  FInvalide = true;
  viewport()->update();
}

void TPDFiumFrame::SetZoom(float Zoom) {
  FZoom = std::clamp(Zoom, MinZoom, MaxZoom);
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
  const double X = (viewport()->width() - 10) / (PageWidth(PageNumber()) * PointsToPixels);
  const double Y = (viewport()->height() - 10) / (PageHeight(PageNumber()) * PointsToPixels);
  return float(std::min(X, Y) * 100);
}

float TPDFiumFrame::PageWidthZoom() {
  if (FPageIndex < 0) return 100;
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
  verticalScrollBar()->setValue(Index * PageGap + int(std::lround(FZoom * H / 100 * PixelsPerInch() / 72)));
  // The current page is the one at the top of the view.
  Layout();
  viewport()->update();
}

void TPDFiumFrame::scrollContentsBy(int, int) {
  FReload = true;
  viewport()->update();
  emit OnScroll();
}

void TPDFiumFrame::wheelEvent(QWheelEvent* Event) {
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
  const int Char = FCurPage->CharIndex(At.x(), At.y(), NearChar);
  if (Char >= 0) {
    FSelPage = FCurPage;
    FSelStart = FCurPage->Index;
    FCurPage->Select(Char);
  }
  emit OnPageClick(FCurPage, At.x(), At.y(), Event->modifiers());
}

void TPDFiumFrame::mouseMoveEvent(QMouseEvent* Event) {
  const QPoint At = Event->position().toPoint();
  FCurPage = PageAt(At);
  if (!FCurPage) {
    if (!FSelPage) viewport()->setCursor(Qt::ArrowCursor);
    return;
  }
  const int Char = FCurPage->CharIndex(At.x(), At.y(), FCurPage == FSelPage ? AnyChar : NearChar);
  if (!FSelPage) {
    viewport()->setCursor(Char >= 0 ? Qt::IBeamCursor : Qt::ArrowCursor);
    return;
  }
  if (FCurPage == FSelPage) {
    FSelPage->SelectTo(Char);
  } else {
    // The previous page keeps the part towards the page where the selection began.
    if (FCurPage->Index < FSelPage->Index) {
      if (FSelStart < FSelPage->Index) FSelPage->ClearSelection();
      else FSelPage->SelectTo(0);
    } else {
      if (FSelStart > FSelPage->Index) FSelPage->ClearSelection();
      else FSelPage->SelectTo(FSelPage->CharCount() - 1);
    }
    const int Reached = FCurPage->CharIndex(At.x(), At.y(), NearChar);
    if (Reached >= 0) {
      FSelPage = FCurPage;
      FSelPage->Select(FSelStart < FCurPage->Index ? 0 : FCurPage->CharCount());
      FSelPage->SelectTo(Reached);
    }
  }
  Invalidate();
}

void TPDFiumFrame::mouseReleaseEvent(QMouseEvent*) { FSelPage = nullptr; }

void TPDFiumFrame::focusOutEvent(QFocusEvent* Event) {
  FSelPage = nullptr;
  QAbstractScrollArea::focusOutEvent(Event);
}

void TPDFiumFrame::contextMenuEvent(QContextMenuEvent* Event) { FPopup->popup(Event->globalPos()); }

QString TPDFiumFrame::GetText() {
  QString Text;
  for (int I = 0; I < FPageCount; ++I) Text += PageObject(I)->AllText();
  return Text;
}

QString TPDFiumFrame::GetSelectionText() {
  QString Text;
  for (int I = 0; I < FPageCount; ++I) Text += PageObject(I)->SelectedText();
  return Text;
}

void TPDFiumFrame::Copy() {
  QString Text = GetSelectionText();
  if (Text.isEmpty()) Text = GetText();
  QApplication::clipboard()->setText(Text);
}

bool TPDFiumFrame::Rotate(bool Clockwise, bool AllPages) {
  if (FPageIndex < 0) return false;
  const int Current = FPageIndex;
  for (int I = 0; I < FPageCount; ++I) {
    if (!AllPages && I != Current) continue;
    auto Page = FPDF->GetPage(I);
    Page->SetRotation(Clockwise ? (Page->GetRotation() + 1) % 4 : (Page->GetRotation() + 3) % 4);
  }
  FreePages();
  ReadPageSizes();
  GoPage(Current);
  return true;
}

bool TPDFiumFrame::Print() { return FPageCount > 0 && TPrintDlg::Execute(this) == QDialog::Accepted; }

std::shared_ptr<IPDFPage> TPDFiumFrame::EnginePage(int Index) {
  return FPDF && Index >= 0 && Index < FPageCount ? FPDF->GetPage(Index) : nullptr;
}

}  // namespace Carvelin
