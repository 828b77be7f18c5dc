#include "UCategoriesFrame.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "ScreensTr.h"
#include "Talven.Carvelin.Utils.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using namespace Talven;
using Vantrel::Q;

namespace {

struct TFurtherEntry {
  const char* Caption;
  const char* Code;
};
// Categories the service fills itself; they follow the table's rows.
constexpr TFurtherEntry FurtherEntries[] = {
    {"Données de remboursement", "REMB"},
    {"Volontés et droits du patient", "EXPPAT_1"},
    {"Documents ajoutés par le patient", "EXPPAT_2"},
    {"Directives anticipées", "EXPPAT_3"},
    {"Historique de vaccinations", "11369-6"},
};

}  // namespace

// Hands the rows' focus and keys to the frame, whatever filters the frame
// itself keeps for its other controls.
class TCategoriesFrame::TRowEvents : public QObject {
 public:
  explicit TRowEvents(TCategoriesFrame* Frame) : QObject(Frame), FFrame(Frame) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    return FFrame->RowEvent(static_cast<QWidget*>(Watched), Event);
  }

 private:
  TCategoriesFrame* FFrame;
};

TCategoriesFrame::TCategoriesFrame(QWidget* AOwner, int FurtherPanelHeight)
    : TFrame(AOwner), FRowEvents(new TRowEvents(this)) {
  sbCategories = new TScrollBox(this);
  sbCategories->setObjectName(QStringLiteral("sbCategories"));
  // The rows take the focus, not the scroll box around them.
  sbCategories->setFocusPolicy(Qt::NoFocus);
  sbCategories->setWidgetResizable(true);
  auto* Column = new QWidget;
  Column->setObjectName(QStringLiteral("Column"));
  auto* Stack = new QVBoxLayout(Column);
  Stack->setContentsMargins(0, 0, 0, 0);
  Stack->setSpacing(0);
  sbCategories->setWidget(Column);

  Categorie = AddEntry(Column, ScreensTr::tr("Tous les documents"), {}, -1);
  Categories[0] = Categorie;
  Stack->addWidget(Categorie);
  Categorie->Select(true);
  SetCurrent(Categorie);
  Favoris = AddGroup(Column, ScreensTr::tr("Favoris"));
  Favoris->setObjectName(QStringLiteral("Favoris"));
  const auto OnFavorite = [this](TCategoriePanel* Panel, TCategorieOption* Option) {
    FavoriteChanged(Panel, Option, true);
  };
  Favoris->FOnFavorite = OnFavorite;
  Stack->addWidget(Favoris);
  TCategoriePanel* Group = nullptr;
  for (int I = 0; I < TypeDocumentCount; ++I) {
    const std::string_view Caption = TypesDocument[size_t(I)].Caption;
    if (!CaptionGroup(Caption).empty()) {
      Group = AddGroup(Column, Q(CaptionGroup(Caption)));
      Group->FOnFavorite = OnFavorite;
      Stack->addWidget(Group);
    }
    Categories[size_t(I) + 1] =
        AddEntry(Group, Q(CaptionLabel(Caption)), std::string(TypesDocument[size_t(I)].Code), I);
  }
  // A panel lower than its entries hides the last ones.
  auto* Further = new QWidget(Column);
  Further->setObjectName(QStringLiteral("Panel4"));
  Further->setFixedHeight(FurtherPanelHeight);
  auto* FurtherStack = new QVBoxLayout(Further);
  FurtherStack->setContentsMargins(0, 0, 0, 0);
  FurtherStack->setSpacing(0);
  FurtherStack->setSizeConstraint(QLayout::SetNoConstraint);
  int Tag = TypeDocumentCount;
  for (const TFurtherEntry& E : FurtherEntries) {
    TCategorieOption* Entry = AddEntry(Further, ScreensTr::tr(E.Caption), E.Code, Tag);
    FurtherStack->addWidget(Entry);
    Categories[size_t(++Tag)] = Entry;
  }
  Stack->addWidget(Further);
  Stack->addStretch(1);
}

TCategorieOption* TCategoriesFrame::AddEntry(QWidget* Parent, const QString& Caption, const std::string& Code,
                                             int Tag) {
  auto* Entry = new TCategorieOption(Parent, Caption, Code);
  Entry->Tag = Tag;
  Entry->OnClick = [this](TCategorieOption* E) { EntryClick(E); };
  Entry->OnDblClick = [this](TCategorieOption* E) { Toggle(E); };
  Entry->installEventFilter(FRowEvents);
  return Entry;
}

