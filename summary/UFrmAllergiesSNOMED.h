// A food or environmental allergy of the summary, the allergen coded in
// SNOMED.
#pragma once

#include <vector>

#include "AllergieForm.h"

namespace Carvelin {

class TFrmAllergiesSNOMED : public TAllergieForm {
  Q_OBJECT
 public:
  // AType: 1 environmental, 2 food.
  TFrmAllergiesSNOMED(QWidget* Parent, int AType);
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TAllergie>& AL, int ItemIndex, int AType);
};

}  // namespace Carvelin
