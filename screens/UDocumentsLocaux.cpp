/*
 * Shows the documents filed from this workstation for one local patient, read from the local
 * database by Load, in a category column beside an owner-drawn list, with a pop-up menu to
 * replace, delete or verify them. FDocuments owns the rows. List holds pointers into FDocuments
 * for the selected category, so every change to FDocuments must rebuild List. Deletion and
 * verification copy the chosen rows into TDocIDs and run CheckDocIDs as the host's job against the
 * open record. OnDocIDs then settles pending filings through the journal, deletes local rows and
 * reloads the frame. Menu and double-click handlers run through Guarded.
 */
#include "UDocumentsLocaux.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Utils.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using namespace Talven;
using Vantrel::Q;

namespace {
// The panel of the further entries shows four of them: the last lies
// below its visible area.
constexpr int FurtherPanelHeight = 100;
}  // namespace

TDocumentsLocaux::TDocumentsLocaux(QWidget* AOwner, IDocumentsLocauxHost& Host)
    : TCategoriesFrame(AOwner, FurtherPanelHeight), FHost(Host) {
  setObjectName(QStringLiteral("DocumentsLocaux"));

  // The category column cannot be dragged narrower than 200 pixels.
  sbCategories->setMinimumWidth(200);

  auto* Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  auto* Right = new QVBoxLayout(Panel2);
  Right->setContentsMargins(0, 0, 0, 0);
  Right->setSpacing(0);
  Headers = new THeaderControl(Panel2);
  Headers->setObjectName(QStringLiteral("Headers"));
  Headers->AddSection(ScreensTr::tr("Titre"), 400);
  Headers->AddSection(ScreensTr::tr("Date"), 200);
  Headers->AddSection(ScreensTr::tr("Catégorie"), 100);
  // The last section, the category, takes whatever width is left beside the title and date.
  Headers->setStretchLastSection(true);
  ListBox = new TVirtualListBox(Panel2);
  ListBox->setObjectName(QStringLiteral("ListBox"));
  ListBox->setAccessibleName(ScreensTr::tr("Documents déposés depuis ce poste"));
  ListBox->SetHeaders(Headers);
  lbInfo = new QLabel(
      ScreensTr::tr("Liste des documents déposés sur le DMP (vous n'avez pas accès à la liste des documents du DMP)"),
      Panel2);
  lbInfo->setObjectName(QStringLiteral("lbInfo"));
  // The text is shown as written and never read as rich text.
  lbInfo->setTextFormat(Qt::PlainText);
  Right->addWidget(Headers);
  Right->addWidget(ListBox, 1);
  Right->addWidget(lbInfo);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->addWidget(sbCategories);
  Splitter1->addWidget(Panel2);
  // Neither pane can be dragged down to zero width.
  Splitter1->setChildrenCollapsible(false);
  // Extra width from resizing goes to the list pane, index 1, not to the categories.
  Splitter1->setStretchFactor(1, 1);
  auto* Whole = new QVBoxLayout(this);
  Whole->setContentsMargins(0, 0, 0, 0);
  Whole->addWidget(Splitter1);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  // Adds a named action. Its click runs through Guarded, so an exception from a handler becomes a
  // message instead of escaping into Qt's event loop.
  const auto Item = [this](const char* Name, const QString& Text, std::function<void()> Click) {
    QAction* A = PopupMenu1->addAction(Text);
    A->setObjectName(QLatin1String(Name));
    // Click is moved into the connected lambda, so each action owns its own handler.
    connect(A, &QAction::triggered, this, [this, Click = std::move(Click)] { Guarded(Click); });
    return A;
  };
  mnReplaceDoc = Item("mnReplaceDoc", ScreensTr::tr("Remplacer le document..."), [this] { mnReplaceDocClick(); });
  mnDelDoc = Item("mnDelDoc", ScreensTr::tr("Supprimer le document..."), [this] { mnDelDocClick(true); });
  // Verifying one document takes the deletion path with Delete false, so it asks no question and
  // deletes nothing on the record.
  mnVerifyDoc = Item("mnVerifyDoc", ScreensTr::tr("Vérifier l'existence de ce document sur le DMP"),
                     [this] { mnDelDocClick(false); });
  PopupMenu1->addSeparator();
  mnVerifyDocs = Item("mnVerifyDocs", ScreensTr::tr("Vérifier l'existence de tous les documents sur le DMP"),
                      [this] { mnVerifyDocsClick(); });
  // Enabling is worked out again each time the menu opens. The row actions need an idle host and a
  // selected row. Verifying all needs only an idle host, and its handler checks for an empty list
  // itself.
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
    const bool Idle = !FHost.LocauxBusy();
    const bool HasRow = Selected() != nullptr;
    for (QAction* A : {mnReplaceDoc, mnDelDoc, mnVerifyDoc}) A->setEnabled(Idle && HasRow);
    mnVerifyDocs->setEnabled(Idle);
  });
  ListBox->setContextMenuPolicy(Qt::CustomContextMenu);
  // popup takes screen coordinates, so the click point is mapped to global coordinates first.
  connect(ListBox, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& Pos) { PopupMenu1->popup(ListBox->mapToGlobal(Pos)); });

  // The list box asks for each visible row by index into List. Rows past the end of List are only
  // painted with the background.
  ListBox->OnDrawItem = [this](TVirtualListBox*, QPainter& Canvas, int Index, QRect Rect, bool Selected) {
    ListBoxDrawItem(Canvas, Index, Rect, Selected);
  };
  // Cell widths come from the header sections, so every resize forces a full redraw.
  connect(Headers, &QHeaderView::sectionResized, ListBox, [this] { ListBox->Invalidate(); });
  // Mouse double-clicks arrive on the viewport, not on the list box itself, so the filter is
  // installed there.
  ListBox->viewport()->installEventFilter(this);
  // The frame stays hidden until Load shows it.
  hide();
}

