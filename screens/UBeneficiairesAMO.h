// The choice of the patient among the identities read from the mobile
// Vitale application.
#pragma once

#include "Talven.Carvelin.Types.h"
#include "UListChoice.h"

namespace Carvelin {

class TFrmBeneficiairesAMO : public TFrmListChoice {
  Q_OBJECT
 public:
  TFrmBeneficiairesAMO(QWidget* Parent, Talven::IAppVitale& AAPCV);

  // The index of the chosen identity, -1 when cancelled; no row is
  // preselected.
  static int Select(QWidget* Sender, Talven::IAppVitale& APCV);

  QStringList Cells(int Row) const override;

  Talven::IAppVitale& APCV;
};

}  // namespace Carvelin
