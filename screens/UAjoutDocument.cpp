/*
 * Adds a document to a patient's shared record, or replaces one, through a modal form. Each
 * class-level entry (Execute, Replace, ReplaceID, SendFile2) builds a form on the stack, fills it
 * and runs it through ShowModal, which publishes the form in AjoutDocument while it is shown. OK
 * calls GetProps, which checks the fields, loads the file and builds Prop; FOnClick then lets the
 * caller run Job, whose function files Prop through the shared TAjoutDocumentFiling. A batch moves
 * on with NextDocument. FUniqueID and FDefautDate keep a document's id and blank dates from its
 * first sending through its retries.
 */
#include "UAjoutDocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>
#include <system_error>

#include "ScreensTr.h"
#include "Talven.Carvelin.Objects.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "Talven.Carvelin.Utils.h"
#include "VCLPatches.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.GroupedCombos.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"

namespace Carvelin {

using Talven::TVisibiliteDocument;
using Vantrel::Q;
using Vantrel::TDateTime;

namespace {

// The edit's maxLength counts characters, so GetProps checks the bytes: 70 "é" fit in the edit but
// make 140 bytes, which gives TitreTropLong.
constexpr int TitreMax = 128;  // UTF-8 bytes
// Counted in QString units and enforced by the textChanged handler in the constructor.
constexpr int TexteMax = 750;
// One pattern for every date sent, so all the date fields of a filing read alike.
constexpr const char* DateFormat = "dd/mm/yyyy hh:nn:ss";

// The form's warnings name files a host chose and repeat services'
// errors: plain text, never read as markup.
void Warning(QWidget* Parent, const QString& Text) {
  // Titled like the form and modal to it; exec returns once OK is pressed.
  QMessageBox Box(QMessageBox::Warning, Parent->windowTitle(), Text, QMessageBox::Ok, Parent);
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

// Each picker starts at now but unchecked, so a date left untouched counts as blank in GetProps.
TDateTimePicker* Picker(QWidget* Parent, const char* Name) {
  auto* P = new TDateTimePicker(Parent);
  P->setObjectName(QLatin1String(Name));
  P->SetShowCheckbox(true);
  P->SetDateTime(Vantrel::Now());
  P->SetChecked(false);
  return P;
}

// A check box draws its caption on one line: a long caption is broken
// between words to Width, and spoken whole.
QCheckBox* Box(QWidget* Parent, const char* Name, const QString& Caption, int Width) {
  auto* B = new QCheckBox(Parent);
  B->setObjectName(QLatin1String(Name));
  const QFontMetrics Metrics = B->fontMetrics();
  QStringList Lines{QString()};
  // Greedy wrapping: a word joins the current line unless that makes it wider than Width. A word
  // on an empty line always goes in, so a single word wider than Width takes a line of its own
  // rather than leaving an empty one.
  for (const QString& Word : Caption.split(QLatin1Char(' '))) {
    const QString Longer = Lines.last().isEmpty() ? Word : Lines.last() + QLatin1Char(' ') + Word;
    if (!Lines.last().isEmpty() && Metrics.horizontalAdvance(Longer) > Width)
      Lines << Word;
    else
      Lines.last() = Longer;
  }
  B->setText(Lines.join(QLatin1Char('\n')));
  // The accessible name is the caption without the inserted line breaks.
  B->setAccessibleName(Caption);
  return B;
}

QLabel* Caption(QWidget* Parent, const QString& Text, QWidget* Buddy) {
  auto* L = new QLabel(Text, Parent);
  L->setBuddy(Buddy);
  // The field also takes the caption as its accessible name, so a screen reader names it even
  // without the label.
  Buddy->setAccessibleName(Text);
  return L;
}

std::string Utf8(const QString& S) { return S.toUtf8().toStdString(); }

std::shared_ptr<Talven::ICarvelin> RootOf(const std::shared_ptr<Talven::IDocument>& Document,
                                          const std::shared_ptr<Talven::IDossierMedical>& Dossier) {
  // The document's root is used first, then the record's; with neither, null.
  if (Document) return Document->Carvelin();
  return Dossier ? Dossier->Carvelin() : nullptr;
}

// The form shown by a class-level entry, published while it is.
bool ShowModal(TAjoutDocument& Form) {
  // Set only while exec runs and reset after, so it is null whenever no such form is shown.
  AjoutDocument = &Form;
  const bool Ok = Form.exec() == QDialog::Accepted;
  AjoutDocument = nullptr;
  return Ok;
}

}  // namespace

TAjoutDocument::TAjoutDocument(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("AjoutDocument"));
  setWindowTitle(ScreensTr::tr("Ajouter un Document au DMP"));