TCategoriePanel* TCategoriesFrame::AddGroup(QWidget* Parent, const QString& Caption) {
  auto* Group = new TCategoriePanel(Parent, Caption);
  Group->installEventFilter(FRowEvents);
  return Group;
}

QList<QWidget*> TCategoriesFrame::Rows() const {
  QList<QWidget*> Result;
  const QLayout* Stack = sbCategories->widget()->layout();
  for (int I = 0; I < Stack->count(); ++I) {
    QWidget* Item = Stack->itemAt(I)->widget();
    if (!Item) continue;
    if (qobject_cast<TCategorieOption*>(Item)) {
      Result << Item;
      continue;
    }
    if (qobject_cast<TCategoriePanel*>(Item)) Result << Item;
    // A folded group, or a panel lower than its entries, hides some of them.
    for (TCategorieOption* Entry : Item->findChildren<TCategorieOption*>(QString(), Qt::FindDirectChildrenOnly))
      if (!Entry->isHidden() && Item->rect().contains(Entry->geometry())) Result << Entry;
  }
  return Result;
}

// The rows lose the focus and hide while the QWidget part of the frame
// destroys them, when the frame itself is already gone: their filter goes
// first.
TCategoriesFrame::~TCategoriesFrame() { delete FRowEvents; }

bool TCategoriesFrame::RowEvent(QWidget* Row, QEvent* Event) {
  if (Event->type() == QEvent::FocusIn) SetCurrent(Row);
  return Event->type() == QEvent::KeyPress && RowKey(Row, static_cast<const QKeyEvent*>(Event));
}

