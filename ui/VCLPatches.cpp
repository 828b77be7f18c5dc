#include "VCLPatches.h"

#include <QApplication>
#include <QBuffer>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringListModel>
#include <QStyleOptionMenuItem>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "UiTr.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.Win.CryptString.h"

namespace Carvelin {

// ---- Screen density ----

namespace {
// Zero means the real screen is read; any positive value set through SetScreenDPI replaces it.
int TestDPI = 0;
}

// Falls back to 96 when there is no primary screen, so scaling then leaves sizes unchanged.
int ScreenDPI() {
  if (TestDPI > 0) return TestDPI;
  const QScreen* Screen = QGuiApplication::primaryScreen();
  return Screen ? qRound(Screen->logicalDotsPerInch()) : 96;
}

// A value of zero or below makes ScreenDPI read the screen again.
void SetScreenDPI(int Dpi) { TestDPI = Dpi; }

// Scales N from 96 dpi using 64-bit arithmetic, so the product cannot overflow. For example, N = 5
// at 144 dpi gives P = 720 and (720 + 48) / 96 = 8, which rounds 7.5 up. N = -5 gives -8.
int ScaleToDPI(int N) {
  const int Dpi = ScreenDPI();
  if (Dpi == 96) return N;
  // Rounded half away from zero, as the system's multiply-divide does.
  const qint64 P = qint64(N) * Dpi;
  return int(P >= 0 ? (P + 48) / 96 : -((-P + 48) / 96));
}

// ---- Image list ----

TImageList::TImageList(int Width, int Height, QObject* Owner) : QObject(Owner), FWidth(Width), FHeight(Height) {}

// Each cell is converted to ARGB32 and stretched to the list's cell size without keeping its
// aspect ratio. The return value is the new cell's index.
int TImageList::Add(const QImage& Image) {
  QImage Cell = Image.convertToFormat(QImage::Format_ARGB32);
  if (Cell.size() != QSize(FWidth, FHeight))
    Cell = Cell.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  FImages.push_back(std::move(Cell));
  emit Changed();
  return Count() - 1;
}

// An index out of range yields a null image rather than failing.
QImage TImageList::Image(int Index) const {
  return Index >= 0 && Index < Count() ? FImages[size_t(Index)] : QImage();
}

void TImageList::Clear() {
  FImages.clear();
  emit Changed();
}

namespace {
// Returns a grey copy: each pixel's qGray value fills all three channels, and its alpha is kept.
QImage Desaturated(const QImage& Source) {
  QImage Grey = Source.convertToFormat(QImage::Format_ARGB32);
  for (int Y = 0; Y < Grey.height(); ++Y) {
    auto* Line = reinterpret_cast<QRgb*>(Grey.scanLine(Y));
    for (int X = 0; X < Grey.width(); ++X) {
      const int G = qGray(Line[X]);
      Line[X] = qRgba(G, G, G, qAlpha(Line[X]));
    }
  }
  return Grey;
}
}  // namespace

// Nothing is drawn for a bad index. A disabled cell is drawn grey unless Tag equals 1, in which
// case it is drawn as stored.
void TImageList::Draw(QPainter& Painter, int X, int Y, int Index, bool Enabled) const {
  if (Index < 0 || Index >= Count()) return;
  const QImage& Cell = FImages[size_t(Index)];
  Painter.drawImage(X, Y, Enabled || Tag == 1 ? Cell : Desaturated(Cell));
}

// Lays the cells out left to right in one row. The strip is at least one pixel wide even when the
// list is empty. Source composition copies each cell's alpha instead of blending it onto the
// transparent fill.
QImage TImageList::GetStrip() const {
  QImage Strip(std::max(1, Count() * FWidth), FHeight, QImage::Format_ARGB32);
  Strip.fill(Qt::transparent);
  QPainter Painter(&Strip);
  Painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (int I = 0; I < Count(); ++I) Painter.drawImage(I * FWidth, 0, FImages[size_t(I)]);
  return Strip;
}

// Replaces all cells by cutting the strip at the current cell width, and drops a partial last
// column. For example, a 50-pixel strip with 16-pixel cells gives 3 cells. A zero cell width gives
// no cells.
void TImageList::SetStrip(const QImage& Strip) {
  FImages.clear();
  const QImage Source = Strip.convertToFormat(QImage::Format_ARGB32);
  // A strip at least twice the cell height carries a mask row below the images. A pure white mask
  // pixel makes the matching cell pixel fully transparent.
  const bool WithMasks = Source.height() >= 2 * FHeight;
  for (int I = 0; FWidth > 0 && (I + 1) * FWidth <= Source.width(); ++I) {
    QImage Cell = Source.copy(I * FWidth, 0, FWidth, FHeight);
    if (WithMasks) {
      const QImage Mask = Source.copy(I * FWidth, FHeight, FWidth, FHeight);
      for (int Y = 0; Y < FHeight; ++Y)
        for (int X = 0; X < FWidth; ++X)
          if ((Mask.pixel(X, Y) & 0xFFFFFF) == 0xFFFFFF) Cell.setPixel(X, Y, 0);
    }
    FImages.push_back(std::move(Cell));
  }
  emit Changed();
}

QString TImageList::CacheFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Carvelin2/ImageList";
}