  lbPatient = new QLabel(this);
  lbPatient->setObjectName(QStringLiteral("lbPatient"));
  // Plain text, so the patient's name is never read as markup.
  lbPatient->setTextFormat(Qt::PlainText);
  QFont Bold = lbPatient->font();
  Bold.setBold(true);
  lbPatient->setFont(Bold);

  edTitle = new QLineEdit(this);
  edTitle->setObjectName(QStringLiteral("edTitle"));
  edTitle->setMaxLength(TitreMax);
  mmTexte = new QPlainTextEdit(this);
  mmTexte->setObjectName(QStringLiteral("mmTexte"));
  mmTexte->setTabChangesFocus(true);
  // setPlainText raises textChanged again, but the text is then within TexteMax, so the handler
  // stops. The cursor goes to the end because setPlainText moves it to the start: a paste that
  // makes 800 units is cut to 750.
  connect(mmTexte, &QPlainTextEdit::textChanged, this, [this] {
    if (const QString Text = mmTexte->toPlainText(); Text.size() > TexteMax) {
      mmTexte->setPlainText(Text.left(TexteMax));
      mmTexte->moveCursor(QTextCursor::End);
    }
  });

  // The medical rows of the document-type table; a "group|label" caption opens a group.
  cbTypeDocument = new Vantrel::TGroupedCombo(this);
  cbTypeDocument->setObjectName(QStringLiteral("cbTypeDocument"));
  cbTypeDocument->SetGrouped(true);
  cbTypeDocument->setMaxVisibleItems(25);
  // Each item's data is its row in TypesDocument, so group headers do not shift the indexes that
  // SetTypeDocumentIndex and GetTypeDocumentIndex use.
  for (int I = 0; I < Talven::TypeDocumentMedicalCount; ++I)
    cbTypeDocument->addItem(Q(Talven::TypesDocument[size_t(I)].Caption), I);
  cbTypeDocument->setCurrentIndex(0);
  dpDocument = Picker(this, "dpDocument");
  cbCadreExercice = new QComboBox(this);
  cbCadreExercice->setObjectName(QStringLiteral("cbCadreExercice"));
  // The combo's row equals the index in CadresExercice, which GetProps relies on when it reads the
  // code.
  for (const Talven::TCadreExercice& Cadre : Talven::CadresExercice) cbCadreExercice->addItem(Q(Cadre.Label));
  cbCadreExercice->setCurrentIndex(0);

  gbEvenement = new QGroupBox(ScreensTr::tr(" Evénement / acte associé au document"), this);
  dpDebut = Picker(gbEvenement, "dpDebut");
  dpFin = Picker(gbEvenement, "dpFin");
  auto* Evenement = new QGridLayout(gbEvenement);
  Evenement->addWidget(Caption(gbEvenement, ScreensTr::tr("Date de début"), dpDebut), 0, 0);
  Evenement->addWidget(dpDebut, 0, 1);
  Evenement->addWidget(Caption(gbEvenement, ScreensTr::tr("Date de fin"), dpFin), 0, 2);
  Evenement->addWidget(dpFin, 0, 3);
  Evenement->addWidget(new QLabel(ScreensTr::tr("Exemple: Dates d'hospitalisation"), gbEvenement), 1, 0, 1, 4);

  edDocument = new QLineEdit(this);
  edDocument->setObjectName(QStringLiteral("edDocument"));
  edDocument->setReadOnly(true);
  edDocument->setToolTip(ScreensTr::tr("Chemin d'accès au document"));
  edDocument->setAccessibleName(ScreensTr::tr("Chemin d'accès au document"));
  btBrowse = new QPushButton(QStringLiteral("..."), this);
  btBrowse->setObjectName(QStringLiteral("btBrowse"));
  connect(btBrowse, &QPushButton::clicked, this, [this] { btBrowseClick(); });

