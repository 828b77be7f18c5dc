// The medical-summary editor with the scripted core and a host that runs the
// job at once: sections and their bold labels, the way-of-life page, the
// allergy rules, the Delete key, the treating doctor's checks and "Je suis le
// MT", and the filing with its date and its failure.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

#include "FakeCarvelin.h"
#include "JobGate.h"
#include "ModalAnswer.h"
#include "Talven.Carvelin.Utils.h"
#include "UFrmSynthese.h"
#include "VCLPatches.h"

using namespace Carvelin;
using namespace Talven;
using namespace TestSupport;
using Vantrel::TAllergie;
using Vantrel::TTypeAllergie;

namespace {

struct THost : ISummaryHost {
  std::vector<int> Errors;
  int Reloaded = 0;
  std::vector<std::string> Journaled;  // the unique id of each filing, in turn
  TJobGate* Gate = nullptr;  // runs the job on a thread held there; else at once
  bool SubmitFiling(std::string& UniqueId, const TProprietesDocument& Props, const std::string& Titre,
                    std::function<int()> Send, std::function<void(int)> Done) override {
    if (UniqueId != Props.UniqueID || Titre != Props.Titre) return false;  // the row would not be the filing's
    Journaled.push_back(UniqueId);
    if (Gate)
      Gate->Run(std::move(Send), std::move(Done));
    else
      Done(Send());
    return true;
  }
  void ShowError(int Error) override { Errors.push_back(Error); }
  void ReloadDocuments() override { ++Reloaded; }
};

TAllergie Allergie(TTypeAllergie Type, const char* Agent) {
  TAllergie A;
  A.TypeAllergie = Type;
  A.Allergie = true;
  A.Value.Name = Agent;
  return A;
}

Vantrel::TDateTime Morning() {
  Vantrel::TDateTime D = 0;
  Vantrel::TryEncodeDateTime({2025, 3, 15, 9, 15, 0, 0}, D);
  return D;
}


}  // namespace

class TUFrmSyntheseUi : public QObject {
  Q_OBJECT

  std::shared_ptr<TFakeCarvelin> Fake;
  THost Host;

  std::shared_ptr<IDossierMedical> Dossier() {
    std::shared_ptr<IVaspoCPS> CPS;
    std::shared_ptr<IDossierMedical> DOS;
    if (Fake->GetCPS(0, CPS) != ERR_OK || CPS->DossierExiste("1", 'T', DOS) != ERR_OK) return nullptr;
    return DOS;
  }
  std::unique_ptr<TFrmSynthese> Form() {
    auto F = std::make_unique<TFrmSynthese>(nullptr, Host, Dossier());
    F->Start(QStringLiteral("MARTIN Jeanne"), 12);
    F->Clock = Morning;
    return F;
  }

 private slots:
  void init() {
    Fake = std::make_shared<TFakeCarvelin>();
    Host = {};
  }

  void opens_on_the_active_pathologies() {
    const auto F = Form();
    QCOMPARE(F->lbPatient->text(), QStringLiteral("Synthèse médicale de MARTIN Jeanne"));
    QCOMPARE(F->Current(), F->Section(TFrmSynthese::tgPathologies));
    QCOMPARE(F->lbTitre->text(), QStringLiteral("Pathologies actives"));
    QCOMPARE(F->Pages->currentWidget(), F->tsCIM10);
    QVERIFY(F->Current()->styleSheet().contains(QStringLiteral("rgb(239, 129, 80)")));
    QCOMPARE(F->cbCadreExercice->count(), 8);
    QCOMPARE(F->cbDrogue->itemText(4), QStringLiteral("Dependance forte ou très forte"));
    QCOMPARE(F->cbSedentarite->itemText(4), QStringLiteral("Activité sportive régulière"));
  }

  // The coded lists fit the page: their last column ends at the list's right
  // edge, header included, and nothing scrolls sideways.
  void lists_fit_their_page() {
    const auto F = Form();
    F->resize(840, 480);
    F->show();
    QVERIFY(QTest::qWaitForWindowExposed(F.get()));
    for (QWidget* Page : {F->tsCIM10, F->tsAllergies, F->tsAF}) {
      F->Pages->setCurrentWidget(Page);
      auto* List = Page->findChild<TVirtualListBox*>();
      auto* Header = Page->findChild<THeaderControl*>();
      QVERIFY(List && Header);
      Page->layout()->activate();
      QTRY_COMPARE(List->horizontalScrollBar()->maximum(), 0);
      QCOMPARE(Header->length(), Header->width());
    }
  }