TDocumentsLocaux::~TDocumentsLocaux() = default;

// Only std::exception is caught. Its text is read as UTF-8 and shown through the host.
void TDocumentsLocaux::Guarded(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& E) {
    FHost.ShowLocauxInfo(QString::fromUtf8(E.what()));
  }
}

// ---- Categories ----

void TDocumentsLocaux::CategorieSelected(TCategorieOption* Entry) {
  // Before any rows are loaded there is nothing to filter. This also covers the Select call Load
  // makes right after clearing.
  if (FDocuments.empty()) return;
  List.clear();
  // Rows are matched on the display label that Load wrote into TypeDoc, not on the stored code
  // kept in TypeCode.
  const std::string Hint = Entry->Hint().toStdString();
  for (const TDocumentLocalRow& Row : FDocuments)
    if (Entry->Tag == -1 || Row.Document->Data.TypeDoc == Hint) List.push_back(&Row);
  ListBox->SetCount(int(List.size()));
  ListBox->Invalidate();
}

void TDocumentsLocaux::FavorisChanged() {
  if (FOnFavoris) FOnFavoris(this);
}

int TDocumentsLocaux::CurrentCategorie() const { return Categorie->Tag; }

// ---- Rows ----

void TDocumentsLocaux::Load(TVaspoDatabase& Database, int64_t Praticien, int64_t Patient) {
  FDatabase = &Database;
  FPraticien = Praticien;
  FPatient = Patient;
  // The count drops to zero before Clear frees the rows, so the list box never draws through a
  // pointer that is being freed.
  ListBox->SetCount(0);
  Clear();
  // The first entry is selected while FDocuments is empty, so CategorieSelected returns at once.
  // List is filled by hand below.
  Select(Categories[0]);

  std::vector<std::unique_ptr<TDocumentLocal>> Rows;
  Database.GetDocumentsLocaux(Praticien, Patient, Rows);
  for (std::unique_ptr<TDocumentLocal>& Document : Rows) {
    TDocumentLocalData& D = Document->Data;
    // The row keeps the stored type code and title before D is rewritten for display. Replacement
    // needs the stored values.
    TDocumentLocalRow Row{nullptr, D.TypeDoc, D.titre};
    // A note stores itself as JSON in its title; a title that reads as no
    // note is shown as written.
    TVaspoVaccin Vaccin;
    if (D.TypeDoc == TypeDocVaccination && D.titre != TitreNoteVaccinations && ReadVaccin(D.titre, Vaccin))
      D.titre = Vaccin.Caption();
    // For example, a pending row titled "Bilan" is shown as "Bilan (dépôt en attente de
    // confirmation du DMP)".
    if (D.etat == EtatEnAttente) D.titre += ScreensTr::tr(" (dépôt en attente de confirmation du DMP)").toStdString();
    // From here on TypeDoc holds the label the category hints are compared with. Every vaccination
    // row gets the same note label.
    D.TypeDoc = D.TypeDoc == TypeDocVaccination ? std::string(LibelleNoteVaccination) : TypeDocumentLabel(D.TypeDoc);
    Row.Document = std::move(Document);
    // List is filled only after this loop. push_back can move the rows, which would leave earlier
    // pointers dangling.
    FDocuments.push_back(std::move(Row));
  }

  // The first entry counts every row. Each further entry counts the rows whose display label
  // equals its hint.
  Categories[0]->SetCount(int(FDocuments.size()));
  for (size_t I = 1; I < Categories.size(); ++I) {
    const std::string Hint = Categories[I]->Hint().toStdString();
    Categories[I]->SetCount(int(std::ranges::count_if(
        FDocuments, [&](const TDocumentLocalRow& Row) { return Row.Document->Data.TypeDoc == Hint; })));
  }
  RefreshFavorisCounts();
  for (const TDocumentLocalRow& Row : FDocuments) List.push_back(&Row);
  ListBox->SetCount(int(List.size()));
  // The category column is repainted so the new counts show.
  sbCategories->widget()->update();
  ListBox->Invalidate();
  show();
}

