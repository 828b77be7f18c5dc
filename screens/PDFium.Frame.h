// The PDF viewer frame: the pages of a document in one vertical column,
// only the visible ones rendered (and only where they are painted), a small
// cache of page objects, text selection across pages, zoom, rotation and
// the print dialog (PDFium.PrintDlg), for which it also draws the sheets.
#pragma once

#include <QAbstractScrollArea>

#include <memory>
#include <vector>

#include "Vantrel.libPDFium23.h"

class QLabel;
class QMenu;

namespace Carvelin {

// What the print dialog prints and previews.
struct TPDFPrintOptions {
  int PageNumber = 1;      // 1-based position in Pages of the sheet's first page
  int PageCount = 0;       // the document's page count
  std::vector<int> Pages;  // page numbers to print, in order
  int PageType = 0;        // 0 all, 1 odd only, 2 even only
  int PageSize = 0;        // 0 fit, 1 actual size, 2 shrink oversized, 3 custom
  float PageScale = 1;
  int Orientation = 0;     // 0 automatic, 1 portrait, 2 landscape
  int Rotation = 0;        // 1 when the sheet is laid out landscape
  int PaperWidth = 0;      // tenths of a millimetre
  int PaperHeight = 0;
  bool GrayScale = false;
  bool Center = true;
  bool Annotations = true;
  bool Duplicata = false;
  int PagePerSheet = 1;    // 1, 2, 4, 6, 9 or 16
  int PageOrder = 0;       // 0 horizontal, 1 horizontal reversed, 2 vertical, 3 vertical reversed
  bool PageContour = false;

  void AddPages(int Start, int Stop);
  int CurrentPage() const;
};

// The grid of a sheet: columns and rows for PagePerSheet, turned to the sheet.
void SheetGrid(int PagePerSheet, int SheetWidth, int SheetHeight, int& Columns, int& Rows);
// The position in the page list of cell Cell of the sheet starting at Base.
int CellPosition(int Base, int Cell, int Columns, int Rows, int PagePerSheet, int PageOrder, int Rotation);
// Says in Area that a page is still being drawn, or could not be in time.
void DrawPageNote(QPainter& Dc, const QRect& Area, Vantrel::TDrawState State);
// Says Text over Owner in a box that holds nothing up (no loop of its own).
void ShowNote(QWidget* Owner, const QString& Text);
// Singular with one page number, else Plural; %1 the numbers.
QString PagesSaid(const std::vector<int>& Numbers, const QString& Singular, const QString& Plural);

// The progress of one printed sheet between the calls that draw it.
struct TSheetProgress {
  std::vector<char> Cells;  // each cell's progress, empty at the first call
  std::vector<int> Failed;  // page numbers the renderer could not draw in time
};

class TPDFPage {
 public:
  int Index = 0;
  std::shared_ptr<Vantrel::IPDFPage> Handle;
  double Top = 0;
  QRect Rect;
  std::shared_ptr<Vantrel::IPDFText> Text;
  bool NoText = false;
  int Visible = 0;
  int SelStart = 0;
  int SelStop = 0;
  std::vector<Vantrel::TRectD> Selection;

  bool HasText();  // false also while the text is on its way
  // A text the renderer could not read in time is asked again.
  void RetryText();
  Vantrel::TDrawState Paint(QPainter& Dc);
  int CharCount();
  // Vantrel::PDF_PENDING until the renderer answers.
  int CharIndex(int X, int Y, double Distance);
  void ClearSelection();
  void DrawSelection(QPainter& Dc, const QRect& Client, const QColor& Colour);
  bool Select(int Start);
  void SelectTo(int Stop);
  // The selection's boxes, once the renderer gave them.
  void UpdateSelection();
  QString SelectedText();
  QString AllText();
};

class TPDFiumFrame : public QAbstractScrollArea {
  Q_OBJECT

 public:
  enum TZoomMode { zmCustom, zmActualSize, zmPageLevel, zmPageWidth };

  explicit TPDFiumFrame(QWidget* Owner);
  ~TPDFiumFrame() override;

  // Each starts opening a copy of the document as Open does: 0 once
  // started, else why it could not start (Opened says it too).
  int LoadFromFile(const QString& FileName);
  int LoadFromMemory(const void* Data, size_t Size);
  int LoadFromStream(QIODevice& Stream);
  // Opens Bytes (kept, shared) without waiting: the renderer opens the
  // document, then its pages show and Opened follows (after the password
  // loop). A later load or Open wins; the frame stays empty meanwhile.
  void Open(const QByteArray& Bytes);
  bool SaveToStream(QIODevice& Stream);
  void CloseDocument();
  int Error() const { return FError; }