  // A free text goes to its field when another section is chosen; the label
  // is bold while the text is not empty.
  void free_text_sections_and_bold_labels() {
    const auto F = Form();
    QLabel* Chirurgie = F->Section(TFrmSynthese::tgChirurgicaux);
    QTest::mouseClick(Chirurgie, Qt::LeftButton);
    QCOMPARE(F->Pages->currentWidget(), F->tsTexte);
    QVERIFY(!F->Section(TFrmSynthese::tgPathologies)->styleSheet().contains(QStringLiteral("239")));
    F->mmTexte->setPlainText(QStringLiteral("Appendicectomie\n1998"));
    QTest::mouseClick(F->Section(TFrmSynthese::tgVigilance), Qt::LeftButton);
    QCOMPARE(F->Volet.AC, std::string("Appendicectomie\n1998"));
    QVERIFY(Chirurgie->font().bold());
    QVERIFY(F->mmTexte->toPlainText().isEmpty());
    QTest::mouseClick(Chirurgie, Qt::LeftButton);
    QCOMPARE(F->mmTexte->toPlainText(), QStringLiteral("Appendicectomie\n1998"));
    F->mmTexte->clear();
    QTest::mouseClick(F->Section(TFrmSynthese::tgMedicaux), Qt::LeftButton);
    QVERIFY(F->Volet.AC.empty());
    QVERIFY(!Chirurgie->font().bold());
  }

  // The longest free-text section turning bold leaves the pages where they are.
  void pages_stay_when_a_section_turns_bold() {
    const auto F = Form();
    F->show();
    QVERIFY(QTest::qWaitForWindowExposed(F.get()));
    const int Left = F->Pages->mapTo(F.get(), QPoint()).x();
    QLabel* Pro = F->Section(TFrmSynthese::tgRisquesPro);
    QTest::mouseClick(Pro, Qt::LeftButton);
    F->mmTexte->setPlainText(QStringLiteral("Exposition au bruit"));
    QTest::mouseClick(F->Section(TFrmSynthese::tgVigilance), Qt::LeftButton);
    QVERIFY(Pro->font().bold());
    for (int Round = 0; Round < 3; ++Round) QCoreApplication::processEvents();
    QCOMPARE(F->Pages->mapTo(F.get(), QPoint()).x(), Left);
  }

  // Without a mouse: Tab reaches the sections, Up and Down go through them
  // (stopping at either end), Enter opens a text section and its memo takes the keys.
  void sections_from_the_keyboard() {
    const auto F = Form();
    F->show();
    QVERIFY(QTest::qWaitForWindowExposed(F.get()));
    QLabel* Allergies = F->Section(TFrmSynthese::tgAllergies);
    Allergies->setFocus();
    QCOMPARE(Allergies->focusPolicy(), Qt::TabFocus);
    QTest::keyClick(Allergies, Qt::Key_Up);
    QCOMPARE(F->Current(), Allergies);
    QTest::keyClick(Allergies, Qt::Key_Down);
    QCOMPARE(F->Current(), F->Section(TFrmSynthese::tgPathologies));
    QCOMPARE(F->Pages->currentWidget(), F->tsCIM10);
    for (int I = 0; I < 12; ++I) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(F->Current(), F->Section(TFrmSynthese::tgMedecin));
    QCOMPARE(QApplication::focusWidget(), F->Section(TFrmSynthese::tgMedecin));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCOMPARE(F->lbTitre->text(), QStringLiteral("Points de vigilance"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), F->mmTexte);
    QTest::keyClicks(F->mmTexte, QStringLiteral("Chutes"));
    F->Section(TFrmSynthese::tgVigilance)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(F->Volet.Resume, std::string("Chutes"));
  }

