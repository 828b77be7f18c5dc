// What the summary forms use of the main window; the forms reach the
// record itself through the IDossierMedical they are given.
// User-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "Talven.Carvelin.Types.h"

class QWidget;

namespace Carvelin {

class ISummaryHost {
 public:
  virtual ~ISummaryHost() = default;
  virtual void ShowError(int Error) = 0;
  // Files through the window's filing journal: Send runs as the window's
  // job once the document's local row (pending, titled Titre) is written,
  // and Done after it with its result, the row settled by it; false
  // (nothing written or sent) while another job runs. UniqueId is the
  // form's own: an edited form's document may be given another.
  virtual bool SubmitFiling(std::string& UniqueId, const Talven::TProprietesDocument& Props,
                            const std::string& Titre, std::function<int()> Send,
                            std::function<void(int Error)> Done) = 0;
  // Inside Done: queries the record's documents again.
  virtual void ReloadDocuments() = 0;
  // The form's placement stored in the settings ("<form class>.*"):
  // restored before it shows, kept after it closes.
  virtual void RestorePlacement(QWidget*) {}
  virtual void StorePlacement(QWidget*) {}
};

// "dd/mm/yyyy hh:nn:ss" of Now less 20 seconds: the date the summary forms file.
std::string FilingDate(double Now);
// The properties both forms set before filing: dates from DateNow, no end,
// the care setting of that index, visible to everybody.
void SetFilingProperties(Talven::TProprietesDocument& Props, const std::string& DateNow, int CadreIndex);

}  // namespace Carvelin
