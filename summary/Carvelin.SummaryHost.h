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
  // Runs Proc as the window's job and Done with its result after it; false
  // (nothing started) while another job runs.
  virtual bool Submit(std::function<int()> Proc, std::function<void(int Error)> Done) = 0;
  virtual void ShowError(int Error) = 0;
  // Records the filed document in the local database.
  virtual void SaveDocument(const std::string& UniqueId, const Talven::TProprietesDocument& Props) = 0;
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