// Rescales every cell to the screen DPI and caches the scaled strip as a PNG. It does nothing at
// 96 dpi or when the list is empty. With three 16x16 cells at 120 dpi, W = H = 20 and the wanted
// strip is 60x20. The new cell size is stored before SetStrip, so the strip is cut at the scaled
// size. A later call scales the current cells again.
void TImageList::Resize() {
  const int Dpi = ScreenDPI();
  if (Dpi == 96 || Count() == 0) return;
  const QImage Strip = GetStrip();
  // The key names the source pixels, so a program with other images never
  // reads a stale file.
  QCryptographicHash Hash(QCryptographicHash::Sha256);
  Hash.addData(QByteArrayView(reinterpret_cast<const char*>(Strip.constBits()), Strip.sizeInBytes()));
  // The name joins the object name, the DPI and the first 16 hex digits of the hash, so different
  // lists or densities get different files.
  const QString Name = QString("%1/%2_%3_%4.png")
                           .arg(CacheFolder(), objectName())
                           .arg(Dpi)
                           .arg(QString::fromLatin1(Hash.result().toHex().left(16)));
  const int W = ScaleToDPI(FWidth), H = ScaleToDPI(FHeight);
  const QSize Wanted(Count() * W, H);
  // A missing or unreadable file gives a null image, whose size never matches, so the strip is
  // scaled afresh.
  QImage Scaled(Name);
  if (Scaled.size() != Wanted) {
    Scaled = Strip.scaled(Wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Written aside then renamed: a cut write never leaves a file to read.
    QDir().mkpath(CacheFolder());
    QSaveFile File(Name);
    // A failed open or save only skips the cache. The freshly scaled strip is still used, and an
    // uncommitted QSaveFile leaves no file behind.
    if (File.open(QIODevice::WriteOnly) && Scaled.save(&File, "PNG")) File.commit();
  }
  FWidth = W;
  FHeight = H;
  SetStrip(Scaled);
}

// ---- Scroll box ----

void TScrollBox::wheelEvent(QWheelEvent* Event) {
  // Pixel deltas, as touchpads send, scroll by pixels and drop any remainder kept from notches.
  QScrollBar* Bar = verticalScrollBar();
  if (const int Pixels = Event->pixelDelta().y(); Pixels != 0) {
    FWheelRest = 0;
    Bar->setValue(Bar->value() - Pixels);
  } else {
    const int Delta = Event->angleDelta().y();
    // A turn the other way starts afresh.
    if ((Delta > 0) != (FWheelRest > 0)) FWheelRest = 0;
    // Angle deltas come in 120ths of a notch, and each whole notch is one single step. Three
    // events of 40 give one step on the third, with nothing left over. A positive delta scrolls
    // up.
    FWheelRest += Delta;
    const int Steps = FWheelRest / 120;
    FWheelRest -= Steps * 120;
    for (int I = 0; I < std::abs(Steps); ++I)
      Bar->triggerAction(Steps > 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
  }
  // Accepted, so the wheel never also scrolls a parent.
  Event->accept();
}

// ---- Pop-up menu ----

std::vector<int> SplitColsBreaks(int Count, int MaxItems) {
  // Columns is Count / MaxItems rounded up, and a break falls every Count / Columns items. For
  // example, Count 25 and MaxItems 10 give Columns 3 and Per 8, so the breaks are 8, 16 and 24. A
  // non-positive MaxItems, or items that fit in one column, give no breaks.
  std::vector<int> Breaks;
  if (MaxItems <= 0) return Breaks;
  const int Columns = (Count + MaxItems - 1) / MaxItems;
  if (Columns < 2) return Breaks;
  const int Per = Count / Columns;
  for (int I = Per; I < Count; I += Per) Breaks.push_back(I);
  return Breaks;
}

void TPopupMenu::SetCaption(const QString& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  FChanged = true;
  // The caption band changes the width, so the size hint is asked for again.
  updateGeometry();
  update();
}

void TPopupMenu::SplitCols(int MaxItems) {
  // The breaks are counted from the actions present now. Actions added later are not split again.
  FBreaks = SplitColsBreaks(int(actions().size()), MaxItems);
  updateGeometry();
  update();
}

int TPopupMenu::BandWidth() const {
  // The band is twice the height of a capital letter, and zero without a caption.
  return FCaption.isEmpty() ? 0 : 2 * fontMetrics().boundingRect(QStringLiteral("A")).height();
}

namespace {
bool OwnLayout(const QString& Caption, const std::vector<int>& Breaks) {
  // The menu lays out, paints and handles the mouse itself only when it has a caption or columns.
  // Otherwise QMenu does all of it.
  return !Caption.isEmpty() || !Breaks.empty();
}
}  // namespace

// The standard layout gives each item's size and the margins; the items are
// then moved right of the band and into their columns.
void TPopupMenu::Layout() const {
  // The first pass finds the top-left corner of the first visible item and the widest item, and
  // every column takes that width. Items with an empty geometry, such as hidden ones, still count
  // toward the breaks but get empty rectangles. The size adds Left and Top once more as the right
  // and bottom margins. For example, Left 2, no band, width 100 and two columns end at X = 102,
  // giving a width of 204.
  const QSize Base = QMenu::sizeHint();
  const auto Actions = actions();
  // FRects is refilled on every call and always matches the current actions one for one.
  FRects.assign(size_t(Actions.size()), QRect());
  const int Shift = FCaption.isEmpty() ? 0 : BandWidth() + 1;
  int Left = -1, Top = 0, Width = 0, Bottom = 0;
  for (const QAction* Action : Actions) {
    const QRect R = actionGeometry(const_cast<QAction*>(Action));
    if (R.isEmpty()) continue;
    if (Left < 0) Left = R.left(), Top = R.top();
    Width = std::max(Width, R.width());
  }
  // With no visible item, QMenu's own size is kept.
  if (Left < 0) {
    FSize = Base;
    return;
  }
  int X = Left + Shift, Y = Top;
  size_t NextBreak = 0;
  for (int I = 0; I < int(Actions.size()); ++I) {
    const QRect R = actionGeometry(Actions[I]);
    if (NextBreak < FBreaks.size() && I == FBreaks[NextBreak]) {
      ++NextBreak;
      X += Width;
      Y = Top;
    }
    if (R.isEmpty()) continue;
    FRects[size_t(I)] = QRect(X, Y, Width, R.height());
    Y += R.height();
    Bottom = std::max(Bottom, Y);
  }
  FSize = QSize(X + Width + Left, Bottom + Top);
}

QSize TPopupMenu::sizeHint() const {
  if (!OwnLayout(FCaption, FBreaks)) return QMenu::sizeHint();
  Layout();
  return FSize;
}

// An action that is not in the menu gives an empty rectangle.
QRect TPopupMenu::ItemRect(const QAction* Action) const {
  if (!OwnLayout(FCaption, FBreaks)) return actionGeometry(const_cast<QAction*>(Action));
  Layout();
  const int I = int(actions().indexOf(const_cast<QAction*>(Action)));
  return I < 0 ? QRect() : FRects[size_t(I)];
}

// Hit-tests the rectangles from the last Layout, so callers run Layout first. Separators never
// count as hits.
QAction* TPopupMenu::ItemAt(const QPoint& Pos) const {
  const auto Actions = actions();
  for (int I = 0; I < int(Actions.size()); ++I)
    if (FRects[size_t(I)].contains(Pos) && !Actions[I]->isSeparator()) return Actions[I];
  return nullptr;
}

void TPopupMenu::actionEvent(QActionEvent* Event) {
  QMenu::actionEvent(Event);
  // Adding, removing or changing an action drops the cached rectangles.
  FRects.clear();
}

// Paints the background, then each item through the style at its own rectangle, tracking the
// vertical span of the drawn items. The frame follows, then the caption band over that span.
void TPopupMenu::paintEvent(QPaintEvent* Event) {
  if (!OwnLayout(FCaption, FBreaks)) return QMenu::paintEvent(Event);
  Layout();
  QPainter Painter(this);
  Painter.fillRect(rect(), palette().window());
  const auto Actions = actions();
  int BandTop = height(), BandBottom = 0;
  for (int I = 0; I < int(Actions.size()); ++I) {
    const QRect& R = FRects[size_t(I)];
    if (R.isEmpty()) continue;
    QStyleOptionMenuItem Option;
    initStyleOption(&Option, Actions[I]);
    Option.rect = R;
    style()->drawControl(QStyle::CE_MenuItem, &Option, &Painter, this);
    BandTop = std::min(BandTop, R.top());
    BandBottom = std::max(BandBottom, R.bottom() + 1);
  }
  QStyleOptionFrame Frame;
  Frame.initFrom(this);
  Frame.lineWidth = style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this);
  style()->drawPrimitive(QStyle::PE_FrameMenu, &Frame, &Painter, this);
  if (FCaption.isEmpty() || BandBottom <= BandTop) return;

  const int B = BandWidth();
  // The band starts inside the menu frame's line width.
  const int BandLeft = FRects.empty() ? 0 : std::max(0, Frame.lineWidth);
  Painter.fillRect(QRect(BandLeft, BandTop, B, BandBottom - BandTop), QColor(166, 202, 240));
  QFont Font(QStringLiteral("Arial"));
  Font.setPointSize(11);
  Font.setBold(true);
  Painter.setFont(Font);
  Painter.setPen(QColor(0, 0, 128));
  const QFontMetrics Metrics(Font);
  // Reading upwards, centred across the band, base 5 pixels above its bottom.
  Painter.translate(BandLeft + (B + Metrics.ascent() - Metrics.descent()) / 2, BandBottom - 5);
  // Turning by -90 degrees makes the caption read from bottom to top.
  Painter.rotate(-90);
  Painter.drawText(0, 0, FCaption);
}

void TPopupMenu::mouseMoveEvent(QMouseEvent* Event) {
  if (!OwnLayout(FCaption, FBreaks)) return QMenu::mouseMoveEvent(Event);
  Layout();
  // Hovering picks the item from the menu's own rectangles instead of QMenu's geometry.
  QAction* Action = ItemAt(Event->position().toPoint());
  if (Action != activeAction()) {
    setActiveAction(Action);
    update();
  }
}

void TPopupMenu::mousePressEvent(QMouseEvent* Event) {
  // A press inside the menu is swallowed, so QMenu never acts on its own item geometry. A press
  // outside goes to QMenu, which handles it as a click outside.
  if (!OwnLayout(FCaption, FBreaks) || !rect().contains(Event->position().toPoint()))
    return QMenu::mousePressEvent(Event);
}

void TPopupMenu::mouseReleaseEvent(QMouseEvent* Event) {
  if (!OwnLayout(FCaption, FBreaks)) return QMenu::mouseReleaseEvent(Event);
  Layout();
  QAction* Action = ItemAt(Event->position().toPoint());
  // Releasing over nothing or a disabled item does nothing.
  if (!Action || !Action->isEnabled()) return;
  if (Action->menu()) {
    // A submenu opens at its item's top-right corner, and this menu stays open.
    Action->menu()->popup(mapToGlobal(ItemRect(Action).topRight()));
    return;
  }
  close();
  Action->activate(QAction::Trigger);
  emit triggered(Action);
}

// Left and Right move by the length of the first column. With breaks 8 and 16 and item 3 active,
// Right goes to 11. A move past either end leaves the active item where it is, and with no active
// item the count starts from 0.
void TPopupMenu::keyPressEvent(QKeyEvent* Event) {
  // Left and right move between columns.
  const bool Across = Event->key() == Qt::Key_Left || Event->key() == Qt::Key_Right;
  if (FBreaks.empty() || !Across) {
    QMenu::keyPressEvent(Event);
    update();
    return;
  }
  const auto Actions = actions();
  const int Per = FBreaks.front();
  const int Current = activeAction() ? int(Actions.indexOf(activeAction())) : 0;
  const int Next = Current + (Event->key() == Qt::Key_Right ? Per : -Per);
  if (Next >= 0 && Next < int(Actions.size())) setActiveAction(Actions[Next]);
  update();
}

// ---- Date picker ----

TDateTimePicker::TDateTimePicker(QWidget* Parent) : QWidget(Parent) {
  // The check box starts checked and hidden. The edit is read-only until SetParseInput, and the
  // button is as wide as the edit is tall. Toggling the box enables or disables the edit and emits
  // OnChange.
  auto* Row = new QHBoxLayout(this);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(2);
  FCheck = new QCheckBox(this);
  FCheck->setChecked(true);
  FCheck->hide();
  FEdit = new QLineEdit(this);
  FEdit->setReadOnly(true);
  FEdit->installEventFilter(this);
  FButton = new QPushButton(QStringLiteral("\u25BE"), this);
  FButton->setFocusPolicy(Qt::NoFocus);
  FButton->setFixedWidth(FEdit->sizeHint().height());
  Row->addWidget(FCheck);
  Row->addWidget(FEdit, 1);
  Row->addWidget(FButton);
  setFocusProxy(FEdit);
  connect(FButton, &QPushButton::clicked, this, &TDateTimePicker::DropDown);
  connect(FEdit, &QLineEdit::editingFinished, this, &TDateTimePicker::InputDone);
  connect(FCheck, &QCheckBox::toggled, this, [this](bool On) {
    FEdit->setEnabled(On);
    emit OnChange();
  });
  ShowValue();
}

// Destroying a focused picker takes the focus off its edit, which then
// reports its editing finished: the picker is gone by then, only its QWidget
// part is left, so the edit no longer reaches it.
TDateTimePicker::~TDateTimePicker() { FEdit->disconnect(this); }

QString TDateTimePicker::FormatValue(TDateTime Value) const {
  // The time kind shows only the time, so an empty value still shows a time.
  if (FKind == dtkTime) return QString::fromStdString(Vantrel::FormatDateTime("hh:nn:ss", Value));
  // Days 30/12/1899 and 31/12/1899 stand for no date.
  if (std::floor(Value) < 2) return QString();
  return QString::fromStdString(Vantrel::FormatDateTime("dd/mm/yyyy", Value));
}

QString TDateTimePicker::Text() const { return FormatValue(FDateTime); }

void TDateTimePicker::ShowValue() { FEdit->setText(Text()); }

void TDateTimePicker::SetKind(TKind Value) {
  FKind = Value;
  FButton->setVisible(FKind == dtkDate);
  ShowValue();
}

// Checks only the date kind and real dates, comparing whole days. A maximum of zero or less means
// there is no upper bound. Breaking a limit throws EDateTimeError with a translated message naming
// that limit.
void TDateTimePicker::CheckRange(TDateTime Value) const {
  if (FKind != dtkDate || Value < 2) return;
  const double Day = std::floor(Value);
  if (FMaxDate > 0 && Day > std::floor(FMaxDate))
    throw EDateTimeError(Tr::tr("La date dépasse le maximum de %1")
                             .arg(QString::fromStdString(Vantrel::FormatDateTime("dd/mm/yyyy", FMaxDate)))
                             .toStdString());
  if (Day < std::floor(FMinDate))
    throw EDateTimeError(Tr::tr("La date est inférieure au minimum de %1")
                             .arg(QString::fromStdString(Vantrel::FormatDateTime("dd/mm/yyyy", FMinDate)))
                             .toStdString());
}

void TDateTimePicker::SetDateTime(TDateTime Value) {
  // The check comes first, so a rejected value leaves FDateTime and the text unchanged.
  CheckRange(Value);
  FDateTime = Value;
  ShowValue();
}

void TDateTimePicker::SetShowCheckbox(bool Value) {
  FShowCheckbox = Value;
  FCheck->setVisible(Value);
}

bool TDateTimePicker::Checked() const { return FCheck->isChecked(); }

void TDateTimePicker::SetChecked(bool Value) {
  // The blocker stops toggled, so a change made in code emits no OnChange. The edit is therefore
  // enabled here by hand.
  const QSignalBlocker Quiet(FCheck);
  FCheck->setChecked(Value);
  FEdit->setEnabled(Value);
}

void TDateTimePicker::SetParseInput(bool Value) {
  FParseInput = Value;
  FEdit->setReadOnly(!Value);
}

// The date is moved into the range, and an AMax of 1 or less means no maximum. Every value is cut
// to whole days. For example, ADate 45000.7 with AMin 45010 stores 45010.
void TDateTimePicker::SetDates(TDateTime ADate, TDateTime AMin, TDateTime AMax) {
  if (ADate < AMin) ADate = AMin;
  if (AMax > 1 && ADate > AMax) ADate = AMax;
  FMinDate = 0;
  FMaxDate = std::floor(AMax);
  FMinDate = std::floor(AMin);
  SetDateTime(std::floor(ADate));
}

void TDateTimePicker::UserSets(TDateTime Value) {
  // Setting the same value only restores the edit's text and emits nothing.
  if (Value == FDateTime) return ShowValue();
  try {
    SetDateTime(Value);
  } catch (const EDateTimeError& E) {
    // The message is shown and the previous date kept; nothing leaves the handler.
    ShowValue();
    auto* Box = new QMessageBox(QMessageBox::Warning, QString(), QString::fromStdString(E.what()),
                                QMessageBox::Ok, this);
    Box->setTextFormat(Qt::PlainText);
    // The warning is opened without blocking and is deleted when it closes.
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->open();
    return;
  }
  emit OnChange();
}

void TDateTimePicker::InputDone() {
  // Only runs when typing is allowed. Unchanged text is ignored, and empty text clears the value
  // to 0.
  if (!FParseInput) return;
  const QString Typed = FEdit->text().trimmed();
  if (Typed == Text()) return;
  if (Typed.isEmpty()) return UserSets(0);
  TDateTime Value = 0;
  bool Ok = false;
  if (FKind == dtkTime) {
    // Two colons select hours, minutes and seconds, otherwise hours and minutes only. The typed
    // time replaces the time of day and keeps the date part. For example, "9:5" gives 9:05:00 on
    // the current day.
    const QTime Time = QTime::fromString(Typed, Typed.count(':') == 2 ? "H:m:s" : "H:m");
    Ok = Time.isValid();
    Value = std::floor(FDateTime) + Time.msecsSinceStartOfDay() / 86400000.0;
  } else {
    Ok = TryStrToDateTimeLoose(Typed, Value);
  }
  if (!Ok) return ShowValue();  // garbage: the previous date stays
  UserSets(Value);
}

// When an empty date picker that accepts typing gains focus, it fills in today without emitting
// OnChange, unless FKeepEmptyOnFocus is set.
bool TDateTimePicker::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FEdit && Event->type() == QEvent::FocusIn && FParseInput && !FKeepEmptyOnFocus &&
      FKind == dtkDate && FDateTime == 0) {
    FDateTime = std::floor(Vantrel::Now());
    ShowValue();
  }
  // Alt+Down opens the calendar for the date kind, and the key is consumed.
  if (Watched == FEdit && Event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(Event)->modifiers() & Qt::AltModifier &&
      static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Down && FKind == dtkDate) {
    DropDown();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TDateTimePicker::DropDown() {
  // The pop-up and its calendar are built once and reused on each drop-down.
  if (!FPopup) {
    FPopup = new QWidget(this, Qt::Popup);
    auto* Column = new QVBoxLayout(FPopup);
    Column->setContentsMargins(3, 3, 3, 3);
    FCalendar = new QCalendarWidget(FPopup);
    FCalendar->setLocale(QLocale(QLocale::French, QLocale::France));  // month and day names as the other texts
    FCalendar->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    FCalendar->setGridVisible(false);
    FToday = new QPushButton(FPopup);
    FToday->setFlat(true);
    Column->addWidget(FCalendar);
    Column->addWidget(FToday);
    // A click, or Enter on the day reached with the arrow keys.
    const auto Pick = [this](QDate Day) {
      FPopup->hide();
      TDateTime Value = 0;
      // A picked day keeps the current value's time of day. A day that cannot be encoded is
      // ignored.
      if (Vantrel::TryEncodeDate(Day.year(), Day.month(), Day.day(), Value))
        UserSets(Value + (FDateTime - std::floor(FDateTime)));
    };
    connect(FCalendar, &QCalendarWidget::clicked, this, Pick);
    connect(FCalendar, &QCalendarWidget::activated, this, Pick);
    connect(FToday, &QPushButton::clicked, this, [this] {
      FPopup->hide();
      // Today is set at midnight.
      UserSets(std::floor(Vantrel::Now()));
    });
  }
  // The today button's text and the selected day are refreshed on each drop-down. With no date
  // set, today is selected.
  FToday->setText(Tr::tr("Aujourd'hui : %1").arg(QString::fromStdString(Vantrel::FormatDateTime("dd/mm/yyyy", Vantrel::Now()))));
  const Vantrel::TDateParts Shown = Vantrel::DecodeDateTime(FDateTime >= 2 ? FDateTime : Vantrel::Now());
  FCalendar->setSelectedDate(QDate(Shown.Year, Shown.Month, Shown.Day));
  // Wide enough for the "today" line as well as the month.
  FCalendar->setMinimumWidth(std::max(FCalendar->minimumSizeHint().width(), FToday->sizeHint().width()));
  FPopup->adjustSize();
  // The pop-up opens just below the picker's left edge.
  FPopup->move(mapToGlobal(QPoint(0, height())));
  FPopup->show();
  FCalendar->setFocus();
}

// ---- Owner-drawn list box ----

namespace {
class TListBoxDelegate : public QStyledItemDelegate {
 public:
  explicit TListBoxDelegate(TListBox* List) : QStyledItemDelegate(List), FList(List) {}
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    // Custom painting needs both a non-standard style and a draw handler. The background and pen
    // are set from the selection state before the handler runs, and save and restore keep the
    // handler's painter changes from reaching later rows.
    if (FList->Style() == lbStandard || !FList->OnDrawItem) return QStyledItemDelegate::paint(Painter, Option, Index);
    const bool Selected = Option.state & QStyle::State_Selected;
    Painter->save();
    Painter->fillRect(Option.rect, Selected ? Option.palette.highlight() : Option.palette.base());
    Painter->setPen(Option.palette.color(Selected ? QPalette::HighlightedText : QPalette::Text));
    FList->OnDrawItem(FList, *Painter, Index.row(), Option.rect, Selected);
    Painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
    // In a non-standard style every row has the list's fixed item height.
    if (FList->Style() != lbStandard) Size.setHeight(FList->ItemHeight());
    return Size;
  }

 private:
  TListBox* FList;
};
}  // namespace