  gbConfidentialite = new QGroupBox(ScreensTr::tr(" Confidentialité du document"), this);
  const int CaptionWidth = fontMetrics().averageCharWidth() * 80;
  cbToutLeMonde = Box(gbConfidentialite, "cbToutLeMonde",
                      ScreensTr::tr("Visible par toute personne autorisée à accéder aux documents du dossier de "
                                    "votre patient"), CaptionWidth);
  // By default a document is visible to everyone; the restricting boxes start unchecked.
  cbToutLeMonde->setChecked(true);
  cbPraticiens = Box(gbConfidentialite, "cbPraticiens",
                     ScreensTr::tr("Non visible par le patient : vous souhaitez que ce document ne soit pas visible "
                                   "par le patient car il nécessite une information préalable par un professionnel "
                                   "de santé"), CaptionWidth);
  cbPatient = Box(gbConfidentialite, "cbPatient",
                  ScreensTr::tr("Masqué aux professionnels de santé: votre patient souhaite que ce document soit "
                                "visible uniquement par son auteur et par le médecin traitant DMP"), CaptionWidth);
  cbInvisibleRL = Box(gbConfidentialite, "cbInvisibleRL",
                      ScreensTr::tr("Invisible aux représentants légaux: en accord avec votre patient mineur, vous "
                                    "souhaitez rendre invisible un document au représentant légal pour préserver le "
                                    "secret de ces informations"), CaptionWidth);
  // Only SetDossier enables it, for a minor's record.
  cbInvisibleRL->setEnabled(false);
  auto* Confidentialite = new QVBoxLayout(gbConfidentialite);
  for (QCheckBox* B : {cbToutLeMonde, cbPraticiens, cbPatient, cbInvisibleRL}) Confidentialite->addWidget(B);
  // Connected to clicked, which only a user click emits, so the setChecked calls in these handlers
  // do not trigger them again.
  connect(cbPatient, &QCheckBox::clicked, this, [this] { VisibiliteClick(cbPatient, cbPraticiens); });
  connect(cbPraticiens, &QCheckBox::clicked, this, [this] { VisibiliteClick(cbPraticiens, cbPatient); });
  connect(cbToutLeMonde, &QCheckBox::clicked, this, [this] { ToutLeMondeClick(); });

  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });

  auto* Fields = new QGridLayout;
  int Row = 0;
  // The caption goes in column 0, the field spans columns 1 to 3, and Row moves on to the next
  // row.
  const auto AddRow = [&](const QString& Text, QWidget* Field) {
    Fields->addWidget(Caption(this, Text, Field), Row, 0);
    Fields->addWidget(Field, Row++, 1, 1, 3);
  };
  AddRow(ScreensTr::tr("Titre du document"), edTitle);
  AddRow(ScreensTr::tr("Texte libre / Commentaire"), mmTexte);
  AddRow(ScreensTr::tr("Type de document"), cbTypeDocument);
  // The document date and the practice setting share one row.
  Fields->addWidget(Caption(this, ScreensTr::tr("Date du document"), dpDocument), Row, 0);
  Fields->addWidget(dpDocument, Row, 1);
  Fields->addWidget(Caption(this, ScreensTr::tr("Cadre d'Exercice"), cbCadreExercice), Row, 2);
  Fields->addWidget(cbCadreExercice, Row++, 3);
  auto* File = new QHBoxLayout;
  File->addWidget(edDocument, 1);
  File->addWidget(btBrowse);
  Fields->addLayout(File, Row++, 0, 1, 4);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  auto* Column = new QVBoxLayout(this);
  Column->addWidget(lbPatient);
  Column->addLayout(Fields);
  Column->addWidget(gbEvenement);
  Column->addWidget(gbConfidentialite);
  Column->addLayout(Buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 90);
}

TAjoutDocument::~TAjoutDocument() {
  // Files are deleted only when Execute was asked to, and when the form is destroyed, whether the
  // filing was accepted or cancelled.
  if (!DeleteFiles) return;
  for (const std::string& Name : Files) QFile::remove(Q(Name));
}

