// The documents the practitioner filed from this workstation for the open
// patient, as the local database records them, shown when the record's own
// list may not be read: a category column, a header over an owner-drawn
// virtual list, and a pop-up menu to replace a document, delete it from
// the record, or check that one or all of them still exist there.
//
// The main window makes the one frame on first use and reloads it with
// Load at each display. The frame owns its rows; the database stays the
// window's. Verification and deletion run as the window's job on the open
// record, on a copy of the rows chosen; their completion marks the rows
// gone from the record deleted. A row whose filing the service has not
// confirmed yet shows as pending until a verification settles it: filed
// when the record holds it, removed when not. While a job of the window
// runs, the menus that would start another are refused.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QSplitter>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Carvelin.FilingJournal.h"
#include "Carvelin.SQLIteDataBase.h"
#include "Vantrel.DateTime.h"
#include "Talven.Carvelin.Types.h"
#include "UCategoriesFrame.h"

namespace Carvelin {

// What the local documents frame uses of the main window. User-interface thread.
class IDocumentsLocauxHost {
 public:
  virtual ~IDocumentsLocauxHost() = default;
  // Runs Proc as the window's job and Done with its result after it; while
  // another job runs the request is dropped.
  virtual void SubmitLocaux(std::function<int()> Proc, std::function<void(int Error)> Done) = 0;
  // True while a job of the window runs or the window closes: nothing new may start.
  virtual bool LocauxBusy() = 0;
  virtual void ShowLocauxError(int Error) = 0;
  virtual void ShowLocauxInfo(const QString& Text) = 0;
  // A Yes/No question; true for Yes.
  virtual bool AskLocaux(const QString& Text) = 0;
  // The open record when it is the local patient Patient's (the patient
  // the rows were loaded for), else nullptr.
  virtual std::shared_ptr<Talven::IDossierMedical> LocauxDossier(int64_t Patient) = 0;
  // The add-document form filing a new version of UniqueID, its type
  // preselected from TypeDoc; true when it filed.
  virtual bool ReplaceLocal(QWidget* Owner, const std::string& UniqueID, const std::string& TypeDoc) = 0;
  // The vaccination form filing a new version of the note UniqueID.
  virtual bool ReplaceVaccin(QWidget* Owner, const std::string& UniqueID, const TVaspoVaccin& Vaccin) = 0;
  // Reloads and shows this frame.
  virtual void ShowDocumentsLocaux() = 0;
  // Sender's favourites changed.
  virtual void OnFavoris(QWidget* Sender) = 0;
  // The window's clock, which stamps the filings' rows.
  virtual Vantrel::TDateTime LocauxNow() { return Vantrel::Now(); }
};

// One row: the display texts in Document, the stored ones beside them.
struct TDocumentLocalRow {
  std::unique_ptr<TDocumentLocal> Document;
  std::string TypeCode, Titre;
};

// One document being verified or deleted.
struct TDocIDs {
  int64_t rowid = 0;
  std::string typeDoc, uniqueId, UUID;
  int Error = 0;         // of its deletion
  bool Pending = false;  // its filing awaits the service's confirmation
  TLookUpResult Result = TLookUpResult::NotLookedUp;
};

class TDocumentsLocaux : public TCategoriesFrame {
  Q_OBJECT
 public:
  TDocumentsLocaux(QWidget* AOwner, IDocumentsLocauxHost& Host);
  ~TDocumentsLocaux() override;

  // ---- Designed controls ----
  QSplitter* Splitter1;
  THeaderControl* Headers;
  TVirtualListBox* ListBox;
  QLabel* lbInfo;
  QMenu* PopupMenu1;
  QAction *mnReplaceDoc, *mnDelDoc, *mnVerifyDoc, *mnVerifyDocs;

  // ---- State ----
  TVaspoDatabase* FDatabase = nullptr;
  int64_t FPraticien = 0;
  int64_t FPatient = 0;  // the local patient the rows belong to
  std::vector<TDocumentLocalRow> FDocuments;
  std::vector<const TDocumentLocalRow*> List;  // the selected category's rows
  std::function<void(TDocumentsLocaux* Sender)> FOnFavoris;

  void Load(TVaspoDatabase& Database, int64_t Praticien, int64_t Patient);
  void Clear();
  // The selected entry's Tag: -1 for "all documents", 84..88 the further entries.
  int CurrentCategorie() const;
  // Selects the last row of List with UniqueID; its index or -1.
  int SelectDocID(const std::string& UniqueID);
  const TDocumentLocalRow* GetDocument(int Index) const;

  void ListBoxDblClick();
  void ListBoxDrawItem(QPainter& Canvas, int Index, QRect Rect, bool Selected);
  void mnReplaceDocClick();
  // Deletes (Delete) or verifies the selected row.
  void mnDelDocClick(bool Delete);
  void mnVerifyDocsClick();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void CategorieSelected(TCategorieOption* Entry) override;
  void FavorisChanged() override;

 private:
  const TDocumentLocalRow* Selected() const;
  // The row stored as RowId, or nullptr once a reload dropped it.
  const TDocumentLocalRow* FindRow(int64_t RowId) const;
  // The selected row, once Question (when given) was answered yes: found
  // again after it, nullptr when it is gone, refused, or a job runs.
  const TDocumentLocalRow* ChosenRow(const std::function<QString(const TDocumentLocalRow&)>& Question);
  // Verifies or deletes Docs as the window's job, which owns them.
  void SubmitDocIDs(std::vector<TDocIDs> Docs, bool Delete);
  static int CheckDocIDs(Talven::IDossierMedical* DOS, std::vector<TDocIDs>& Docs, bool Delete);
  void OnDocIDs(const std::vector<TDocIDs>& Docs, bool Delete, int Error);
  // Runs a user action; an exception is shown, never raised into Qt.
  void Guarded(const std::function<void()>& F);

  IDocumentsLocauxHost& FHost;
};

}  // namespace Carvelin