TListBox::TListBox(QWidget* Parent)
    : QListView(Parent), FItems(new QStringListModel(this)), FItemHeight(fontMetrics().height() + 3) {
  setModel(FItems);
  setItemDelegate(new TListBoxDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TListBox::SetStyle(TListBoxStyle Value) {
  FStyle = Value;
  // Relaying out makes the view ask the delegate for row heights again.
  doItemsLayout();
}

int TListBox::Count() const { return FItems->rowCount(); }

// -1 means no current row.
int TListBox::ItemIndex() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

void TListBox::SetItemIndex(int Value) {
  // An index out of range clears the current row.
  setCurrentIndex(Value >= 0 && Value < Count() ? FItems->index(Value) : QModelIndex());
}

void TListBox::SetItemHeight(int Value) {
  FItemHeight = Value;
  doItemsLayout();
}

void TListBox::resizeEvent(QResizeEvent* Event) {
  QListView::resizeEvent(Event);
  // An owner-drawn row may depend on the width: repaint them all.
  if (FStyle != lbStandard) viewport()->update();
}

// ---- Label that gives way ----

QSize TElidedLabel::minimumSizeHint() const {
  const QMargins M = contentsMargins();
  // The label can shrink to ten capital Ms and an ellipsis, plus its margins, and no further.
  return {fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMMMM…")) + M.left() + M.right(),
          QLabel::minimumSizeHint().height()};
}

QString TElidedLabel::ShownText() const {
  // The text is cut at the right edge to fit the contents width.
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool TElidedLabel::event(QEvent* Event) {
  if (Event->type() != QEvent::ToolTip) return QLabel::event(Event);
  // When the whole text fits, the label's own tooltip shows if it has one. Otherwise any tooltip
  // already showing is hidden.
  if (ShownText() == text()) {
    if (!toolTip().isEmpty()) return QLabel::event(Event);
    QToolTip::hideText();
    return true;
  }
  // Shortened: the text as the label draws it, literally, above a tooltip
  // of its own.
  QString Tip = QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text().toHtmlEscaped());
  if (!toolTip().isEmpty()) Tip += QStringLiteral("<p>%1</p>").arg(toolTip().toHtmlEscaped());
  QToolTip::showText(static_cast<QHelpEvent*>(Event)->globalPos(), Tip, this);
  return true;
}

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setPen(palette().color(foregroundRole()));
  // Only the elided plain text is drawn, using the label's alignment.
  Painter.drawText(contentsRect(), int(alignment()), ShownText());
}

// ---- Helpers ----

void MakeOKCancel(QDialog* Dialog, QPushButton*& OK, QPushButton*& Cancel, const char* CancelName,
                  std::function<void()> OnOK) {
  // The OK button is the default. Its click runs OnOK with Dialog as the context object and does
  // not accept the dialog itself. Cancel rejects. The caller places both buttons.
  OK = new QPushButton(Tr::tr("OK"), Dialog);
  OK->setObjectName(QStringLiteral("btOK"));
  OK->setDefault(true);
  Cancel = new QPushButton(Tr::tr("Annuler"), Dialog);
  Cancel->setObjectName(QLatin1String(CancelName));
  QObject::connect(OK, &QPushButton::clicked, Dialog, std::move(OnOK));
  QObject::connect(Cancel, &QPushButton::clicked, Dialog, &QDialog::reject);
}

// Draws with the painter's current pen and brush. Collapsed is a right-pointing triangle 4 wide
// and 8 high. Expanded is a triangle in the lower right of the same area.
void DrawExpandArrow(QPainter& Painter, int X, int Y, bool Expanded) {
  const QPolygon Points = Expanded ? QPolygon({QPoint(X + 6, Y + 1), QPoint(X + 6, Y + 7), QPoint(X, Y + 7)})
                                   : QPolygon({QPoint(X + 2, Y), QPoint(X + 6, Y + 4), QPoint(X + 2, Y + 8)});
  Painter.drawPolygon(Points);
}

// Returns ten points that alternate between outer and inner radius, starting from the outer point
// at the top. Each coordinate is an integer product divided by 1000, truncated toward zero.
QPolygon FavoriteStarPoints(int CX, int CY, int Inner, int Outer) {
  const int r = Inner, R = Outer;
  return QPolygon({QPoint(CX, CY - R), QPoint(CX + r * 588 / 1000, CY - r * 809 / 1000),
                   QPoint(CX + R * 915 / 1000, CY - R * 309 / 1000), QPoint(CX + r * 915 / 1000, CY + r * 309 / 1000),
                   QPoint(CX + R * 588 / 1000, CY + R * 809 / 1000), QPoint(CX, CY + r),
                   QPoint(CX - R * 588 / 1000, CY + R * 809 / 1000), QPoint(CX - r * 915 / 1000, CY + r * 309 / 1000),
                   QPoint(CX - R * 915 / 1000, CY - R * 309 / 1000), QPoint(CX - r * 588 / 1000, CY - r * 809 / 1000)});
}

void DrawFavoriteStar(QPainter& Painter, int CX, int CY, int Inner, int Outer) {
  Painter.drawPolygon(FavoriteStarPoints(CX, CY, Inner, Outer));
}

namespace {
bool FromQDateTime(const QDateTime& When, TDateTime& Value) {
  // An invalid Qt value fails before any conversion is tried.
  if (!When.isValid()) return false;
  const QDate D = When.date();
  const QTime T = When.time();
  return Vantrel::TryEncodeDateTime({D.year(), D.month(), D.day(), T.hour(), T.minute(), T.second(), T.msec()}, Value);
}
}  // namespace

bool TryStrToDateTimeLoose(const QString& Text, TDateTime& Value) {
  // The library's own loose parser is tried first. The fixed day-first formats and then ISO text
  // are tried only when it fails.
  if (Vantrel::ParseDateLoose(Text.toStdString(), Value)) return true;
  const QString Trimmed = Text.trimmed();
  // Fixed formats only: the user's locale must not change what a date means.
  for (const char* Format : {"dd/MM/yyyy HH:mm:ss", "dd/MM/yyyy HH:mm", "dd/MM/yyyy"})
    if (FromQDateTime(QDateTime::fromString(Trimmed, QString::fromLatin1(Format)), Value)) return true;
  QDateTime Iso = QDateTime::fromString(Trimmed, Qt::ISODateWithMs);
  // ISO text with an offset or UTC is moved to local time before its fields are copied.
  if (Iso.isValid() && Iso.timeSpec() != Qt::LocalTime) Iso = Iso.toLocalTime();
  return FromQDateTime(Iso, Value);
}

void InvalidateMDIClient(QWidget* Form) {
  if (!Form) return;
  // Repaints the viewport of the first MDI area found among the form's descendants, and does
  // nothing for a null form.
  if (auto* Area = Form->findChild<QMdiArea*>()) Area->viewport()->update();
}

// Form must not be null. The form is restored if minimized and shown if hidden, then raised and
// activated.
void ShowFormInFront(QWidget* Form) {
  if (Form->isMinimized()) Form->showNormal();
  if (!Form->isVisible()) Form->show();
  Form->raise();
  Form->activateWindow();
}

namespace {
// Becomes null once the form is deleted, so MainForm then returns null.
QPointer<QWidget> TheMainForm;
}

void SetMainForm(QWidget* Form) { TheMainForm = Form; }
QWidget* MainForm() { return TheMainForm; }

// A shown modal dialog is simply rejected. Other forms receive a close event sent directly, and a
// form that ignores it stays open and gives false.
bool CloseFormQuery(QWidget* Form) {
  if (auto* Dialog = qobject_cast<QDialog*>(Form); Dialog && Dialog->isModal() && Dialog->isVisible()) {
    Dialog->reject();
    return true;
  }
  QCloseEvent Query;
  QCoreApplication::sendEvent(Form, &Query);
  if (!Query.isAccepted()) return false;
  // The default action hides the form. An MDI child with a minimize button minimizes, and any
  // other MDI child does nothing unless the form's close handler changes the action.
  TCloseAction Action = caHide;
  if (auto* Child = qobject_cast<QMdiSubWindow*>(Form->parentWidget()))
    Action = Child->windowFlags() & Qt::WindowMinimizeButtonHint ? caMinimize : caNone;
  if (auto* Handler = dynamic_cast<TFormCloseHandler*>(Form)) Handler->FormClose(Action);
  if (Action == caNone) return false;
  // Closing the main form quits the application.
  if (Form == MainForm()) {
    QCoreApplication::quit();
    return true;
  }
  // Inside an MDI area the action applies to the sub-window frame rather than the form.
  QWidget* Window = qobject_cast<QMdiSubWindow*>(Form->parentWidget()) ? Form->parentWidget() : Form;
  switch (Action) {
    case caHide: Window->hide(); break;
    case caMinimize: Window->showMinimized(); break;
    case caFree: Window->deleteLater(); break;
    case caNone: break;
  }
  return true;
}

// A failed save, as for a null image, returns an empty array.
QByteArray BitmapToPNG(const QImage& Bitmap) {
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Bitmap.save(&Buffer, "PNG");
  return Bytes;
}

namespace {
QString LastFolder;  // the folder of the user's last file chosen, for this run
// The number of TQuestionOpen objects alive now.
int GQuestions = 0;

// Each menu of the application holds a question open while it shows: its
// items act on what it was opened over.
class TMenuHold : public QObject {
 public:
  using QObject::QObject;

 protected:
  // On the first Show of a menu, a TQuestionOpen is held until its Hide or its destruction. A
  // repeated Show adds nothing. Events are never filtered out.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    const QEvent::Type Type = Event->type();
    if ((Type != QEvent::Show && Type != QEvent::Hide) || !qobject_cast<QMenu*>(Watched)) return false;
    if (Type == QEvent::Show && !FHeld.contains(Watched)) {
      FHeld.emplace(Watched, std::make_unique<TQuestionOpen>());
      connect(Watched, &QObject::destroyed, this, [this, Watched] { FHeld.erase(Watched); });
    } else if (Type == QEvent::Hide && FHeld.erase(Watched)) {
      // Dropping the destroyed connection keeps connections from piling up over repeated shows.
      disconnect(Watched, &QObject::destroyed, this, nullptr);
    }
    return false;
  }

 private:
  std::map<QObject*, std::unique_ptr<TQuestionOpen>> FHeld;
};
}  // namespace

