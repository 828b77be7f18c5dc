#include "SummaryWidgets.h"

#include <QComboBox>
#include <QPlainTextEdit>

#include "SummaryTr.h"
#include "Talven.Carvelin.Utils.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

QComboBox* CadreExerciceCombo(QWidget* Parent) {
  auto* Combo = Named(new QComboBox(Parent), "cbCadreExercice", SummaryTr::tr("Cadre d'Exercice"));
  for (const Talven::TCadreExercice& C : Talven::CadresExercice) Combo->addItem(Vantrel::Q(C.Label));
  Combo->setCurrentIndex(0);
  return Combo;
}

QString MemoText(const QPlainTextEdit* Memo) {
  return Memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

std::string ErrorMessage(Talven::IDossierMedical* DOS, int Error) {
  const auto Root = DOS ? DOS->Carvelin() : nullptr;
  return Root ? std::string(Root->GetErrMsg(Error)) : std::string();
}

}  // namespace Carvelin
