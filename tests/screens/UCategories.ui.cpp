// The category column from the keyboard: Tab reaches it between the date
// filters and the list, the arrows walk the rows in sight, the groups fold,
// Space and Enter select as a click does, and the current row is drawn and
// told to screen readers.
#include <QAccessible>
#include <QtTest>

#include "FakeCarvelin.h"
#include "Talven.Carvelin.Utils.h"
#include "UFrameListeDocuments.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

// Each test gets a fresh fake and frame from init. The frame lists the documents the fake's
// dossier "1" returns. Every key goes to whichever widget holds the focus, so the tests follow the
// focus as the frame moves it.
class TCategoriesKeysTest : public QObject {
  Q_OBJECT

  std::shared_ptr<TFakeCarvelin> Fake;
  // Reset in cleanup before Fake, so the frame and its rows are gone before the fake whose
  // documents they list.
  std::unique_ptr<TDocuments> Frame;

  // Categories[0] is the row that keeps every document listed, so a document type's row sits one
  // past its TypeDocumentIndex. Example: a type at index 4 is Categories[5].
  TCategorieOption* Entry(std::string_view Code) const {
    return Frame->Categories[size_t(TypeDocumentIndex(Code)) + 1];
  }
  // qobject_cast gives null when the row's parent is not a group panel.
  static TCategoriePanel* GroupOf(const QWidget* Row) { return qobject_cast<TCategoriePanel*>(Row->parentWidget()); }
  // Sent to the focus widget rather than a fixed one, so each key acts where the previous key left
  // the focus.
  void Key(int K, Qt::KeyboardModifiers M = Qt::NoModifier) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(K), M); }
  // The row's first 25 pixels (a group's heading) are in the column's view.
  bool InSight(const QWidget* Row) const {
    // Only the first Collapsed pixels of the row are checked, mapped into the viewport's
    // coordinates. A group taller than the view therefore counts as in sight once its heading
    // strip is.
    const QWidget* View = Frame->sbCategories->viewport();
    return View->rect().contains(QRect(Row->mapTo(View, QPoint()), QSize(Row->width(), TCategoriePanel::Collapsed)));
  }
  // Moves down from the top to Row, as a user would.
  bool Reach(QWidget* Row) {
    // Home first, so every walk starts from the first row whatever the focus was.
    Key(Qt::Key_Home);
    // The 200-key bound turns a row that Down never reaches, such as one in a folded group, into a
    // failure rather than an endless loop.
    for (int I = 0; I < 200 && QApplication::focusWidget() != Row; ++I) Key(Qt::Key_Down);
    return QApplication::focusWidget() == Row;
  }

 private slots:
  // The fake's documents are queried into Frame->List before Display builds the column from them.
  // The window must be active, or the key clicks reach no focus widget.
  void init() {
    Fake = std::make_shared<TFakeCarvelin>();
    Frame = std::make_unique<TDocuments>();
    Frame->resize(1000, 600);
    std::shared_ptr<IVaspoCPS> CPS;
    std::shared_ptr<IDossierMedical> DOS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    QCOMPARE(CPS->DossierExiste("1", 'T', DOS), ERR_OK);
    QCOMPARE(DOS->QueryDocuments({}, Frame->List), ERR_OK);
    Frame->Display();
    QApplication::setActiveWindow(Frame.get());
    QVERIFY(QTest::qWaitForWindowActive(Frame.get()));
  }

  // The frame goes first, so no row outlives the fake's data.
  void cleanup() {
    Frame.reset();
    Fake.reset();
  }

  // The whole column is one tab stop: one Tab enters it on the first row, the next Tab leaves it.
  // Backtab works the same way from the list.
  void tab_crosses_the_column_in_one_step_between_dates_and_list() {
    Frame->cbSubmitDate->setFocus();
    Key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Frame->Categories[0]);
    Key(Qt::Key_Tab);
    QVERIFY(!Frame->sbCategories->isAncestorOf(QApplication::focusWidget()));
    Frame->ListBox->setFocus();
    Key(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Frame->Categories[0]);
    Key(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Frame->cbSubmitDate);

    // Back to the row last left, not to the top.
    Frame->Categories[0]->setFocus();
    // Once the focus has walked down to a row, that row becomes the column's tab stop, so Backtab
    // from the list lands there.
    QVERIFY(Reach(Entry("11502-2")));
    Frame->ListBox->setFocus();
    Key(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Entry("11502-2"));
  }

  // Path is the start row, the favourites group, the syntheses heading and its first entry. mid(1)
  // checks each step after the start, and CurrentRow must follow the focus at each one.
  void arrows_walk_the_rows_in_sight_without_selecting() {
    TCategoriePanel* Syntheses = GroupOf(Entry("SYNTH"));
    Frame->Categories[0]->setFocus();
    const QList<QWidget*> Path = {Frame->Categories[0], Frame->Favoris, Syntheses, Entry("SYNTH")};
    for (QWidget* Row : Path.mid(1)) {
      Key(Qt::Key_Down);
      QCOMPARE(QApplication::focusWidget(), Row);
      QCOMPARE(Frame->CurrentRow(), Row);
    }
    Key(Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), Syntheses);
    Key(Qt::Key_End);
    // Categories[89] is the last row. End must also scroll it into sight.
    QCOMPARE(QApplication::focusWidget(), Frame->Categories[89]);
    QVERIFY(InSight(Frame->Categories[89]));
    Key(Qt::Key_Down);  // stays on the last row
    QCOMPARE(QApplication::focusWidget(), Frame->Categories[89]);
    Key(Qt::Key_Home);
    QCOMPARE(QApplication::focusWidget(), Frame->Categories[0]);
    Key(Qt::Key_Up);  // stays on the first row
    QCOMPARE(QApplication::focusWidget(), Frame->Categories[0]);
    Key(Qt::Key_PageDown);
    // At 600 pixels high, one page moves the focus more than five rows down.
    QVERIFY(Frame->Rows().indexOf(QApplication::focusWidget()) > 5);
    // Going up to a group taller than the column shows its heading.
    Frame->resize(1000, 300);
    TCategoriePanel* Tallest = nullptr;
    for (QWidget* Row : Frame->Rows())
      if (auto* G = qobject_cast<TCategoriePanel*>(Row); G && (!Tallest || G->height() > Tallest->height())) Tallest = G;
    QVERIFY(Tallest->height() > Frame->sbCategories->viewport()->height());
    // Up from the first entry of the tallest group goes to its heading, which must be scrolled
    // into sight even though the whole group cannot be.
    QVERIFY(Reach(Tallest->Options().front()));
    Key(Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), Tallest);
    QVERIFY(InSight(Tallest));
    // Moving is not choosing: the list keeps every document.
    QCOMPARE(Frame->Categorie, Frame->Categories[0]);
    QCOMPARE(Frame->ListBox->Count(), 3);
  }

  // OnCategorie records each selection in order. Three are expected: Space on 11502-2, Return on
  // the first row, and keypad Enter on the last row.
  void space_and_enter_select_as_a_click_does() {
    QList<TCategorieOption*> Chosen;
    Frame->OnCategorie = [&](TCategorieOption* E) { Chosen << E; };
    Frame->Categories[0]->setFocus();
    QVERIFY(Reach(Entry("11502-2")));
    Key(Qt::Key_Space);
    QCOMPARE(Frame->Categorie, Entry("11502-2"));
    QVERIFY(Entry("11502-2")->Selected());
    QVERIFY(!Frame->Categories[0]->Selected());
    // Selecting 11502-2 filters the list down to the single document of that type.
    QCOMPARE(Frame->ListBox->Count(), 1);
    QCOMPARE(Chosen, QList<TCategorieOption*>{Entry("11502-2")});
    Key(Qt::Key_Home);
    Key(Qt::Key_Return);
    QCOMPARE(Frame->Categorie, Frame->Categories[0]);
    QCOMPARE(Frame->ListBox->Count(), 3);
    QVERIFY(Reach(Frame->Categories[89]));
    // KeypadModifier makes this the keypad's Enter key, as distinct from Return.
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    // GetCategorie gives the code of the selected row, here the last one.
    QCOMPARE(Frame->GetCategorie(), std::string("11369-6"));
    QCOMPARE(Chosen.size(), 3);
  }

  // Runs once per key pair from the _data function below.
  void groups_fold_and_unfold_from_the_keyboard() {
    QFETCH(int, FoldKey);
    QFETCH(int, UnfoldKey);
    TCategoriePanel* Biologie = GroupOf(Entry("11502-2"));
    // The row after Biologie's entries is at its heading's index plus its entry count plus one.
    // value() gives null past the end, which QVERIFY(Next) catches.
    TCategoriePanel* Next = qobject_cast<TCategoriePanel*>(Frame->Rows().value(
        int(Frame->Rows().indexOf(Biologie)) + int(Biologie->Options().size()) + 1));
    QVERIFY(Next);
    Frame->Categories[0]->setFocus();
    QVERIFY(Reach(Entry("11502-2")));
    // On an entry, folding folds its group and goes to its heading.
    Key(FoldKey);
    QVERIFY(!Biologie->Expanded());
    QCOMPARE(QApplication::focusWidget(), Biologie);
    Key(Qt::Key_Down);  // the folded entries are passed over
    QCOMPARE(QApplication::focusWidget(), Next);
    // Up from Next goes back to the folded Biologie heading before unfolding it.
    Key(Qt::Key_Up);
    Key(UnfoldKey);
    QVERIFY(Biologie->Expanded());
    Key(Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), Biologie->Options().front());
    // Space on a heading does what a click on it does.
    Key(Qt::Key_Up);
    Key(Qt::Key_Space);
    QVERIFY(!Biologie->Expanded());
    Key(Qt::Key_Space);
    QVERIFY(Biologie->Expanded());
    // Selection opens a folded group as before.
    Key(FoldKey);
    Frame->SetCategorie(TypeDocumentIndex("11502-2"));
    QVERIFY(Biologie->Expanded());
  }
  // Two rows: the arrow keys and the minus/plus keys.
  void groups_fold_and_unfold_from_the_keyboard_data() {
    QTest::addColumn<int>("FoldKey");
    QTest::addColumn<int>("UnfoldKey");
    QTest::newRow("arrows") << int(Qt::Key_Left) << int(Qt::Key_Right);
    QTest::newRow("minus, plus") << int(Qt::Key_Minus) << int(Qt::Key_Plus);
  }

  // Pixel (1,1) is the row's corner. Before the row has the focus it must not be in the highlight
  // colour.
  void the_current_row_is_drawn_in_the_highlight_colour() {
    const QColor Highlight = Frame->palette().color(QPalette::Highlight);
    TCategorieOption* Row = Entry("11502-2");
    QVERIFY(Row->grab().toImage().pixelColor(1, 1) != Highlight);
    Frame->Categories[0]->setFocus();
    QVERIFY(Reach(Row));
    QCOMPARE(Row->grab().toImage().pixelColor(1, 1), Highlight);
    Key(Qt::Key_Space);  // and on the dark selected row too
    QCOMPARE(Row->grab().toImage().pixelColor(1, 1), Highlight);
    // The middle of the row, 4 pixels down, keeps the selected row's dark fill while its corner
    // takes the highlight.
    QCOMPARE(Row->grab().toImage().pixelColor(Row->width() / 2, 4), QColor(0x33, 0x33, 0x33));
    TCategoriePanel* Group = GroupOf(Row);
    // Left folds the group and moves the focus to its heading. The heading's right edge then takes
    // the highlight and the entry's corner loses it.
    Key(Qt::Key_Left);
    QCOMPARE(Group->grab().toImage().pixelColor(Group->width() - 2, 1), Highlight);
    QVERIFY(Row->grab().toImage().pixelColor(1, 1) != Highlight);
    // Written only when the environment names a folder: the group is unfolded and the focus moved
    // down first, then the whole frame is saved as a PNG.
    if (const QByteArray Shot = qgetenv("CARVELIN_SCREENSHOTS"); !Shot.isEmpty()) {
      Key(Qt::Key_Right);
      Key(Qt::Key_Down);
      QDir().mkpath(QString::fromLocal8Bit(Shot));
      Frame->grab().save(QString::fromLocal8Bit(Shot) + QStringLiteral("/categories-keyboard.png"));
    }
  }

  void screen_readers_hear_the_current_row() {
    Frame->Categories[0]->setFocus();
    QVERIFY(Reach(Entry("11502-2")));
    Key(Qt::Key_Space);
    // The interface is asked for whatever widget holds the focus after Space, so the check also
    // proves the focus stayed on the selected entry.
    QAccessibleInterface* Item = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    QVERIFY(Item);
    QCOMPARE(Item->object(), Entry("11502-2"));
    QCOMPARE(Item->role(), QAccessible::ListItem);
    // The accessible name is the entry's Hint; the description counts its documents.
    QCOMPARE(Item->text(QAccessible::Name), Entry("11502-2")->Hint());
    QCOMPARE(Item->text(QAccessible::Description), QStringLiteral("1 document"));
    QVERIFY(Item->state().focused);
    QVERIFY(Item->state().selected);
    QVERIFY(!QAccessible::queryAccessibleInterface(Frame->Categories[0])->state().selected);

    QAccessibleInterface* Group = QAccessible::queryAccessibleInterface(GroupOf(Entry("11502-2")));
    QCOMPARE(Group->role(), QAccessible::TreeItem);
    QCOMPARE(Group->text(QAccessible::Name), QStringLiteral("Biologie"));
    QVERIFY(Group->state().expanded);
    // Collapse is called directly, and the same interface object must then report collapsed
    // instead of expanded.
    GroupOf(Entry("11502-2"))->Collapse();
    QVERIFY(Group->state().collapsed);
    QVERIFY(!Group->state().expanded);
  }

  // SetFavoris takes codes ending in "|". Expand shows the copy of 11502-2 in the favourites
  // group, so the walk can reach it.
  void removed_favourite_row_hands_the_tab_stop_to_its_group() {
    Frame->SetFavoris("11502-2|");
    Frame->Favoris->Expand();
    // Held by a QPointer because clearing the favourites may destroy the row.
    QPointer<TCategorieOption> Copy = Frame->Favoris->Options().front();
    Frame->Categories[0]->setFocus();
    QVERIFY(Reach(Copy));
    // Clearing the favourites takes away the focused row: both the current row and the focus must
    // move to the favourites group.
    Frame->SetFavoris("");
    QCOMPARE(Frame->CurrentRow(), Frame->Favoris);
    QCOMPARE(QApplication::focusWidget(), Frame->Favoris);
    Frame->ListBox->setFocus();
    // Backtab from the list must then come back to that group.
    Key(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Frame->Favoris);
  }
};

// QTEST_MAIN runs each private slot with init and cleanup around it. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TCategoriesKeysTest)
#include "UCategories.ui.moc"