// Each object counts one open question for its whole lifetime.
TQuestionOpen::TQuestionOpen() { ++GQuestions; }

TQuestionOpen::~TQuestionOpen() { --GQuestions; }

// Nonzero while any menu or file dialog from AskFiles is showing, or while any other TQuestionOpen
// is alive.
int QuestionsOpen() { return GQuestions; }

// Installs one application-wide filter owned by qApp. A later call does nothing, and so does a
// call before the application exists.
void HoldWhileMenusShow() {
  static QPointer<TMenuHold> Filter;
  if (Filter || !qApp) return;
  Filter = new TMenuHold(qApp);
  qApp->installEventFilter(Filter);
}

QString FileDialogFolder() {
  // The program works in its data folder, where a dialog given no folder
  // would open: the patients' letters there are hidden from the user.
  const QString Data = QString::fromStdString(Vantrel::DataFolderPath().string());
  const QString DataFolder = Data.isEmpty() ? QString() : QDir(Data).canonicalPath();
  const auto Fit = [&DataFolder](const QString& Folder) {
    const QString Path = Folder.isEmpty() ? QString() : QDir(Folder).canonicalPath();  // "" when gone
    // A folder fits when it still exists and is neither the data folder nor inside it. The slash
    // makes "/srv/database" fit when the data folder is "/srv/data". With no data folder, any
    // existing folder fits.
    return !Path.isEmpty() && (DataFolder.isEmpty() || (Path != DataFolder && !Path.startsWith(DataFolder + QLatin1Char('/'))));
  };
  // The last chosen folder is tried first, then Documents, and home is the fallback.
  for (const QString& Folder : {LastFolder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)})
    if (Fit(Folder)) return Folder;
  return QDir::homePath();
}