bool TAjoutDocument::Execute(QWidget* Sender, TNotifyEvent AOnClick, const QString& Patient,
                             std::shared_ptr<Talven::IDossierMedical> DOS, int64_t PatientId, int CategorieIndex,
                             const std::vector<std::string>& Names, bool DeleteSource) {
  TAjoutDocument Form(Sender);
  Form.FOnClick = std::move(AOnClick);
  Form.lbPatient->setText(Patient);
  Form.PatientId = PatientId;
  Form.SetDossier(std::move(DOS));
  // Zero or a negative value leaves the first type selected.
  if (CategorieIndex > 0) Form.SetTypeDocumentIndex(CategorieIndex);
  if (Names.size() == 1) {
    Form.edDocument->setText(Q(Names[0]));
  } else if (Names.size() > 1) {
    Form.edDocument->setText(ScreensTr::tr("%1 documents.").arg(Names.size()));
    Form.btBrowse->setEnabled(false);
  }
  // One name is a batch of one: its file may have to be deleted too.
  Form.Files = Names;
  Form.DeleteFiles = DeleteSource;
  // True only when the form was accepted.
  return ShowModal(Form);
}

bool TAjoutDocument::Replace(QWidget* Sender, TNotifyEvent AOnClick, const QString& Patient,
                             std::shared_ptr<Talven::IDocument> Document,
                             std::shared_ptr<Talven::IDossierMedical> DOS, int64_t PatientId) {
  TAjoutDocument Form(Sender);
  Form.FOnClick = std::move(AOnClick);
  Form.lbPatient->setText(Patient);
  Form.PatientId = PatientId;
  // Only for a deposit once the original is gone: the listed document's
  // visibility stands, without the minor settings.
  Form.Dossier = std::move(DOS);
  Form.SetDocument(std::move(Document));
  return ShowModal(Form);
}

bool TAjoutDocument::ReplaceID(QWidget* Sender, TNotifyEvent AOnClick, const QString& Patient,
                               std::shared_ptr<Talven::IDossierMedical> DOS, const std::string& DocID,
                               const std::string& UUID, const std::string& TypeDoc, int64_t PatientId) {
  TAjoutDocument Form(Sender);
  Form.FOnClick = std::move(AOnClick);
  Form.lbPatient->setText(Patient);
  Form.PatientId = PatientId;
  Form.SetDossier(std::move(DOS));
  // With a null document, SetDocument switches the form to replace mode and fills nothing;
  // SetDocIDs then names the document to replace.
  Form.SetDocument(nullptr);
  Form.SetDocIDs(DocID, UUID, TypeDoc);
  return ShowModal(Form);
}

bool TAjoutDocument::SendFile2(QWidget* Sender, TNotifyEvent AOnClick, const QString& Patient,
                               std::shared_ptr<Talven::IDossierMedical> DOS, int64_t PatientId, const std::string&,
                               const TSendFileToDMP& Snd, TSendFileToDMPReply& Rpl) {
  TAjoutDocument Form(Sender);
  Form.FOnClick = std::move(AOnClick);
  Form.lbPatient->setText(Patient);
  Form.PatientId = PatientId;
  Form.Dossier = std::move(DOS);  // the host chose the record: no minor settings
  Form.edTitle->setText(Q(Snd.Title));
  if (const TDateTime Date = Snd.Date; Date > 1.0001 && std::floor(Date) != std::floor(Vantrel::Now()))
    Form.dpDocument->SetDateTime(Date);
  // The category is looked up by label, then through TypeDocumentIndex. If both fail, Type stays
  // negative and the selection is cleared, so OK then asks for a type.
  int Type = Talven::TypeDocumentIndexOfLabel(Snd.Category);
  if (Type < 0) Type = Talven::TypeDocumentIndex(Snd.Category);
  Form.SetTypeDocumentIndex(Type);
  Form.edDocument->setText(ScreensTr::tr("Importation d'un document"));
  Form.btBrowse->setEnabled(false);
  Form.Files = {Snd.FileName};
  // A MIME type from the host takes precedence over the file's extension in LoadDoc.
  Form.MimeType = Snd.MimeType;
  // The local id is echoed back whatever the outcome.
  Rpl.LocalId = Snd.LocalId;
  if (!Snd.ReplaceId.empty()) {
    Form.SetDocument(nullptr);
    Form.SetDocIDs(Snd.ReplaceId, {}, {});
  }
  if (ShowModal(Form)) {
    // Process sets UniqueID only after a successful filing.
    Rpl.UniqueId = Form.Filing->UniqueID;
    Rpl.ErrNo = 0;
    return true;
  }
  // The service's error comes first, then the form's file error; with neither, the user cancelled.
  // Every failure answers ErrNo -7.
  const std::string& Error = !Form.Filing->Error.empty() ? Form.Filing->Error : Form.FError;
  Rpl.Error = !Error.empty() ? Error : "Opération annulée par l'utilisateur";
  Rpl.ErrNo = -7;
  return false;
}

