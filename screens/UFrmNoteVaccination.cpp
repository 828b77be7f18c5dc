/*
 * Builds and runs the vaccination note dialog. The constructor loads the vaccine catalogue through
 * LoadVaccins, builds the widgets and fills the list through edSearchChange; Execute or Replace
 * then run the form modally and register it in ShownForm. List rows are positions in FVaccinsList,
 * which holds indexes into FVaccins, so every lookup from a row goes through both vectors. On OK,
 * GetParams checks the fields and fills FProps and FNote, then btOKClick hands the filing to the
 * host, whose job calls DoVaccin and whose completion callback either closes the form or shows the
 * error and keeps the ids for a retry.
 */
#include "UFrmNoteVaccination.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Carvelin.Resources.h"
#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Objects.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "Talven.Carvelin.Utils.h"
#include "VCLPatches.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.SysUtils.h"

namespace Carvelin {

using Vantrel::Q;

namespace {

// Used both to show dates and to write FSDate, so a date read back from the field is normalised
// into this same form.
constexpr std::string_view DateFormat = "dd/mm/yyyy";
// Default rows of SitesVaccin and RoutesVaccin; the trailing labels name rows 1 and 2 of those
// tables.
constexpr int DefaultSite = 1;   // "Deltoïde gauche"
constexpr int DefaultRoute = 2;  // "Prendre par la bouche"
// Rank choices run from 1 to RangCount; SetVaccin maps a rank R in that range to combo index R -
// 1, and GetParams adds the 1 back.
constexpr int RangCount = 9;
// Date arithmetic in GetParams counts in days, so seconds are divided by this: 20 / 86400 is about
// 0.00023 of a day.
constexpr double SecondsPerDay = 86400;

// Set by Execute and Replace just before exec and cleared by the destructor, so it points to a
// form only while that form's modal loop runs.
TFrmNoteVaccination* ShownForm = nullptr;

// Surrounding blanks are removed, so a field holding only spaces counts as empty in GetParams.
std::string Text(const QLineEdit* Edit) { return Edit->text().trimmed().toStdString(); }

// Compares Code with each row's Code in order; an unknown code gives 0, the unspecified row in
// both tables.
template <size_t N>
int CodeIndex(const TCodeVaccin (&Table)[N], std::string_view Code) {
  for (size_t I = 0; I < N; ++I)
    if (Code == Table[I].Code) return int(I);
  return 0;
}

template <size_t N>
void FillCombo(QComboBox* Combo, const TCodeVaccin (&Table)[N], int Chosen) {
  for (const TCodeVaccin& Row : Table) Combo->addItem(ScreensTr::tr(Row.Shown));
  Combo->setCurrentIndex(Chosen);
}

// The code and the filed label go into the note, never the translated shown label.
Talven::TCodeLibelle CodeLibelle(const TCodeVaccin& Row) { return {Row.Code, Row.Label}; }

}  // namespace

const TCodeVaccin SitesVaccin[6] = {
    {"", "(non précisé)", QT_TRANSLATE_NOOP("Carvelin_screens", "(non précisé)")},
    {"LD", "Deltoïde gauche", QT_TRANSLATE_NOOP("Carvelin_screens", "Deltoïde gauche")},
    {"RD", "Deltoïde droit", QT_TRANSLATE_NOOP("Carvelin_screens", "Deltoïde droit")},
    {"LT", "Cuisse gauche", QT_TRANSLATE_NOOP("Carvelin_screens", "Cuisse gauche")},
    {"RT", "Cuisse droite", QT_TRANSLATE_NOOP("Carvelin_screens", "Cuisse droite")},
    {"BU", "Fesse", QT_TRANSLATE_NOOP("Carvelin_screens", "Fesse")},
};

// Row 0 is filed without its closing parenthesis, as the service has it.
const TCodeVaccin RoutesVaccin[6] = {
    {"", "(non précisé", QT_TRANSLATE_NOOP("Carvelin_screens", "(non précisé)")},
    {"NASINHLC", "Par inhalation", QT_TRANSLATE_NOOP("Carvelin_screens", "Par inhalation")},
    {"PO", "Prendre par la bouche", QT_TRANSLATE_NOOP("Carvelin_screens", "Prendre par la bouche")},
    {"INDINJ", "Injection intradermique", QT_TRANSLATE_NOOP("Carvelin_screens", "Injection intradermique")},
    {"IM", "Injection intramusculaire", QT_TRANSLATE_NOOP("Carvelin_screens", "Injection intramusculaire")},
    {"SQ", "Injection sous-cutanée", QT_TRANSLATE_NOOP("Carvelin_screens", "Injection sous-cutanée")},
};

// ---- Catalogue ----

bool TCodeATCReader::Read(Vantrel::TJSONParser& Parser, void* Field) {
  // Takes only the plain-text form of "atc": a quoted value becomes the code with an empty name,
  // and any other token makes the reader return false.
  Parser.Blanks();
  if (Parser.NextChar() != '"') return false;
  auto& ATC = *static_cast<TCodeATC*>(Field);
  ATC.code = Parser.GetString();
  ATC.name.clear();
  return true;
}

// Writing is not supported: this serializer returns false for every field.
bool TCodeATCReader::Write(Vantrel::TJSONBuilder&, const void*) { return false; }

bool ReadVaccins(std::string_view Text, std::vector<TVaccin>& Vaccins) {
  Vaccins.clear();
  try {
    Vantrel::JSON::parseJSON(Text, Vaccins);
  } catch (const std::exception&) {
    Vaccins.clear();
  }
  return !Vaccins.empty();
}

std::vector<TVaccin> LoadVaccins(std::string_view Embedded, const std::filesystem::path& Cache,
                                 std::string_view Downloaded) {
  std::vector<TVaccin> Vaccins;
  std::error_code Ignored;
  // A download that reads always wins: the cache is removed when the text matches the embedded
  // copy, otherwise rewritten with it. With an empty download the cache is tried next, and is
  // deleted if it no longer reads.
  if (ReadVaccins(Downloaded, Vaccins)) {
    if (Downloaded == Embedded)
      std::filesystem::remove(Cache, Ignored);
    else
      Vantrel::UTF8ToFile(Cache.string(), Downloaded);
    return Vaccins;
  }
  if (std::filesystem::exists(Cache, Ignored)) {
    if (ReadVaccins(Vantrel::FileToUTF8(Cache.string()), Vaccins)) return Vaccins;
    std::filesystem::remove(Cache, Ignored);
  }
  // Last source; if even the embedded text does not read, the returned list is empty.
  ReadVaccins(Embedded, Vaccins);
  return Vaccins;
}

std::string FetchVaccins(std::string_view Maker) {
  // No maker configured means no download, and LoadVaccins goes on to the cache.
  if (Maker.empty()) return {};
  return Talven::DownloadText(std::string(Maker) + "/vaccins/vaccins.json", VaccinsTimeoutMs);
}

std::vector<int> FilterVaccins(const std::vector<TVaccin>& Vaccins, const QString& Search) {
  // Upper case on both sides makes the name and laboratory tests ignore case; the CIS test is a
  // prefix test on the same upper-cased text, so "34" lists every vaccine whose CIS starts with
  // 34, plus those whose name or laboratory contains 34.
  const QString Upper = Search.trimmed().toUpper();
  const std::string Prefix = Upper.toStdString();
  std::vector<int> Listed;
  for (size_t I = 0; I < Vaccins.size(); ++I) {
    const TVaccin& V = Vaccins[I];
    if (Upper.isEmpty() || Q(V.name).toUpper().contains(Upper) || V.cis.starts_with(Prefix) ||
        Q(V.company).toUpper().contains(Upper))
      Listed.push_back(int(I));
  }
  // Indexes stay in catalogue order; list box rows are positions in this vector.
  return Listed;
}

// ---- Form ----

TFrmNoteVaccination::TFrmNoteVaccination(QWidget* Parent, INoteVaccinationHost& Host)
    : QDialog(Parent), FHost(Host) {
  setObjectName(QStringLiteral("FrmNoteVaccination"));
  setWindowTitle(ScreensTr::tr("Note de Vaccination"));

  // No cache without a working folder.
  const std::string Folder = Vantrel::WorkingFolder();
  const std::filesystem::path Cache =
      Folder.empty() ? std::filesystem::path() : std::filesystem::path(Folder) / VaccinsFileName;
  // FetchVaccins is called with VaccinsTimeoutMs and returns its text before any widget is built.
  FVaccins = LoadVaccins(Resources::VACCINS(), Cache, FetchVaccins(Talven::HostsConfig().Maker));

  // Gives a widget both its object name and its accessible name, and returns it so creation and
  // naming fit in one expression.
  auto Named = [](auto* Widget, const char* Name, const QString& Spoken) {
    Widget->setObjectName(QLatin1String(Name));
    Widget->setAccessibleName(Spoken);
    return Widget;
  };
  // Whose record the vaccine is filed in, in sight while it is chosen.
  lbPatient = new QLabel(FHost.Patient(), this);
  lbPatient->setObjectName(QStringLiteral("lbPatient"));
  // Plain text, so the host's patient line is never read as markup.
  lbPatient->setTextFormat(Qt::PlainText);
  QFont Bold = lbPatient->font();
  Bold.setBold(true);
  lbPatient->setFont(Bold);
  edDate = Named(new QLineEdit(this), "edDate", ScreensTr::tr("Date"));
  edSearch = Named(new QLineEdit(this), "edSearch", ScreensTr::tr("Rechercher un vaccin"));
  edSearch->setToolTip(ScreensTr::tr("Rechercher un vaccin par nom, CIS ou labo"));
  edSearch->setPlaceholderText(edSearch->toolTip());
  lbVaccins = Named(new TVirtualListBox(this), "lbVaccins", ScreensTr::tr("Vaccin"));
  // Rows are the font height plus 6 pixels; the minimum size below asks for 10 such rows.
  lbVaccins->SetItemHeight(fontMetrics().height() + 6);
  // Typed-text lookup and drawing both work on positions in FVaccinsList, not catalogue indexes.
  lbVaccins->OnDataFind = [this](const QString& Typed) { return lbVaccinsDataFind(Typed); };
  lbVaccins->OnDrawItem = [this](TVirtualListBox*, QPainter& Canvas, int Index, QRect Rect, bool Sel) {
    DrawVaccin(Canvas, Index, Rect, Sel);
  };
  cbVaccination = Named(new QComboBox(this), "cbVaccination", ScreensTr::tr("Type d'administration"));
  cbVaccination->addItems({ScreensTr::tr("Vaccination sans autre précision"), ScreensTr::tr("Première vaccination"),
                           ScreensTr::tr("Rappel de vaccin")});
  edLot = Named(new QLineEdit(this), "edLot", ScreensTr::tr("N° de lot"));
  // SetVaccin puts this default back when a filed note has no vaccinator.
  edVaccinateur = Named(new QLineEdit(ScreensTr::tr("moi-même"), this), "edVaccinateur", ScreensTr::tr("Vaccinateur"));
  cbRang = Named(new QComboBox(this), "cbRang", ScreensTr::tr("Rang"));
  for (int R = 1; R <= RangCount; ++R) cbRang->addItem(QString::number(R));
  cbSite = Named(new QComboBox(this), "cbSite", ScreensTr::tr("Site d'administration"));
  FillCombo(cbSite, SitesVaccin, DefaultSite);
  cbRoute = Named(new QComboBox(this), "cbRoute", ScreensTr::tr("Voie d'administration"));
  FillCombo(cbRoute, RoutesVaccin, DefaultRoute);
  cbCadreExercice = Named(new QComboBox(this), "cbCadreExercice", ScreensTr::tr("Cadre d'Exercice"));
  for (const Talven::TCadreExercice& C : Talven::CadresExercice) cbCadreExercice->addItem(Q(C.Label));
  // Row 0 is also the fallback GetParams uses when nothing is selected.
  cbCadreExercice->setCurrentIndex(0);
  btOK = Named(new QPushButton(ScreensTr::tr("OK"), this), "btOK", ScreensTr::tr("OK"));
  btOK->setDefault(true);
  btCancel = Named(new QPushButton(ScreensTr::tr("Annuler"), this), "btCancel", ScreensTr::tr("Annuler"));

  auto* Form = new QFormLayout;
  Form->addRow(ScreensTr::tr("Date"), edDate);
  auto* Vaccin = new QVBoxLayout;
  Vaccin->addWidget(edSearch);
  Vaccin->addWidget(lbVaccins, 1);
  Form->addRow(ScreensTr::tr("Vaccin"), Vaccin);
  Form->addRow(QString(), cbVaccination);
  Form->addRow(ScreensTr::tr("N° de lot"), edLot);
  Form->addRow(ScreensTr::tr("Vaccinanteur"), edVaccinateur);
  Form->addRow(ScreensTr::tr("Rang"), cbRang);
  Form->addRow(ScreensTr::tr("Site"), cbSite);
  Form->addRow(ScreensTr::tr("Voie"), cbRoute);
  Form->addRow(ScreensTr::tr("Cadre d'Exercice"), cbCadreExercice);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(lbPatient);
  Main->addLayout(Form, 1);
  Main->addLayout(Buttons);
  // The catalogue's rows (name, CIS and laboratory) whole.
  lbVaccins->setMinimumSize(fontMetrics().averageCharWidth() * 110, lbVaccins->ItemHeight() * 10);

  connect(edSearch, &QLineEdit::textChanged, this, [this] { edSearchChange(); });
  connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
  // Cancel goes through the overridden reject, so it does nothing while a filing runs.
  connect(btCancel, &QPushButton::clicked, this, &TFrmNoteVaccination::reject);

  // Fills the list with the whole catalogue, since the search field is still empty.
  edSearchChange();
  FProps.Titre = "Note de vaccinations";
  FProps.TypeDocument = "87273-9";
  // A new note defaults to today; SetVaccin overwrites this with the filed date.
  edDate->setText(Q(Vantrel::FormatDateTime(DateFormat, Vantrel::Now())));
}

TFrmNoteVaccination::~TFrmNoteVaccination() {
  // Only the registered form clears the pointer, so destroying any other instance leaves ShownForm
  // alone.
  if (ShownForm == this) ShownForm = nullptr;
}

TFrmNoteVaccination* TFrmNoteVaccination::Shown() { return ShownForm; }

bool TFrmNoteVaccination::Execute(QWidget* Sender, INoteVaccinationHost& Host, int64_t PatientId) {
  // The form lives on this stack frame, and its destructor clears ShownForm once exec returns.
  TFrmNoteVaccination Form(Sender, Host);
  Form.SetPatientID(PatientId);
  ShownForm = &Form;
  return Form.exec() == QDialog::Accepted;
}

bool TFrmNoteVaccination::Replace(QWidget* Sender, INoteVaccinationHost& Host, const std::string& UniqueID,
                                  int64_t PatientId, const TVaspoVaccin& Vaccin) {
  // A filed note without its vaccination id cannot be replaced, so the form is not opened at all.
  if (Vaccin.VaccinationId.empty()) {
    QMessageBox::warning(Sender, ScreensTr::tr("Note de Vaccination"),
                         ScreensTr::tr("Impossible de remplacer ce vaccin car son ID unique est inconnu"));
    return false;
  }
  TFrmNoteVaccination Form(Sender, Host);
  // With FReplaceID set, GetParams never generates a vaccination id and uses the one SetVaccin
  // copies from Vaccin.
  Form.SetPatientID(PatientId);
  Form.SetReplace(UniqueID);
  Form.SetVaccin(Vaccin);
  ShownForm = &Form;
  return Form.exec() == QDialog::Accepted;
}

void TFrmNoteVaccination::SetPatientID(int64_t ID) {
  // Kept as decimal text, so 42 becomes "42", both here and in the document properties.
  FPatientID = std::to_string(ID);
  FProps.PatientId = FPatientID;
}

void TFrmNoteVaccination::SetReplace(const std::string& ID) {
  FReplaceID = ID;
  FProps.Remplacer.UniqueID = ID;
}

void TFrmNoteVaccination::SetVaccin(const TVaspoVaccin& Vaccin) {
  // Without a CIS nothing is pre-filled, not even FVaccinID, and the form keeps its defaults.
  if (Vaccin.CIS.empty()) return;
  FVaccinID = Vaccin.VaccinationId;
  edDate->setText(Q(Vantrel::FormatDateTime(DateFormat, Vaccin.Date)));
  edLot->setText(Q(Vaccin.Lot));
  // An out-of-range value falls back to index 0 rather than leaving the combo unselected.
  cbVaccination->setCurrentIndex(Vaccin.Vaccination >= 0 && Vaccin.Vaccination < cbVaccination->count()
                                     ? Vaccin.Vaccination
                                     : 0);
  SetSite(Vaccin.Site);
  SetRoute(Vaccin.Route);
  edVaccinateur->setText(Vaccin.Vaccinateur.empty() ? ScreensTr::tr("moi-même") : Q(Vaccin.Vaccinateur));
  // Rank 3 selects index 2; a rank of 0 or above RangCount selects rank 1.
  cbRang->setCurrentIndex(Vaccin.Rang >= 1 && Vaccin.Rang <= RangCount ? Vaccin.Rang - 1 : 0);
  SelectVaccin(Vaccin.CIS);
}

void TFrmNoteVaccination::SetSite(std::string_view Code) { cbSite->setCurrentIndex(CodeIndex(SitesVaccin, Code)); }

void TFrmNoteVaccination::SetRoute(std::string_view Code) {
  cbRoute->setCurrentIndex(CodeIndex(RoutesVaccin, Code));
}

void TFrmNoteVaccination::SelectVaccin(std::string_view CIS) {
  // The search is cleared so the vaccine is sought in the whole catalogue; edSearchChange is also
  // called directly, since clearing an already empty field changes no text.
  edSearch->clear();
  edSearchChange();
  int Found = -1;
  for (size_t I = 0; I < FVaccinsList.size() && Found < 0; ++I)
    if (FVaccins[size_t(FVaccinsList[I])].cis == CIS) Found = int(I);
  // Found is a list position; -1, when the CIS is not in the catalogue, leaves no vaccine chosen.
  lbVaccins->SetItemIndex(Found);
}

const TVaccin* TFrmNoteVaccination::Selected() const {
  const int Index = lbVaccins->ItemIndex();
  // Guards the list's -1 for no selection, and any index past the filtered list.
  if (Index < 0 || size_t(Index) >= FVaccinsList.size()) return nullptr;
  return &FVaccins[size_t(FVaccinsList[size_t(Index)])];
}

void TFrmNoteVaccination::Refuse(const QString& Message, QWidget* Focus) {
  QMessageBox::warning(this, windowTitle(), Message);
  Focus->setFocus();
}

bool TFrmNoteVaccination::GetParams() {
  // The note builder reads "dd/mm/yyyy", whatever the workstation's format.
  if (!Vantrel::ParseDateLoose(Text(edDate), FDate)) {
    Refuse(ScreensTr::tr("Date invalide"), edDate);
    return false;
  }
  // The parsed date is rewritten in DateFormat, so a loosely typed date is both shown and filed in
  // normalised form.
  FSDate = Vantrel::FormatDateTime(DateFormat, FDate);
  if (edDate->text() != Q(FSDate)) edDate->setText(Q(FSDate));
  // Checks run in the order date, vaccine, lot, vaccinator; only the first failure is reported and
  // focused.
  const TVaccin* Vaccin = Selected();
  if (!Vaccin) {
    Refuse(ScreensTr::tr("Veuillez choisir le vaccin"), edSearch);
    return false;
  }
  Lot = Text(edLot);
  if (Lot.empty()) {
    Refuse(ScreensTr::tr("Veuillez indiquer le n° de lot"), edLot);
    return false;
  }
  Vaccinateur = Text(edVaccinateur);
  if (Vaccinateur.empty()) {
    Refuse(ScreensTr::tr("Veuillez préciser le nom du vaccinateur"), edVaccinateur);
    return false;
  }
  // The document is dated 20 seconds before now, with SecondsPerDay turning seconds into days.
  FDateNow = Vantrel::FormatDateTime("dd/mm/yyyy hh:nn:ss", Vantrel::Now() - 20 / SecondsPerDay);
  FProps.DateDocument = FDateNow;
  FProps.DateDebut = FDateNow;
  FProps.DateFin.clear();
  // A current index of -1 is clamped to row 0 of CadresExercice.
  FProps.CadreExercice = std::string(Talven::CadresExercice[size_t(std::max(0, cbCadreExercice->currentIndex()))].Code);
  FProps.Visibilite = {};
  // A note keeps its ids across the retries of the form (see btOKClick).
  if (FReplaceID.empty() && FVaccinID.empty()) FVaccinID = Vantrel::NewOIDUUID();

  // Rebuilt from scratch at each OK, so no value from an earlier attempt stays.
  FNote = {};
  FNote.ID = FVaccinID;
  FNote.Date = FSDate;
  FNote.Vaccin = Vaccin->shortName;
  FNote.Lot = Lot;
  FNote.Rang = cbRang->currentIndex() + 1;
  FNote.CIS = {Vaccin->cis, Vaccin->name};
  FNote.ATC = {Vaccin->atc.code, Vaccin->atc.name};
  FNote.Vaccination = cbVaccination->currentIndex();
  FNote.Site = CodeLibelle(SitesVaccin[cbSite->currentIndex()]);
  FNote.Route = CodeLibelle(RoutesVaccin[cbRoute->currentIndex()]);
  FNote.Vaccinateur = Vaccinateur;
  return true;
}

// Runs as the host's job; FUniqueID is passed by reference for the host to fill.
int TFrmNoteVaccination::DoVaccin() { return FHost.AddNoteVaccination(FProps, FNote, FUniqueID); }

// The note as kept in the local row's title: codes rather than labels for site and route, and the
// parsed date rather than its text.
TVaspoVaccin TFrmNoteVaccination::LocalCopy() const {
  TVaspoVaccin V;
  V.CIS = FNote.CIS.Code;
  V.Nom = FNote.Vaccin;
  V.Date = FDate;
  V.Lot = FNote.Lot;
  V.Vaccination = FNote.Vaccination;
  V.Rang = FNote.Rang;
  V.Site = FNote.Site.Code;
  V.Route = FNote.Route.Code;
  V.Vaccinateur = FNote.Vaccinateur;
  V.VaccinationId = FNote.ID;
  return V;
}

void TFrmNoteVaccination::btOKClick() {
  // A second click while filing, or fields that fail the checks, do nothing.
  if (FFiling || !GetParams()) return;
  // The note goes under an id chosen at its first sending and kept by the
  // retries, so that the registry tells a late store of an unanswered
  // sending from a second note.
  if (FProps.UniqueID.empty()) FProps.UniqueID = Talven::Objects::FilingUniqueID(FProps);
  // Set before SubmitFiling, so reject and further clicks are refused as soon as the job can
  // start.
  FFiling = true;
  const bool Started = FHost.SubmitFiling(FProps.UniqueID, FProps, Vantrel::JSON::buildJSON(LocalCopy()),
                                          [this] { return DoVaccin(); },
                                          [this](int Error) {
                                            // On error the form stays open with its ids, so OK
                                            // again refiles the same note; on success it closes
                                            // before the host reloads the record's documents.
                                            FFiling = false;
                                            if (Error != 0) return FHost.ShowError(Error);
                                            accept();
                                            FHost.ReloadDocuments();
                                          });
  // Another job was running and nothing was sent, so the form is unlocked at once.
  if (!Started) FFiling = false;
}

void TFrmNoteVaccination::reject() {
  // Escape and Cancel both end here, and both are ignored while FFiling is set.
  if (!FFiling) QDialog::reject();
}

void TFrmNoteVaccination::edSearchChange() {
  FVaccinsList = FilterVaccins(FVaccins, edSearch->text());
  // Any selection is dropped, because its position no longer names the same vaccine in the new
  // list.
  lbVaccins->SetItemIndex(-1);
  lbVaccins->SetCount(int(FVaccinsList.size()));
  lbVaccins->Invalidate();
}

// Exact match on the full name; returns the list position, or -1 when the name is not listed.
int TFrmNoteVaccination::lbVaccinsDataFind(const QString& Name) const {
  const std::string Wanted = Name.toStdString();
  for (size_t I = 0; I < FVaccinsList.size(); ++I)
    if (FVaccins[size_t(FVaccinsList[I])].name == Wanted) return int(I);
  return -1;
}

void TFrmNoteVaccination::DrawVaccin(QPainter& Canvas, int Index, QRect Rect, bool Selected) {
  // Rows beyond the filtered list draw nothing.
  if (Index < 0 || size_t(Index) >= FVaccinsList.size()) return;
  const TVaccin& V = FVaccins[size_t(FVaccinsList[size_t(Index)])];
  const QPalette& P = palette();
  Canvas.fillRect(Rect, Selected ? P.highlight() : P.base());
  Canvas.setPen(Selected ? P.highlightedText().color() : P.text().color());
  Rect.adjust(2, 2, -2, -2);
  const QString Short = Q(V.shortName);
  const QString Name = Q(V.name);
  // Example: short name "ABC", name "ABC 10 mg" and CIS "123" draw "ABC " in bold, then " 10 mg
  // (123) ", then the laboratory in italics; the middle piece drops as many leading characters of
  // the name as the short name has.
  const QString Pieces[3] = {Short + QLatin1Char(' '),
                             Name.mid(Short.size()) + QStringLiteral(" (") + Q(V.cis) + QStringLiteral(") "),
                             Q(V.company)};
  for (int I = 0; I < 3; ++I) {
    QFont Font = font();
    Font.setBold(I == 0);
    Font.setItalic(I == 2);
    Canvas.setFont(Font);
    QRect Used;
    // A longer row ends with an ellipsis rather than a cut letter.
    const QString Piece = Canvas.fontMetrics().elidedText(Pieces[I], Qt::ElideRight, Rect.width());
    Canvas.drawText(Rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Piece, &Used);
    // Each piece starts one pixel right of where the previous one ended, so the three pieces read
    // as one line.
    Rect.setLeft(Used.right() + 1);
  }
}

}  // namespace Carvelin
