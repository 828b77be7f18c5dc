/*
 * Draws the category list as groups (TCategoriePanel) that fold by changing their height, each
 * holding entries (TCategorieOption) stacked in 25-pixel rows to the right of a 14-pixel star
 * margin. An entry handles its own clicks and double clicks through OnClick and OnDblClick. A
 * group takes the clicks that fall on its heading or its margin: it unfolds, folds, or toggles an
 * entry's favourite star. Document counts appear in the entries' text and add up in the group
 * heading. The first row ever made installs an accessibility factory, so screen readers see
 * selection, folding and counts.
 */
#include "UCategories.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "VCLPatches.h"

namespace Carvelin {

namespace {

// Every row is this tall, and so is a group's heading band; entry i of a group sits at y = 25 × (i
// + 1).
constexpr int EntryHeight = 25;
// The star margin: entries start here and the stars are drawn inside it, at x 8.
constexpr int GroupIndent = 14;
const QColor EntryColor(0xFA, 0xFA, 0xFA);
const QColor HoverColor(0xFE, 0xFE, 0xFE);
const QColor SelectedColor(0x33, 0x33, 0x33);

// Screen readers hear an entry as a list item that may be selected and a
// group as an item that folds, each with its number of documents.
class TCategoryAccessible : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;

  QAccessible::State state() const override {
    QAccessible::State S = QAccessibleWidget::state();
    if (const auto* Entry = qobject_cast<const TCategorieOption*>(widget())) {
      S.selectable = true;
      S.selected = Entry->Selected();
    } else if (const auto* Group = qobject_cast<const TCategoriePanel*>(widget())) {
      S.expandable = true;
      S.expanded = Group->Expanded();
      S.collapsed = !Group->Expanded();
    }
    return S;
  }

  QString text(QAccessible::Text T) const override {
    if (T != QAccessible::Description) return QAccessibleWidget::text(T);
    const auto* Entry = qobject_cast<const TCategorieOption*>(widget());
    const auto* Group = qobject_cast<const TCategoriePanel*>(widget());
    // A count of zero or less gives no description at all.
    const int Count = Entry ? Entry->FCount : Group ? Group->FCount : 0;
    if (Count <= 0) return {};
    return Count == 1 ? QStringLiteral("1 document") : QStringLiteral("%1 documents").arg(Count);
  }
};

QAccessibleInterface* CategoryAccessible(const QString&, QObject* Object) {
  if (auto* Entry = qobject_cast<TCategorieOption*>(Object)) return new TCategoryAccessible(Entry, QAccessible::ListItem);
  if (auto* Group = qobject_cast<TCategoriePanel*>(Object)) return new TCategoryAccessible(Group, QAccessible::TreeItem);
  // Any other object gets null here, so Qt can try its other factories.
  return nullptr;
}

// Rows take the focus on a click; the frame decides which one Tab reaches.
void MakeRow(QWidget* Row) {
  // The static is initialised once, so the factory is installed when the first row is built and
  // never again.
  static const bool Installed = (QAccessible::installFactory(CategoryAccessible), true);
  (void)Installed;
  // ClickFocus keeps Tab from stepping through every row.
  Row->setFocusPolicy(Qt::ClickFocus);
}

// The keyboard's current row, in the palette's highlight colour so that it
// shows on a selected and on a plain row alike.
void DrawFocusFrame(QPainter& Painter, const QWidget* Row, const QRect& Band) {
  Painter.save();
  Painter.setPen(QPen(Row->palette().color(QPalette::Highlight), 2));
  Painter.setBrush(Qt::NoBrush);
  // Inset by one pixel so that the 2-pixel pen stays inside the band.
  Painter.drawRect(QRectF(Band).adjusted(1, 1, -1, -1));
  Painter.restore();
}

void SendState(QWidget* Row, QAccessible::State Changed) {
  QAccessibleStateChangeEvent Event(Row, Changed);
  QAccessible::updateAccessibility(&Event);
}

}  // namespace

// ---- Entry ----

