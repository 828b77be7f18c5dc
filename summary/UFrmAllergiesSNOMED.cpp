/*
 * Sets up the shared allergy form for food or environmental allergens coded in SNOMED. AType picks
 * the allergy type, the list key and the title; the combo, the post-back key, the messages and the
 * TFrmSNOMED browser are the same for both.
 */
#include "UFrmAllergiesSNOMED.h"

#include "SummaryTr.h"
#include "UFrmSNOMED.h"

namespace Carvelin {

namespace {

// Only 1 counts as environmental; 2, and any other value, gives a food allergy.
bool Environmental(int AType) { return AType == 1; }

}  // namespace

TFrmAllergiesSNOMED::TFrmAllergiesSNOMED(QWidget* Parent, int AType)
    : TAllergieForm(Parent,
                    Environmental(AType) ? Vantrel::TTypeAllergie::Environnement : Vantrel::TTypeAllergie::Aliment,
                    {.Caption = SummaryTr::tr("Allergène"),
                     .ComboName = "cbSnomed",
                     .ButtonCaption = SummaryTr::tr("SNOMED..."),
                     .Host = {},
                     .Unconfigured = {},  // typed by hand: always available
                     .List = Environmental(AType) ? "allsno&type=E" : "allsno&type=A",
                     .PostBack = "add_allsno",
                     .Missing = SummaryTr::tr("Veuillez choisir la substance responsable de l'allergie/intolérance"),
                     .Browse = &TFrmSNOMED::Edit}) {
  setWindowTitle(Environmental(AType) ? SummaryTr::tr("Allergie environnementale")
                                      : SummaryTr::tr("Allergie alimentaire"));
}

bool TFrmAllergiesSNOMED::Edit(QWidget* Sender, std::vector<Vantrel::TAllergie>& AL, int ItemIndex, int AType) {
  TFrmAllergiesSNOMED Form(Sender, AType);
  return EditEntry(Form, AL, ItemIndex);
}

}  // namespace Carvelin