void TAjoutDocument::SetDossier(std::shared_ptr<Talven::IDossierMedical> ADossier) {
  Dossier = std::move(ADossier);
  const Talven::TDossierInfo* Info = Dossier ? Dossier->GetInfo() : nullptr;
  if (!Info) return;
  // The box is enabled only for a minor whose Secret is below 2; a Secret of 2 checks it and
  // leaves it disabled.
  cbInvisibleRL->setEnabled(Info->Mineur && Info->Secret < 2);
  if (Info->Secret == 2) cbInvisibleRL->setChecked(true);
}

void TAjoutDocument::SetDocument(std::shared_ptr<Talven::IDocument> ADocument) {
  Document = std::move(ADocument);
  setWindowTitle(ScreensTr::tr("Remplacer un Document du DMP"));
  btOK->setText(ScreensTr::tr("Remplacer"));
  // In replace mode Browse picks a single file.
  FSingleFile = true;
  // The date picker is cleared here and filled below from the creation date, when that date
  // parses.
  dpDocument->setEnabled(false);
  dpDocument->SetChecked(false);
  const Talven::TDocumentInfo* Info = Document ? Document->GetInfo() : nullptr;
  if (!Info) return;
  edTitle->setText(Q(Info->Nom));
  SetTypeDocumentIndex(Talven::TypeDocumentIndexOfLabel(Info->Categorie));
  try {
    // ParseDateFR may throw; only a result above 1 is shown and checked.
    if (const TDateTime Date = Talven::ParseDateFR(Info->DateCreation); Date > 1) {
      dpDocument->SetDateTime(Date);
      dpDocument->SetChecked(true);
    }
  } catch (const std::exception&) {
    // An impossible creation date leaves the picker as it is.
  }
  // The practice setting is found by its label.
  cbCadreExercice->setCurrentIndex(Talven::CadreExerciceIndexOfLabel(Info->CadreExercice));
  // Visibilite is a bit mask in which each visibility value sets the bit at its own position.
  const auto Bit = [Info](TVisibiliteDocument V) { return (Info->Visibilite & (1 << int(V))) != 0; };
  cbPatient->setChecked(Bit(TVisibiliteDocument::PatientUniquement));
  cbPraticiens->setChecked(Bit(TVisibiliteDocument::PraticiensUniquement));
  // "Everyone" is checked exactly when neither restriction is set.
  cbToutLeMonde->setChecked(!cbPatient->isChecked() && !cbPraticiens->isChecked());
  cbInvisibleRL->setChecked(Bit(TVisibiliteDocument::InvisibleRepresentantLegal));
  std::string_view Source;
  // For a TXT document the memo shows its body, converted from Windows-1252 unless the document is
  // UTF-8; other documents show their comment.
  if (Info->Extension == "TXT" && Document->GetDocument(Source) == Talven::ERR_OK)
    mmTexte->setPlainText(Q(Document->IsUTF8() ? std::string(Source) : Vantrel::Windows1252ToUTF8(Source)));
  else
    mmTexte->setPlainText(Q(Info->Commentaire));
}