TCategorieOption::TCategorieOption(QWidget* AParent, const QString& ACaption, const std::string& ACode)
    : QLabel(AParent), FCode(ACode) {
  // Without auto-fill, the palette's Window colour set in SetColor would never be painted.
  setAutoFillBackground(true);
  setFixedHeight(EntryHeight);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Service and table texts are never read as markup.
  setTextFormat(Qt::PlainText);
  setToolTip(ACaption);
  setText(ACaption);
  setAccessibleName(ACaption);
  MakeRow(this);
  SetColor(EntryColor, Qt::black);
  if (auto* Group = qobject_cast<TCategoriePanel*>(AParent)) {
    // The new entry is already a child of the group and comes last among them, so it takes the
    // last index; the third entry, for example, gets Index 2 and is placed at y 75.
    const int Index = int(Group->Options().size()) - 1;
    setGeometry(GroupIndent, EntryHeight * (Index + 1), qMax(0, Group->width() - GroupIndent), EntryHeight);
  }
}

void TCategorieOption::SetColor(const QColor& Back, const QColor& Text) {
  QPalette P = palette();
  P.setColor(QPalette::Window, Back);
  P.setColor(QPalette::WindowText, Text);
  setPalette(P);
}

void TCategorieOption::Select(bool Selected) {
  // Screen readers are told only about real changes, but the colours are set on every call.
  if (FSelected != Selected) {
    FSelected = Selected;
    QAccessible::State Changed;
    Changed.selected = true;
    SendState(this, Changed);
  }
  if (Selected) {
    // Selecting an entry inside a folded group unfolds that group so the entry can be seen.
    if (auto* Group = qobject_cast<TCategoriePanel*>(parentWidget()); Group && !Group->Expanded()) Group->Expand();
    SetColor(SelectedColor, Qt::white);
  } else {
    SetColor(EntryColor, Qt::black);
  }
}

void TCategorieOption::SetCount(int Value) {
  FCount = Value;
  QFont F = font();
  F.setBold(Value != 0);
  setFont(F);
  setText(Value != 0 ? QStringLiteral(" %1 (%2)").arg(Hint()).arg(Value) : QStringLiteral(" ") + Hint());
  if (auto* Group = qobject_cast<TCategoriePanel*>(parentWidget())) {
    const QList<TCategorieOption*> Entries = Group->Options();
    // The first entry resets the group total to its own count and each later entry adds to it, so
    // counts must be set starting with the first entry, once per entry. For counts 2, 0 and 5, the
    // total goes 2, 2, then 7.
    Group->FCount = (!Entries.isEmpty() && Entries.first() == this) ? Value : Group->FCount + Value;
    Group->update();  // its heading shows the count
  }
}

// A width of 0 leaves the width to the layout; the height stays fixed.
QSize TCategorieOption::sizeHint() const { return {0, EntryHeight}; }

void TCategorieOption::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  const QRect Room = contentsRect();
  style()->drawItemText(&Painter, Room, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                        isEnabled(), fontMetrics().elidedText(text(), Qt::ElideRight, Room.width()),
                        foregroundRole());
  // The focus frame covers the whole entry.
  if (hasFocus()) DrawFocusFrame(Painter, this, rect());
}

void TCategorieOption::enterEvent(QEnterEvent* Event) {
  // A selected entry keeps its dark colour while the mouse passes over it.
  if (!FSelected) SetColor(HoverColor, Qt::black);
  QLabel::enterEvent(Event);
}

void TCategorieOption::leaveEvent(QEvent* Event) {
  if (!FSelected) SetColor(EntryColor, Qt::black);
  QLabel::leaveEvent(Event);
}

// An entry's clicks are its own: passed on, they would reach its group as
// clicks in the star margin.
void TCategorieOption::mousePressEvent(QMouseEvent* Event) { Event->accept(); }

void TCategorieOption::mouseReleaseEvent(QMouseEvent* Event) {
  Event->accept();
  // The release must land inside the entry, so dragging off it before letting go cancels the
  // click.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick) OnClick(this);
}

void TCategorieOption::mouseDoubleClickEvent(QMouseEvent* Event) {
  Event->accept();
  if (Event->button() == Qt::LeftButton && OnDblClick) OnDblClick(this);
}

// ---- Group ----

TCategoriePanel::TCategoriePanel(QWidget* AParent, const QString& ACaption) : QWidget(AParent), FCaption(ACaption) {
  setAutoFillBackground(true);
  QPalette P = palette();
  P.setColor(QPalette::Window, EntryColor);
  setPalette(P);
  setAccessibleName(ACaption);
  MakeRow(this);
  // Every group starts out folded.
  SetHeight(Collapsed);
}

QList<TCategorieOption*> TCategoriePanel::Options() const {
  // Direct children are returned in creation order, and both Layout and Click rely on that order
  // to match rows to entries.
  return findChildren<TCategorieOption*>(QString(), Qt::FindDirectChildrenOnly);
}

