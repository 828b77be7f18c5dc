/*
 * Helpers both summary forms call before filing: the date string they file with and the document
 * properties.
 */
#include "Carvelin.SummaryHost.h"

#include <algorithm>

#include "Talven.Carvelin.Utils.h"
#include "Vantrel.DateTime.h"

namespace Carvelin {

std::string FilingDate(double Now) {
  constexpr double SecondsPerDay = 86400;
  // TDateTime counts days, so 20 / 86400 is 20 seconds: 12:00:00 becomes 11:59:40.
  return Vantrel::FormatDateTime("dd/mm/yyyy hh:nn:ss", Now - 20 / SecondsPerDay);
}

void SetFilingProperties(Talven::TProprietesDocument& Props, const std::string& DateNow, int CadreIndex) {
  Props.DateDocument = DateNow;
  Props.DateDebut = DateNow;
  Props.DateFin.clear();
  // A negative index gives entry 0, and one past the end gives the last entry.
  const size_t Index = std::min(size_t(std::max(0, CadreIndex)), Talven::CadresExercice.size() - 1);
  Props.CadreExercice = std::string(Talven::CadresExercice[Index].Code);
  Props.Visibilite = {};
}

}  // namespace Carvelin