void TAjoutDocument::SetDocIDs(const std::string& DocID, const std::string& UUID, const std::string& DocType) {
  Prop.Remplacer = {DocID, UUID, 0};
  // An empty type leaves the current selection in place.
  if (!DocType.empty()) SetTypeDocumentIndex(Talven::TypeDocumentIndex(DocType));
}

void TAjoutDocument::SetTypeDocumentIndex(int Value) {
  // findData turns the table index into a combo row; an index not in the combo also gives -1,
  // which clears the selection.
  cbTypeDocument->setCurrentIndex(Value < 0 ? -1 : cbTypeDocument->findData(Value));
}

int TAjoutDocument::GetTypeDocumentIndex() const {
  // With no selection the data is invalid, and -1 is returned.
  const QVariant Index = cbTypeDocument->currentData();
  return Index.isValid() ? Index.toInt() : -1;
}

// Returns 0, or the code of the first check that fails, in this order: type, patient id, title,
// dates, then file or content. Prop is replaced only when every check passes.
int TAjoutDocument::GetProps() {
  const int Type = GetTypeDocumentIndex();
  if (Type < 0) return TypeVide;
  if (PatientId == 0) return PatientIdVide;
  Talven::TProprietesDocument P;
  // The replacement ids from SetDocIDs are carried into each rebuilt Prop.
  P.Remplacer = Prop.Remplacer;
  P.Titre = Utf8(edTitle->text());
  if (P.Titre.empty()) return TitreVide;
  // Compared in bytes, so a title of 70 accented characters (140 bytes) is refused.
  if (P.Titre.size() > size_t(TitreMax)) return TitreTropLong;
  const std::string Texte = Utf8(mmTexte->toPlainText());
  P.TypeDocument = std::string(Talven::TypesDocument[size_t(Type)].Code);
  // The dates left blank are those of the document's first sending: a retry
  // sends the same document, byte for byte.
  if (FUniqueID.empty()) FDefautDate = Vantrel::FormatDateTime(DateFormat, Vantrel::Now() - 20.0 / 86400);
  const std::string& Defaut = FDefautDate;
  P.DateDocument =
      dpDocument->Checked() ? Vantrel::FormatDateTime(DateFormat, std::floor(dpDocument->DateTime())) : Defaut;
  P.CadreExercice = std::string(Talven::CadresExercice[size_t(std::max(0, cbCadreExercice->currentIndex()))].Code);
  P.DateDebut = dpDebut->Checked() ? Vantrel::FormatDateTime(DateFormat, dpDebut->DateTime()) : Defaut;
  if (dpFin->Checked()) {
    // An end date needs a start, and its day may not come before the start's day; on the same day
    // an earlier hour still passes, because whole days are compared.
    if (!dpDebut->Checked() || std::floor(dpFin->DateTime()) < std::floor(dpDebut->DateTime()))
      return DatesIncoherentes;
    P.DateFin = Vantrel::FormatDateTime(DateFormat, dpFin->DateTime());
  }
  // Built as "document|start|end", with the parts not chosen left empty: with only a start chosen
  // it reads "|start|" followed by DateFin.
  if (dpDocument->Checked() || dpDebut->Checked())
    P.DatesChoisies = (dpDocument->Checked() ? P.DateDocument : std::string()) + "|" +
                      (dpDebut->Checked() ? P.DateDebut : std::string()) + "|" + P.DateFin;
  P.PatientId = std::to_string(PatientId);
  if (!edDocument->text().isEmpty()) {
    // When Iter indexes Files, the batch's current file is loaded; otherwise the path shown in
    // edDocument is loaded.
    const std::string File =
        Iter >= 0 && size_t(Iter) < Files.size() ? Files[size_t(Iter)] : Utf8(edDocument->text());
    if (!LoadDoc(File)) return LoadDocFailed;
    P.Document = Prop.Document;
    P.Commentaire = Texte;
  } else {
    // Without a file the memo becomes the document as plain text, and text of only whitespace is
    // refused; with a file the memo goes as the comment.
    if (mmTexte->toPlainText().trimmed().isEmpty()) return ContenuVide;
    P.Document = {Texte, Talven::TTypeMime::TextPlain};
  }
  if (cbPatient->isChecked()) P.Visibilite.Include(TVisibiliteDocument::PatientUniquement);
  if (cbPraticiens->isChecked()) P.Visibilite.Include(TVisibiliteDocument::PraticiensUniquement);
  if (cbInvisibleRL->isChecked()) P.Visibilite.Include(TVisibiliteDocument::InvisibleRepresentantLegal);
  Prop = std::move(P);
  return 0;
}

