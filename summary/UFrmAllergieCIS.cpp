/*
 * Sets up the shared allergy form for drug allergies. The options given to TAllergieForm name the
 * drug combo, the drug database host and its unconfigured message, the list and post-back keys,
 * the message for a missing choice and TFrmCIS::Edit as the browser. Edit runs one such form
 * through EditEntry.
 */
#include "UFrmAllergieCIS.h"

#include "SummaryTr.h"
#include "Talven.Carvelin.Hosts.h"
#include "UFrmCIS.h"

namespace Carvelin {

TFrmAllergieCIS::TFrmAllergieCIS(QWidget* Parent)
    : TAllergieForm(Parent, Vantrel::TTypeAllergie::Medicament,
                    {.Caption = SummaryTr::tr("Spécialité"),
                     .ComboName = "cbSpecialites",
                     .ButtonCaption = SummaryTr::tr("CIS..."),
                     .Host = Talven::HostsConfig().Medicaments,
                     .Unconfigured = SummaryTr::tr("La base de médicaments n'est pas configurée"),
                     .List = "allcis",
                     .PostBack = "add_allcis",
                     .Missing = SummaryTr::tr("Veuillez choisir la spécialité responsable de l'allergie/intolérance"),
                     .Browse = &TFrmCIS::Edit}) {
  setWindowTitle(SummaryTr::tr("Intolérance et Allergie Médicamenteuse"));
}

bool TFrmAllergieCIS::Edit(QWidget* Sender, std::vector<Vantrel::TAllergie>& AL, int ItemIndex) {
  TFrmAllergieCIS Form(Sender);
  return EditEntry(Form, AL, ItemIndex);
}

}  // namespace Carvelin