void TCategoriePanel::SetHeight(int H) {
  // Whether the group is expanded is read from its height, so the state-change event is sent only
  // when a new height crosses that boundary.
  const bool WasExpanded = Expanded();
  setFixedHeight(H);
  if (Expanded() != WasExpanded) {
    QAccessible::State Changed;
    Changed.expanded = Changed.collapsed = true;
    SendState(this, Changed);
  }
  Layout();
  update();
}

void TCategoriePanel::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  Layout();
}

void TCategoriePanel::Layout() {
  // Entries span the width beyond the star margin, one under the other.
  int Top = EntryHeight;
  for (TCategorieOption* Entry : Options()) {
    Entry->setGeometry(GroupIndent, Top, qMax(0, width() - GroupIndent), EntryHeight);
    Top += EntryHeight;
  }
}

void TCategoriePanel::Expand() {
  const QList<TCategorieOption*> Entries = Options();
  // A group with no entries stays at the collapsed height; with three entries it grows by 75.
  SetHeight(Entries.isEmpty() ? Collapsed : Collapsed + EntryHeight * int(Entries.size()));
}

void TCategoriePanel::Collapse() { SetHeight(Collapsed); }

void TCategoriePanel::paintEvent(QPaintEvent* Event) {
  QWidget::paintEvent(Event);
  QPainter Painter(this);
  const QColor Band(0xE6, 0xE6, 0xFA);
  Painter.setPen(Band);
  Painter.setBrush(Band);
  Painter.drawRect(0, 0, width() - 1, EntryHeight - 1);
  const QColor Arrow(0x90, 0x90, 0x90);
  Painter.setPen(Arrow);
  Painter.setBrush(Arrow);
  DrawExpandArrow(Painter, 2, 4, Expanded());
  Painter.setPen(palette().color(QPalette::WindowText));
  Painter.setBrush(Qt::NoBrush);
  const QString Text = FCount > 0 ? QStringLiteral("%1 (%2)").arg(FCaption).arg(FCount) : FCaption;
  const QRect Room(GroupIndent, 3, width() - GroupIndent, EntryHeight - 3);
  Painter.drawText(Room, Qt::AlignLeft | Qt::AlignTop, fontMetrics().elidedText(Text, Qt::ElideRight, Room.width()));
  if (hasFocus()) DrawFocusFrame(Painter, this, QRect(0, 0, width(), EntryHeight));
  // Stars are drawn only when the group is open and a favourite handler has been set.
  if (!Expanded() || !FOnFavorite) return;
  for (const TCategorieOption* Entry : Options()) {
    if (Entry->FFavorite) {
      Painter.setPen(QColor(0xFF, 0x7F, 0x27));
      Painter.setBrush(QColor(0xFF, 0xC9, 0x0E));
    } else {
      Painter.setPen(QColor(0x80, 0x80, 0x80));
      Painter.setBrush(Qt::NoBrush);
    }
    DrawFavoriteStar(Painter, 8, Entry->y() + 8, 3, 7);
  }
}

void TCategoriePanel::mousePressEvent(QMouseEvent* Event) {
  // Click decides what to do from where the press happened, not where the release happened.
  Mouse = Event->position().toPoint();
  QWidget::mousePressEvent(Event);
}

void TCategoriePanel::mouseReleaseEvent(QMouseEvent* Event) {
  QWidget::mouseReleaseEvent(Event);
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) Click();
}

// When folded, any click unfolds the group. When open, a press in the heading band folds it;
// otherwise the press's row picks an entry. For example, a press at y 60 gives 60 / 25 − 1 = 1,
// which is the second entry. Presses on an entry itself are taken by that entry, so presses that
// reach here come from the star margin.
void TCategoriePanel::Click() {
  if (!Expanded()) return Expand();
  if (Mouse.y() < EntryHeight) return Collapse();
  if (!FOnFavorite) return;
  const QList<TCategorieOption*> Entries = Options();
  const int Index = Mouse.y() / EntryHeight - 1;
  if (Index < 0 || Index >= Entries.size()) return;
  TCategorieOption* Entry = Entries[Index];
  // The star is toggled before the handler runs, so the handler sees the new state.
  Entry->FFavorite = !Entry->FFavorite;
  FOnFavorite(this, Entry);
  update();
}

}  // namespace Carvelin
