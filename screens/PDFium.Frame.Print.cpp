// The frame's drawing of one printed sheet, shared by the print dialog's
// preview and its printing.
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "PDFium.Frame.h"

namespace Carvelin {

using namespace Vantrel;

// Columns depend only on the pages per sheet: 1 gives 1; 2 or 4 give 2; 6 or 9 give 3; any other
// count gives 4. Rows is the quotient. The grid is then turned to match the sheet's shape. For 6
// pages on a portrait sheet, this gives 3 columns and 2 rows; since Rows is less than Columns and
// the height exceeds the width, the result becomes 2 columns and 3 rows.
void SheetGrid(int PagePerSheet, int SheetWidth, int SheetHeight, int& Columns, int& Rows) {
  Columns = PagePerSheet == 1 ? 1 : PagePerSheet == 2 || PagePerSheet == 4 ? 2 : PagePerSheet == 6 || PagePerSheet == 9 ? 3 : 4;
  Rows = PagePerSheet / Columns;
  if ((Rows < Columns && SheetHeight > SheetWidth) || (Rows > Columns && SheetWidth > SheetHeight))
    std::swap(Columns, Rows);
}

// Maps a cell, counted row by row across the sheet, to an index in Options.Pages. Base is the
// position of the sheet's first page (PageNumber - 1 in PrintPreview). With a 2 by 2 grid, Base 4
// and cell 1 (Q 0, M 1), the result is 5 with order 0, 4 with order 1, 6 with order 2 and 7 with
// any other order.
int CellPosition(int Base, int Cell, int Columns, int Rows, int PagePerSheet, int PageOrder, int Rotation) {
  if (PagePerSheet == 1) return Base;
  const int Q = Cell / Columns, M = Cell % Columns;
  if (Rotation == 0) switch (PageOrder) {
      case 0: return Base + Cell;
      case 1: return Base + Q * Columns + (Columns - 1 - M);
      case 2: return Base + M * Rows + Q;
      default: return Base + M * Rows + (Rows - 1 - Q);
    }
  // With a nonzero rotation the same orders are read across a grid turned a quarter. For the
  // example above, order 0 now gives 4 + 0 * 2 + 0 = 4.
  switch (PageOrder) {
    case 0: return Base + (Columns - 1 - M) * Rows + Q;
    case 1: return Base + (Columns - 1 - M) * Rows + (Rows - 1 - Q);
    case 2: return Base + Q * Columns + (Columns - 1 - M);
    default: return Base + Q * Columns + M;
  }
}

namespace {

// Used both for the watermark and for the preview's dotted outline of a page.
const QColor Silver(192, 192, 192);

// Strokes the outline of "DUPLICATA" across the page at 45 degrees. The text is a tenth of the
// page's height, and the pen is a 400th of it, with a floor of 1. A page 1100 pixels high gets
// 110-pixel text and a 2.75-pixel pen.
void DrawDuplicata(QPainter& Dc, const QRect& Page) {
  QFont Font("Arial");
  Font.setPixelSize(std::max(1, Page.height() / 10));
  QPainterPath Path;
  Path.addText(0, 0, Font, "DUPLICATA");
  // The save and restore keep the translation and rotation from reaching the page drawings that
  // follow.
  Dc.save();
  Dc.translate(QRectF(Page).center());
  Dc.rotate(-45);
  // Moving by the text's own centre after the rotation puts the word's middle on the page's
  // middle.
  Dc.translate(-Path.boundingRect().center());
  Dc.setRenderHint(QPainter::Antialiasing);
  QPen Pen(Silver);
  Pen.setWidthF(std::max(1.0, Page.height() / 400.0));
  Dc.strokePath(Path, Pen);
  Dc.restore();
}

}  // namespace

// Draws one sheet. Progress is null for the preview. When printing, Progress->Cells keeps each
// cell's state across repeated calls, so a call after a Pending result draws only the cells not
// yet Done, and outlines only the cells never begun. The result is Pending if any cell's drawing
// is still pending, and Drawn otherwise, even when a page failed.
TDrawState TPDFiumFrame::PrintPreview(QPainter& Dc, const QRect& Sheet, const TPDFPrintOptions& Options, double ScaleX,
                                      double ScaleY, TSheetProgress* Progress) {
  enum : char { NotBegun, Begun, Done };
  if (Options.Pages.empty()) return TDrawState::Drawn;
  const bool Printing = Progress != nullptr;
  std::vector<char>* Cells = Printing ? &Progress->Cells : nullptr;
  // resize keeps the states of an earlier call; only new entries start as NotBegun.
  if (Printing) Cells->resize(size_t(Options.PagePerSheet), NotBegun);
  TDrawState Result = TDrawState::Drawn;
  const int Base = Options.PageNumber - 1;
  int Columns = 1, Rows = 1;
  SheetGrid(Options.PagePerSheet, Sheet.width(), Sheet.height(), Columns, Rows);
  // Fit and shrink scale each page to its own cell: a small page after an
  // oversized one keeps its size.
  const double PageScale = Options.PageSize == 0 || Options.PageSize == 2 ? 1.0 : Options.PageScale;
  for (int Cell = 0; Cell < Options.PagePerSheet; ++Cell) {
    const int Position = CellPosition(Base, Cell, Columns, Rows, Options.PagePerSheet, Options.PageOrder, Options.Rotation);
    // On a last sheet that is only partly filled, the cells past the end of Pages stay empty.
    if (Position < 0 || Position >= int(Options.Pages.size())) continue;
    if (Printing && (*Cells)[size_t(Cell)] == Done) continue;
    const int Number = Options.Pages[size_t(Position)];
    auto Handle = EnginePage(Number - 1);
    if (!Handle) continue;
    const int Q = Cell / Columns, M = Cell % Columns;
    const QRectF CellRect(Sheet.left() + M * double(Sheet.width()) / Columns, Sheet.top() + Q * double(Sheet.height()) / Rows,
                          double(Sheet.width()) / Columns, double(Sheet.height()) / Rows);
    double W = PageWidth(Number), H = PageHeight(Number);
    int Rotation = 0;
    const bool CellLandscape = CellRect.width() > CellRect.height();
    // The page is turned a quarter when orientation 2 meets a portrait cell, or when orientation 0
    // finds the page's shape unlike the cell's. An already rotated page gets 3 instead of 1.
    if ((Options.Orientation == 2 && !CellLandscape) || (Options.Orientation == 0 && CellLandscape != (W > H))) {
      std::swap(W, H);
      Rotation = Handle->GetRotation() != 0 ? 3 : 1;
    }
    // This swaps the sides back again and turns an unturned page to 1. Any other rotation becomes
    // 0.
    if (Options.Rotation == 1 && Options.Orientation == 1) {
      std::swap(W, H);
      Rotation = Rotation == 0 ? 1 : 0;
    }
    double SX = ScaleX, SY = ScaleY;
    if (Options.PageSize == 0 || Options.PageSize == 2) {
      // F fits the page into its cell. For a 400 by 300 cell and a page of 800 by 400 scaled
      // pixels, F = min(0.5, 0.75) = 0.5. Mode 2 caps F at 1, so it only ever shrinks.
      double F = std::min(CellRect.width() / (SX * W * PageScale), CellRect.height() / (SY * H * PageScale));
      if (Options.PageSize == 2) F = std::min(F, 1.0);
      SX *= F;
      SY *= F;
    }
    const QSize Size(int(std::lround(SX * W * PageScale)), int(std::lround(SY * H * PageScale)));
    // The page sits at the cell's top-left corner unless Center is set.
    QRect Page(CellRect.topLeft().toPoint(), Size);
    if (Options.Center) Page.moveCenter(CellRect.center().toPoint());
    // When printing, an outline is drawn only on a cell's first attempt, so a retried cell is not
    // outlined twice; the preview outlines every time.
    const bool Outline = !Printing || (*Cells)[size_t(Cell)] == NotBegun;
    if (Printing) (*Cells)[size_t(Cell)] = Begun;
    if (Outline && Options.PageContour) {
      Dc.setPen(QPen(Qt::black, 0));
      Dc.setBrush(Qt::NoBrush);
      Dc.drawRect(Page.adjusted(-1, -1, 0, 0));
    } else if (!Printing) {
      Dc.setPen(QPen(Silver, 0, Qt::DotLine));
      Dc.setBrush(Qt::NoBrush);
      Dc.drawRect(Page.adjusted(-1, -1, 0, 0));
    }
    const TDrawState State =
        Handle->Render(Dc, Page, Rotation,
                       (Options.GrayScale ? PDF_GRAYSCALE : 0) | (Options.Annotations ? PDF_ANNOT : 0) | (Printing ? PDF_ONCE : 0));
    // The cell stays Begun, so the next call retries it without drawing its outline again.
    if (State == TDrawState::Pending) {
      Result = TDrawState::Pending;
      if (!Printing) DrawPageNote(Dc, Page, State);
      continue;
    }
    // A failed page gets its note and its number is recorded; it still reaches Done below, so it
    // is not retried.
    if (State == TDrawState::Failed) {
      DrawPageNote(Dc, Page, State);
      if (Printing) Progress->Failed.push_back(Number);
    }
    if (Options.Duplicata) DrawDuplicata(Dc, Page);
    if (Printing) (*Cells)[size_t(Cell)] = Done;
  }
  return Result;
}

}  // namespace Carvelin