// List is emptied first because it points into FDocuments.
void TDocumentsLocaux::Clear() {
  List.clear();
  FDocuments.clear();
}

int TDocumentsLocaux::SelectDocID(const std::string& UniqueID) {
  // The index is into List, the filtered view, so a document outside the selected category gives
  // -1.
  for (int I = int(List.size()) - 1; I >= 0; --I)
    if (List[size_t(I)]->Document->Data.uniqueId == UniqueID) {
      ListBox->SetItemIndex(I);
      return I;
    }
  return -1;
}

const TDocumentLocalRow* TDocumentsLocaux::GetDocument(int Index) const {
  // With no selection the index is -1, which yields nullptr.
  return Index >= 0 && size_t(Index) < List.size() ? List[size_t(Index)] : nullptr;
}

const TDocumentLocalRow* TDocumentsLocaux::Selected() const { return GetDocument(ListBox->ItemIndex()); }

// Searches FDocuments rather than List, so a row hidden by the category filter is still found, by
// its database rowid.
const TDocumentLocalRow* TDocumentsLocaux::FindRow(int64_t RowId) const {
  const auto Found = std::ranges::find_if(
      FDocuments, [RowId](const TDocumentLocalRow& Row) { return Row.Document->Data.rowid == RowId; });
  return Found == FDocuments.end() ? nullptr : &*Found;
}

void TDocumentsLocaux::ListBoxDblClick() {
  FHost.ShowLocauxInfo(ScreensTr::tr("Pour supprimer le document, utilisez le clic droit."));
}

bool TDocumentsLocaux::eventFilter(QObject* Watched, QEvent* Event) {
  // A double-click on the list is consumed here. Every other event goes to the base class.
  if (Watched == ListBox->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
    Guarded([this] { ListBoxDblClick(); });
    return true;
  }
  return TFrame::eventFilter(Watched, Event);
}

void TDocumentsLocaux::ListBoxDrawItem(QPainter& Canvas, int Index, QRect Rect, bool IsSelected) {
  // The background is filled before the bounds check, so an index past the end still paints an
  // empty row.
  Canvas.fillRect(Rect, palette().color(IsSelected ? QPalette::Highlight : QPalette::Base));
  const TDocumentLocalRow* Row = GetDocument(Index);
  if (!Row) return;
  const TDocumentLocalData& D = Row->Document->Data;
  Canvas.setPen(palette().color(IsSelected ? QPalette::HighlightedText : QPalette::Text));
  // The date is formatted day first with seconds. The category cell shows the display label set by
  // Load.
  const QString Cells[] = {Q(D.titre), Q(Vantrel::FormatDateTime("dd/mm/yyyy hh:nn:ss", D.date)), Q(D.TypeDoc)};
  const QFontMetrics FM(Canvas.font());
  int Left = Rect.left() + 1;
  for (int N = 0; N < 3; ++N) {
    // Each cell stops 10 pixels short of its section width, and the next one starts 11 pixels
    // further on. With sections of 400 and 200 and Rect.left 0, the cells span 1..391 and
    // 402..592.
    const int Right = Left + Headers->SectionWidth(N) - 10;
    const QRect Cell(Left, Rect.top(), Right - Left, Rect.height());
    // drawText with a rectangle takes "&" literally unless Qt::TextShowMnemonic is given.
    Canvas.drawText(Cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    FM.elidedText(Cells[N], Qt::ElideRight, Cell.width()));
    Left = Right + 11;
  }
}