namespace {
// The files chosen in Dialog, run from FileDialogFolder; their folder is
// the next dialog's.
QStringList AskFiles(QFileDialog& Dialog, const QString& Suffix) {
  Dialog.setDefaultSuffix(Suffix);
  const TQuestionOpen Open;  // a desktop's own dialog is no modal widget of ours
  // Cancelling or choosing nothing returns an empty list and leaves LastFolder as it was.
  if (!Dialog.exec() || Dialog.selectedFiles().isEmpty()) return {};
  LastFolder = QFileInfo(Dialog.selectedFiles().front()).absolutePath();
  return Dialog.selectedFiles();
}
}  // namespace

QString AskSaveFileName(QWidget* Owner, const QString& Caption, const QString& Name, const QString& Filter,
                        const QString& Suffix) {
  // The suggested name starts inside the chosen folder. Cancelling returns an empty string.
  QFileDialog Dialog(Owner, Caption, QDir(FileDialogFolder()).filePath(Name), Filter);
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  return AskFiles(Dialog, Suffix).value(0);
}

QStringList AskOpenFileNames(QWidget* Owner, const QString& Caption, const QString& Filter, bool Several,
                             const QString& Suffix) {
  QFileDialog Dialog(Owner, Caption, FileDialogFolder(), Filter);
  // Several allows picking more than one existing file.
  Dialog.setFileMode(Several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  return AskFiles(Dialog, Suffix);
}

void OpenSaying(QWidget* Window, const QString& Target, const QString& Said) {
  // The opener outlives a window that closes at once (a dialog's link).
  auto* Opener = new QProcess(QCoreApplication::instance());
  const QPointer<QWidget> Over = Window;
  // xdg-open answers 0 once a program took the target, and fails without one.
  auto Fail = [Opener, Over, Said] {
    Opener->deleteLater();
    // The message box blocks and is parented to the window only if it still exists.
    QMessageBox Box(QMessageBox::Information, QStringLiteral("Carvelin"), Said, QMessageBox::Ok, Over.data());
    Box.setTextFormat(Qt::PlainText);  // a path or an address, as it is
    Box.exec();
  };
  QObject::connect(Opener, &QProcess::errorOccurred, Opener, [Fail](QProcess::ProcessError Error) {
    if (Error == QProcess::FailedToStart) Fail();
  });
  QObject::connect(Opener, &QProcess::finished, Opener, [Opener, Fail](int Code, QProcess::ExitStatus Status) {
    if (Code != 0 || Status != QProcess::NormalExit)
      Fail();
    else
      Opener->deleteLater();
  });
  // The opener's output goes to the program's own output channels.
  Opener->setProcessChannelMode(QProcess::ForwardedChannels);
  Opener->start(QStringLiteral("xdg-open"), {Target});
}

QString PageNotOpened(const QString& URL) {
  // Builds the translated message naming the URL, suitable as the text OpenSaying shows.
  return Tr::tr("Aucun programme de ce poste n'a pu ouvrir la page.\n"
                "Son adresse est :\n%1\n"
                "Ouvrez-la dans un navigateur Internet.")
      .arg(URL);
}

// ---- Placement on the screen ----

QMargins FrameAllowance(const QWidget* Window) {
  // A window that already has a frame gives its real frame widths.
  const QRect Frame = Window->frameGeometry(), Client = Window->geometry();
  if (Frame != Client)
    return {Client.left() - Frame.left(), Client.top() - Frame.top(), Frame.right() - Client.right(),
            Frame.bottom() - Client.bottom()};
  // Without a frame, the allowance is estimated: 4-pixel borders and a title that is the style's
  // title bar height or twice the font height, whichever is larger.
  const int Border = 4;
  const int Title = std::max(Window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, Window),
                             QFontMetrics(QGuiApplication::font()).height() * 2);
  return {Border, Title, Border, Border};
}

