/*
 * Builds the medical summary dialog: clickable section labels on the left and, on the right, a
 * stack of pages that edit the in-memory summary Volet. A page is free text, one of three lists,
 * or the lifestyle or attending-doctor form. FCurrent is the one current section. SelectSection
 * saves its page into Volet through SavePage before loading the next one, and OK and GetCDAR2 also
 * save first. On OK the doctor is checked, the body is built and a filing job is submitted with a
 * copy of Volet. SetFiling locks the editor until the job ends.
 */
#include "UFrmSynthese.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Objects.h"
#include "UFrmAllergieCIS.h"
#include "UFrmAllergiesSNOMED.h"
#include "UFrmAtcdFAM.h"
#include "UFrmPathologieCIM10.h"
#include "VCLPatches.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SplitPanels.h"

namespace Carvelin {

using Vantrel::Q;
using Vantrel::TAllergie;
using Vantrel::TTypeAllergie;

namespace {

// Dynamic property that marks a label as a selectable section and holds its tag. Headings have
// none, which is how eventFilter and Section tell them apart.
const char* const TagProperty = "SectionTag";
const QString SelectedStyle = QStringLiteral("color: white; background-color: rgb(239, 129, 80);");

struct TSectionRow {
  int Tag;
  const char* Name;
  const char* Caption;
};

// Headings (tag 0) and sections from top to bottom.
const TSectionRow SectionRows[] = {
    {0, "lbPathologies", QT_TRANSLATE_NOOP("Carvelin_summary", " Pathologies en cours et antécédents")},
    {TFrmSynthese::tgAllergies, "lbAllergies", QT_TRANSLATE_NOOP("Carvelin_summary", "   Allergies, effet indésirables, alertes")},
    {TFrmSynthese::tgPathologies, "lbActives", QT_TRANSLATE_NOOP("Carvelin_summary", "   Pathologies actives")},
    {0, "lbAntecedents", QT_TRANSLATE_NOOP("Carvelin_summary", "   Antécédents")},
    {TFrmSynthese::tgChirurgicaux, "lbChirurgicaux", QT_TRANSLATE_NOOP("Carvelin_summary", "   Antécédents chirurgicaux")},
    {TFrmSynthese::tgMedicaux, "lbMedicaux", QT_TRANSLATE_NOOP("Carvelin_summary", "   Antécédents médicaux")},
    {TFrmSynthese::tgFamiliaux, "lbFamiliaux", QT_TRANSLATE_NOOP("Carvelin_summary", "   Antécédents familiaux")},
    {0, "lbRisques", QT_TRANSLATE_NOOP("Carvelin_summary", " Facteurs de risque")},
    {TFrmSynthese::tgModeDeVie, "lbModeDeVie", QT_TRANSLATE_NOOP("Carvelin_summary", "   Mode de vie")},
    {TFrmSynthese::tgRisquesPro, "lbRisquesPro", QT_TRANSLATE_NOOP("Carvelin_summary", "   Facteurs de risque professionnels")},
    {TFrmSynthese::tgTraitements, "lbTraitements", QT_TRANSLATE_NOOP("Carvelin_summary", "   Traitements au long cours")},
    {TFrmSynthese::tgVigilance, "lbVigilance", QT_TRANSLATE_NOOP("Carvelin_summary", "   Points de vigilance")},
    {TFrmSynthese::tgMedecin, "lbMedecin", QT_TRANSLATE_NOOP("Carvelin_summary", "   Médecin traitant")},
};

QString DateText(Vantrel::TDateTime Date) { return Q(Vantrel::FormatDateTime("dd/mm/yyyy", Date)); }

std::string Text(const QLineEdit* Edit) { return Edit->text().trimmed().toStdString(); }

// The number typed, or 0 when the text is not one.
int32_t Number(const QLineEdit* Edit) {
  bool Ok = false;
  const int Value = Edit->text().trimmed().toInt(&Ok);
  return Ok ? Value : 0;
}

// An empty or non-numeric edit gives a default consumption, whatever unit is chosen.
Vantrel::TConsommation Consommation(const QLineEdit* Edit, const QComboBox* Unit) {
  bool Ok = false;
  const int Value = Edit->text().trimmed().toInt(&Ok);
  if (!Ok) return {};
  // The stored period's value is the unit row plus one, and ShowConsommation subtracts it back:
  // row 1 is stored as 2 and shown again at row 1.
  return {Value, static_cast<Vantrel::TConsoPeriod>(Unit->currentIndex() + 1)};
}

void ShowConsommation(const Vantrel::TConsommation& C, QLineEdit* Edit, QComboBox* Unit) {
  // A zero value or an unset period shows as an empty edit with the first unit.
  const bool Set = C.Value > 0 && C.Period != Vantrel::TConsoPeriod::None;
  Edit->setText(Set ? QString::number(C.Value) : QString());
  Unit->setCurrentIndex(Set ? static_cast<int>(C.Period) - 1 : 0);
}

QLineEdit* DigitsEdit(QWidget* Parent, const char* Name, const QString& Spoken) {
  auto* Edit = Named(new QLineEdit(Parent), Name, Spoken);
  // Typing is limited to whole numbers from 0 to 999999.
  Edit->setValidator(new QIntValidator(0, 999999, Edit));
  return Edit;
}

// Three columns of the header's widths, the last to the right edge.
void DrawColumns(TVirtualListBox* List, QPainter& Canvas, QRect Rect, bool Selected, const QString (&Cells)[3]) {
  const QPalette& P = List->palette();
  Canvas.fillRect(Rect, Selected ? P.highlight() : P.base());
  Canvas.setPen(Selected ? P.highlightedText().color() : P.text().color());
  Rect.adjust(2, 2, -2, -2);
  int Left = Rect.left();
  for (int Col = 0; Col < 3; ++Col) {
    // The first two cells take the header's section widths, and the third runs to the right edge.
    // With widths 100 and 150, the cells start at 0, 100 and 250 from the inset left edge.
    const int Right = Col < 2 ? Left + List->Headers()->SectionWidth(Col) : Rect.right();
    // 2 pixels of gap after each cell; max keeps a narrow header from giving a negative width.
    const QRect Cell(Left, Rect.top(), std::max(0, Right - Left - 2), Rect.height());
    // Each cell is a single line, cut with an ellipsis to its width.
    Canvas.drawText(Cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    Canvas.fontMetrics().elidedText(Cells[Col], Qt::ElideRight, Cell.width()));
    Left = Right;
  }
}

template <class T>
bool ValidRow(const std::vector<T>& Items, int Index) {
  // Guards every row access: the lists can ask for row -1 when nothing is selected, or for a row
  // past the end of a vector that has shrunk.
  return Index >= 0 && size_t(Index) < Items.size();
}

}  // namespace

// The sub-dialogs are reached through these function members, which start as their static Edit
// functions.
TFrmSynthese::TFrmSynthese(QWidget* Parent, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> Dossier)
    : QDialog(Parent),
      EditPathologie(TFrmPathologieCIM10::Edit),
      EditAllergieCIS(TFrmAllergieCIS::Edit),
      EditAllergieSNOMED(TFrmAllergiesSNOMED::Edit),
      EditAtcdFAM(TFrmAtcdFAM::Edit),
      FHost(Host),
      DOS(std::move(Dossier)) {
  setObjectName(QStringLiteral("FrmSynthese"));
  setWindowTitle(SummaryTr::tr("Volet de Synthèse Médicale"));
  resize(850, 511);
  Vantrel::FillProblemKinds(FProblemKinds);

  lbPatient = Named(new QLabel(this), "lbPatient", SummaryTr::tr("Patient"));
  QFont Bold = lbPatient->font();
  Bold.setBold(true);
  lbPatient->setFont(Bold);

  // Sections on the left.
  auto* Split = new Vantrel::TSplitPanel(Vantrel::alLeft, this);
  // FEditor is the split panel holding both sides; SetFiling disables it as a whole.
  FEditor = Split;
  auto* SectionsLayout = new QVBoxLayout(Split->Panel());
  SectionsLayout->setSpacing(2);
  for (const TSectionRow& Row : SectionRows) {
    auto* Label = Named(new QLabel(SummaryTr::tr(Row.Caption), Split->Panel()), Row.Name, SummaryTr::tr(Row.Caption).trimmed());
    // Headings are plain gray text with no tag, no filter and no place in FSections, so they can
    // be neither chosen nor reached with Up and Down.
    if (Row.Tag == 0) {
      Label->setStyleSheet(QStringLiteral("color: gray;"));
    } else {
      Label->setProperty(TagProperty, Row.Tag);
      Label->setCursor(Qt::PointingHandCursor);
      Label->setAutoFillBackground(true);
      Label->setAttribute(Qt::WA_Hover);
      Label->setFocusPolicy(Qt::TabFocus);
      Label->installEventFilter(this);
      PaintLabel(Label);
      // Room for the caption in bold (a section filled in), so that the
      // pages beside do not move when it turns bold.
      const int Normal = Label->fontMetrics().horizontalAdvance(Label->text());
      // With a size hint of 180 px for a caption 150 px wide that is 162 px in bold, the minimum
      // width is 192 px.
      Label->setMinimumWidth(Label->sizeHint().width() - Normal + QFontMetrics(Bold).horizontalAdvance(Label->text()));
      // FSections keeps the top-to-bottom order that SectionKey walks.
      FSections.push_back(Label);
    }
    SectionsLayout->addWidget(Label);
  }
  SectionsLayout->addStretch();

  // Pages on the right.
  lbTitre = Named(new QLabel(this), "lbTitre", SummaryTr::tr("Section"));
  lbTitre->setFont(Bold);
  Pages = Named(new QStackedWidget(this), "Pages", SummaryTr::tr("Section"));

  tsTexte = new QWidget(Pages);
  mmTexte = Named(new QPlainTextEdit(tsTexte), "mmTexte", SummaryTr::tr("Texte"));
  // Tab is typed into the text rather than moving the focus.
  mmTexte->setTabChangesFocus(false);
  (new QVBoxLayout(tsTexte))->addWidget(mmTexte);

  // nullptr asks ListPage to make the page's own Add button.
  tsCIM10 = ListPage(lbCIM10, "lbCIM10", {SummaryTr::tr("Date"), SummaryTr::tr("Problème"), SummaryTr::tr("Codification CIM10")}, nullptr);
  // Rows are drawn from Volet on demand. The list holds only a count, which RefreshList sets.
  lbCIM10->OnDrawItem = [this](TVirtualListBox* List, QPainter& Canvas, int Index, QRect Rect, bool Sel) {
    if (!ValidRow(Volet.PA, Index)) return;
    const auto& E = Volet.PA[size_t(Index)];
    DrawColumns(List, Canvas, Rect, Sel, {DateText(E.Date), Q(Vantrel::ProblemLabel(E.Problem)), Q(E.CIM10.Name)});
  };
  connect(lbCIM10, &TVirtualListBox::OnCellClick, this, &TFrmSynthese::lbCIM10CellClick);
  connect(lbCIM10, &TVirtualListBox::OnCloseEditor, this, &TFrmSynthese::lbCIM10CloseEditor);

  btAjoutAllergie = Named(new QToolButton, "btAjoutAllergie", SummaryTr::tr("Ajouter"));
  btAjoutAllergie->setText(SummaryTr::tr("Ajouter"));
  btAjoutAllergie->setPopupMode(QToolButton::MenuButtonPopup);
  auto* Menu = new QMenu(btAjoutAllergie);
  Menu->setObjectName(QStringLiteral("pmAllergies"));
  Menu->addAction(SummaryTr::tr("Médicament"), this, [this] { AddAllergie(TTypeAllergie::Medicament); });
  Menu->addAction(SummaryTr::tr("Agent environnemental (latex, pollen, etc.)"), this,
                  [this] { AddAllergie(TTypeAllergie::Environnement); });
  Menu->addAction(SummaryTr::tr("Aliment"), this, [this] { AddAllergie(TTypeAllergie::Aliment); });
  Menu->addAction(SummaryTr::tr("Aucune allegie connue"), this, [this] { AddAucuneAllergie(); });
  btAjoutAllergie->setMenu(Menu);
  // A click on the button's main part also opens the menu, so every addition goes through a kind.
  connect(btAjoutAllergie, &QToolButton::clicked, btAjoutAllergie, &QToolButton::showMenu);
  tsAllergies = ListPage(lbAllergies, "lbAllergies",
                         {SummaryTr::tr("Date"), SummaryTr::tr("Problème"), SummaryTr::tr("Agent responsable")},
                         btAjoutAllergie);
  lbAllergies->OnDrawItem = [this](TVirtualListBox* List, QPainter& Canvas, int Index, QRect Rect, bool Sel) {
    if (!ValidRow(Volet.AL, Index)) return;
    const TAllergie& E = Volet.AL[size_t(Index)];
    DrawColumns(List, Canvas, Rect, Sel, {DateText(E.Date), Q(E.AllergieName()), Q(E.Value.Name)});
  };

  tsAF = ListPage(lbAF, "lbAF", {SummaryTr::tr("Date"), SummaryTr::tr("Parent"), SummaryTr::tr("Codification CIM10")},
                  nullptr);
  lbAF->OnDrawItem = [this](TVirtualListBox* List, QPainter& Canvas, int Index, QRect Rect, bool Sel) {
    if (!ValidRow(Volet.AF, Index)) return;
    const auto& E = Volet.AF[size_t(Index)];
    // A date of 1 or less is drawn as an empty cell.
    DrawColumns(List, Canvas, Rect, Sel,
                {E.Date > 1 ? DateText(E.Date) : QString(), Q(Vantrel::LienFamilialLabel(E.Parent)), Q(E.CIM10.Name)});
  };

  tsModeDeVie = new QWidget(Pages);
  cbSocial = Named(new QComboBox(tsModeDeVie), "cbSocial", SummaryTr::tr("Risques sociaux"));
  cbSocial->addItems({SummaryTr::tr("Non renseigné"), SummaryTr::tr("Isolement"), SummaryTr::tr("SDF"),
                      SummaryTr::tr("Revenus insuffisants")});
  edSport = DigitsEdit(tsModeDeVie, "edSport", SummaryTr::tr("Exercice physique"));
  cbSedentarite = Named(new QComboBox(tsModeDeVie), "cbSedentarite", SummaryTr::tr("Sédentarité"));
  // One row for each sedentarity value from 0 through seSportReugulier, so row index and enum
  // value match, as SavePage and ShowModeDeVie rely on.
  for (int I = 0; I <= static_cast<int>(Vantrel::TSedentarite::seSportReugulier); ++I)
    cbSedentarite->addItem(Q(Vantrel::SedentariteLabel(static_cast<Vantrel::TSedentarite>(I))));
  edTabac = DigitsEdit(tsModeDeVie, "edTabac", SummaryTr::tr("Consommation tabagique"));
  cbTabacUnit = Named(new QComboBox(tsModeDeVie), "cbTabacUnit", SummaryTr::tr("Unité"));
  // Tobacco has three units and alcohol two. Each is stored as its row plus one.
  cbTabacUnit->addItems({SummaryTr::tr("par jour"), SummaryTr::tr("par semaine"), SummaryTr::tr("par an")});
  edAlcool = DigitsEdit(tsModeDeVie, "edAlcool", SummaryTr::tr("Consommation d'alcool"));
  cbAlcoolUnit = Named(new QComboBox(tsModeDeVie), "cbAlcoolUnit", SummaryTr::tr("Unité"));
  cbAlcoolUnit->addItems({SummaryTr::tr("par jour"), SummaryTr::tr("par semaine")});
  cbDrogue = Named(new QComboBox(tsModeDeVie), "cbDrogue", SummaryTr::tr("Consommation de drogue"));
  cbDrogue->addItems({SummaryTr::tr("Non renseigné"), SummaryTr::tr("Pas de dépendance"),
                      SummaryTr::tr("Dépendance faible"), SummaryTr::tr("Dépendance moyenne"),
                      SummaryTr::tr("Dependance forte ou très forte")});
  mmFaits = Named(new QPlainTextEdit(tsModeDeVie), "mmFaits", SummaryTr::tr("Autres fatits marquants"));
  auto Beside = [](QWidget* Edit, QWidget* After) {
    auto* Row = new QHBoxLayout;
    Row->addWidget(Edit);
    Row->addWidget(After);
    Row->addStretch();
    return Row;
  };
  auto* Life = new QFormLayout(tsModeDeVie);
  Life->addRow(SummaryTr::tr("Risques sociaux"), cbSocial);
  Life->addRow(SummaryTr::tr("Exercice physique"), Beside(edSport, new QLabel(SummaryTr::tr("fois par semaine"))));
  Life->addRow(SummaryTr::tr("Sédentarité"), cbSedentarite);
  auto* TabacRow = Beside(edTabac, new QLabel(SummaryTr::tr("paquets")));
  // Inserted at position 2, after the edit and its unit label and before the stretch.
  TabacRow->insertWidget(2, cbTabacUnit);
  Life->addRow(SummaryTr::tr("Consommation tabagique"), TabacRow);
  auto* AlcoolRow = Beside(edAlcool, new QLabel(SummaryTr::tr("verres")));
  AlcoolRow->insertWidget(2, cbAlcoolUnit);
  Life->addRow(SummaryTr::tr("Consommation d'alcool"), AlcoolRow);
  Life->addRow(SummaryTr::tr("Consommation de drogue"), cbDrogue);
  Life->addRow(SummaryTr::tr("Autres fatits marquants"), mmFaits);

  tsMedecin = new QWidget(Pages);
  edNom = Named(new QLineEdit(tsMedecin), "edNom", SummaryTr::tr("Nom"));
  edPrenom = Named(new QLineEdit(tsMedecin), "edPrenom", SummaryTr::tr("Prénom"));
  edTelephone = Named(new QLineEdit(tsMedecin), "edTelephone", SummaryTr::tr("Téléphone"));
  edEmail = Named(new QLineEdit(tsMedecin), "edEmail", SummaryTr::tr("Email"));
  edEmail->setToolTip(SummaryTr::tr("Adresse mail classique"));
  edMSS = Named(new QLineEdit(tsMedecin), "edMSS", SummaryTr::tr("MSS"));
  edMSS->setToolTip(SummaryTr::tr("Adresse mail sécurisée type Mailiz"));
  edRPPS = Named(new QLineEdit(tsMedecin), "edRPPS", SummaryTr::tr("RPPS"));
  btMT = Named(new QPushButton(SummaryTr::tr("Je suis le MT"), tsMedecin), "btMT", SummaryTr::tr("Je suis le MT"));
  auto* Doctor = new QFormLayout(tsMedecin);
  Doctor->addRow(SummaryTr::tr("Nom"), edNom);
  Doctor->addRow(SummaryTr::tr("Prénom"), edPrenom);
  Doctor->addRow(SummaryTr::tr("Téléphone"), edTelephone);
  Doctor->addRow(SummaryTr::tr("Email"), edEmail);
  Doctor->addRow(SummaryTr::tr("MSS"), edMSS);
  Doctor->addRow(SummaryTr::tr("RPPS"), edRPPS);
  Doctor->addRow(QString(), btMT);
  connect(btMT, &QPushButton::clicked, this, [this] { btMTClick(); });

  // The pages' order in the stack does not matter, since pages are always picked by widget.
  for (QWidget* Page : {tsTexte, tsCIM10, tsAllergies, tsModeDeVie, tsAF, tsMedecin}) Pages->addWidget(Page);

  cbCadreExercice = CadreExerciceCombo(this);
  btOK = Named(new QPushButton(SummaryTr::tr("OK"), this), "btOK", SummaryTr::tr("OK"));
  btCancel = Named(new QPushButton(SummaryTr::tr("Annuler"), this), "btCancel", SummaryTr::tr("Annuler"));
  connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
  // Cancel goes through the overridden reject, which refuses while a filing runs.
  connect(btCancel, &QPushButton::clicked, this, &TFrmSynthese::reject);

  auto* Right = new QVBoxLayout;
  Right->addWidget(lbTitre);
  Right->addWidget(Pages, 1);
  auto* RightPanel = new QWidget(Split);
  RightPanel->setLayout(Right);
  Split->SetNeighbour(RightPanel);
  auto* Bottom = new QHBoxLayout;
  Bottom->addWidget(new QLabel(SummaryTr::tr("Cadre d'Exercice"), this));
  Bottom->addWidget(cbCadreExercice);
  Bottom->addStretch();
  Bottom->addWidget(btOK);
  Bottom->addWidget(btCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(lbPatient);
  Main->addWidget(Split, 1);
  Main->addLayout(Bottom);

  FProps.Titre = "Synthèse Médicale";
  FProps.TypeDocument = "SYNTH";
  // The text page is shown first, then Pathologies is opened. With FCurrent still null, SavePage
  // does nothing.
  Pages->setCurrentWidget(tsTexte);
  SelectSection(Section(tgPathologies));
}

QWidget* TFrmSynthese::ListPage(TVirtualListBox*& List, const char* Name, const QStringList& Columns,
                                QWidget* AddButton) {
  auto* Page = new QWidget(Pages);
  auto* Buttons = new QHBoxLayout;
  if (!AddButton) {
    AddButton = Named(new QPushButton(SummaryTr::tr("Ajouter")), "btAjouter", SummaryTr::tr("Ajouter"));
    // The Pathologies and Familiaux pages each get their own button, but every handler tests the
    // current section, so each adds only to its own list, appending through index -1.
    connect(static_cast<QPushButton*>(AddButton), &QPushButton::clicked, this, [this] {
      if (FCurrent == Section(tgPathologies) && EditPathologie(this, Volet.PA, -1))
        RefreshList(lbCIM10, Volet.PA.size());
      if (FCurrent == Section(tgFamiliaux) && EditAtcdFAM(this, Volet.AF, -1)) RefreshList(lbAF, Volet.AF.size());
    });
  }
  // The allergy tool button is created without a parent and is given the page as its parent here.
  AddButton->setParent(Page);
  auto* Modify = Named(new QPushButton(SummaryTr::tr("Modifier"), Page), "btModifier", SummaryTr::tr("Modifier"));
  auto* Remove = Named(new QPushButton(SummaryTr::tr("Supprimer"), Page), "btSupprimer", SummaryTr::tr("Supprimer"));
  connect(Modify, &QPushButton::clicked, this, [this] { EditSelected(); });
  connect(Remove, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  Buttons->addWidget(AddButton);
  Buttons->addWidget(Modify);
  Buttons->addWidget(Remove);
  Buttons->addStretch();
  auto* Header = new THeaderControl(Page);
  // Widths are 100 for column 0, 150 for column 1 and 300 for any later column.
  for (int I = 0; I < Columns.size(); ++I) Header->AddSection(Columns[I], I < 2 ? (I == 0 ? 100 : 150) : 300);
  // The rows draw their last column to the right edge: its header section
  // does the same, so that the list never scrolls sideways for nothing.
  Header->setSectionResizeMode(Header->SectionCount() - 1, QHeaderView::Stretch);
  List = Named(new TVirtualListBox(Page), Name, SummaryTr::tr("Liste"));
  List->SetHeaders(Header);
  // The row height is the font's height plus 8 pixels.
  List->SetItemHeight(fontMetrics().height() + 8);
  // The filter turns Delete and double-clicks on the list into DeleteSelected and EditSelected.
  List->installEventFilter(this);
  auto* Layout = new QVBoxLayout(Page);
  Layout->addLayout(Buttons);
  Layout->addWidget(Header);
  Layout->addWidget(List, 1);
  return Page;
}

void TFrmSynthese::Execute(QWidget* Sender, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> DOS,
                           const QString& Patient, int64_t PatientId) {
  TFrmSynthese Form(Sender, Host, std::move(DOS));
  Form.Start(Patient, PatientId);
  // The placement is restored before exec and stored after it returns, whether the dialog was
  // accepted or cancelled.
  Host.RestorePlacement(&Form);
  Form.exec();
  Host.StorePlacement(&Form);
}

void TFrmSynthese::Start(const QString& Patient, int64_t PatientId) {
  FPatientId = std::to_string(PatientId);
  FProps.PatientId = FPatientId;
  lbPatient->setText(SummaryTr::tr("Synthèse médicale de ") + Patient);
}

QLabel* TFrmSynthese::Section(int Tag) const {
  // A linear search over the sections. A tag with no label gives nullptr, which SelectSection and
  // SetBold both accept.
  for (QLabel* Label : FSections)
    if (Label->property(TagProperty).toInt() == Tag) return Label;
  return nullptr;
}

// The five sections edited on the text page, each bound to one string of Volet. Every other tag
// has its own page.
std::string* TFrmSynthese::TextField(int Tag) {
  switch (Tag) {
    case tgVigilance: return &Volet.Resume;
    case tgTraitements: return &Volet.TTT;
    case tgChirurgicaux: return &Volet.AC;
    case tgMedicaux: return &Volet.AM;
    case tgRisquesPro: return &Volet.RP;
    default: return nullptr;
  }
}

void TFrmSynthese::SetBold(QLabel* Label, bool Bold) {
  if (!Label) return;
  QFont Font = Label->font();
  Font.setBold(Bold);
  Label->setFont(Font);
}

// Keyboard focus gets a dotted frame in the text's colour, apart from the
// chosen section's colours and the hover colour; every section keeps a
// frame's room so that none moves when it gets one.
void TFrmSynthese::PaintLabel(QLabel* Label) {
  QString Style;
  // The current section's colours take priority over hover, so the current label keeps them under
  // the mouse.
  if (Label == FCurrent)
    Style = SelectedStyle;
  else if (Label == FCat)
    Style = QStringLiteral("background-color: %1;").arg(palette().highlight().color().name());
  Style += Label->hasFocus() ? QStringLiteral("border-width: 1px; border-style: dotted;")
                             : QStringLiteral("border: 1px solid transparent;");
  Label->setStyleSheet(Style);
}

void TFrmSynthese::SavePage() {
  if (!FCurrent) return;
  const int Tag = FCurrent->property(TagProperty).toInt();
  // A text section writes the memo back and turns bold when it is not empty.
  if (std::string* Field = TextField(Tag)) {
    *Field = mmTexte->toPlainText().toStdString();
    SetBold(FCurrent, !Field->empty());
  }
  switch (Tag) {
    // List sections were edited in place, so only their bold state needs updating.
    case tgPathologies: SetBold(FCurrent, !Volet.PA.empty()); break;
    case tgAllergies: SetBold(FCurrent, !Volet.AL.empty()); break;
    case tgFamiliaux: SetBold(FCurrent, !Volet.AF.empty()); break;
    case tgModeDeVie:
      Volet.MV.Exercice = Number(edSport);
      // max(0, ...) maps a combo with no selection (-1) to the first value.
      Volet.MV.Sedentarite = static_cast<Vantrel::TSedentarite>(std::max(0, cbSedentarite->currentIndex()));
      Volet.MV.Drogue = static_cast<Vantrel::TDrogue>(std::max(0, cbDrogue->currentIndex()));
      Volet.MV.Social = static_cast<Vantrel::TSocial>(std::max(0, cbSocial->currentIndex()));
      Volet.MV.Alcool = Consommation(edAlcool, cbAlcoolUnit);
      Volet.MV.Tabac = Consommation(edTabac, cbTabacUnit);
      Volet.FM = mmFaits->toPlainText().toStdString();
      break;
    case tgMedecin:
      // The doctor is kept apart from Volet. GetParams checks it and copies it into the filing
      // properties.
      FMedecinTraitant = {Text(edNom), Text(edPrenom), Text(edRPPS), Text(edTelephone), Text(edEmail), Text(edMSS)};
      break;
    default: break;
  }
}

void TFrmSynthese::ShowModeDeVie() {
  const Vantrel::TModeDeVie& MV = Volet.MV;
  edSport->setText(MV.Exercice > 0 ? QString::number(MV.Exercice) : QString());
  cbSedentarite->setCurrentIndex(static_cast<int>(MV.Sedentarite));
  cbDrogue->setCurrentIndex(static_cast<int>(MV.Drogue));
  cbSocial->setCurrentIndex(static_cast<int>(MV.Social));
  ShowConsommation(MV.Tabac, edTabac, cbTabacUnit);
  ShowConsommation(MV.Alcool, edAlcool, cbAlcoolUnit);
  mmFaits->setPlainText(Q(Volet.FM));
}

void TFrmSynthese::RefreshList(TVirtualListBox* List, size_t Count) {
  List->SetCount(int(Count));
  // Clamps the selection after a removal: with 3 rows and row 3 selected it moves to 2, and with
  // no rows left it becomes -1.
  if (List->ItemIndex() >= int(Count)) List->SetItemIndex(int(Count) - 1);
  List->Invalidate();
}

void TFrmSynthese::SelectSection(QLabel* Label) {
  // Refused while a filing runs, like every other edit of the locked form.
  if (!Label || FFiling) return;
  // Saving comes first, while FCurrent still names the page on show; after the switch, the memo
  // would be saved into the wrong field.
  SavePage();
  QLabel* Previous = FCurrent;
  FCurrent = Label;
  if (Previous) PaintLabel(Previous);
  PaintLabel(Label);
  lbTitre->setText(Label->text().trimmed());
  const int Tag = Label->property(TagProperty).toInt();
  if (const std::string* Field = TextField(Tag)) {
    mmTexte->setPlainText(Q(*Field));
    Pages->setCurrentWidget(tsTexte);
    // The focus is set only once the dialog is shown, since the constructor selects a section
    // before exec.
    if (isVisible()) mmTexte->setFocus();
    return;
  }
  switch (Tag) {
    case tgPathologies: RefreshList(lbCIM10, Volet.PA.size()); Pages->setCurrentWidget(tsCIM10); break;
    case tgAllergies: RefreshList(lbAllergies, Volet.AL.size()); Pages->setCurrentWidget(tsAllergies); break;
    case tgFamiliaux: RefreshList(lbAF, Volet.AF.size()); Pages->setCurrentWidget(tsAF); break;
    case tgModeDeVie: ShowModeDeVie(); Pages->setCurrentWidget(tsModeDeVie); break;
    // The doctor page is not reloaded: its edits hold the only copy until SavePage reads them into
    // FMedecinTraitant.
    case tgMedecin: Pages->setCurrentWidget(tsMedecin); break;
    default: break;
  }
}

bool TFrmSynthese::eventFilter(QObject* Watched, QEvent* Event) {
  auto* Label = qobject_cast<QLabel*>(Watched);
  if (Label && Label->property(TagProperty).isValid()) {
    if (Event->type() == QEvent::MouseButtonRelease) SelectSection(Label);
    // FCat is the hovered section, painted in the highlight colour unless it is the current one.
    if (Event->type() == QEvent::Enter) FCat = Label;
    if (Event->type() == QEvent::Leave) FCat = nullptr;
    if (Event->type() == QEvent::Enter || Event->type() == QEvent::Leave || Event->type() == QEvent::FocusIn ||
        Event->type() == QEvent::FocusOut)
      PaintLabel(Label);
    // Keys the section handles are consumed; others go on to the label.
    if (Event->type() == QEvent::KeyPress && SectionKey(Label, static_cast<QKeyEvent*>(Event)->key())) return true;
  }
  if ((Watched == lbCIM10 || Watched == lbAF) && Event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  // The double-click is consumed here and opens the selected row's own dialog.
  if ((Watched == lbCIM10 || Watched == lbAF || Watched == lbAllergies) && Event->type() == QEvent::MouseButtonDblClick) {
    EditSelected();
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

bool TFrmSynthese::SectionKey(QLabel* Label, int Key) {
  // Up and Down go through the sections as a list does; Space or Enter opens the focused one.
  if (Key == Qt::Key_Space || Key == Qt::Key_Return || Key == Qt::Key_Enter) {
    SelectSection(Label);
    return true;
  }
  if (Key != Qt::Key_Up && Key != Qt::Key_Down) return false;
  const auto At = std::find(FSections.begin(), FSections.end(), Label);
  // Clamped at both ends: Up on the first section, or Down on the last, stays where it is.
  const auto To = Key == Qt::Key_Up ? (At == FSections.begin() ? At : At - 1) : (At + 1 == FSections.end() ? At : At + 1);
  // Arrows open the section as well as moving the focus, so moving through the list shows each
  // page.
  SelectSection(*To);
  (*To)->setFocus();
  return true;
}

void TFrmSynthese::lbCIM10CellClick(int Row, int Col) {
  if (!ValidRow(Volet.PA, Row)) return;
  // Column 0 edits the date and column 1 the problem kind in place. The code in column 2 changes
  // only through the dialog.
  if (Col == 0) lbCIM10->EditDate(Row, Col, Volet.PA[size_t(Row)].Date);
  if (Col == 1) {
    QComboBox* Combo = lbCIM10->GetCombo();
    Combo->clear();
    // The combo's rows follow FProblemKinds, so lbCIM10CloseEditor maps the row back with
    // ProblemKindAt.
    for (const auto& Kind : FProblemKinds) Combo->addItem(Q(Kind.Label));
    Combo->setCurrentIndex(Vantrel::IndexOfProblemKind(FProblemKinds, Volet.PA[size_t(Row)].Problem));
    lbCIM10->EditCombo(Row, Col);
  }
}

void TFrmSynthese::lbCIM10CloseEditor(int Row, int Col) {
  if (!ValidRow(Volet.PA, Row)) return;
  // The value is read from the editor of the closed column. A missing editor leaves the row
  // unchanged.
  if (Col == 0 && lbCIM10->FPicker) Volet.PA[size_t(Row)].Date = lbCIM10->FPicker->DateTime();
  if (Col == 1 && lbCIM10->FCombo)
    Volet.PA[size_t(Row)].Problem = Vantrel::ProblemKindAt(FProblemKinds, lbCIM10->FCombo->currentIndex());
  lbCIM10->Invalidate();
}

void TFrmSynthese::AddAllergie(TTypeAllergie Kind) {
  // A real allergy takes the place of "none known".
  const bool ReplacesNone = Volet.AL.size() == 1 && Volet.AL[0].TypeAllergie == TTypeAllergie::Aucune;
  const int Index = ReplacesNone ? 0 : -1;
  const bool Done = Kind == TTypeAllergie::Medicament
                        ? EditAllergieCIS(this, Volet.AL, Index)
                        : EditAllergieSNOMED(this, Volet.AL, Index, Kind == TTypeAllergie::Environnement ? 1 : 2);
  if (Done) RefreshList(lbAllergies, Volet.AL.size());
}

void TFrmSynthese::AddAucuneAllergie() {
  // "None known" is added only to an empty list, so it never sits beside real allergies.
  if (!Volet.AL.empty()) return;
  TAllergie None;
  None.TypeAllergie = TTypeAllergie::Aucune;
  None.Intolerance = true;
  None.Allergie = true;
  None.Date = Clock();
  None.Value.Name = "Aucune";
  Volet.AL.push_back(None);
  RefreshList(lbAllergies, Volet.AL.size());
}

void TFrmSynthese::EditSelected() {
  const QWidget* Page = Pages->currentWidget();
  if (Page == tsCIM10 && ValidRow(Volet.PA, lbCIM10->ItemIndex())) {
    if (EditPathologie(this, Volet.PA, lbCIM10->ItemIndex())) RefreshList(lbCIM10, Volet.PA.size());
  } else if (Page == tsAF && ValidRow(Volet.AF, lbAF->ItemIndex())) {
    if (EditAtcdFAM(this, Volet.AF, lbAF->ItemIndex())) RefreshList(lbAF, Volet.AF.size());
  } else if (Page == tsAllergies && ValidRow(Volet.AL, lbAllergies->ItemIndex())) {
    const int Index = lbAllergies->ItemIndex();
    const TTypeAllergie Kind = Volet.AL[size_t(Index)].TypeAllergie;
    bool Done = false;
    // The dialog is chosen by the stored kind. "Aucune" matches neither test, so it cannot be
    // edited, only deleted.
    if (Kind == TTypeAllergie::Medicament) Done = EditAllergieCIS(this, Volet.AL, Index);
    if (Kind == TTypeAllergie::Environnement || Kind == TTypeAllergie::Aliment)
      Done = EditAllergieSNOMED(this, Volet.AL, Index, Kind == TTypeAllergie::Environnement ? 1 : 2);
    if (Done) RefreshList(lbAllergies, Volet.AL.size());
  }
}

void TFrmSynthese::DeleteSelected() {
  const QWidget* Page = Pages->currentWidget();
  // Works on any of the three vectors: it removes the selected row and clamps the selection
  // through RefreshList.
  auto Erase = [this](auto& Items, TVirtualListBox* List) {
    const int Index = List->ItemIndex();
    if (!ValidRow(Items, Index)) return;
    Items.erase(Items.begin() + Index);
    RefreshList(List, Items.size());
  };
  if (Page == tsCIM10) Erase(Volet.PA, lbCIM10);
  if (Page == tsAF) Erase(Volet.AF, lbAF);
  if (Page == tsAllergies) Erase(Volet.AL, lbAllergies);
}

void TFrmSynthese::btMTClick() {
  // After a card change the session, its holder or the root may be gone.
  const auto Root = DOS ? DOS->Carvelin() : nullptr;
  const auto CPS = Root ? Root->GetActiveCPS() : nullptr;
  const Talven::TPorteur* Porteur = CPS ? CPS->GetPorteur() : nullptr;
  // Without a card holder nothing is filled in.
  if (!Porteur) return;
  edNom->setText(Q(Porteur->Nom));
  edPrenom->setText(Q(Porteur->Prenom));
  // Only the name, first name and national id are filled in; phone and addresses stay as typed.
  edRPPS->setText(Q(Porteur->IdNational));
}

bool TFrmSynthese::GetParams() {
  // The date is taken at each OK, so a retry files with the time of the retry.
  FDateNow = FilingDate(Clock());
  SetFilingProperties(FProps, FDateNow, cbCadreExercice->currentIndex());
  QString Refused;
  // A name is required, plus at least one of phone, e-mail or secure mail: a name with only an MSS
  // address passes.
  if (FMedecinTraitant.Nom.empty())
    Refused = SummaryTr::tr("Vous devez préciser le nom du médecin traitant");
  else if (FMedecinTraitant.Telephone.empty() && FMedecinTraitant.EMail.empty() && FMedecinTraitant.MSS.empty())
    Refused = SummaryTr::tr("Vous devez donner le numéro de téléphone ou l'email du médecin traitant");
  if (!Refused.isEmpty()) {
    QMessageBox::warning(this, windowTitle(), Refused);
    return false;
  }
  FProps.MedecintTraitant = FMedecinTraitant;
  return true;
}

int TFrmSynthese::AddSynthese(const Talven::TProprietesDocument& Props,
                              const Vantrel::TVoletSyntheseMedicale& Summary) {
  // Cleared first, so an early ERR_SESSION also leaves no id.
  FUniqueID.clear();
  if (!DOS) return Talven::ERR_SESSION;
  // An exception is the job's to report, with its text.
  const int Result = DOS->AddSynthese(Props, Vantrel::BuildSyntheseBody(Summary), FUniqueID);
  if (Result != Talven::ERR_OK) FUniqueID.clear();
  return Result;
}

std::string TFrmSynthese::GetCDAR2() {
  // Saves the page on show first, so the document matches what the form displays.
  SavePage();
  if (!DOS) return {};
  return DOS->CreateSynthese(FProps, Vantrel::BuildSyntheseBody(Volet));
}

void TFrmSynthese::btOKClick() {
  if (FFiling) return;
  // SavePage runs before GetParams, since the doctor checked there comes from the doctor page's
  // edits.
  SavePage();
  if (!GetParams()) return;
  // The filing journal tells a retry from an edited summary by what the
  // document is built from: its body, and the doctor (GetParams). A body
  // that cannot be built fails the job, which says why.
  FProps.Document = {};
  try {
    // invalid_argument is swallowed here and leaves the content empty; the job builds the body
    // again and fails there.
    FProps.Document.Contenu = Vantrel::BuildSyntheseBody(Volet);
  } catch (const std::invalid_argument&) {
  }
  // The id is chosen at the first sending and kept by the retries (see the
  // filing journal), which gives an edited summary one of its own before
  // the job reads it. The job files what the form shows now; the form stays
  // locked until it ends.
  if (FProps.UniqueID.empty()) FProps.UniqueID = Talven::Objects::FilingUniqueID(FProps);
  SetFiling(true);
  const bool Started = FHost.SubmitFiling(FProps.UniqueID, FProps, FProps.Titre,
                                          [this, Summary = Volet] { return AddSynthese(FProps, Summary); },
                                          [this](int Result) {
                                            SetFiling(false);
                                            // On failure the form unlocks and stays open for a
                                            // retry, which keeps the same UniqueID.
                                            if (Result != Talven::ERR_OK) return FHost.ShowError(Result);
                                            accept();
                                            FHost.ReloadDocuments();
                                          });
  if (!Started) SetFiling(false);
}

void TFrmSynthese::SetFiling(bool Filing) {
  FFiling = Filing;
  // Disables the editor panel, the practice combo and both buttons; the patient label stays
  // enabled.
  for (QWidget* W : std::initializer_list<QWidget*>{FEditor, cbCadreExercice, btOK, btCancel}) W->setEnabled(!Filing);
}

void TFrmSynthese::reject() {
  if (!FFiling) QDialog::reject();
}

}  // namespace Carvelin