// The keys of a list, with a tree's folding: a group's heading folds and
// unfolds, an entry selects itself as a click does.
bool TCategoriesFrame::RowKey(QWidget* Row, const QKeyEvent* Key) {
  if (Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  auto* Group = qobject_cast<TCategoriePanel*>(Row);
  auto* Entry = qobject_cast<TCategorieOption*>(Row);
  const QList<QWidget*> All = Rows();
  // A row hidden under its folded group moves from its group's place.
  int At = int(All.indexOf(Row));
  if (At < 0) At = int(All.indexOf(Row->parentWidget()));
  const int Last = int(All.size()) - 1;
  const int Page = qMax(1, sbCategories->viewport()->height() / TCategoriePanel::Collapsed - 1);
  switch (Key->key()) {
    case Qt::Key_Up:
      FocusRow(All.value(qMax(0, At - 1)));
      return true;
    case Qt::Key_Down:
      FocusRow(All.value(qMin(Last, At + 1)));
      return true;
    case Qt::Key_PageUp:
      FocusRow(All.value(qMax(0, At - Page)));
      return true;
    case Qt::Key_PageDown:
      FocusRow(All.value(qMin(Last, At + Page)));
      return true;
    case Qt::Key_Home:
      FocusRow(All.value(0));
      return true;
    case Qt::Key_End:
      FocusRow(All.value(Last));
      return true;
    case Qt::Key_Left:
    case Qt::Key_Minus:
      if (!Group) Group = qobject_cast<TCategoriePanel*>(Row->parentWidget());
      if (!Group) return false;
      Group->Collapse();
      FocusRow(Group);
      return true;
    case Qt::Key_Right:
    case Qt::Key_Plus:
      if (!Group) return false;
      Group->Expand();
      return true;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (Entry) {
        EntryClick(Entry);
      } else if (Group) {
        Group->Expanded() ? Group->Collapse() : Group->Expand();
      }
      return true;
    default:
      return false;
  }
}

// Only the current row is a Tab stop, so that Tab crosses the column in one
// step and comes back to where the user left it. The first row holds the
// column's place in the tab order (the scroll box takes no focus, and
// favourites made later would come last): the current row follows it.
void TCategoriesFrame::SetCurrent(QWidget* Row) {
  if (FCurrent == Row) return;
  if (FCurrent) FCurrent->setFocusPolicy(Qt::ClickFocus);
  FCurrent = Row;
  Row->setFocusPolicy(Qt::StrongFocus);
  setTabOrder(Categories[0], Row);
}

void TCategoriesFrame::PlaceColumnAfter(QWidget* Previous) {
  setTabOrder(Previous, Categories[0]);
  setTabOrder(Categories[0], FCurrent);
}

void TCategoriesFrame::FocusRow(QWidget* Row) {
  if (!Row) return;
  SetCurrent(Row);
  Row->setFocus(Qt::OtherFocusReason);
  // A group's heading, not the middle of its entries, comes into sight.
  constexpr int Half = TCategoriePanel::Collapsed / 2;
  const QPoint Band = Row->mapTo(sbCategories->widget(), QPoint(0, Half));
  sbCategories->ensureVisible(Band.x(), Band.y(), 0, Half + 1);
}

void TCategoriesFrame::Select(TCategorieOption* Entry) {
  Categorie->Select(false);
  Categorie = Entry;
  Entry->Select(true);
  SetCurrent(Entry);
  CategorieSelected(Entry);
}

// A favourite's copy leaves the column; the click that removes it may still
// be running, so it goes once that returns.
void TCategoriesFrame::DropCopy(TCategorieOption* Copy) {
  if (Copy == FCurrent) {
    const bool Focused = Copy->hasFocus();
    SetCurrent(Favoris);
    if (Focused) Favoris->setFocus(Qt::OtherFocusReason);
  }
  Copy->hide();
  Copy->setParent(nullptr);
  Copy->deleteLater();
}

void TCategoriesFrame::Toggle(TCategorieOption* Entry) {
  if (Entry != Categorie) return;
  if (Entry->parentWidget() == Favoris) return Select(Categories[size_t(Entry->Tag) + 1]);
  if (Entry->Tag < 0 || Entry->Tag >= TypeDocumentCount) return;
  Entry->FFavorite = !Entry->FFavorite;
  FavoriteChanged(qobject_cast<TCategoriePanel*>(Entry->parentWidget()), Entry, true);
}

void TCategoriesFrame::FavoriteChanged(TCategoriePanel* Panel, TCategorieOption* Option, bool Notify) {
  if (Panel == Favoris) {
    TCategorieOption* Source = Categories[size_t(Option->Tag) + 1];
    Source->FFavorite = false;
    if (Option == Categorie) Select(Source);
    DropCopy(Option);
  } else {
    RebuildFavoris();
  }
  RefreshFavorisCounts();
  if (Favoris->Expanded()) Favoris->Expand();
  if (Notify) FavorisChanged();
}

void TCategoriesFrame::RebuildFavoris() {
  QList<TCategorieOption*> Copies = Favoris->Options();
  int K = 0;
  for (int I = 1; I <= TypeDocumentCount; ++I) {
    const TCategorieOption* Source = Categories[size_t(I)];
    if (!Source->FFavorite) continue;
    TCategorieOption* Copy =
        K < Copies.size() ? Copies[K] : AddEntry(Favoris, Source->Hint(), Source->FCode, Source->Tag);
    Copy->setToolTip(Source->Hint());
    Copy->setAccessibleName(Source->Hint());
    Copy->FCode = Source->FCode;
    Copy->Tag = Source->Tag;
    Copy->FFavorite = true;
    Copy->setText(Source->text());
    Copy->show();
    ++K;
  }
  for (int I = K; I < Copies.size(); ++I) {
    if (Copies[I] == Categorie) Select(Categories[size_t(Copies[I]->Tag) + 1]);
    DropCopy(Copies[I]);
  }
  if (Favoris->Expanded()) Favoris->Expand();
}

void TCategoriesFrame::RefreshFavorisCounts() {
  Favoris->FCount = 0;
  for (TCategorieOption* Copy : Favoris->Options()) Copy->SetCount(Categories[size_t(Copy->Tag) + 1]->FCount);
  Favoris->update();
}

void TCategoriesFrame::SetCategorie(int Index) {
  if (Index + 1 >= 0 && Index + 1 < CategoryCount) Select(Categories[size_t(Index) + 1]);
}

std::string TCategoriesFrame::GetFavoris() const {
  std::string Text;
  for (const TCategorieOption* Copy : Favoris->Options()) Text += Copy->FCode + "|";
  return Text;
}

void TCategoriesFrame::SetFavoris(const std::string& Str) {
  for (int I = 1; I <= TypeDocumentCount; ++I)
    Categories[size_t(I)]->FFavorite = Str.find(Categories[size_t(I)]->FCode) != std::string::npos;
  FavoriteChanged(nullptr, nullptr, false);
}

}  // namespace Carvelin
