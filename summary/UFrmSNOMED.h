// Free entry of a SNOMED code and its label, for want of the terminology.
#pragma once

#include <QDialog>

#include "Vantrel.XML.XDSb.Synthese.h"

class QLineEdit;
class QPushButton;

namespace Carvelin {

class TFrmSNOMED : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmSNOMED(QWidget* Parent);
  // On OK, Value := the typed code and label.
  static bool Edit(QWidget* Sender, Vantrel::TSystemValue& Value);

  void btOKClick();

  QLineEdit *edCode, *edLibelle;
  QPushButton *btOK, *btCancel;
};

}  // namespace Carvelin