// ---- Replacement, deletion, verification ----

const TDocumentLocalRow* TDocumentsLocaux::ChosenRow(const std::function<QString(const TDocumentLocalRow&)>& Question) {
  // The caller gets nullptr while a job runs, so no second job is started.
  const TDocumentLocalRow* Row = Selected();
  if (!Row || FHost.LocauxBusy()) return nullptr;
  if (!Question) return Row;
  // The rowid is saved before the question, because the row pointer may not survive the dialog.
  const int64_t RowId = Row->Document->Data.rowid;
  if (!FHost.AskLocaux(Question(*Row))) return nullptr;
  // The question's event loop may have reloaded the rows.
  return FindRow(RowId);
}

void TDocumentsLocaux::mnReplaceDocClick() {
  const TDocumentLocalRow* Row = ChosenRow([](const TDocumentLocalRow& R) {
    return ScreensTr::tr("Voulez-vous remplacer le document \"%1\" par une nouvelle version ?")
        .arg(Q(R.Document->Data.titre));
  });
  if (!Row) return;
  // A vaccination note is replaced by a note: the add-document form would
  // file another type of document over it.
  TVaspoVaccin Vaccin;
  // A copy, because the forms below may reload the rows that Row points into.
  const std::string UniqueID = Row->Document->Data.uniqueId;
  // Uses the stored type code and title kept in the row, because Data's title and type were
  // rewritten for display.
  const bool Filed = Row->TypeCode == TypeDocVaccination && ReadVaccin(Row->Titre, Vaccin)
                         ? FHost.ReplaceVaccin(this, UniqueID, Vaccin)
                         : FHost.ReplaceLocal(this, UniqueID, Row->TypeCode);
  // The frame is reloaded only when a new version was actually filed.
  if (Filed) FHost.ShowDocumentsLocaux();
}

void TDocumentsLocaux::mnDelDocClick(bool Delete) {
  // Deletion asks for confirmation. Verification runs on the selected row without asking.
  const TDocumentLocalRow* Row =
      Delete ? ChosenRow([](const TDocumentLocalRow&) { return ScreensTr::tr("Voulez-vous supprimer ce document ?"); })
             : ChosenRow(nullptr);
  if (!Row) return;
  const TDocumentLocalData& D = Row->Document->Data;
  // Fields in order: rowid, stored type code, unique id, an empty UUID, no error, and whether the
  // filing still awaits confirmation.
  SubmitDocIDs({TDocIDs{D.rowid, Row->TypeCode, D.uniqueId, {}, 0, D.etat == EtatEnAttente}}, Delete);
}

void TDocumentsLocaux::mnVerifyDocsClick() {
  // Only the rows of List are checked, that is, the selected category's.
  if (List.empty() || FHost.LocauxBusy()) return;
  std::vector<TDocIDs> Docs;
  for (const TDocumentLocalRow* Row : List) {
    const TDocumentLocalData& D = Row->Document->Data;
    Docs.push_back(TDocIDs{D.rowid, Row->TypeCode, D.uniqueId, {}, 0, D.etat == EtatEnAttente});
  }
  SubmitDocIDs(std::move(Docs), false);
}

void TDocumentsLocaux::SubmitDocIDs(std::vector<TDocIDs> Docs, bool Delete) {
  // The rows are looked up in their own patient's record only.
  std::shared_ptr<IDossierMedical> DOS = FHost.LocauxDossier(FPatient);
  // The host gives nullptr when the open record is not this patient's. The message is shown and
  // nothing is submitted.
  if (!DOS) return FHost.ShowLocauxInfo(ScreensTr::tr("Le dossier affiché a changé : aucune action n'a été faite."));
  // Shared, so that the job's writes to UUID, Result and Error are what the completion reads.
  auto Work = std::make_shared<std::vector<TDocIDs>>(std::move(Docs));
  // If the frame is destroyed before the job completes, the completion does nothing.
  QPointer<TDocumentsLocaux> Self(this);
  // CheckDocIDs is static and gets the record through the captured shared pointer, so the job
  // touches no member of the frame.
  FHost.SubmitLocaux([Work, DOS, Delete] { return CheckDocIDs(DOS.get(), *Work, Delete); },
                     [Self, Work, Delete](int Error) {
                       if (Self) Self->Guarded([&] { Self->OnDocIDs(*Work, Delete, Error); });
                     });
}

