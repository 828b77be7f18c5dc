#pragma once

#include <QDialog>

#include <vector>

#include "Vantrel.XML.XDSb.Synthese.h"

namespace Carvelin {

class TFrmPathologieCIM10 : public QDialog {
  Q_OBJECT
 public:
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TPathologieCIM10>& CIM10, int ItemIndex);
  static void Display(QWidget* Sender, const Vantrel::TPathologieCIM10& Entry);
};

}  // namespace Carvelin