QString TAjoutDocument::CheckMessage(int Code) const {
  switch (Code) {
    case TitreVide: return ScreensTr::tr("Le titre est obligatoire");
    case TitreTropLong: return ScreensTr::tr("Le titre est trop long (128 caractères UTF8 maximum)");
    case ContenuVide: return ScreensTr::tr("Vous devez indiquer un texte libre ou une pièce jointe");
    case PatientIdVide: return ScreensTr::tr("Une référence LPS du patient doit être fournie (patientId)");
    case DatesIncoherentes: return ScreensTr::tr("Les dates de début et fin ne sont pas cohérentes");
    case TypeVide: return ScreensTr::tr("Veuillez indiquer le type de document");
    // LoadDocFailed and any other code show FError, the message that LoadDoc wrote.
    default: return Q(FError);
  }
}

QWidget* TAjoutDocument::CheckFocus(int Code) const {
  switch (Code) {
    case TitreVide:
    case TitreTropLong: return edTitle;
    case ContenuVide: return mmTexte;
    case DatesIncoherentes: return dpFin;
    case TypeVide: return cbTypeDocument;
    // In a batch Browse is disabled, so the focus goes to Cancel.
    case LoadDocFailed: return btBrowse->isEnabled() ? btBrowse : btCancel;
    default: return btCancel;  // PatientId comes from the window, not from a field
  }
}

bool TAjoutDocument::LoadDoc(const std::string& AFileName) {
  try {
    // The read is capped at MaxDocumentSize and throws on any failure.
    Data = Vantrel::FileToBytes(AFileName, Talven::MaxDocumentSize);
  } catch (const std::exception& E) {
    const auto* Failure = dynamic_cast<const std::system_error*>(&E);
    // A file_too_large error names the limit in MiB (>> 20); any other error says that the file
    // could not be read.
    FError = Utf8(Failure && Failure->code() == std::errc::file_too_large
                      ? ScreensTr::tr("Le fichier %1 est trop volumineux : un document ne peut dépasser %2 Mo.")
                            .arg(Q(AFileName))
                            .arg(Talven::MaxDocumentSize >> 20)
                      : ScreensTr::tr("Impossible de lire le fichier %1").arg(Q(AFileName)));
    return false;
  }
  Prop.Document.TypeMime = !MimeType.empty() ? Talven::TypeMimeFromMimeType(MimeType)
                                             : Talven::TypeMimeFromExtension(AFileName);
  Prop.Document.Contenu = Data;
  // Cleared on success so that an earlier read error is not shown again.
  FError.clear();
  return true;
}

bool TAjoutDocument::NextDocument() {
  // The next file is a new document, so Job chooses a new id for it.
  FUniqueID.clear();
  // Unreadable files are reported and skipped; false once no file is left.
  while (size_t(++Iter) < Files.size()) {
    if (LoadDoc(Files[size_t(Iter)])) return true;
    Warning(this, Q(FError));
  }
  return false;
}

int TAjoutDocumentFiling::Process() {
  // Cleared first, so a failed run never leaves an id from an earlier one.
  UniqueID.clear();
  std::string Filed;
  int Code;
  try {
    // A document is replaced; otherwise a record gets a new document; with neither the answer is
    // ERR_PARAMETRE.
    Code = Document ? Document->Remplacer(Prop, Filed)
           : Dossier ? Dossier->AddDocument(Prop, Filed)
                     : Talven::ERR_PARAMETRE;
  } catch (const std::exception& E) {
    Code = Talven::ERR_GENERAL;
    Error = E.what();
  }
  if (Code == Talven::ERR_OK) {
    UniqueID = Filed;
    Error.clear();
  } else if (const auto DMP = RootOf(Document, Dossier)) {
    Error = std::string(DMP->GetErrMsg(Code));
  }
  return Code;
}