int TDocumentsLocaux::CheckDocIDs(IDossierMedical* DOS, std::vector<TDocIDs>& Docs, bool Delete) {
  if (!DOS) return ERR_SESSION;
  // One query for all the rows: held here, held for another patient, or
  // missing from the record.
  std::vector<std::string> Ids;
  for (TDocIDs& Doc : Docs) {
    // Results are reset first, so an entry never keeps an earlier look-up.
    Doc.UUID.clear();
    Doc.Result = TLookUpResult::NotLookedUp;
    Ids.push_back(Doc.uniqueId);
  }
  std::vector<Talven::TDocumentDepose> Found;
  // When the query fails, every entry keeps NotLookedUp and that error is returned.
  if (const int Error = DOS->GetDocumentsDeposes(Ids, Found); Error != ERR_OK) return Error;
  int Result = ERR_OK;
  for (TDocIDs& Doc : Docs) {
    Doc.Result = LookUpResult(Found, Doc.uniqueId);
    if (Doc.Result != TLookUpResult::Found) continue;
    Doc.UUID = std::ranges::find(Found, Doc.uniqueId, &Talven::TDocumentDepose::UniqueID)->UUID;
    // Only a deletion touches the record. A verification leaves Error at its initial value.
    if (Delete) Doc.Error = DOS->SupprimerDocumentUUID(Doc.UUID);
    // Result keeps the error of the last failed deletion. If the second and fourth fail, the
    // fourth's error is returned.
    if (Doc.Error != ERR_OK) Result = Doc.Error;
  }
  return Result;
}

void TDocumentsLocaux::OnDocIDs(const std::vector<TDocIDs>& Docs, bool Delete, int Error) {
  // The record is the judge of a filing whose answer was lost: the journal
  // settles what the look-up found of the pending rows.
  TFilingJournal Journal(*FDatabase, Vantrel::LocalToUTC(FHost.LocauxNow()));
  std::vector<TPendingLookUp> Pending;
  // Only this practitioner's pending journal entries that match a submitted row flagged Pending,
  // by rowid, receive the look-up result.
  for (TPendingLookUp& P : Journal.Pending(FPraticien)) {
    const auto Doc = std::ranges::find_if(Docs, [&](const TDocIDs& D) { return D.Pending && D.rowid == P.Row.rowid; });
    if (Doc == Docs.end()) continue;
    P.Result = Doc->Result;
    Pending.push_back(std::move(P));
  }
  std::vector<TPendingLookUp> Told;
  // Told receives the settlements to report, which SettledText turns into the message below.
  Journal.Settle(Pending, Told);
  for (const TDocIDs& Doc : Docs) {
    const bool Found = Doc.Result == TLookUpResult::Found && Doc.Error == ERR_OK;
    // A local row is deleted when its deletion from the record succeeded, or when a confirmed row
    // was found missing. Pending rows are left to the journal. Rows that were not looked up stay.
    if ((Delete && Found) || (!Doc.Pending && Doc.Result == TLookUpResult::Missing))
      FDatabase->DeleteDocument(Doc.rowid);
  }
  // The error is shown only after the local bookkeeping, so a failure still records what did
  // succeed.
  if (Error != ERR_OK) FHost.ShowLocauxError(Error);
  if (const std::string Settled = SettledText(Told); !Settled.empty()) FHost.ShowLocauxInfo(Q(Settled));
  // The window shows another record now: it keeps its own list.
  if (!FHost.LocauxDossier(FPatient)) return;
  // The category is saved because the reload selects the first entry. It is restored afterwards.
  const int Previous = CurrentCategorie();
  FHost.ShowDocumentsLocaux();
  SetCategorie(Previous);
}

}  // namespace Carvelin
