#pragma once

#include <QDialog>

#include <vector>

#include "Vantrel.XML.XDSb.Synthese.h"

namespace Carvelin {

class TFrmAllergiesSNOMED : public QDialog {
  Q_OBJECT
 public:
  // AType: 1 environmental, 2 food.
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TAllergie>& AL, int ItemIndex, int AType);
};

}  // namespace Carvelin
