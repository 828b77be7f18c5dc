// Stand-ins for the coding dialogs until they are merged: nothing is edited.
#include "UFrmAllergieCIS.h"
#include "UFrmAllergiesSNOMED.h"
#include "UFrmAtcdFAM.h"
#include "UFrmPathologieCIM10.h"

namespace Carvelin {

bool TFrmPathologieCIM10::Edit(QWidget*, std::vector<Vantrel::TPathologieCIM10>&, int) { return false; }
void TFrmPathologieCIM10::Display(QWidget*, const Vantrel::TPathologieCIM10&) {}
bool TFrmAllergieCIS::Edit(QWidget*, std::vector<Vantrel::TAllergie>&, int) { return false; }
bool TFrmAllergiesSNOMED::Edit(QWidget*, std::vector<Vantrel::TAllergie>&, int, int) { return false; }
bool TFrmAtcdFAM::Edit(QWidget*, std::vector<Vantrel::TAntecedentFamilial>&, int) { return false; }

}  // namespace Carvelin
