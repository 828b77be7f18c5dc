/*
 * Builds a modal choice dialog whose header sections give both the column titles and the widths
 * the cells are drawn with. A subclass supplies each row's texts through Cells; Choose widens the
 * columns to fit the first rows, sets the count and selection, and runs the dialog. The list
 * viewport's event filter realigns the header on each resize and, when enabled, turns a
 * double-click into OK.
 */
#include "UListChoice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ScreensTr.h"

namespace Carvelin {

namespace {

// The header over the list's rows: its columns start where the rows start
// and the last, stretched, ends where they end, with or without the
// vertical scroll bar (wider, the rows would scroll sideways and the last
// column would be cut). Both have the same width in the dialog's layout.
class TListHeader : public THeaderControl {
 public:
  using THeaderControl::THeaderControl;
  // The right margin is whatever lies right of the viewport: the frame and, when shown, the scroll
  // bar. Example: a list 300 wide with its viewport at x 1 and 282 wide gives margins 1 and 17.
  void Follow(const TVirtualListBox& List) {
    const int Left = List.viewport()->x();
    setViewportMargins(Left, 0, List.width() - Left - List.viewport()->width(), 0);
  }
};

}  // namespace

TFrmListChoice::TFrmListChoice(QWidget* Parent, const QString& Caption, const QString& Prompt,
                               std::initializer_list<TListSection> Sections)
    : QDialog(Parent) {
  setWindowTitle(Caption);
  lbPrompt = new QLabel(Prompt, this);
  lbPrompt->setTextFormat(Qt::PlainText);
  // Created as a TListHeader so that eventFilter can cast it back to call Follow.
  Headers = new TListHeader(this);
  Headers->setObjectName(QStringLiteral("Headers"));
  for (const TListSection& S : Sections) Headers->AddSection(S.Text, S.Width);
  List = new TVirtualListBox(this);
  List->SetHeaders(Headers);
  List->OnDrawItem = [this](TVirtualListBox*, QPainter& Painter, int Row, QRect Rect, bool) {
    DrawRow(Painter, Row, Rect);
  };
  List->viewport()->installEventFilter(this);
  lbPrompt->setBuddy(List);
  btOK = new QPushButton(ScreensTr::tr("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = new QPushButton(ScreensTr::tr("Annuler"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  connect(btOK, &QPushButton::clicked, this, &TFrmListChoice::accept);
  connect(btCancel, &QPushButton::clicked, this, &TFrmListChoice::reject);

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(lbPrompt);
  Layout->addWidget(Headers);
  // No spacing between header and list, so the header sits right on the rows; the buttons get
  // their own spacing and half a line above them.
  Layout->setSpacing(0);
  Layout->addWidget(List, 1);
  Buttons = new QHBoxLayout;
  Buttons->setSpacing(fontMetrics().height() / 2);  // the list above sets none
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Layout->addSpacing(fontMetrics().height() / 2);
  Layout->addLayout(Buttons);
  // Wide enough for every column beside the list's scroll bar.
  int Width = Layout->contentsMargins().left() + Layout->contentsMargins().right() + 2 * List->frameWidth() +
              List->verticalScrollBar()->sizeHint().width();
  // One pixel per designed width, before FitColumns may widen them.
  for (const TListSection& S : Sections) Width += S.Width;
  resize(Width, fontMetrics().height() * 16);
}

// Example: a row starting at x 10 with widths 50 and 30 gives cells at 10 (50 wide) and at 61 (30
// wide).
std::vector<QRect> TFrmListChoice::CellRects(const QRect& Row, const std::vector<int>& Widths) {
  std::vector<QRect> Rects;
  int Left = Row.left();
  for (const int W : Widths) {
    Rects.emplace_back(Left, Row.top(), W, Row.height());
    Left += W + 1;
  }
  return Rects;
}

void TFrmListChoice::DrawRow(QPainter& Painter, int Row, const QRect& Rect) const {
  std::vector<int> Widths;
  // The widths are read from the header at every draw, so widths set by FitColumns or changed in
  // the header are followed.
  for (int I = 0; I < Headers->SectionCount(); ++I) Widths.push_back(Headers->SectionWidth(I));
  const QStringList Texts = Cells(Row);
  const std::vector<QRect> Rects = CellRects(Rect, Widths);
  // Only as many cells as there are both sections and texts are drawn; extra texts or empty
  // sections are skipped.
  for (size_t I = 0; I < Rects.size() && qsizetype(I) < Texts.size(); ++I) {
    const QRect R = Rects[I].adjusted(CellMargin, 0, -CellMargin, 0);
    Painter.drawText(R, Qt::AlignLeft | Qt::AlignVCenter,
                     Painter.fontMetrics().elidedText(Texts[qsizetype(I)], Qt::ElideRight, R.width()));
  }
}

void TFrmListChoice::FitColumns(int Count) {
  constexpr int MeasuredRows = 200;  // a choice dialog holds a few rows
  const QFontMetrics Metrics = List->viewport()->fontMetrics();
  std::vector<int> Needed;
  for (int I = 0; I < Headers->SectionCount(); ++I) Needed.push_back(Headers->SectionWidth(I));
  for (int Row = 0; Row < std::min(Count, MeasuredRows); ++Row) {
    const QStringList Texts = Cells(Row);
    for (size_t I = 0; I < Needed.size() && qsizetype(I) < Texts.size(); ++I)
      Needed[I] = std::max(Needed[I], Metrics.horizontalAdvance(Texts[qsizetype(I)]) + 2 * CellMargin + 1);
  }
  const QScreen* Screen = parentWidget() ? parentWidget()->screen() : screen();
  // The room is 90% of the screen's available width minus the dialog's width. Example: 1920
  // available and a dialog 700 wide leave 1728 - 700 = 1028 pixels, shared out column by column
  // from the first, so later columns may get none.
  int Room = Screen->availableGeometry().width() * 9 / 10 - width();
  int Grown = 0;
  for (size_t I = 0; I < Needed.size() && Room > 0; ++I) {
    const int Extra = std::min(Needed[I] - Headers->SectionWidth(int(I)), Room);
    if (Extra <= 0) continue;
    Headers->SetSectionWidth(int(I), Headers->SectionWidth(int(I)) + Extra);
    Room -= Extra;
    Grown += Extra;
  }
  // The dialog grows by exactly what the columns gained, keeping them visible beside the scroll
  // bar.
  if (Grown > 0) resize(width() + Grown, height());
}

int TFrmListChoice::Choose(int Count, int Selected) {
  FitColumns(Count);
  List->SetCount(Count);
  List->SetItemIndex(Selected);
  // Because accept closes only on a row in range, Accepted always comes with a valid index; a
  // cancel gives -1.
  return exec() == QDialog::Accepted ? List->ItemIndex() : -1;
}

void TFrmListChoice::accept() {
  // Without a selected row in range OK does nothing and the dialog stays open.
  if (List->ItemIndex() >= 0 && List->ItemIndex() < List->Count()) QDialog::accept();
}

void TFrmListChoice::AcceptOnDoubleClick() { FAcceptOnDoubleClick = true; }

bool TFrmListChoice::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == List->viewport() && Event->type() == QEvent::Resize) static_cast<TListHeader*>(Headers)->Follow(*List);
  if (Watched == List->viewport() && Event->type() == QEvent::MouseButtonDblClick && FAcceptOnDoubleClick) accept();
  return QDialog::eventFilter(Watched, Event);
}

void TFrmListChoice::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  List->setFocus();
}

}  // namespace Carvelin