  // The section that has keyboard focus at opening is framed, neither
  // painted as the chosen one nor in the hover colour.
  void keyboard_focus_has_a_mark_of_its_own() {
    const auto F = Form();
    F->show();
    QVERIFY(QTest::qWaitForWindowExposed(F.get()));
    QLabel* Allergies = F->Section(TFrmSynthese::tgAllergies);
    QCOMPARE(QApplication::focusWidget(), Allergies);
    const QImage Focused = Allergies->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb Hover = F->palette().highlight().color().rgb(), Chosen = qRgb(239, 129, 80);
    for (int Y = 0; Y < Focused.height(); ++Y)
      for (int X = 0; X < Focused.width(); ++X) {
        const QRgb P = Focused.pixel(X, Y);
        QVERIFY2(P != Hover && P != Chosen, qPrintable(QStringLiteral("%1,%2").arg(X).arg(Y)));
      }
    F->Current()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!Allergies->hasFocus());
    QVERIFY(Allergies->grab().toImage().convertToFormat(QImage::Format_RGB32) != Focused);
  }

  void way_of_life_data() {
    QTest::addColumn<QString>("Alcool");
    QTest::addColumn<int>("Unit");
    QTest::addColumn<int>("Value");
    QTest::addColumn<int>("Period");
    QTest::newRow("not a number: no consumption") << "abc" << 1 << 0 << int(Vantrel::TConsoPeriod::None);
    QTest::newRow("3 per week") << "3" << 1 << 3 << int(Vantrel::TConsoPeriod::PerWeek);
    QTest::newRow("2 per day") << "2" << 0 << 2 << int(Vantrel::TConsoPeriod::PerDay);
  }
  void way_of_life() {
    QFETCH(QString, Alcool);
    QFETCH(int, Unit);
    QFETCH(int, Value);
    QFETCH(int, Period);
    const auto F = Form();
    QLabel* Life = F->Section(TFrmSynthese::tgModeDeVie);
    F->SelectSection(Life);
    F->edAlcool->setText(Alcool);
    F->cbAlcoolUnit->setCurrentIndex(Unit);
    F->edSport->setText(QStringLiteral("x"));
    F->cbDrogue->setCurrentIndex(2);
    F->mmFaits->setPlainText(QStringLiteral("Voyage récent"));
    F->SelectSection(F->Section(TFrmSynthese::tgMedecin));
    QCOMPARE(F->Volet.MV.Alcool.Value, Value);
    QCOMPARE(int(F->Volet.MV.Alcool.Period), Period);
    QCOMPARE(F->Volet.MV.Exercice, 0);
    QCOMPARE(F->Volet.MV.Drogue, Vantrel::TDrogue::dpFaible);
    QCOMPARE(F->Volet.FM, std::string("Voyage récent"));
    // Shown again from the summary.
    F->SelectSection(Life);
    QCOMPARE(F->edAlcool->text(), Value ? QString::number(Value) : QString());
    QCOMPARE(F->cbAlcoolUnit->currentIndex(), Value ? Unit : 0);
  }

  // The drug dialog's answer appended at the index it was given.
  void allergy_rules_data() {
    QTest::addColumn<int>("Before");  // 0 empty, 1 "Aucune" alone, 2 a drug
    QTest::addColumn<int>("Index");   // the index the dialog gets
    QTest::addColumn<int>("After");
    QTest::newRow("empty list: appended") << 0 << -1 << 1;
    QTest::newRow("\"Aucune\" alone: replaced") << 1 << 0 << 1;
    QTest::newRow("a real allergy: appended") << 2 << -1 << 2;
  }
  void allergy_rules() {
    QFETCH(int, Before);
    QFETCH(int, Index);
    QFETCH(int, After);
    const auto F = Form();
    F->SelectSection(F->Section(TFrmSynthese::tgAllergies));
    if (Before == 1) F->AddAucuneAllergie();
    if (Before == 2) F->Volet.AL.push_back(Allergie(TTypeAllergie::Medicament, "Amoxicilline"));
    int Given = -2;
    F->EditAllergieCIS = [&](QWidget*, std::vector<TAllergie>& AL, int I) {
      Given = I;
      const TAllergie New = Allergie(TTypeAllergie::Medicament, "Pénicilline");
      if (I < 0)
        AL.push_back(New);
      else
        AL[size_t(I)] = New;
      return true;
    };
    F->AddAllergie(TTypeAllergie::Medicament);
    QCOMPARE(Given, Index);
    QCOMPARE(int(F->Volet.AL.size()), After);
    QCOMPARE(F->Volet.AL.back().Value.Name, std::string("Pénicilline"));
    QCOMPARE(F->lbAllergies->Count(), After);
    // "None known" only on an empty list.
    F->AddAucuneAllergie();
    QCOMPARE(int(F->Volet.AL.size()), After);
  }

  void none_known_on_an_empty_list() {
    const auto F = Form();
    F->AddAucuneAllergie();
    QCOMPARE(F->Volet.AL.size(), size_t(1));
    const TAllergie& A = F->Volet.AL[0];
    QVERIFY(A.TypeAllergie == TTypeAllergie::Aucune && A.Intolerance && A.Allergie);
    QCOMPARE(A.Value.Name, std::string("Aucune"));
    QCOMPARE(A.Date, Morning());
    // An "Aucune" entry is not edited.
    F->SelectSection(F->Section(TFrmSynthese::tgAllergies));
    F->lbAllergies->SetItemIndex(0);
    bool Called = false;
    F->EditAllergieCIS = [&](QWidget*, std::vector<TAllergie>&, int) { return Called = true; };
    F->EditAllergieSNOMED = [&](QWidget*, std::vector<TAllergie>&, int, int) { return Called = true; };
    F->EditSelected();
    QVERIFY(!Called);
  }

  // The date and problem cells of a pathology edited in place.
  void pathology_cell_editors() {
    const auto F = Form();
    F->Volet.PA.resize(2);
    F->Volet.PA[1].Problem = Vantrel::TProblem::Symptome;
    F->SelectSection(F->Section(TFrmSynthese::tgPathologies));
    emit F->lbCIM10->OnCellClick(1, 1);
    QVERIFY(F->lbCIM10->FCombo);
    QCOMPARE(F->lbCIM10->FCombo->count(), 7);
    QCOMPARE(F->lbCIM10->FCombo->currentText(), QString::fromStdString(std::string(Vantrel::ProblemLabel(Vantrel::TProblem::Symptome))));
    F->lbCIM10->FCombo->setCurrentIndex(int(Vantrel::TProblem::Diagnostic));
    emit F->lbCIM10->OnCloseEditor(1, 1);  // as the list does when the editor loses the focus
    QCOMPARE(F->Volet.PA[1].Problem, Vantrel::TProblem::Diagnostic);
    QCOMPARE(F->Volet.PA[0].Problem, Vantrel::TProblem::Conclusion);
    emit F->lbCIM10->OnCellClick(0, 0);
    QVERIFY(F->lbCIM10->FPicker);
    F->lbCIM10->FPicker->SetDateTime(Morning());
    emit F->lbCIM10->OnCloseEditor(0, 0);
    QCOMPARE(F->Volet.PA[0].Date, Morning());
    QCOMPARE(F->Volet.PA[1].Date, 0.0);
  }

  // The document built by the record without filing it.
  void cda_without_filing() {
    const auto F = Form();
    QVERIFY(!F->GetCDAR2().empty());
    int Built = 0, Filed = 0;
    for (const auto& C : Fake->Calls()) {
      Built += C.Name == "CreateSynthese";
      Filed += C.Name == "AddSynthese";
    }
    QCOMPARE(Built, 1);
    QCOMPARE(Filed, 0);
  }

  // A double click on a row edits it with the dialog of its list.
  void double_click_edits_the_row() {
    const auto F = Form();
    F->Volet.AF.resize(2);
    F->SelectSection(F->Section(TFrmSynthese::tgFamiliaux));
    F->lbAF->resize(500, 300);
    int Edited = -2;
    F->EditAtcdFAM = [&](QWidget*, std::vector<Vantrel::TAntecedentFamilial>&, int Index) {
      Edited = Index;
      return false;
    };
    F->lbAF->SetItemIndex(1);
    QTest::mouseDClick(F->lbAF->viewport(), Qt::LeftButton, {}, F->lbAF->ItemRect(1).center());
    QCOMPARE(Edited, 1);
  }

  void delete_key_in_the_family_history() {
    const auto F = Form();
    F->Volet.PA.resize(2);
    F->Volet.AF.resize(3);
    F->Volet.AF[1].CIM10.Name = "Diabète";
    F->SelectSection(F->Section(TFrmSynthese::tgFamiliaux));
    QCOMPARE(F->lbAF->Count(), 3);
    F->lbAF->SetItemIndex(1);
    QTest::keyClick(F->lbAF, Qt::Key_Delete);
    QCOMPARE(F->Volet.AF.size(), size_t(2));
    QVERIFY(F->Volet.AF[1].CIM10.Name.empty());
    QCOMPARE(F->Volet.PA.size(), size_t(2));
    QCOMPARE(F->lbAF->Count(), 2);
    F->SelectSection(F->Section(TFrmSynthese::tgPathologies));
    F->lbCIM10->SetItemIndex(0);
    QTest::keyClick(F->lbCIM10, Qt::Key_Delete);
    QCOMPARE(F->Volet.PA.size(), size_t(1));
    QCOMPARE(F->Volet.AF.size(), size_t(2));
  }

  void treating_doctor_checks_data() {
    QTest::addColumn<QStringList>("Doctor");  // name, telephone, e-mail, MSS; empty: page never visited
    QTest::addColumn<QString>("Message");
    QTest::newRow("page never visited") << QStringList() << "Vous devez préciser le nom du médecin traitant";
    QTest::newRow("no name") << QStringList{"", "0102030405", "", ""}
                             << "Vous devez préciser le nom du médecin traitant";
    QTest::newRow("no way to reach him") << QStringList{"DUPONT", "", "", ""}
                                         << "Vous devez donner le numéro de téléphone ou l'email du médecin traitant";
    QTest::newRow("MSS alone") << QStringList{"DUPONT", "", "", "dupont@medecin.mssante.fr"} << "";
  }
  void treating_doctor_checks() {
    QFETCH(QStringList, Doctor);
    QFETCH(QString, Message);
    const auto F = Form();
    if (!Doctor.isEmpty()) {
      F->SelectSection(F->Section(TFrmSynthese::tgMedecin));
      F->edNom->setText(Doctor[0]);
      F->edTelephone->setText(Doctor[1]);
      F->edEmail->setText(Doctor[2]);
      F->edMSS->setText(Doctor[3]);
    }
    const QStringList Shown = ShownBoxes([&] { QTest::mouseClick(F->btOK, Qt::LeftButton); });
    const auto Filed = [&] {
      int N = 0;
      for (const auto& C : Fake->Calls()) N += C.Name == "AddSynthese";
      return N;
    };
    QCOMPARE(Shown, Message.isEmpty() ? QStringList() : QStringList{Message});
    QCOMPARE(Filed(), Message.isEmpty() ? 1 : 0);
    QCOMPARE(F->result(), Message.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
  }

  // Filed with the doctor, 20 s before OK, through the filing journal and
  // reloaded; a refused filing keeps the form open with its content, and
  // OK again resends the document's id.
  void filing() {
    const auto F = Form();
    F->SelectSection(F->Section(TFrmSynthese::tgTraitements));
    F->mmTexte->setPlainText(QStringLiteral("Metformine 500 mg"));
    F->SelectSection(F->Section(TFrmSynthese::tgMedecin));
    F->edNom->setText(QStringLiteral("DUPONT"));
    F->edEmail->setText(QStringLiteral("dupont@example.org"));
    F->cbCadreExercice->setCurrentIndex(2);
    Fake->Script("AddSynthese", {std::chrono::milliseconds(0), ERR_CONNEXION});
    QCOMPARE(ShownBoxes([&] { F->btOKClick(); }), QStringList());
    QCOMPARE(Host.Errors, std::vector<int>{ERR_CONNEXION});
    QCOMPARE(F->result(), int(QDialog::Rejected));
    QCOMPARE(F->Volet.TTT, std::string("Metformine 500 mg"));
    QCOMPARE(F->edNom->text(), QStringLiteral("DUPONT"));
    F->btOKClick();
    QCOMPARE(F->result(), int(QDialog::Accepted));
    // Both sendings went under the one id of the form's document.
    QCOMPARE(Host.Journaled.size(), size_t(2));
    QVERIFY(Host.Journaled[0].starts_with("2.25."));
    QCOMPARE(Host.Journaled[1], Host.Journaled[0]);
    QCOMPARE(Host.Reloaded, 1);
    const TProprietesDocument& P = F->Props();
    QCOMPARE(P.Titre, std::string("Synthèse Médicale"));
    QCOMPARE(P.TypeDocument, std::string("SYNTH"));
    QCOMPARE(P.PatientId, std::string("12"));
    QCOMPARE(P.DateDocument, std::string("15/03/2025 09:14:40"));
    QCOMPARE(P.DateDebut, P.DateDocument);
    QCOMPARE(P.CadreExercice, std::string(CadresExercice[2].Code));
    QVERIFY(P.MedecintTraitant && P.MedecintTraitant->Nom == "DUPONT" &&
            P.MedecintTraitant->EMail == "dupont@example.org");
  }

  // While its job runs the form is locked: typing or picking another
  // section changes neither the form nor what is filed, and the form closes
  // once what it showed at OK is filed and recorded.
  void form_is_locked_while_filing_data() {
    QTest::addColumn<bool>("Switch");  // another section picked after typing
    QTest::newRow("typing") << false;
    QTest::newRow("typing, then another section") << true;
  }
  void form_is_locked_while_filing() {
    QFETCH(bool, Switch);
    TJobGate Gate;
    Host.Gate = &Gate;
    const auto F = Form();
    F->show();
    QVERIFY(QTest::qWaitForWindowExposed(F.get()));
    F->FMedecinTraitant = {"DUPONT", "Jean", "", "0102030405", "", ""};
    QLabel* Chirurgie = F->Section(TFrmSynthese::tgChirurgicaux);
    QTest::mouseClick(Chirurgie, Qt::LeftButton);
    F->mmTexte->setPlainText(QStringLiteral("Appendicectomie"));
    QTest::mouseClick(F->btOK, Qt::LeftButton);
    QVERIFY(Gate.WaitArrived());
    QTest::keyClicks(F->mmTexte, QStringLiteral(" et cholecystectomie"));
    if (Switch) QTest::mouseClick(F->Section(TFrmSynthese::tgMedicaux), Qt::LeftButton);
    Gate.Open();
    QVERIFY(Gate.WaitDone());
    QCOMPARE(F->result(), int(QDialog::Accepted));
    QCOMPARE(F->Current(), Chirurgie);
    QCOMPARE(F->mmTexte->toPlainText(), QStringLiteral("Appendicectomie"));
    QCOMPARE(Host.Journaled.size(), size_t(1));
    std::vector<std::string> Filed;
    for (const auto& C : Fake->Calls())
      if (C.Name == "AddSynthese") Filed.push_back(C.Args);
    QCOMPARE(Filed.size(), size_t(1));
    QVERIFY2(Filed[0].find("Appendicectomie") != std::string::npos, Filed[0].c_str());
    QVERIFY2(Filed[0].find("cholecystectomie") == std::string::npos, Filed[0].c_str());
  }

  // The card holder fills the doctor; with the record's root gone (a card
  // change) nothing is filled and nothing breaks.
  void i_am_the_treating_doctor() {
    const auto F = Form();
    F->SelectSection(F->Section(TFrmSynthese::tgMedecin));
    F->btMT->click();
    const TPorteur& P = Fake->Core->Data.Porteur;
    QCOMPARE(F->edNom->text().toStdString(), P.Nom);
    QCOMPARE(F->edPrenom->text().toStdString(), P.Prenom);
    QCOMPARE(F->edRPPS->text().toStdString(), P.IdNational);

    const auto Orphan = Form();
    Fake.reset();
    Orphan->SelectSection(Orphan->Section(TFrmSynthese::tgMedecin));
    Orphan->btMT->click();
    QVERIFY(Orphan->edNom->text().isEmpty() && Orphan->edRPPS->text().isEmpty());
  }
};

QTEST_MAIN(TUFrmSyntheseUi)
#include "UFrmSynthese.ui.moc"