  int PageCount() const { return FPageCount; }
  void GoPage(int Index);
  void NextPage() { GoPage(FPageIndex + 1); }
  void PrevPage() { GoPage(FPageIndex - 1); }
  int PageNumber() const { return FPageIndex + 1; }
  void SetPageNumber(int Number) { GoPage(Number - 1); }

  float Zoom() const { return FZoom; }
  void SetZoom(float Zoom);
  TZoomMode ZoomMode() const { return FZoomMode; }
  void SetZoomMode(TZoomMode Mode);
  float PageWidth(int Number) const;
  float PageHeight(int Number) const;
  bool IsLandscape(int Number) const;
  float PageLevelZoom();
  float PageWidthZoom();

  // The text read so far (Copy waits for every page's).
  QString GetText();
  QString GetSelectionText();
  void ClearSelection();
  // Puts the selection, else the whole text, on the clipboard once every
  // page's text came; Copied follows. Pages whose text could not be read in
  // time are said; when nothing could, the clipboard is left as it was.
  void Copy();
  bool Rotate(bool Clockwise, bool AllPages);
  bool Print();
  // Draws one sheet of Options (its current sheet) into Sheet, with the
  // device's pixels per point, as far as the renderer drew its pages.
  // Printing (with a Progress) drops the preview-only marks and draws each
  // part of a page once. Pending until every cell is drawn or failed.
  Vantrel::TDrawState PrintPreview(QPainter& Dc, const QRect& Sheet, const TPDFPrintOptions& Options, double ScaleX,
                                   double ScaleY, TSheetProgress* Progress = nullptr);
  void Invalidate();
  // Whether the last paint left a visible page waiting for the renderer.
  bool Drawing() const { return FDrawing; }
  // Whether the renderer still has calls to answer (drawing ahead of the
  // view among them).
  bool Busy() const { return FPDF && FPDF->Busy(); }

  // The engine's page, for the print dialog's sizes and rotations.
  std::shared_ptr<Vantrel::IPDFPage> EnginePage(int Index);
  // The indexes of the cached pages, in cache order.
  std::vector<int> CachedPages() const;
  QMenu* PopupMenu() const { return FPopup; }

 signals:
  void OnPaint();
  void OnScroll();
  void OnPagePaint(Carvelin::TPDFPage* Page);
  void OnPageClick(Carvelin::TPDFPage* Page, int X, int Y, Qt::KeyboardModifiers Shift);
  void Opened(int Error);
  void Copied();
  // The renderer answered: what waited on it can go on.
  void Answers();

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void scrollContentsBy(int DX, int DY) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

 private:
  int Started();
  void Try(QByteArray Bytes, const QByteArray& Password);
  void Tried(int Result);
  // The renderer answered something: draw again, finish what waited.
  void Answered();
  void CopyWhenRead();
  bool TextPending();
  void Press(QPoint At);
  void Move(QPoint At);
  void Opening(int Result);  // the load result: the pages read, Opened said
  // The label over the pages (the missing engine, a document not opened); empty hides it.
  void ShowStatus(const QString& Text);
  void ReadPageSizes();
  void FreePages();
  void UpdateScrollRanges();
  void Layout();
  // Where page Index lies in the view, Above points of pages above it.
  QRect PageRect(int Index, double Above) const;
  void FetchAround();
  void ApplyZoomMode();
  double Scale() const;  // pixels per point
  double PixelsPerInch() const;
  TPDFPage* PageAt(QPoint Point) const;
  TPDFPage* CachedPage(int Index) const;
  TPDFPage* PageObject(int Index);

  std::shared_ptr<Vantrel::IPDFium> FPDF;
  int FError = 0;
  int FPageCount = 0;
  std::vector<Vantrel::TPointsSize> FPageSize;
  Vantrel::TPointsSize FTotalSize;
  std::vector<std::unique_ptr<TPDFPage>> FPages;
  bool FReload = false;
  int FPageIndex = -1;
  float FZoom = 100;
  TZoomMode FZoomMode = zmCustom;
  QLabel* FStatus = nullptr;
  QByteArray FBytes;   // the document: its only copy in the program
  int FOpenCount = 0;  // which document is being opened or shown
  bool FOpening = false;
  bool FCopying = false;
  QPoint FPressed{-1, -1};  // a press or a move whose character is on its way
  QPoint FMoved{-1, -1};
  bool FReleased = false;   // the button went up meanwhile
  bool FDrawing = false;
  TPDFPage* FCurPage = nullptr;
  TPDFPage* FSelPage = nullptr;
  int FSelStart = -1;
  QColor FSelColour{50, 142, 254};
  bool FInvalide = false;
  QMenu* FPopup = nullptr;
};

}  // namespace Carvelin
