// What the drug allergy and the food or environmental allergy editors share:
// date, intolerance and allergy, the clinical description, the responsible
// agent and the status, each coded from the maker's lists or a browser.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "SummaryCoding.h"
#include "Vantrel.XML.XDSb.Synthese.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace Carvelin {

// How an editor names and codes its agent.
struct TAgentKind {
  QString Caption;        // "Spécialité"
  const char* ComboName;  // "cbSpecialites"
  QString ButtonCaption;  // "CIS..."
  std::string Host;       // the browser's host; empty disables the button
  QString Unconfigured;   // the button's tooltip without a host; empty: a browser that needs none
  std::string List;       // "allcis"
  std::string PostBack;   // "add_allcis"
  QString Missing;        // the message for no agent
  std::function<bool(QWidget*, Vantrel::TSystemValue&)> Browse;
};

class TAllergieForm : public QDialog {
  Q_OBJECT
 public:
  TAllergieForm(QWidget* Parent, Vantrel::TTypeAllergie Type, const TAgentKind& Agent);

  // An entry of type Aucune is not shown: the dialog starts a new one.
  void SetEntry(const Vantrel::TAllergie& Entry);
  void btOKClick();

  QLineEdit* edDate;
  QCheckBox *ckIntolerance, *ckAllergie;
  TCodeList Clinic, Agent, STATUS;
  QPushButton *btClinic, *btAgent, *btStatus, *btOK, *btCancel;
  Vantrel::TAllergie Code;

 private:
  QString FMissingAgent;
};

}  // namespace Carvelin
