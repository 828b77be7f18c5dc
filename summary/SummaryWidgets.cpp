/*
 * Builds the pieces the summary forms share: the care-setting combo and the bottom bar that holds
 * it. It also turns memo text and failure codes into the strings the filed data and messages use.
 */
#include "SummaryWidgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "SummaryTr.h"
#include "Talven.Carvelin.Utils.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

QComboBox* CadreExerciceCombo(QWidget* Parent) {
  auto* Combo = Named(new QComboBox(Parent), "cbCadreExercice", SummaryTr::tr("Cadre d'Exercice"));
  // Items follow the order of Talven::CadresExercice, so a combo index is the index of that list's
  // element.
  for (const Talven::TCadreExercice& C : Talven::CadresExercice) Combo->addItem(Vantrel::Q(C.Label));
  Combo->setCurrentIndex(0);
  return Combo;
}

QHBoxLayout* BottomBar(QWidget* Parent, QComboBox* Cadre, QPushButton* OK, QPushButton* Cancel) {
  auto* Bar = new QHBoxLayout;
  Bar->addWidget(new QLabel(SummaryTr::tr("Cadre d'Exercice"), Parent));
  Bar->addWidget(Cadre);
  Bar->addStretch();
  Bar->addWidget(OK);
  Bar->addWidget(Cancel);
  return Bar;
}

QString MemoText(const QPlainTextEdit* Memo) {
  // Each LF becomes CR LF: "a\nb" gives "a\r\nb".
  return Memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

std::string ErrorMessage(Talven::IDossierMedical* DOS, int Error) {
  const auto Root = DOS ? DOS->Carvelin() : nullptr;
  return Root ? std::string(Root->GetErrMsg(Error)) : std::string();
}

}  // namespace Carvelin
