// A frame with the category column of the document lists: "all documents",
// the favourites group, one group per group of the document-type table and
// five further entries, with the selection and the favourites. What a
// selection shows and who hears of a favourites change is the frame's.
#pragma once

#include <QPointer>

#include <array>
#include <string>

#include "UCategories.h"
#include "VCLPatches.h"

namespace Carvelin {

class TCategoriesFrame : public TFrame {
  Q_OBJECT
 public:
  // Index 0 "all documents", 1..84 the document-type rows, 85..89 the
  // further entries.
  static constexpr int CategoryCount = 90;

  TScrollBox* sbCategories;
  TCategoriePanel* Favoris;
  TCategorieOption* Categorie;  // never null
  std::array<TCategorieOption*, CategoryCount> Categories{};

  // Selects entry Index + 1 (-1 "all documents").
  void SetCategorie(int Index);
  // The favourites' codes in their order, each followed by "|".
  std::string GetFavoris() const;
  // The document types whose code Str holds become the favourites; no
  // change is announced.
  void SetFavoris(const std::string& Str);
  // The row Tab reaches and the keys move: an entry or a group's heading.
  QWidget* CurrentRow() const { return FCurrent; }
  // The rows in sight when the column is scrolled through: every entry
  // outside a folded group, and every group's heading.
  QList<QWidget*> Rows() const;

 protected:
  // Makes sbCategories and its column; the further entries' panel is
  // FurtherPanelHeight high.
  TCategoriesFrame(QWidget* AOwner, int FurtherPanelHeight);
  ~TCategoriesFrame() override;

  void Select(TCategorieOption* Entry);
  // What the frame shows once Entry is selected.
  virtual void CategorieSelected(TCategorieOption* Entry) = 0;
  // A click on Entry; selects it.
  virtual void EntryClick(TCategorieOption* Entry) { Select(Entry); }
  // The user changed the favourites.
  virtual void FavorisChanged() = 0;
  void RefreshFavorisCounts();
  // Tab reaches the column right after Previous.
  void PlaceColumnAfter(QWidget* Previous);

 private:
  class TRowEvents;
  TCategorieOption* AddEntry(QWidget* Parent, const QString& Caption, const std::string& Code, int Tag);
  TCategoriePanel* AddGroup(QWidget* Parent, const QString& Caption);
  bool RowEvent(QWidget* Row, QEvent* Event);
  bool RowKey(QWidget* Row, const QKeyEvent* Key);
  void SetCurrent(QWidget* Row);
  void FocusRow(QWidget* Row);
  void DropCopy(TCategorieOption* Copy);
  void Toggle(TCategorieOption* Entry);
  void FavoriteChanged(TCategoriePanel* Panel, TCategorieOption* Option, bool Notify);
  void RebuildFavoris();

  TRowEvents* FRowEvents;
  QPointer<QWidget> FCurrent;
};

}  // namespace Carvelin
