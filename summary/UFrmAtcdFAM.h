#pragma once

#include <QDialog>

#include <vector>

#include "Vantrel.XML.XDSb.Synthese.h"

namespace Carvelin {

class TFrmAtcdFAM : public QDialog {
  Q_OBJECT
 public:
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TAntecedentFamilial>& AF, int ItemIndex);
};

}  // namespace Carvelin
