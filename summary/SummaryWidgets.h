// Small pieces the summary forms share.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

#include "Talven.Carvelin.Types.h"

class QComboBox;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

namespace Carvelin {

// The widget with its component name and its spoken name.
template <class T>
T* Named(T* Widget, const char* Name, const QString& Spoken) {
  Widget->setObjectName(QString::fromLatin1(Name));
  Widget->setAccessibleName(Spoken);
  return Widget;
}

// "cbCadreExercice": the care-setting labels, the first chosen.
QComboBox* CadreExerciceCombo(QWidget* Parent);
// The forms' bottom bar: "Cadre d'Exercice" with its combo, then OK and Cancel on the right.
QHBoxLayout* BottomBar(QWidget* Parent, QComboBox* Cadre, QPushButton* OK, QPushButton* Cancel);
// A memo's text with CR LF line ends, as the filed texts want them.
QString MemoText(const QPlainTextEdit* Memo);
// The root's message for a failure code (job thread); empty without a root.
std::string ErrorMessage(Talven::IDossierMedical* DOS, int Error);

}  // namespace Carvelin
