/*
 * Lists the identities read from the mobile Vitale application in four columns to choose from,
 * with the NIR column sized to the font. Select runs Choose over GetCount rows. Cells reads each
 * row from the application object, which is held by reference and so must outlive the form.
 */
#include "UBeneficiairesAMO.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>

#include <algorithm>

#include "ScreensTr.h"

namespace Carvelin {

namespace {

// The NIR's fifteen digits whole in the dialog's font.
int NirWidth() {
  // Never narrower than 110 pixels: if fifteen zeros measure 120 in the font, the column is 120
  // plus two cell margins.
  return std::max(110, QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("000000000000000")) +
                           2 * TFrmListChoice::CellMargin);
}

}  // namespace

TFrmBeneficiairesAMO::TFrmBeneficiairesAMO(QWidget* Parent, Talven::IAppVitale& AAPCV)
    : TFrmListChoice(Parent, ScreensTr::tr("Carvelin - Choix du bénéficiaire"),
                     ScreensTr::tr("Veuillez sélectionner le bénéficaire"),
                     {{ScreensTr::tr("Nom"), 150},
                      {ScreensTr::tr("Prénom"), 145},
                      {ScreensTr::tr("Date Naissance"), 100},
                      {ScreensTr::tr("NIR"), NirWidth()}}),
      APCV(AAPCV) {
  List->setObjectName(QStringLiteral("lbBeneficiaires"));
  List->setAccessibleName(ScreensTr::tr("Bénéficiaires de l'application carte Vitale"));
  Headers->setStretchLastSection(true);
  AcceptOnDoubleClick();
}

int TFrmBeneficiairesAMO::Select(QWidget* Sender, Talven::IAppVitale& APCV) {
  TFrmBeneficiairesAMO Form(Sender, APCV);
  return Form.Choose(APCV.GetCount(), -1);
}

QStringList TFrmBeneficiairesAMO::Cells(int Row) const {
  const Talven::TIdentiteAMO* I = APCV.GetItem(Row);
  if (!I) return {};
  // Shows the usage name, else the family name, and the certified NIR, else the insured's NIR. A
  // missing identity gives an empty row.
  return {QString::fromStdString(I->NomUsage.empty() ? I->NomFamille : I->NomUsage),
          QString::fromStdString(I->Prenom), QString::fromStdString(I->DateNaissance),
          QString::fromStdString(I->NIRCertifie.empty() ? I->NIRAssure : I->NIRCertifie)};
}

}  // namespace Carvelin