// Shrinks the rectangle to the area, then slides it fully inside. For example, an 800-wide
// rectangle at left 1500 in a 1920-wide area moves to left 1120.
QRect FitInto(const QRect& Bounds, const QRect& Area) {
  QRect R(Bounds.topLeft(), Bounds.size().boundedTo(Area.size()));
  R.moveLeft(std::clamp(R.left(), Area.left(), Area.right() + 1 - R.width()));
  R.moveTop(std::clamp(R.top(), Area.top(), Area.bottom() + 1 - R.height()));
  return R;
}

void PlaceOnScreen(QWidget* Window, QSize Size, Qt::Alignment Where) {
  const QScreen* Screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
  // Without any screen, the window is only resized.
  if (!Screen) return Window->resize(Size);
  // Removing the frame allowance keeps the frame, and not just the client area, on the available
  // part of the screen.
  const QRect Area = Screen->availableGeometry().marginsRemoved(FrameAllowance(Window));
  QRect R(QPoint(), Size.boundedTo(Area.size()));
  // The window is centred unless AlignRight or AlignBottom pushes it to that edge. Other alignment
  // flags leave it centred.
  R.moveCenter(Area.center());
  if (Where & Qt::AlignRight) R.moveRight(Area.right());
  if (Where & Qt::AlignBottom) R.moveBottom(Area.bottom());
  Window->setGeometry(FitInto(R, Area));
}

