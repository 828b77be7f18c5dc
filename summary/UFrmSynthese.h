// The medical-summary editor: the structured summary of the open record
// written section by section, the treating doctor named, filed as a CDA
// document of type "SYNTH" through a job of the main window.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Carvelin.SummaryHost.h"
#include "Talven.Carvelin.Types.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.XML.XDSb.Synthese.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Carvelin {

class TVirtualListBox;

class TFrmSynthese : public QDialog {
  Q_OBJECT
 public:
  // Section tags.
  enum : int {
    tgVigilance = 2, tgTraitements = 3, tgMedecin = 4, tgPathologies = 11, tgAllergies = 12,
    tgChirurgicaux = 131, tgMedicaux = 132, tgModeDeVie = 141, tgRisquesPro = 142, tgFamiliaux = 143
  };

  TFrmSynthese(QWidget* Parent, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> DOS);

  static void Execute(QWidget* Sender, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> DOS,
                      const QString& Patient, int64_t PatientId);

  void Start(const QString& Patient, int64_t PatientId);
  // The section label of that tag; nullptr for another tag.
  QLabel* Section(int Tag) const;
  void SelectSection(QLabel* Label);
  // The page being left written back to the summary.
  void SavePage();
  // Dates and setting of FProps and the treating doctor; false, with its
  // message shown, when the doctor lacks a name or a way to reach him.
  bool GetParams();
  // Files Props with the body of Summary (job thread).
  int AddSynthese(const Talven::TProprietesDocument& Props, const Vantrel::TVoletSyntheseMedicale& Summary);
  // The document as it would be filed.
  std::string GetCDAR2();
  void btOKClick();
  void btMTClick();
  void AddAllergie(Vantrel::TTypeAllergie Kind);
  void AddAucuneAllergie();
  void EditSelected();    // the shown list's selected entry
  void DeleteSelected();  // likewise

  // The coding dialogs (replaced by tests).
  std::function<bool(QWidget*, std::vector<Vantrel::TPathologieCIM10>&, int)> EditPathologie;
  std::function<bool(QWidget*, std::vector<Vantrel::TAllergie>&, int)> EditAllergieCIS;
  std::function<bool(QWidget*, std::vector<Vantrel::TAllergie>&, int, int AType)> EditAllergieSNOMED;
  std::function<bool(QWidget*, std::vector<Vantrel::TAntecedentFamilial>&, int)> EditAtcdFAM;
  std::function<Vantrel::TDateTime()> Clock = Vantrel::Now;

  Vantrel::TVoletSyntheseMedicale Volet;
  Talven::TMedecinTraitant FMedecinTraitant;
  const Talven::TProprietesDocument& Props() const { return FProps; }
  const std::string& UniqueID() const { return FUniqueID; }
  QLabel* Current() const { return FCurrent; }

  QLabel *lbPatient, *lbTitre;
  QStackedWidget* Pages;
  QWidget *tsTexte, *tsCIM10, *tsAllergies, *tsModeDeVie, *tsAF, *tsMedecin;
  QPlainTextEdit* mmTexte;
  // Null until made: the labels made before them already reach the event filter.
  TVirtualListBox *lbCIM10 = nullptr, *lbAllergies = nullptr, *lbAF = nullptr;
  QToolButton* btAjoutAllergie;
  QComboBox *cbSocial, *cbSedentarite, *cbTabacUnit, *cbAlcoolUnit, *cbDrogue, *cbCadreExercice;
  QLineEdit *edSport, *edTabac, *edAlcool;
  QPlainTextEdit* mmFaits;
  QLineEdit *edNom, *edPrenom, *edTelephone, *edEmail, *edMSS, *edRPPS;
  QPushButton *btMT, *btOK, *btCancel;

  void reject() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  bool SectionKey(QLabel* Label, int Key);
  QWidget* ListPage(TVirtualListBox*& List, const char* Name, const QStringList& Columns, QWidget* AddButton);
  std::string* TextField(int Tag);
  void ShowModeDeVie();
  void RefreshList(TVirtualListBox* List, size_t Count);
  void SetBold(QLabel* Label, bool Bold);
  void PaintLabel(QLabel* Label);
  void lbCIM10CellClick(int Row, int Col);
  void lbCIM10CloseEditor(int Row, int Col);
  // Locks the form while its filing job runs, or unlocks it.
  void SetFiling(bool Filing);

  ISummaryHost& FHost;
  std::shared_ptr<Talven::IDossierMedical> DOS;
  std::vector<QLabel*> FSections;
  Vantrel::TProblemKindList FProblemKinds;
  Talven::TProprietesDocument FProps;
  QLabel *FCat = nullptr, *FCurrent = nullptr;
  QWidget* FEditor = nullptr;  // the sections and their pages
  std::string FPatientId, FDateNow, FUniqueID;
  bool FFiling = false;  // the job runs: the form is locked
};

}  // namespace Carvelin
