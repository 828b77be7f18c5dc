// The common part of the patient and record search frames: a search panel
// over a header and an owner-drawn virtual list, the main window's services
// they use (ISearchHost, which the window implements), and the opening of
// the chosen row.
#pragma once

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Types.h"
#include "VCLPatches.h"

class QBoxLayout;

namespace Carvelin {

// What the search frames use of the main window. User-interface thread.
class ISearchHost {
 public:
  virtual ~ISearchHost() = default;
  // Runs Proc as the window's job and Done with its result after it; while
  // another job runs the request is dropped.
  virtual void SubmitSearch(std::function<int()> Proc, std::function<void(int Error)> Done) = 0;
  virtual void ShowSearchError(int Error) = 0;
  virtual void ShowSearchInfo(const QString& Text) = 0;
  // The professional's session, or nullptr.
  virtual std::shared_ptr<Talven::IVaspoCNX> SearchSession() = 0;
  // A record of the service's first generation.
  virtual void SearchDossierV1(const Talven::TPatientInfo& Patient) = 0;
  // Reads the record with Get as the window's job, then shows it (which
  // ends the search frames) or the error, provided Stands still answers
  // true: false once the frame the row came from was closed or searched
  // again, and the record is dropped. Nothing while a job runs.
  virtual void OpenSearchedDossier(std::function<int(std::shared_ptr<Talven::IDossierMedical>&)> Get,
                                   std::function<bool()> Stands) = 0;
};

class TSearchFrame : public TFrame {
  Q_OBJECT
 public:
  THeaderControl* Headers;
  TVirtualListBox* ListBox;

  virtual void btSearchClick() = 0;

  // Hides the frame, empties the list box and releases the result.
  void Done();
  // Double-click or Enter on a row.
  void ListBoxDblClick();
  void ListBoxDrawItem(QPainter& Canvas, int Index, QRect Rect, bool Selected);
  void HeadersSectionResize() { ListBox->Invalidate(); }

 protected:
  TSearchFrame(QWidget* AOwner, ISearchHost& Host, QWidget* SearchPanel);
  void AddSection(const QString& Text, int Width);
  // Shows a finished search: the error, or the rows and Empty for none.
  void ShowResult(int Error, int Count, const QString& Empty);

  using TLookup = std::function<int(std::shared_ptr<Talven::IDossierMedical>&)>;

  // Runs Work as the window's job into a list of its own; Found gets that
  // list and the error unless the frame was closed or searched again since.
  template <class TList>
  void RunSearch(std::function<int(std::shared_ptr<TList>&)> Work,
                 std::function<void(int Error, std::shared_ptr<TList> List)> Found) {
    const int Search = ++FSearch;
    auto Result = std::make_shared<std::shared_ptr<TList>>();
    QPointer<TSearchFrame> Self(this);
    FHost.SubmitSearch([Work = std::move(Work), Result] { return Work(*Result); },
                       [Self, Search, Result, Found = std::move(Found)](int Error) {
                         if (Self && Self->FSearch == Search) Found(Error, std::move(*Result));
                       });
  }
  // The lookup of row Index of List, for the job thread: it keeps List.
  template <class TList>
  static TLookup ListLookup(std::shared_ptr<TList> List, int Index) {
    return [List = std::move(List), Index](std::shared_ptr<Talven::IDossierMedical>& DOS) {
      DOS.reset();
      return List ? List->GetDossier(Index, DOS) : Talven::ERR_INDEX;
    };
  }

  virtual void ReleaseList() = 0;
  virtual const Talven::TPatientInfo* RowPatient(int Index) = 0;
  virtual QStringList RowTexts(int Index) = 0;
  virtual TLookup RowDossier(int Index) = 0;

  bool eventFilter(QObject* Watched, QEvent* Event) override;
  // Enter in the search panel searches; Up and Down move in the list.
  void keyPressEvent(QKeyEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

  ISearchHost& FHost;
  QWidget* FSearchPanel;
  QWidget* FFirstFocus = nullptr;
  int FSearch = 0;  // the shown search: a new search or Done moves it on
};

}  // namespace Carvelin