std::function<int()> TAjoutDocument::Job() {
  *Filing = {Prop, Document, Dossier, {}, {}};
  // Each document, a batch's next file too, goes under an id chosen at its
  // first sending, so that the window records it before the job sends it;
  // a retry of the same document resends that id, so that the registry
  // tells a late store of the first sending from a second filing.
  if (FUniqueID.empty()) FUniqueID = Talven::Objects::FilingUniqueID(Filing->Prop);
  // The id is derived from Filing's copy of Prop before it is stamped in, and the form's own Prop
  // never receives it.
  Filing->Prop.UniqueID = FUniqueID;
  // A new version names the one it replaces now, for the window's record of
  // it; the filing fills the rest of the reference.
  if (const Talven::TDocumentInfo* Info = Document ? Document->GetInfo() : nullptr)
    Filing->Prop.Remplacer.UniqueID = Info->UniqueID;
  // The lambda holds its own reference to Filing, and the form reads the same object's UniqueID
  // and Error after the job.
  return [Filing = Filing] { return Filing->Process(); };
}

void TAjoutDocument::Deposer() {
  // Drops the replacement ids, and the document when a record is present, so the next Job adds the
  // file rather than replacing.
  Prop.Remplacer = {};
  if (Dossier) Document = nullptr;
}

std::shared_ptr<Talven::ICarvelin> TAjoutDocument::Root() const { return RootOf(Document, Dossier); }

void TAjoutDocument::btOKClick() {
  if (JobRuns()) return;  // the job files what the first OK checked
  // On a failed check the message is shown and the field concerned gets the focus.
  if (const int Code = GetProps(); Code != 0) {
    Warning(this, CheckMessage(Code));
    CheckFocus(Code)->setFocus();
    return;
  }
  // The caller starts the filing; the form does not close itself.
  if (FOnClick) FOnClick(this);
}

void TAjoutDocument::btBrowseClick() {
  const QString Filter = ScreensTr::tr(
      "Fichiers DMP compatibles (*.pdf *.txt *.rtf *.jpg *.tif *.xml);;Fichier PDF (*.pdf);;Document texte (*.txt);;"
      "Document riche (*.rtf);;Image JPEG (*.jpg);;Image TIF (*.tif);;CDA R2 (*.xml)");
  // Several files can be picked unless the form is in single-file mode.
  const QStringList Names = AskOpenFileNames(this, {}, Filter, !FSingleFile);
  if (Names.isEmpty()) return;
  FUniqueID.clear();  // another document
  // A single pick is read back from edDocument, so Files is left empty for it.
  Files.clear();
  if (Names.size() == 1) {
    edDocument->setText(Names[0]);
    edDocument->setToolTip({});
    return;
  }
  edDocument->setText(ScreensTr::tr("(%1 documents)").arg(Names.size()));
  edDocument->setToolTip(Names.join(QLatin1Char('\n')));
  for (const QString& Name : Names) Files.push_back(Utf8(Name));
}

void TAjoutDocument::reject() {
  if (!JobRuns()) QDialog::reject();  // the form stays until its job has ended
}

void TAjoutDocument::VisibiliteClick(QCheckBox* Box, QCheckBox* Other) {
  // Checking a restriction unchecks "everyone", and the other restriction too unless the settings
  // allow both at once; with no root or settings the two exclude each other.
  if (Box->isChecked()) {
    cbToutLeMonde->setChecked(false);
    const auto DMP = Root();
    const Talven::TParametres* Parametres = DMP ? DMP->GetParametres() : nullptr;
    if (!Parametres || !Parametres->CumulVisibilite) Other->setChecked(false);
  } else if (!Other->isChecked()) {
    cbToutLeMonde->setChecked(true);
  }
}

void TAjoutDocument::ToutLeMondeClick() {
  if (cbToutLeMonde->isChecked()) {
    cbPatient->setChecked(false);
    cbPraticiens->setChecked(false);
  } else if (!cbPatient->isChecked() && !cbPraticiens->isChecked()) {
    cbToutLeMonde->setChecked(true);
  }
}

}  // namespace Carvelin
