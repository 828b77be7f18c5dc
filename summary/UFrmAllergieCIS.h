#pragma once

#include <QDialog>

#include <vector>

#include "Vantrel.XML.XDSb.Synthese.h"

namespace Carvelin {

class TFrmAllergieCIS : public QDialog {
  Q_OBJECT
 public:
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TAllergie>& AL, int ItemIndex);
};

}  // namespace Carvelin