namespace {

// Shown modal windows are given the stay-on-top flag of the window they must
// not fall under; the native window takes it before it is mapped.
class TModalsAbove : public QObject {
 public:
  explicit TModalsAbove(QWidget* Window) : QObject(Window), FWindow(Window) { qApp->installEventFilter(this); }

 protected:
  // Every modal window shown, other than FWindow, gains the stay-on-top flag if it lacks it.
  // overrideWindowFlags sets the flag without re-creating the window, and an existing native
  // window is given it directly. Events are never consumed.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() != QEvent::Show || !Watched->isWidgetType()) return false;
    auto* W = static_cast<QWidget*>(Watched);
    if (W == FWindow || !W->isWindow() || !W->isModal() || (W->windowFlags() & Qt::WindowStaysOnTopHint)) return false;
    W->overrideWindowFlags(W->windowFlags() | Qt::WindowStaysOnTopHint);
    if (QWindow* Native = W->windowHandle()) Native->setFlag(Qt::WindowStaysOnTopHint);
    return false;
  }

 private:
  QWidget* FWindow;
};

}  // namespace

// The filter is owned by Window and is removed with it. A second call adds another filter, which
// finds the flag already set.
void KeepModalsAbove(QWidget* Window) { new TModalsAbove(Window); }

}  // namespace Carvelin
