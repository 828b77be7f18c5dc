// A drug intolerance or allergy of the summary, the drug chosen among the
// maker's known drugs or in the public drug database.
#pragma once

#include <vector>

#include "AllergieForm.h"

namespace Carvelin {

class TFrmAllergieCIS : public TAllergieForm {
  Q_OBJECT
 public:
  explicit TFrmAllergieCIS(QWidget* Parent);
  // ItemIndex 0 or more edits that element; a negative one appends on OK.
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TAllergie>& AL, int ItemIndex);
};

}  // namespace Carvelin
