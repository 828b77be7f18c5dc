// The Covid-19 form: a short clinical record typed as free text, filed in
// the open record as a plain-text summary ("SYNTH") through a job of the
// main window.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "Carvelin.SummaryHost.h"
#include "Talven.Carvelin.Types.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace Carvelin {

class TFrmCovid19 : public QDialog {
  Q_OBJECT
 public:
  TFrmCovid19(QWidget* Parent, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> Dossier);

  static void Execute(QWidget* Sender, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> Dossier,
                      const QString& Patient, int64_t PatientId);

  void SetPatient(const QString& Patient, int64_t PatientId);
  // The document's text: the labelled fields, CR LF between lines, the
  // maker's address last.
  std::string BuildText() const;
  void btOKClick();
  int AddDocument();  // job thread
  const Talven::TProprietesDocument& Props() const { return FProps; }
  const std::string& UniqueID() const { return FUniqueID; }
  const std::string& Error() const { return FError; }

  QLabel* lbPatient;
  QLineEdit *edTaille, *edPoids, *edTemp, *edSA02, *edTA, *edCC, *edPouls;
  QLineEdit *edPollution, *edTabac;
  QComboBox *cbAll, *cbAsthenie, *cbCategorie, *cbCadreExercice;
  QPlainTextEdit *mmClinique, *mmTTT;
  QPushButton *btOK, *btCancel;

  // Refused while the record is being filed.
  void reject() override;

 private:
  ISummaryHost& FHost;
  std::shared_ptr<Talven::IDossierMedical> FDOS;
  Talven::TProprietesDocument FProps;
  std::string FDoc, FDateNow, FUniqueID, FError;
  bool FFiling = false;
};

}  // namespace Carvelin
