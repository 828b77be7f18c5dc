// The virtual list box: it stores no rows. The owner gives a count and draws
// each row in OnDrawItem; the list scrolls by pixel, selects, finds the cell
// under a click from the header's sections and places one in-place editor
// over a cell at a time. Only the rows that meet the painted area are
// offered to OnDrawItem, so a long list costs what a short one does.
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionFocusRect>

#include <cmath>

#include "UiTr.h"
#include "VCLPatches.h"

namespace Carvelin {

// ---- Header ----

THeaderControl::THeaderControl(QWidget* Parent)
    : QHeaderView(Qt::Horizontal, Parent), FSections(new QStandardItemModel(0, 0, this)) {
  // Sections are the columns of a zero-row model that the header owns. Interactive sizing with a
  // zero minimum lets a column be dragged fully shut.
  setModel(FSections);
  setSectionsClickable(true);
  setStretchLastSection(false);
  setSectionResizeMode(QHeaderView::Interactive);
  setMinimumSectionSize(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Appends a section after the last one and returns its index, so the third call returns 2. Width
// is applied at once.
int THeaderControl::AddSection(const QString& Text, int Width) {
  const int Index = FSections->columnCount();
  FSections->insertColumn(Index);
  FSections->setHorizontalHeaderItem(Index, new QStandardItem(Text));
  resizeSection(Index, Width);
  return Index;
}

QString THeaderControl::SectionText(int Index) const {
  return FSections->headerData(Index, Qt::Horizontal).toString();
}

// ---- Edit panel ----

TEditPanel::TEditPanel(QWidget* Parent) : QFrame(Parent) {
  // A line edit and a fixed 25-pixel "..." button in a row with no margins. Focus given to the
  // panel goes to the edit.
  setFrameShape(QFrame::NoFrame);
  auto* Row = new QHBoxLayout(this);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(0);
  FEdit = new QLineEdit(this);
  FButton = new QPushButton(QStringLiteral("..."), this);
  FButton->setFixedWidth(25);
  Row->addWidget(FEdit, 1);
  Row->addWidget(FButton);
  setFocusProxy(FEdit);
}

// ---- List ----

TVirtualListBox::TVirtualListBox(QWidget* Parent) : QAbstractScrollArea(Parent) {
  // The list handles the bar's actions itself in ScrollAction, so steps are measured in rows, not
  // in the bar's own units.
  auto* Bar = new QScrollBar(Qt::Vertical, this);
  setVerticalScrollBar(Bar);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  viewport()->setAutoFillBackground(false);
  connect(Bar, &QAbstractSlider::actionTriggered, this, &TVirtualListBox::ScrollAction);
  // Lets FocusChanged close the in-place editor when the focus leaves it for another control.
  connect(qApp, &QApplication::focusChanged, this, &TVirtualListBox::FocusChanged);
}

// The QWidget part takes the focus off the list as it destroys it, when the
// list itself is already gone: the application's focus news no longer reach it.
TVirtualListBox::~TVirtualListBox() {
  disconnect(qApp, &QApplication::focusChanged, this, &TVirtualListBox::FocusChanged);
}

// At least 1 because rows are found by dividing by this height. The page height follows, for
// example 30 rows at 18 pixels make 540.
void TVirtualListBox::SetItemHeight(int Value) {
  FItemHeight = std::max(1, Value);
  FPageHeight = FCount * FItemHeight;
  UpdateScrollBar();
  viewport()->update();
}

int TVirtualListBox::ClientHeight() const { return viewport()->height(); }

void TVirtualListBox::UpdateScrollBar() {
  QScrollBar* Bar = verticalScrollBar();
  QScrollBar* Across = horizontalScrollBar();
  {
    // Both bars are muted while their ranges and values change, so a setValue does not call
    // scrollContentsBy halfway through the update.
    const QSignalBlocker Quiet(Bar), QuietAcross(Across);
    // Qt's maximum is the last position, i.e. the page height less what shows.
    Bar->setRange(0, std::max(0, FPageHeight - ClientHeight()));
    // For example, a 540-pixel page in a 200-pixel viewport gives a range of 0 to 340. The page
    // step is the whole widget height less two.
    Bar->setPageStep(std::max(1, height() - 2));
    Bar->setSingleStep(FItemHeight);
    Bar->setValue(FScrollTop);
    // ContentWidth is never below the viewport width, so this maximum is zero or more.
    Across->setRange(0, ContentWidth() - viewport()->width());
    Across->setPageStep(std::max(1, viewport()->width()));
    Across->setSingleStep(20);
    // Clamps the remembered sideways offset to the new range and moves the header to match.
    SetScrollLeft(FScrollLeft);
  }
  // The scroll area shows or hides a bar by its range: the blockers hid it.
  for (QScrollBar* B : {Bar, Across}) emit B->rangeChanged(B->minimum(), B->maximum());
}

// The width the columns take, at least the rows' own. A header laid over the
// whole list, frame included, is the frame wider than the rows: no cause for
// a sideways scroll.
int TVirtualListBox::ContentWidth() const {
  // With a 1-pixel frame and a 300-pixel viewport, a 302-pixel header still counts as 300 and
  // shows no bar. A 320-pixel header counts as 320.
  const int Columns = FHeaders ? FHeaders->length() : 0;
  return Columns - viewport()->width() <= 2 * frameWidth() ? viewport()->width() : Columns;
}

// The header's offset is set before the equality check, so a newly attached header is aligned even
// when the list's offset has not changed.
void TVirtualListBox::SetScrollLeft(int Value) {
  Value = std::clamp(Value, 0, ContentWidth() - viewport()->width());
  if (FHeaders) FHeaders->setOffset(Value);
  if (Value == FScrollLeft) return;
  FScrollLeft = Value;
  const QSignalBlocker Quiet(horizontalScrollBar());
  // Muted so that moving the bar does not call scrollContentsBy and come back here.
  horizontalScrollBar()->setValue(FScrollLeft);
  viewport()->update();
  PlaceEditor();
}

// Negative counts become 0. The selection is pulled back to the last row, or to -1 when the list
// is empty, and SetScrollTop clamps the top to the shorter page.
void TVirtualListBox::SetCount(int Value) {
  FCount = std::max(0, Value);
  FPageHeight = FCount * FItemHeight;
  if (FItemIndex >= FCount) FItemIndex = FCount - 1;
  UpdateScrollBar();
  SetScrollTop(FScrollTop);
  viewport()->update();
}

// Clamped to -1 up to FCount-1. The list scrolls only when the row's top is outside the view, and
// then it puts that row at the top. With 18-pixel rows, a 200-pixel view and top 0, row 20 sits at
// 360, so the list scrolls to 360, which SetScrollTop then clamps.
void TVirtualListBox::SetItemIndex(int Value) {
  Value = std::clamp(Value, -1, FCount - 1);
  if (Value == FItemIndex) return;
  FItemIndex = Value;
  if (FItemIndex >= 0) {
    const int Top = FItemIndex * FItemHeight - FScrollTop;
    if (Top < 0 || Top >= ClientHeight()) SetScrollTop(FItemIndex * FItemHeight);
  }
  viewport()->update();
}

// Clamps to 0 through the page height less the view height, and gives 0 when the whole list fits.
// With a 540 page and a 200 view, 400 becomes 340.
void TVirtualListBox::SetScrollTop(int Value) {
  if (Value < 0 || ClientHeight() >= FPageHeight)
    Value = 0;
  else
    Value = std::min(Value, FPageHeight - ClientHeight());
  if (Value != FScrollTop) {
    FScrollTop = Value;
    const QSignalBlocker Quiet(verticalScrollBar());
    verticalScrollBar()->setValue(FScrollTop);
    viewport()->update();
  }
  // Runs even when the top did not move, so callers that only re-clamp still get the editor placed
  // and OnScroll emitted.
  PlaceEditor();
  emit OnScroll();
}

// A page step keeps two rows of overlap. With a 200-pixel view, 18-pixel rows and top 100, page
// down targets 264 and page up targets -64, which is clamped to 0.
void TVirtualListBox::ScrollAction(int Action) {
  int Target;
  switch (Action) {
    case QAbstractSlider::SliderSingleStepSub: Target = FScrollTop - FItemHeight; break;
    case QAbstractSlider::SliderSingleStepAdd: Target = FScrollTop + FItemHeight; break;
    case QAbstractSlider::SliderPageStepSub: Target = FScrollTop + 2 * FItemHeight - ClientHeight(); break;
    case QAbstractSlider::SliderPageStepAdd: Target = ClientHeight() + FScrollTop - 2 * FItemHeight; break;
    case QAbstractSlider::SliderMove: Target = verticalScrollBar()->sliderPosition(); break;
    default: return;
  }
  // The bar applies this position once the action is over.
  verticalScrollBar()->setSliderPosition(std::clamp(Target, 0, verticalScrollBar()->maximum()));
}

// Dy is ignored and the position is read from the bar. Any sideways change goes to the horizontal
// offset only.
void TVirtualListBox::scrollContentsBy(int Dx, int) {
  if (Dx != 0) return SetScrollLeft(horizontalScrollBar()->value());
  SetScrollTop(verticalScrollBar()->value());
}

// One wheel notch (120) moves one row. With +120 and 18-pixel rows the bar goes to top-18, within
// its own range. The bar is muted so only the SetScrollTop below applies the move.
void TVirtualListBox::wheelEvent(QWheelEvent* Event) {
  QScrollBar* Bar = verticalScrollBar();
  {
    const QSignalBlocker Quiet(Bar);
    Bar->setValue(FScrollTop - int(std::lround(Event->angleDelta().y() / 120.0 * FItemHeight)));
  }
  SetScrollTop(Bar->value());
  Event->accept();
}

void TVirtualListBox::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBar();
  // Grown, the list may now show past its last row: brought back.
  SetScrollTop(FScrollTop);
}

// Vertically in viewport coordinates, horizontally in content coordinates starting at 0;
// paintEvent shifts the painter by the sideways offset. With 18-pixel rows and top 20, row 3
// starts at y 34.
QRect TVirtualListBox::ItemRect(int Index) const {
  return QRect(0, Index * FItemHeight - FScrollTop, ContentWidth(), FItemHeight);
}

// Adds up the widths of the sections left of Col. A Col past the last section gives the total
// width.
int TVirtualListBox::ColLeft(int Col) const {
  int Left = 0;
  for (int I = 0; FHeaders && I < Col && I < FHeaders->SectionCount(); ++I) Left += FHeaders->SectionWidth(I);
  return Left;
}

// FMouse is the last press point in viewport coordinates.
bool TVirtualListBox::RowClick(int Index) const { return ItemRect(Index).contains(FMouse); }

void TVirtualListBox::SetHeaders(THeaderControl* Value) {
  // Drops every connection from the old header to this list before the swap.
  if (FHeaders) disconnect(FHeaders, nullptr, this, nullptr);
  FHeaders = Value;
  if (FHeaders)
  {
    // A header that stretches a column tells of each new width before it
    // takes it (its length is still the old one): read once it has.
    connect(
        FHeaders, &QHeaderView::sectionResized, this,
        [this] {
          UpdateScrollBar();
          PlaceEditor();
          viewport()->update();
        },
        Qt::QueuedConnection);
    // Adding or removing sections changes the width the columns take, and so the sideways range.
    connect(FHeaders, &QHeaderView::sectionCountChanged, this, &TVirtualListBox::UpdateScrollBar);
  }
  UpdateScrollBar();
}

void TVirtualListBox::paintEvent(QPaintEvent* Event) {
  // Without OnDrawItem, nothing is drawn, not even the white background.
  if (!OnDrawItem) return;
  QPainter Painter(viewport());
  const QRect Area = Event->rect();
  Painter.fillRect(Area, Qt::white);
  if (FCount == 0) return;
  Painter.translate(-FScrollLeft, 0);
  // The rows that meet the dirty area. For an area from 0 to 199, top 100 and 18-pixel rows, First
  // is 5 and Last is at most 16.
  const int First = std::max(0, (Area.top() + FScrollTop) / FItemHeight);
  const int Last = std::min(FCount - 1, (Area.bottom() + FScrollTop) / FItemHeight);
  for (int Row = First; Row <= Last; ++Row) {
    const QRect R = ItemRect(Row);
    const bool Selected = Row == FItemIndex;
    // Saved and restored around the owner's drawing, so pen or font changes made by OnDrawItem do
    // not reach the next row.
    Painter.save();
    Painter.fillRect(R, Selected ? palette().highlight() : QBrush(Qt::white));
    Painter.setPen(Selected ? palette().color(QPalette::HighlightedText) : QColor(Qt::black));
    OnDrawItem(this, Painter, Row, R, Selected);
    Painter.restore();
    // Drawn after the restore, so the owner's painter state does not affect the focus frame around
    // the selected row.
    if (Selected) {
      QStyleOptionFocusRect Focus;
      Focus.initFrom(this);
      Focus.rect = R;
      Focus.backgroundColor = palette().color(QPalette::Highlight);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, &Painter, this);
    }
  }
}

// The current row and out-of-range indexes are ignored, so OnChange fires only on a real change.
// Down on the last row asks for FCount and is dropped.
void TVirtualListBox::UserSelects(int Index) {
  if (Index == FItemIndex || Index < 0 || Index >= FCount) return;
  SetItemIndex(Index);
  emit OnChange();
}

void TVirtualListBox::mousePressEvent(QMouseEvent* Event) {
  setFocus(Qt::MouseFocusReason);
  FMouse = Event->position().toPoint();
  FPressed = Event->button() == Qt::LeftButton;
  // A press below the last row gives an index past FCount, which UserSelects rejects. A negative y
  // is skipped before the division.
  const int Row = (FMouse.y() + FScrollTop) / FItemHeight;
  if (FMouse.y() >= 0) UserSelects(Row);
  QAbstractScrollArea::mousePressEvent(Event);
  Event->accept();
}

void TVirtualListBox::mouseReleaseEvent(QMouseEvent* Event) {
  // A click needs a left press followed by a left release inside the viewport.
  const bool Clicked = FPressed && Event->button() == Qt::LeftButton &&
                       viewport()->rect().contains(Event->position().toPoint());
  FPressed = false;
  if (Clicked) Click(Event->position().toPoint());
  QAbstractScrollArea::mouseReleaseEvent(Event);
  Event->accept();
}

void TVirtualListBox::Click(const QPoint& Pos) {
  // Closed first, so OnCloseEditor for the previous cell comes before OnCellClick for the new one.
  CloseEditor();
  if (FItemIndex >= 0 && FItemIndex < FCount && RowClick(FItemIndex)) {
    if (FHeaders) {
      // The column whose section holds x; none right of the last section.
      int Col = 0, X = Pos.x() + FScrollLeft;
      while (Col < FHeaders->SectionCount() && FHeaders->SectionWidth(Col) < X) X -= FHeaders->SectionWidth(Col++);
      if (Col < FHeaders->SectionCount()) {
        emit OnCellClick(FItemIndex, Col);
        viewport()->update();
      }
    }
  } else {
    // This reaches only an editor that CloseEditor kept open, the edit panel while its button has
    // focus. It is hidden without OnCloseEditor.
    HideEditor();
  }
  // Emitted on every click, whether or not a cell was hit.
  emit OnClick();
}

void TVirtualListBox::keyPressEvent(QKeyEvent* Event) {
  // While an editor is open, the list's navigation keys do nothing here.
  if (FEditor) return QAbstractScrollArea::keyPressEvent(Event);
  // Rows that fit in the view, at least one. A 200-pixel view with 18-pixel rows gives 11.
  const int Page = std::max(1, ClientHeight() / FItemHeight);
  int Target;
  switch (Event->key()) {
    case Qt::Key_Up: Target = std::max(0, FItemIndex - 1); break;
    case Qt::Key_Down: Target = FItemIndex + 1; break;
    case Qt::Key_Home: Target = 0; break;
    case Qt::Key_End: Target = FCount - 1; break;
    case Qt::Key_PageUp: Target = std::max(0, FItemIndex - Page); break;
    case Qt::Key_PageDown: Target = std::min(FCount - 1, FItemIndex + Page); break;
    default:
      if (FindTyped(Event->text())) return Event->accept();
      // Enter and the rest go to the owner (a dialog's default button).
      Event->ignore();
      return;
  }
  UserSelects(Target);
  Event->accept();
}

// Type-ahead. Keys typed less than a second apart add up, so "d" then "u" asks OnDataFind for
// "du", and a longer pause starts over. Returns true even when the lookup gives no row, which
// UserSelects drops.
bool TVirtualListBox::FindTyped(const QString& Text) {
  if (!OnDataFind || Text.isEmpty() || !Text.at(0).isPrint()) return false;
  constexpr qint64 PauseMs = 1000;
  if (!FTypedAt.isValid() || FTypedAt.elapsed() > PauseMs) FTyped.clear();
  FTyped += Text;
  FTypedAt.start();
  UserSelects(OnDataFind(FTyped));
  return true;
}

// ---- Editors ----

void TVirtualListBox::PlaceEditor() {
  if (!FEditor) return;
  // FEditing holds the column in x and the row in y. A column without a section gets the whole
  // viewport width.
  const int Width = FHeaders && FEditing.x() < FHeaders->SectionCount() ? FHeaders->SectionWidth(FEditing.x())
                                                                        : viewport()->width();
  FEditor->setGeometry(ColLeft(FEditing.x()) - FScrollLeft, ItemRect(FEditing.y()).top(), Width, FItemHeight);
}

// Filters the editor and the children it has now, so key presses inside compound editors reach
// eventFilter. The editor stays hidden until SetEditor.
void TVirtualListBox::Adopt(QWidget* Editor) {
  Editor->hide();
  Editor->installEventFilter(this);
  for (QWidget* Child : Editor->findChildren<QWidget*>()) Child->installEventFilter(this);
}

// Any open editor is closed first, with its OnCloseEditor. A null editor only closes. Focus is
// given last, once the editor is shown.
void TVirtualListBox::SetEditor(QWidget* Editor, int Row, int Col) {
  CloseEditor();
  FEditor = Editor;
  if (!FEditor) return;
  FEditing = QPoint(Col, Row);
  PlaceEditor();
  FEditor->show();
  viewport()->update();
  FEditor->setFocus();
}

// Hides the editor without OnCloseEditor, unlike CloseEditor.
void TVirtualListBox::HideEditor() {
  if (!FEditor) return;
  QWidget* Editor = FEditor;
  FEditor = nullptr;
  Editor->hide();
}

void TVirtualListBox::CloseEditor() {
  if (!FEditor) return;
  // The "..." button's own click must not close the panel under it.
  if (FEditor == FEditPanel && FEditPanel->FButton->hasFocus()) return;
  const QPoint Cell = FEditing;
  // Forgotten first: hiding moves the focus, which must not close it twice.
  QWidget* Editor = FEditor;
  FEditor = nullptr;
  // Emitted while the editor is still visible, before the hide moves the focus.
  emit OnCloseEditor(Cell.y(), Cell.x());
  Editor->hide();
}

namespace {
// True when Widget is Container or inside it. A null Widget gives false.
bool Inside(const QWidget* Widget, const QWidget* Container) {
  for (; Widget; Widget = Widget->parentWidget())
    if (Widget == Container) return true;
  return false;
}
}  // namespace

void TVirtualListBox::FocusChanged(QWidget* Old, QWidget* Now) {
  // The editor's exit: the focus left it for a control outside it.
  if (FEditor && Inside(Old, FEditor) && !Inside(Now, FEditor)) CloseEditor();
}

bool TVirtualListBox::eventFilter(QObject* Watched, QEvent* Event) {
  auto* Widget = qobject_cast<QWidget*>(Watched);
  // Any key typed in the editor first scrolls its cell into view.
  if (FEditor && Event->type() == QEvent::KeyPress && Inside(Widget, FEditor)) {
    ShowControl(FEditor);
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    // Only the plain line edit closes on Return or Enter. The combo, the picker and the panel keep
    // those keys.
    if (FEditor == FEdit && (Key == Qt::Key_Return || Key == Qt::Key_Enter)) {
      CloseEditor();
      return true;
    }
  }
  return QAbstractScrollArea::eventFilter(Watched, Event);
}

// Created once and starting at today's date with the time dropped. A Value of 1 or less leaves the
// picker's current date.
void TVirtualListBox::EditDate(int Row, int Col, TDateTime Value) {
  if (!FPicker) {
    FPicker = new TDateTimePicker(viewport());
    FPicker->SetDateTime(std::floor(Vantrel::Now()));
    FPicker->SetParseInput(true);
    Adopt(FPicker);
  }
  SetEditor(FPicker, Row, Col);
  if (Value > 1) FPicker->SetDateTime(Value);
}

void TVirtualListBox::EditText(int Row, int Col, const QString& Value, int MaxLength) {
  if (Row < 0) return;
  if (!FEdit) {
    FEdit = new QLineEdit(viewport());
    Adopt(FEdit);
  }
  SetEditor(FEdit, Row, Col);
  // Without a maximum, the edit takes 32767 characters. Set after SetEditor so the length applies
  // to this cell.
  FEdit->setMaxLength(MaxLength > 0 ? MaxLength : 32767);
  FEdit->setText(Value);
}

// Made on first use, without a frame, and adopted so its keys are filtered.
QComboBox* TVirtualListBox::GetCombo() {
  if (!FCombo) {
    FCombo = new QComboBox(viewport());
    FCombo->setFrame(false);
    Adopt(FCombo);
  }
  return FCombo;
}

// Returns the combo for the caller to fill, or nullptr when Row is negative.
QComboBox* TVirtualListBox::EditCombo(int Row, int Col) {
  if (Row < 0) return nullptr;
  SetEditor(GetCombo(), Row, Col);
  return FCombo;
}

void TVirtualListBox::EditTextEx(int Row, int Col, const QString& Value, std::function<void()> OnClick,
                                 int MaxLength) {
  if (Row < 0) return;
  if (!FEditPanel) {
    FEditPanel = new TEditPanel(viewport());
    Adopt(FEditPanel);
  }
  SetEditor(FEditPanel, Row, Col);
  FEditPanel->FEdit->setMaxLength(MaxLength > 0 ? MaxLength : 32767);
  FEditPanel->FEdit->setText(Value);
  // Every earlier handler on the button is dropped, so a click runs only this cell's OnClick, or
  // nothing when none is given.
  disconnect(FEditPanel->FButton, &QPushButton::clicked, nullptr, nullptr);
  if (OnClick) connect(FEditPanel->FButton, &QPushButton::clicked, this, std::move(OnClick));
  FEditPanel->FEdit->setFocus();
}

// Empty when the panel was never created.
QString TVirtualListBox::GetTextEx() const { return FEditPanel ? FEditPanel->FEdit->text() : QString(); }

void TVirtualListBox::SetTextEx(const QString& Value) {
  // Checks only that the panel was ever created, not that it is the editor now shown.
  if (!FEditPanel) throw std::runtime_error(Tr::tr("la liste n'est pas en mode édition").toStdString());
  FEditPanel->FEdit->setText(Value);
  FEditPanel->FEdit->setFocus();
}

// Climbs to the viewport's direct child, then scrolls by its overhang. With a 200-pixel view, a
// bottom at 209 scrolls down by 10. A control outside the viewport is ignored.
void TVirtualListBox::ShowControl(QWidget* AControl) {
  QWidget* Child = AControl;
  while (Child && Child->parentWidget() != viewport()) Child = Child->parentWidget();
  if (!Child) return;
  const QRect R = Child->geometry();
  if (R.bottom() + 1 > ClientHeight())
    SetScrollTop(FScrollTop + R.bottom() + 1 - ClientHeight());
  else if (R.top() < 0)
    SetScrollTop(FScrollTop + R.top());
}

void TVirtualListBox::Invalidate() {
  viewport()->update();
  PlaceEditor();
}

// Each cell is the section width less 10, with an 11-pixel step between cells. With sections of
// 100 and 80 from x 0, the cells are 1 to 91 and 102 to 172. Texts without a section are not
// drawn.
void DrawHeaderCells(QPainter& Canvas, const THeaderControl& Headers, QRect Row, const QStringList& Texts) {
  const QFontMetrics FM(Canvas.font());
  int Right = Row.left() + 1 - 11;
  for (int N = 0; N < Texts.size() && N < Headers.SectionCount(); ++N) {
    const int Left = Right + 11;
    Right = Left + Headers.SectionWidth(N) - 10;
    const QRect Cell(Left, Row.top(), Right - Left, Row.height());
    Canvas.drawText(Cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    FM.elidedText(Texts[N], Qt::ElideRight, Cell.width()));
  }
}

}  // namespace Carvelin
