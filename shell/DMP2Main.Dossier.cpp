// Record opening, the patient bar, the record's documents and the record
// actions of the main window.
//
// The status image of ibStatus is the window's record state: 14 access
// granted, 15 record closed, 16 no usable authorisation, 17 another
// authorisation value. Documents are read from the service only with image
// 14 and a session that may read them (neither a CPE card nor a software
// certificate); otherwise the documents filed from this workstation show.
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.Letters.h"
#include "DMP2Main.h"
#include "FLogMessage.h"
#include "ShellTr.h"
#include "Talven.Carvelin.Filings.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.Utils.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.SysUtils.h"

namespace Carvelin {

using namespace Talven;

namespace {

using Vantrel::Q;

// Menu captions read "&" as a mnemonic; service texts keep theirs.
QString MenuText(QString Text) { return Text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

void OpenWebPage(QWidget* Window, const std::string& URL) {
  OpenSaying(Window, Q(URL),
             ShellTr::tr("Aucun programme de ce poste n'a pu ouvrir la page du DMP.\n"
                         "Son adresse est :\n%1\n"
                         "Ouvrez-la dans un navigateur Internet.")
                 .arg(Q(URL)));
}

// Calls a handler when the watched widget is clicked with the left button.
class TClickFilter : public QObject {
 public:
  TClickFilter(QWidget* Target, std::function<void()> OnClick) : QObject(Target), FOnClick(std::move(OnClick)) {
    Target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton)
      FOnClick();
    return false;
  }

 private:
  std::function<void()> FOnClick;
};

// The INS type letter of a typed identifier: 'C' for 22 characters, 'N' for
// a CX text, the 16th character of 16 (the INS being the first 15).
char INSTypeOf(std::string& INS, bool TrainingCard) {
  if (INS.size() == 22) return 'C';
  if (INS.find("&ISO^NH") != std::string::npos || INS.find("&amp;ISO^NH") != std::string::npos) return 'N';
  if (INS.size() == 16) {
    const char Type = INS.back();
    INS.resize(15);
    return Type;
  }
  return TrainingCard ? 'T' : 'R';
}

// The patient's status kept with the local patient.
int PatientStatus(const TDossierInfo& I) {
  if (I.Autorisation.empty()) return I.Fermeture ? -4 : 0;
  switch (I.Autorisation.front()) {
    case 'B':
    case 'V': return I.StatutMT ? 2 : 1;
    case 'E': return -3;
    case 'I': return -2;
    case 'N': return -1;
    default: return 0;
  }
}

struct TStatusLook {
  int Image;
  QString Hint;
};

TStatusLook StatusLook(const TDossierInfo& I) {
  if (I.Fermeture) return {TDMPMain::imDossierFerme, Q(I.Fermeture->Motif)};
  switch (I.Autorisation.empty() ? '\0' : I.Autorisation.front()) {
    case 'B': return {TDMPMain::imAccesAccorde, ShellTr::tr("Accès bris de glace")};
    case 'E': return {TDMPMain::imSansAutorisation, ShellTr::tr("Autorisation ayant pris fin")};
    case 'I': return {TDMPMain::imSansAutorisation, ShellTr::tr("Blocage d’accès")};
    case 'N': return {TDMPMain::imSansAutorisation, ShellTr::tr("Pas d’autorisation existante")};
    case 'V': return {TDMPMain::imAccesAccorde, ShellTr::tr("Autorisation valide")};
    default: return {TDMPMain::imAutreAutorisation, Q(I.Autorisation)};
  }
}

// The record's INS (INSi code with its type letter unless 'R'), else its INS-C.
std::string RecordINS(const TPatientInfo& P) {
  if (P.INSi.Code.empty()) return P.INSC.Code;
  return P.INSi.Type == 'R' || P.INSi.Type == 0 ? P.INSi.Code : P.INSi.Code + P.INSi.Type;
}

// Whether Typed, as the INS box holds it, names the patient P.
bool NamesPatient(const QString& Typed, const TPatientInfo& P) {
  std::string INS = Vantrel::NIRWithKey(Typed.toStdString(), true);
  if (INS.size() == 16) INS.resize(15);  // without its type letter
  return !INS.empty() && (INS == P.INSi.Code || INS == P.INSC.Code);
}

// The padlock of a minor's record in secret mode.
bool SecretMode(const TDossierInfo& I) { return I.Mineur && I.Secret == 2; }

// The local patient row a filing was made for.
int64_t PatientRow(const TProprietesDocument& Prop) {
  int64_t Row = 0;
  std::from_chars(Prop.PatientId.data(), Prop.PatientId.data() + Prop.PatientId.size(), Row);
  return Row;
}

std::string DateHour(const TDateTimePicker* Date, const TDateTimePicker* Hour) {
  return Vantrel::FormatDateTime("dd/mm/yyyy hh:nn", Vantrel::ComposeDateTime(Vantrel::DateOf(Date->DateTime()),
                                                                              Vantrel::TimeOf(Hour->DateTime())));
}

constexpr std::string_view CpeStructuresAjout[] = {"SA07", "SA08", "SA09", "SA25", "SA29", "SA40", "SA52"};
constexpr int imCPE = 2, imCertificat = 33;

}  // namespace

// ---- Controls ----

void TDMPMain::CreateDossierControls() {
  auto* Client = centralWidget();
  if (!Client) {
    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    new QVBoxLayout(Client);
    setCentralWidget(Client);
  }
  auto* ClientLayout = qobject_cast<QBoxLayout*>(Client->layout());

  connect(edINSC, &QLineEdit::returnPressed, this, [this] { ibINSCClick(); });
  connect(edINSC, &QLineEdit::textEdited, this, [this] { FTypingSince = FOptions.Ticks(); });

  pnCSV = new QWidget(Client);
  pnCSV->setObjectName(QStringLiteral("pnCSV"));
  auto* Bar = new QHBoxLayout(pnCSV);
  auto* Texts = new QVBoxLayout;
  lbPatient = new TElidedLabel(pnCSV);
  lbPatient->setObjectName(QStringLiteral("lbPatient"));
  lbMedecin = new TElidedLabel(pnCSV);
  lbMedecin->setObjectName(QStringLiteral("lbMedecin"));
  for (QLabel* L : {lbPatient, lbMedecin}) {
    L->setTextFormat(Qt::PlainText);  // service texts are never markup
    L->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(L, &QWidget::customContextMenuRequested, this,
            [this, L](const QPoint& Pos) { ppINS->popup(L->mapToGlobal(Pos)); });
    Texts->addWidget(L);
  }
  lbPatient->setAccessibleName(ShellTr::tr("Patient"));
  lbMedecin->setAccessibleName(ShellTr::tr("Dossier du patient"));
  new TClickFilter(lbMedecin, [this] { edINSC->setText(lbMedecin->toolTip()); });
  Bar->addLayout(Texts, 1);

  const auto ImageButton = [&](Vantrel::TImageButton*& B, const char* Name, const QString& Hint, int Image,
                               std::function<void()> OnClick) {
    B = NewImageButton(pnCSV, Name, Hint, Image);
    connect(B, &QAbstractButton::clicked, this, [this, F = std::move(OnClick)] { Guarded(F); });
    Bar->addWidget(B);
  };
  const auto ToolButton = [&](QToolButton*& B, const char* Name, const QString& Hint, int Image,
                              std::function<void()> OnClick) {
    B = new QToolButton(pnCSV);
    B->setObjectName(QLatin1String(Name));
    B->setToolTip(Hint);
    B->setAccessibleName(Hint);
    B->setIcon(QIcon(QPixmap::fromImage(ImageList->Image(Image))));
    B->setIconSize(QSize(ImageList->Width(), ImageList->Height()));
    B->setAutoRaise(true);
    connect(B, &QAbstractButton::clicked, this, [this, F = std::move(OnClick)] { Guarded(F); });
    Bar->addWidget(B);
  };
  ToolButton(btSecret, "btSecret", ShellTr::tr("Vous utilisez une connexion secrète"), 29,
             [this] { btSecretClick(); });
  ToolButton(btUrgence, "btUrgence", ShellTr::tr("Vous utilisez une connexion d'urgence"), 32,
             [this] { btUrgenceClick(); });
  ToolButton(btUpdates, "btUpdates", QString(), 34, [this] { ibRefreshClick(true); });
  ImageButton(ibStatus, "ibStatus", QString(), -1, [this] { ibStatusClick(ibStatus); });
  ImageButton(ibSynthese, "ibSynthese", ShellTr::tr("Dossier de synthèse"), 18, [this] {
    if (!DoorRefused()) Screens().SyntheseExecute(this, DOS, lbPatient->text(), FPatient.rowid);
  });
  ImageButton(ibCovid, "ibCovid", ShellTr::tr("Dossier Covid 19"), 19, [this] {
    if (!DoorRefused()) Screens().Covid19Execute(this, DOS, lbPatient->text(), FPatient.rowid);
  });
  ImageButton(ibVaccin, "ibVaccin", ShellTr::tr("Vaccination"), 20,
              [this] { if (!DoorRefused()) Screens().NoteVaccinationExecute(this, FPatient.rowid); });
  ImageButton(ibWeb, "ibWeb", ShellTr::tr("Ouvrir le DMP sur le Web (Maj pour ouvrir dans le navigateur)"), 21,
              [this] { ibWebClick(); });
  ImageButton(ibUpload, "ibUpload", ShellTr::tr("Ajouter un document"), 22, [this] { ibUploadClick(); });
  ImageButton(ibRefresh, "ibRefresh", ShellTr::tr("Actualiser les informations"), 23,
              [this] { ibRefreshClick(false); });
  ImageButton(ibMenu, "ibMenu", ShellTr::tr("Options"), 27, [this] { ibStatusClick(ibMenu); });
  ImageButton(ibCloseCSV, "ibCloseCSV", ShellTr::tr("Fermer le dossier"), 28, [this] { ibCloseCSVClick(); });
  if (ClientLayout) ClientLayout->addWidget(pnCSV);
  pnCSV->hide();

  // The record menu; its design captions are kept for "<PATIENT>".
  ppDossier = new TPopupMenu(this);
  ppDossier->setObjectName(QStringLiteral("ppDossier"));
  // Each record menu holds the door while it shows (HoldWhileMenusShow);
  // its items act on the record it was opened over.
  const auto Item = [this](QMenu* Menu, QAction*& A, const char* Name, const QString& Text,
                           std::function<void()> OnClick) {
    A = Menu->addAction(Text);
    A->setObjectName(QLatin1String(Name));
    connect(A, &QAction::triggered, this, [this, F = std::move(OnClick)] {
      if (StillShown(std::exchange(FMenuDossier, nullptr))) Guarded(F);
    });
  };
  const auto CaptureRecord = [this](QMenu* Menu) {
    connect(Menu, &QMenu::aboutToShow, this, [this] { FMenuDossier = DOS; });
  };
  Item(ppDossier, mnAdministratif, "mnAdministratif",
       ShellTr::tr("Voir les données administratives du DMP de <PATIENT>"), [this] { mnAdministratifClick(); });
  ppDossier->addSeparator();
  Item(ppDossier, mnCreerAccesPatient, "mnCreerAccesPatient", ShellTr::tr("Créer un accès Internet"),
       [this] { mnCreerAccesPatientClick(); });
  Item(ppDossier, btPraticiens, "btPraticiens", ShellTr::tr("Qui a accès à ce dossier ?"),
       [this] { btPraticiensClick(); });
  Item(ppDossier, mnArchives, "mnArchives", ShellTr::tr("Afficher les documents archivés"),
       [this] { Toggle(TQueryFlag::Archive); });
  Item(ppDossier, mmObsolete, "mmObsolete", ShellTr::tr("Afficher les documents obsolètes"),
       [this] { Toggle(TQueryFlag::Obsolete); });
  ppDossier->addSeparator();
  Item(ppDossier, mnRetirerAutorisation, "mnRetirerAutorisation",
       ShellTr::tr("Mettre fin à mon autorisation d'accès au DMP de <PATIENT>"),
       [this] { mnRetirerAutorisationClick(); });
  Item(ppDossier, mnFermerDMP, "mnFermerDMP", ShellTr::tr("Fermer, à sa demande, le DMP de <PATIENT>"),
       [this] { mnFermerDMPClick(); });
  Menus.clear();
  for (const QAction* A : ppDossier->actions()) Menus.push_back(A->text());
  CaptureRecord(ppDossier);
  connect(ppDossier, &QMenu::aboutToShow, this, [this] {
    mnArchives->setText(QueryFlags.Contains(TQueryFlag::Archive) ? ShellTr::tr("Masquer les documents archivés")
                                                                 : ShellTr::tr("Afficher les documents archivés"));
    mmObsolete->setText(QueryFlags.Contains(TQueryFlag::Obsolete) ? ShellTr::tr("Masquer les documents obsolètes")
                                                                  : ShellTr::tr("Afficher les documents obsolètes"));
    const TDossierInfo* I = DOS ? DOS->GetInfo() : nullptr;
    mnFermerDMP->setVisible(I && (StructureImage() == 1 || StructureImage() == 37 || StructureImage() == 44) &&
                            I->Autorisation == "VALIDE" && !I->ENS);
  });

  ppDocuments = new QMenu(this);
  ppDocuments->setObjectName(QStringLiteral("ppDocuments"));
  Item(ppDocuments, mnCopyDocLink, "mnCopyDocLink", ShellTr::tr("Copier le lien"), [this] { mnCopyDocLinkClick(); });
  Item(ppDocuments, mnQRCodeLink, "mnQRCodeLink", ShellTr::tr("Copier le QRCode"), [this] { mnQRCodeLinkClick(); });
  Item(ppDocuments, mnReplaceDocument, "mnReplaceDocument", ShellTr::tr("Remplacer..."),
       [this] { mnReplaceDocumentClick(); });
  Item(ppDocuments, mnDeleteDocument, "mnDeleteDocument", ShellTr::tr("Supprimer..."),
       [this] { mnDeleteDocumentClick(); });
  CaptureRecord(ppDocuments);
  connect(ppDocuments, &QMenu::aboutToShow, this, [this] {
    const bool Selected = Documents->ListBox->ItemIndex() >= 0;
    for (QAction* A : {mnCopyDocLink, mnReplaceDocument, mnDeleteDocument}) A->setEnabled(Selected);
  });

  ppINS = new QMenu(this);
  ppINS->setObjectName(QStringLiteral("ppINS"));
  Item(ppINS, mnCopyINS, "mnCopyINS", ShellTr::tr("Copier l'INS du patient"),
       [this] { QGuiApplication::clipboard()->setText(lbMedecin->toolTip()); });
  CaptureRecord(ppINS);

  Documents = new TDocuments(Client);
  if (ClientLayout) {
    ClientLayout->addWidget(Documents, 1);
    // The room no list takes (a record whose access is still being asked)
    // stays below the bars instead of stretching them.
    ClientLayout->addStretch(0);
  }
  Documents->FOnFavoris = [this](TDocuments* Sender) { OnFavoris(Sender); };
  Documents->OnOpen = [this] { Guarded([this] { ListBoxDblClick(); }); };
  Documents->OnCategorie = [this](TCategorieOption* Entry) {
    Guarded([this, Entry] {
      const TCategorieChoice Choice{Entry->Tag, Entry->Hint().toStdString()};
      OnCategorie(&Choice);
    });
  };
  Documents->OnSendFiles = [this](const std::vector<std::string>& Names, bool DeleteSource, int ACategorie) {
    Guarded([&] { SendFiles(Names, DeleteSource, ACategorie); });
  };
  // When the list goes with its record (a host's opening closes it), its
  // keyboard goes to the INS box: next in the chain came the card button,
  // whose key would close the session.
  setTabOrder(Documents->ListBox, edINSC);
  Documents->ListBox->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Documents->ListBox, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& Pos) { ppDocuments->popup(Documents->ListBox->mapToGlobal(Pos)); });
  connect(Documents->ListBox, &TVirtualListBox::OnChange, this,
          [this] { DocumentIndex = Documents->ListBox->ItemIndex(); });
  connect(Documents->cbMasquePS, &QCheckBox::clicked, this, [this] { Toggle(TQueryFlag::MasquePS); });
  connect(Documents->cbINVISIBLE_PATIENT, &QCheckBox::clicked, this,
          [this] { Toggle(TQueryFlag::InvisiblePatient); });
  connect(Documents->cbREPRESENTANT_LEGAL, &QCheckBox::clicked, this,
          [this] { Toggle(TQueryFlag::Invisible_RepresentantLegal); });

  // The documents of the last month, by default.
  const Vantrel::TDateTime Now = Today();
  const Vantrel::TDateParts P = Vantrel::DecodeDateTime(Now);
  const QDate MonthBack = QDate(P.Year, P.Month, P.Day).addMonths(-1);
  Vantrel::TDateTime After = Vantrel::DateOf(Now);
  Vantrel::TryEncodeDate(MonthBack.year(), MonthBack.month(), MonthBack.day(), After);
  Documents->dtDateDocAfter->SetDateTime(After);
  Documents->dtHourDocAfter->SetDateTime(Vantrel::TimeOf(Now));
  Documents->cbDateDocAfter->setChecked(true);
  Documents->dtDateDocBefore->SetDateTime(Vantrel::DateOf(Now));
  Documents->dtHourDocBefore->SetDateTime(Vantrel::TimeOf(Now));
  Documents->cbDateDocBefore->setChecked(false);
  DateDocAfter = DateHour(Documents->dtDateDocAfter, Documents->dtHourDocAfter);
}

int TDMPMain::StatusImage() const { return ibStatus->ImageIndex(); }

bool TDMPMain::CanReadDocuments() const {
  return Info && DocumentsLisibles(*Info) && StructureImage() != imCPE && StructureImage() != imCertificat;
}

// ---- Opening ----

void TDMPMain::LoadINSC(const std::string& Value, TOpening Opening) {
  // The shown record is neither closed nor replaced under its holder.
  if (DoorRefused()) return;
  INSC = Value;
  FINSi = nullptr;
  OnCloseCSV();
  wAcces = 0;
  OpenINSC(std::move(Opening));
}

char TDMPMain::TypedINSType(std::string& INS) const {
  const TCarte* Carte = CNX ? CNX->GetCarte() : nullptr;
  return INSTypeOf(INS, Carte && Carte->Categorie >= 128);
}

void TDMPMain::OpenINSC(TOpening Opening) {
  const TFound Found = std::make_shared<std::shared_ptr<IDossierMedical>>();
  Chain(CurrentTask(), [this, Found, Opening = std::move(Opening)] { OnDossier(Found, Opening); },
        DossierExisteINSC(Found));
}

TTaskProc TDMPMain::DossierExisteINSC(TFound Found) {
  std::string INS = INSC;
  const char Type = TypedINSType(INS);
  return [Session = CNX, INS, Type, BrisDeGlace = FBrisDeGlace, Found] {
    if (!Session) return int(ERR_SESSION);
    std::shared_ptr<IDossierMedical>& Dossier = *Found;
    int Error = Session->DossierExiste(INS, Type, Dossier);
    // An emergency access holds only for the record it was given for.
    if (Error == ERR_OK && Dossier && !BrisDeGlace.Motif.empty() &&
        RecordINS(Dossier->GetInfo()->Patient) == BrisDeGlace.INS)
      Error = Dossier->Autorisation(true, BrisDeGlace.Motif);
    return Error;
  };
}

void TDMPMain::OnDossier(const TFound& Found, TOpening Opening) {
  // A record that does not open drops Opening with this job.
  const int Error = CurrentTask()->Error;
  if (Error == -1) return;  // an identity check was cancelled
  if (Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
  if (!*Found) return;
  // The job held the door: the record it found is the shown one now, with
  // what it was opened with.
  AdoptDossier(*Found);
  FAdopted = {DOS, std::move(Opening)};
  FINSi = nullptr;
  // With a granted access, ShowDossier re-arms this job with the documents
  // query (or shows the local ones) when a minor's secret mode allows it.
  ShowDossier();
  if (StatusImage() == imAccesAccorde) return;
  ShowDocumentsLocaux();
  if (StatusImage() == imDossierFerme) PostAction(WMU_DMP_FERME);
}

void TDMPMain::LoadDossier(std::shared_ptr<IDossierMedical> ADOS, const TINSiResponse* INSi) {
  AdoptDossier(std::move(ADOS));
  FINSi = INSi;
  ShowDossier();
  if (!CanReadDocuments()) {
    ShowDocumentsLocaux();
    if (StatusImage() == imDossierFerme) PostAction(WMU_DMP_FERME);
    return;
  }
  // The INS search, which holds the door, lists the record it opened.
  if (!CurrentTask()) QueryDocuments(TJobBy::Holder);
}

void TDMPMain::OpenDossier(std::shared_ptr<IDossierMedical> ADOS) {
  AdoptDossier(std::move(ADOS));
  FINSi = nullptr;
  ShowDossier();
  // The INS box names the record, as after a typed INS, so that the INS
  // button opens it again; not over what the doctor is typing.
  if (!UserTyping()) edINSC->setText(lbMedecin->toolTip());
  if (!CanReadDocuments()) return ShowDocumentsLocaux();
  SetDocuments(nullptr, false);
}

void TDMPMain::ibINSCClick() {
  FTypingSince = -1;  // his Enter: hosts no longer wait for his typing
  if (DoorRefused()) return;
  FBrisDeGlace.clear();
  const std::string Value = Vantrel::NIRWithKey(edINSC->text().toStdString(), true);
  if (Value.empty()) return ShowDmpError(DMP.get(), ERR_INS_INVALIDE);
  LoadINSC(Value);
}

void TDMPMain::ibSearchINSClick() {
  if (!DoorRefused()) Screens().SearchINSExecute(this, *this, DMP, CNX);
}

void TDMPMain::ibSearchDMPClick() {
  if (!DoorRefused()) ShowSearchFrame(FrameDossiers, Screens().FrameDossiersCreate);
}

void TDMPMain::ibSearchPatClick() {
  if (!DoorRefused()) ShowSearchFrame(FramePatients, Screens().FramePatientsCreate);
}

void TDMPMain::ShowSearchFrame(QPointer<QWidget>& Frame,
                               const std::function<QWidget*(QWidget*, ISearchHost&)>& Create) {
  OnCloseCSV();
  if (!Frame) {
    Frame = Create(this, *this);
    if (!Frame) return;
    if (auto* Column = qobject_cast<QBoxLayout*>(centralWidget()->layout())) Column->addWidget(Frame, 1);
  }
  imDMP->hide();  // the frame takes the logo's room
  Frame->show();
}

void TDMPMain::SearchFramesDone() {
  for (QWidget* Frame : {FramePatients.data(), FrameDossiers.data()})
    if (Frame) Screens().SearchFrameDone(Frame);
}

void TDMPMain::SubmitSearch(std::function<int()> Proc, std::function<void(int Error)> Done) {
  SubmitJob(std::move(Proc), std::move(Done), TJobBy::Command);
}

bool TDMPMain::SubmitJob(std::function<int()> Proc, std::function<void(int Error)> Done, TJobBy By) {
  return Submit([Done = std::move(Done)] { Done(CurrentTask()->Error); }, std::move(Proc), By);
}

bool TDMPMain::SubmitFetch(std::function<int()> Proc, std::function<void(int Error)> Done) {
  return !Busy() && SubmitJob(std::move(Proc), std::move(Done), TJobBy::Holder);
}

void TDMPMain::ShowSearchError(int Error) { ShowDmpError(DMP.get(), Error); }

void TDMPMain::ShowSearchInfo(const QString& Text) { MessageDlg(this, QMessageBox::Information, Text); }

bool TDMPMain::HoldBusy() {
  if (Busy() || FClosing) return false;
  SetBusy(true);
  return true;
}

void TDMPMain::ReleaseBusy() {
  SetBusy(CurrentTask() != nullptr);
  // A call made on this thread leaves the core's last progress message.
  if (!CurrentTask()) statusBar()->showMessage(ShellTr::tr("Prêt"));
}

bool TDMPMain::AskSearchQuestion(const QString& Text) {
  return MessageDlg(this, QMessageBox::Question, Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TDMPMain::OpenSearchedDossier(std::function<int(std::shared_ptr<IDossierMedical>&)> Get,
                                   std::function<bool()> Stands) {
  // The lookup uses the client core, which takes no lock: it waits for no
  // other job and runs as one.
  if (DoorRefused()) return;
  FINSi = nullptr;
  // The job reads into its own pointer: the record becomes the window's only
  // when the search it came from still stands.
  auto Found = std::make_shared<std::shared_ptr<IDossierMedical>>();
  const auto Shown = [this, Found, Stands = std::move(Stands)] {
    if (!Stands()) return;
    if (const int Error = CurrentTask()->Error; Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
    AdoptDossier(*Found);
    ShowDossier();
    // The refresh button's job, which the button itself would not start
    // while this one runs: the record again with the date filters, then
    // its documents.
    ReadDocumentFilter(false);
    wAcces = 0;
    OpenINSC();
  };
  Submit(Shown, [Found, Get = std::move(Get)] { return Get(*Found); });
}

// ---- Record display ----

void TDMPMain::ShowDossier() {
  if (!DOS) return;
  SearchFramesDone();
  Info = DOS->GetInfo();
  const TDossierInfo& I = *Info;
  const TIdentite& Id = I.Patient.Identite;
  // The card's beneficiary only for the record its opening found.
  std::optional<TBeneficiaire> Beneficiaire;
  if (FAdopted.Dossier == DOS) Beneficiaire = std::exchange(FAdopted.Opening.Card, std::nullopt);
  INSC = RecordINS(I.Patient);
  // The INS box shows no other patient's INS above this one's name, unless
  // the doctor is typing one there: a host's opening leaves his typing alone.
  if (!UserTyping() && !NamesPatient(edINSC->text(), I.Patient)) edINSC->clear();

  FPatient.Clear();
  if (!Database.LoadPatient(INSC, FPatient)) Database.LoadPatient(I.Patient.INSC.Code, FPatient);
  FPatient.Nom = !Id.NomUsage.empty() ? Id.NomUsage : !Id.NomNaissance.empty() ? Id.NomNaissance : "NON RENSEIGNE";
  FPatient.Prenom = Id.Prenom;
  // Whatever the workstation's locale, the service writes day, month, year.
  Vantrel::TDateTime Naissance = 0;
  if (Vantrel::ParseDateLoose(Id.DateNaissance, Naissance, Today())) FPatient.Naissance = Naissance;
  FPatient.INSC = I.Patient.INSC.Code;
  if (!I.Patient.INSi.Code.empty()) FPatient.INSN = RecordINS(I.Patient);
  if (Beneficiaire) {
    FPatient.Nir = Beneficiaire->Nir;
    FPatient.Rang = Beneficiaire->RangDeNaissance;
    FPatient.Nir2 = Beneficiaire->NirCertifie;
  }
  FPatient.Status = PatientStatus(I);
  if (FINSi) {
    FPatient.INSi = FINSi->Balise;
    FPatient.INSiDate = Today();
    FPatient.INSiStatus = FINSiStatus;
    FINSi = nullptr;
  }
  Database.SavePatient(FPatient);

  btUpdates->setToolTip(ShellTr::tr("Voir les documents depuis le %1")
                            .arg(Q(Vantrel::FormatDateTime("dd/mm/yyyy", FPatient.LastDate))));
  btUpdates->setVisible(FPatient.LastDate > 1);

  const QString Nom = Q(!Id.NomUsage.empty() ? Id.NomUsage : Id.NomNaissance);
  const QString Patient = QStringLiteral("%1 %2 %3").arg(Q(CiviliteCourte(Id.Civilite)), Nom, Q(Id.Prenom));
  const QList<QAction*> Actions = ppDossier->actions();
  for (qsizetype K = 0; K < Actions.size() && size_t(K) < Menus.size(); ++K)
    Actions[K]->setText(QString(Menus[size_t(K)]).replace(QStringLiteral("<PATIENT>"), MenuText(Patient)));
  mnCreerAccesPatient->setText(I.AccesWeb ? ShellTr::tr("Modifier l'accès Internet")
                                          : ShellTr::tr("Créer un accès Internet"));
  lbPatient->setText(QStringLiteral("%1 né%2 le %3")
                         .arg(Patient, Id.Sexe == 'F' ? QStringLiteral("e") : QString(), Q(Id.DateNaissance)));
  SetMedecin();

  const TStatusLook Look = StatusLook(I);
  ibStatus->setToolTip(Look.Hint);
  // A screen reader names the button by the record's state.
  ibStatus->setAccessibleName(Look.Hint);
  ibStatus->SetImageIndex(Look.Image);

  btSecret->setVisible(SecretMode(I));
  pnCSV->show();
  imDMP->hide();  // the record takes the logo's room
  if (DocumentsLocaux) DocumentsLocaux->hide();

  if (Look.Image != imAccesAccorde) {
    SetDocuments(nullptr);
    Documents->hide();
    if (Look.Image == imSansAutorisation && CurrentTask()) {
      FForcerDossier = DOS;
      PostAction(WMU_FORCER_ACCES);
    }
    return;
  }
  if (!AccesMineur()) return;
  if (CurrentTask())
    ReloadDocuments();
  else
    NotifyPatient();
}

void TDMPMain::SetMedecin() {
  const TDossierInfo& I = *Info;
  const TPatientInfo& P = I.Patient;
  QString Line;
  if (!P.INSi.Code.empty()) {
    lbMedecin->setToolTip(Q(P.INSi.Code));
    Line = QStringLiteral("NIR-%1 : %2").arg(QChar::fromLatin1(P.INSi.Type), Q(P.INSi.Code));
  } else {
    lbMedecin->setToolTip(Q(P.INSC.Code));
    Line = QStringLiteral("INS-%1 : %2").arg(QChar::fromLatin1(P.INSC.Type), Q(P.INSC.Code));
  }
  if (I.Fermeture) {
    Line += ShellTr::tr(", FERMÉ le %1 (%2)").arg(Q(I.Fermeture->Date), Q(I.Fermeture->Motif));
  } else if (I.Autorisation != "INTERDIT") {
    Line += I.StatutMT ? ShellTr::tr(", Médecin traitant déclaré") : ShellTr::tr(", Médecin traitant non déclaré");
    if (I.AccesWeb) Line += ShellTr::tr(", Accès web ouvert");
  } else {
    Line += ShellTr::tr(", ACCES INTERDIT");
  }
  if (I.ENS) Line += QStringLiteral(" [ENS]");
  const bool BrisDeGlace = I.Autorisation == "BRIS_DE_GLACE";
  if (BrisDeGlace) Line += ShellTr::tr(" (BRIS DE GLACE)");
  btUrgence->setVisible(BrisDeGlace);
  lbMedecin->setText(Line);
}

bool TDMPMain::AccesMineur() {
  const TDossierInfo* I = DOS->GetInfo();
  if (I->Mineur && I->Secret == 0) {
    if (I->Patient.INSi.Code != FMineur.INS || FMineur.Mode == 0) {
      if (ModeAPI || !Screens().AccesMineurExecute(this, *DOS)) return false;
      I = DOS->GetInfo();
      FMineur.INS = I->Patient.INSi.Code;
      FMineur.Mode = I->Secret;
    } else {
      DOS->SetAccesSecret(FMineur.Mode == 2);
      I = DOS->GetInfo();
    }
  }
  btSecret->setVisible(SecretMode(*I));
  return true;
}

void TDMPMain::btSecretClick() {
  if (DoorRefused()) return;
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  if (!Dossier ||
      MessageDlg(this, QMessageBox::Question,
                 ShellTr::tr("Voulez-vous rendre la connexion visible par le représentant légal ?"),
                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes ||
      !StillShown(Dossier))
    return;
  Dossier->SetAccesSecret(false);
  FMineur.Mode = 1;
  btSecret->hide();
}

// ---- Documents ----

TQueryDocuments TDMPMain::DocumentsQuery() const {
  TQueryDocuments Query{QueryFlags, TypeDoc, DateDocAfter, DateDocBefore};
  Query.Flags.Include(TQueryFlag::Aprouve);
  return Query;
}

void TDMPMain::QueryDocuments(TJobBy By) {
  const TQueryDocuments Query = DocumentsQuery();
  auto Found = std::make_shared<std::shared_ptr<IDocumentList>>();
  Chain(CurrentTask(), [this, Dossier = DOS, Found] { OnDocuments(Dossier, *Found); },
        [Dossier = DOS, Query, Submission = QuerySubmission, Found] {
          if (!Dossier) return int(ERR_SESSION);
          return Submission ? Dossier->QuerySubmissions(Query, *Found) : Dossier->QueryDocuments(Query, *Found);
        },
        By);
}

void TDMPMain::OnDocuments(const std::shared_ptr<IDossierMedical>& Dossier,
                           const std::shared_ptr<IDocumentList>& Found) {
  // The query's job held the door since it was chained on the shown record.
  if (DOS != Dossier) return AddLogLine(std::string_view("Liste de documents d'un dossier qui n'est plus affiché : ignorée"));
  // A link's document opens only in the record the link named, by the first
  // listing of that opening: a failed listing drops it, a later one never
  // opens it unasked.
  std::string Linked = FAdopted.Dossier == Dossier ? std::exchange(FAdopted.Opening.DocumentId, {}) : std::string();
  if (const int Error = CurrentTask()->Error; Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
  SetDocuments(Found, !CurrentTask()->ForHost);
  CreerAccesWeb();
  if (Linked.empty()) return PostAction(WMU_NOTIFY_PATIENT);
  DOCID = std::move(Linked);
  OpenDocument();
}

void TDMPMain::AdoptDossier(std::shared_ptr<IDossierMedical> ADOS) {
  if (ADOS == DOS) return;
  // Info is still the last record's: the same patient's record found again
  // keeps its rows until its own listing replaces them; another patient's
  // shows none of them, for a double-click or a link to open under his name.
  if (List && (!ADOS || !ShowsDossier(*ADOS))) SetDocuments(nullptr, false);
  DOS = std::move(ADOS);
}

bool TDMPMain::ShowsDossier(IDossierMedical& Dossier) const {
  return Info && RecordINS(Info->Patient) == RecordINS(Dossier.GetInfo()->Patient);
}

void TDMPMain::SetDocuments(std::shared_ptr<IDocumentList> AList, bool ForUser) {
  const std::string Chosen = ForUser ? std::string() : Documents->GetDocumentID();
  List = AList;
  Documents->List = std::move(AList);
  DocumentIndex = -1;
  Documents->Vaccins.Clear();
  Database.ListVaccins(Documents->Vaccins);
  Documents->Display();
  if (ForUser) {
    // After his opening the list has the keyboard, no row chosen yet.
    Documents->ListBox->SetItemIndex(-1);
    Documents->ListBox->setFocus();
    return;
  }
  // A host's reading leaves his keyboard where it is and his row chosen.
  int Row = -1;
  for (int I = 0; List && !Chosen.empty() && I < List->Count(); ++I)
    if (const TDocumentInfo* Entry = List->Info(I); Entry && Entry->UniqueID == Chosen) Row = I;
  Documents->ListBox->SetItemIndex(Row);
}

void TDMPMain::ReloadDocuments() {
  if (!CurrentTask()) return;
  if (!CanReadDocuments()) {
    CreerAccesWeb();
    return ShowDocumentsLocaux();
  }
  QueryDocuments();
}

void TDMPMain::ShowDocumentsLocaux() {
  Documents->hide();
  if (!DocumentsLocaux) {
    DocumentsLocaux = Screens().DocumentsLocauxCreate(this, *this);
    // In the document list's place.
    if (auto* Column = DocumentsLocaux ? qobject_cast<QBoxLayout*>(Documents->parentWidget()->layout()) : nullptr)
      Column->insertWidget(Column->indexOf(Documents) + 1, DocumentsLocaux, 1);
  }
  if (!DocumentsLocaux) return;
  Screens().DocumentsLocauxLoad(DocumentsLocaux, Database, FPraticien.rowid, FPatient.rowid, FPraticien.Favoris);
  DocumentsLocaux->show();
  PostAction(WMU_NOTIFY_PATIENT);
}

void TDMPMain::SubmitLocaux(std::function<int()> Proc, std::function<void(int Error)> Done) {
  SubmitSearch(std::move(Proc), std::move(Done));
}

bool TDMPMain::LocauxBusy() { return DoorShut(); }

bool TDMPMain::ReplaceLocal(QWidget* Owner, const std::string& UniqueID, const std::string& TypeCode) {
  return Screens().ReplaceID(Owner, [this](QWidget* Form) { OnAddClick(Form); }, lbPatient->text(), DOS, UniqueID,
                             {}, TypeCode, FPatient.rowid);
}

bool TDMPMain::ReplaceVaccin(QWidget* Owner, const std::string& UniqueID, const TVaspoVaccin& Vaccin) {
  return Screens().NoteVaccinationReplace(Owner, UniqueID, FPatient.rowid, Vaccin);
}

void TDMPMain::ibRefreshClick(bool Updates) {
  if (DoorRefused()) return;
  ReadDocumentFilter(Updates);
  RefreshDossier();
}

void TDMPMain::RefreshDossier() {
  wAcces = 0;
  OpenINSC();
}

void TDMPMain::ReadDocumentFilter(bool Updates) {
  TDocuments& F = *Documents;
  if (F.isVisible()) {
    if (Updates) {
      F.cbDateDocAfter->setChecked(true);
      F.dtDateDocAfter->SetDateTime(Vantrel::DateOf(FPatient.LastDate));
      F.dtHourDocAfter->SetDateTime(Vantrel::TimeOf(FPatient.LastDate));
      F.cbDateDocBefore->setChecked(false);
      F.cbSubmitDate->setChecked(true);
    }
    DateDocBefore = F.cbDateDocBefore->isChecked() ? DateHour(F.dtDateDocBefore, F.dtHourDocBefore) : std::string();
    DateDocAfter = F.cbDateDocAfter->isChecked() ? DateHour(F.dtDateDocAfter, F.dtHourDocAfter) : std::string();
    TypeDoc.clear();
    QuerySubmission = F.cbSubmitDate->isChecked();
  }
}

void TDMPMain::ShowDocumentFilter(Vantrel::TDateTime After, Vantrel::TDateTime Before, bool Submission) {
  // The frame shows the filter a host chose, so that the user's next
  // refresh keeps it instead of the frame's older dates.
  const auto Show = [](QCheckBox* Box, TDateTimePicker* Date, TDateTimePicker* Hour, Vantrel::TDateTime Value) {
    Box->setChecked(Value > 1);
    if (Value <= 1) return;
    Date->SetDateTime(Vantrel::DateOf(Value));
    Hour->SetDateTime(Vantrel::TimeOf(Value));
  };
  TDocuments& F = *Documents;
  Show(F.cbDateDocAfter, F.dtDateDocAfter, F.dtHourDocAfter, After);
  Show(F.cbDateDocBefore, F.dtDateDocBefore, F.dtHourDocBefore, Before);
  F.cbSubmitDate->setChecked(Submission);
}

void TDMPMain::Toggle(TQueryFlag Flag) {
  if (DoorRefused()) return;
  if (QueryFlags.Contains(Flag))
    QueryFlags.Exclude(Flag);
  else
    QueryFlags.Include(Flag);
  ibRefreshClick(false);
}

void TDMPMain::ListBoxDblClick() {
  if (DoorRefused()) return;
  const int Index = Documents->ListBox->ItemIndex();
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  const std::shared_ptr<IDocumentList> Listed = List;
  const TDocumentInfo* Document = Listed ? Listed->Info(Index) : nullptr;
  if (!Document) return;
  const auto Refused = [this](const QString& Text) {
    return MessageDlg(this, QMessageBox::Question, Text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes;
  };
  const int Visibilite = Document->Visibilite;
  if ((Visibilite & 2) &&
      Refused(ShellTr::tr("Attention, ce document n'est pas visible du patient.\rVoulez-vous le visualiser ?")))
    return;
  if ((Visibilite & 4) &&
      Refused(ShellTr::tr("Attention, ce document n'est pas visible des représentants légaux pour préserver le "
                          "secret du mineur titulaire du DMP.\rVoulez-vous le visualiser ?")))
    return;
  if (Visibilite & 6 && !StillShown(Dossier, Listed)) return;
  auto Found = std::make_shared<std::shared_ptr<IDocument>>();
  Submit([this, Dossier, Found] { OnDocument(Dossier, Found); },
         [Listed, Index, Found] { return Listed->GetDocument(Index, *Found); });
}

void TDMPMain::OpenDocument() {
  // A listed document opens with its registry entry, as from the list: its
  // window can then change its visibility, archive or replace it.
  auto Found = std::make_shared<std::shared_ptr<IDocument>>();
  Chain(CurrentTask(), [this, Dossier = DOS, Found] { OnDocument(Dossier, Found); },
        [Dossier = DOS, Listed = List, Id = DOCID, Found] {
          if (!Dossier) return int(ERR_SESSION);
          if (Listed)
            if (const int Result = Listed->GetDocumentByUniqueID(Id, *Found); Result != ERR_INDEX) return Result;
          return Dossier->GetDocument(Id, *Found);
        });
}

void TDMPMain::OnDocument(const std::shared_ptr<IDossierMedical>& Dossier,
                          const std::shared_ptr<std::shared_ptr<IDocument>>& Found) {
  if (DOS != Dossier) return;
  if (const int Error = CurrentTask()->Error; Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
  if (*Found)
    Screens().DocumentShow(this, std::move(*Found), Dossier, lbPatient->text(), FPatient.rowid, FPatient.INS(),
                           FWindows);
}

void TDMPMain::mnDeleteDocumentClick() {
  if (DoorRefused()) return;
  const int Index = Documents->ListBox->ItemIndex();
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  const std::shared_ptr<IDocumentList> Listed = List;
  if (!Listed || !Listed->Info(Index)) return;
  if (MessageDlg(this, QMessageBox::Warning,
                 ShellTr::tr("Voulez-vous supprimer ce document du DMP ?\rAttention cette opération est irréversible !"),
                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes ||
      !StillShown(Dossier, Listed))
    return;
  // The list the user chose from deletes the row he chose.
  Submit(
      [this, Dossier] {
        if (const int Error = CurrentTask()->Error; Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
        if (DOS == Dossier) ReloadDocuments();
      },
      [Listed, Index] { return Listed->DeleteDocument(Index); });
}

void TDMPMain::mnReplaceDocumentClick() {
  if (DoorRefused()) return;
  const int Index = Documents->ListBox->ItemIndex();
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  const std::shared_ptr<IDocumentList> Listed = List;
  const TDocumentInfo* Document = Listed ? Listed->Info(Index) : nullptr;
  if (!Document) return;
  const std::string UniqueID = Document->UniqueID;
  const bool Vaccination = Document->Categorie == LibelleNoteVaccination;
  if (MessageDlg(this, QMessageBox::Warning, ShellTr::tr("Voulez-vous remplacer ce document par une nouvelle version ?"),
                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes ||
      !StillShown(Dossier, Listed))
    return;
  // Either form's filing job queries the documents again itself: a second
  // query here would share the connection with it.
  if (Vaccination) {
    TVaspoVaccin Vaccin;
    Database.LoadVaccin(UniqueID, Vaccin);
    Screens().NoteVaccinationReplace(this, UniqueID, FPatient.rowid, Vaccin);
    return;
  }
  const TScreenCallback OnClick = [this](QWidget* Form) { OnAddClick(Form); };
  std::shared_ptr<IDocument> Doc;
  if (const int Error = Listed->GetDocument(Index, Doc); Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
  Screens().Replace(this, OnClick, lbPatient->text(), Doc, Dossier, FPatient.rowid);
}

bool TDMPMain::CpeRefused() {
  if (StructureImage() != imCPE ||
      std::ranges::find(CpeStructuresAjout, std::string_view(FCodeStructure)) != std::end(CpeStructuresAjout))
    return false;
  MessageDlg(this, QMessageBox::Warning,
             ShellTr::tr("Votre carte CPE ne vous permet pas d'ajouter des documents sur le DMP"));
  return true;
}

void TDMPMain::ibUploadClick() {
  if (DoorRefused() || !DOS || CpeRefused()) return;
  int Categorie = -1;
  if (Documents->isVisible())
    Categorie = Documents->CurrentCategorie();
  else if (DocumentsLocaux && DocumentsLocaux->isVisible())
    Categorie = Screens().DocumentsLocauxCategorie(DocumentsLocaux);
  Screens().AjoutDocumentExecute(this, [this](QWidget* Form) { OnAddClick(Form); }, lbPatient->text(), DOS,
                                 FPatient.rowid, Categorie, {}, false);
}

void TDMPMain::SendFiles(const std::vector<std::string>& Names, bool DeleteSource, int ACategorie) {
  if (DoorRefused() || !DOS) return;
  if (StatusImage() != imAccesAccorde) return ibStatusClick(ibStatus);
  if (CpeRefused()) return;
  Screens().AjoutDocumentExecute(this, [this](QWidget* Form) { OnAddClick(Form); }, lbPatient->text(), DOS,
                                 FPatient.rowid, ACategorie, Names, DeleteSource);
}

void TDMPMain::OnAddClick(QWidget*) {
  // The completion holds the filing too: the form stays locked until the job ends.
  auto Row = std::make_shared<std::promise<std::string>>();
  TTaskProc Filing = AfterRow(Row, Screens().AjoutDocumentJob());
  if (!Filing) return;
  if (Submit([this] { OnDocumentAjout(); }, std::move(Filing), TJobBy::Holder))
    WriteAjoutRow(Row);  // accepted: its row, then the sending
}

TTaskProc TDMPMain::AjoutDocumentStep() {
  auto Row = std::make_shared<std::promise<std::string>>();
  TTaskProc Filing = AfterRow(Row, Screens().AjoutDocumentJob());
  WriteAjoutRow(Row);
  return Filing;
}

void TDMPMain::WriteAjoutRow(const TRowWritten& Row) {
  std::string Answered;
  std::shared_ptr<IDossierMedical> Dossier;
  TProprietesDocument* Prop = Screens().AjoutDocumentFiled(Answered, Dossier);
  // A document without an id is refused before anything is sent.
  if (!Prop || Prop->UniqueID.empty()) return Row->set_value({});
  WriteRow(Row, Prop->UniqueID, *Prop, Prop->Titre, Dossier);
}

void TDMPMain::OnDocumentAjout() {
  TTask* Task = CurrentTask();
  std::string UniqueID;
  std::shared_ptr<IDossierMedical> Into;
  const TProprietesDocument* Filed = Screens().AjoutDocumentFiled(UniqueID, Into);
  if (Filed) Task->Error = SettleFiling(PatientRow(*Filed), Filed->UniqueID, Task->Error);
  // The replaced document is gone from the record: offered as a new one.
  if (Task->Error == ERR_DOCUMENT_INTROUVABLE) {
    if (MessageDlg(this, QMessageBox::Question,
                   ShellTr::tr("Le document que vous voulez remplacer n'a pas été trouvé sur le DMP, voulez-vous "
                               "déposer le document sur le DMP malgré tout ?"),
                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    Screens().AjoutDocumentDeposer();
    Task->Proc = AjoutDocumentStep();
    return;
  }
  if (Task->Error != ERR_OK) return ShowDmpError(DMP.get(), Task->Error);
  // A document window's replacement may file into a record this window has left.
  const bool Shown = !Filed || PatientRow(*Filed) == FPatient.rowid;
  if (Screens().NextDocument() && (Task->Proc = AjoutDocumentStep())) return;
  Screens().AjoutDocumentClose();
  if (Shown) ReloadDocuments();
}

TTaskProc TDMPMain::AfterRow(const TRowWritten& Row, TTaskProc Send) {
  if (!Send) return {};
  return [Written = Row->get_future().share(), Send = std::move(Send)] {
    if (const std::string Failure = Written.get(); !Failure.empty()) throw EJobFailure(Failure);
    return Send();
  };
}

void TDMPMain::WriteRow(const TRowWritten& Row, std::string& UniqueId, const TProprietesDocument& Prop,
                        const std::string& Titre, const std::shared_ptr<IDossierMedical>& Dossier) {
  TVaspoDocument Doc;
  Doc.Patient = int32_t(PatientRow(Prop));
  Doc.Praticien = int32_t(FPraticien.rowid);
  Doc.uniqueId = UniqueId;
  Doc.titre = Titre;
  Doc.TypeDoc = Prop.TypeDocument;
  Doc.date = Today();
  Doc.Remplace = Prop.Remplacer.UniqueID;
  Doc.Contenu = FilingContent(Prop, Titre);
  const int64_t Patient = Doc.Patient;
  // The job waits for this answer, given once: every way out of the
  // writing gives one, and what is said after it can no longer change it.
  // The id the journal answers is the one sent (the job reads it once
  // written), with the bytes its row keeps from its first sending.
  const std::string Before = UniqueId;
  std::string Failure;
  bool Earlier = false;
  try {
    TFilingJournal Rows = Journal();
    UniqueId = Rows.Sending(std::move(Doc), [] { return Vantrel::NewOIDUUID(); });
    // The form edited since a sending of it whose fate is not known: that
    // version may be on the DMP, under the id it went with.
    Earlier = UniqueId != Before && Rows.IsPending(Patient, Before);
    DMP->KeepFiling(UniqueId, {Rows.Kept(Patient, UniqueId),
                               [Self = QPointer<TDMPMain>(this), Patient, Id = UniqueId](const std::string& Bytes) {
                                 if (Self) Self->KeepFiled(Patient, Id, Bytes);
                               },
                               Dossier});
  } catch (const std::exception& E) {
    Failure = ShellTr::tr("Le document n'a pas été déposé sur le DMP : %1")
                  .arg(QString::fromStdString(ShownText(E)))
                  .toStdString();
    Earlier = false;
  }
  Row->set_value(std::move(Failure));
  if (Earlier)
    InformAside(this, ShellTr::tr("Une version précédente de ce document, envoyée sans réponse certaine, est "
                                  "peut-être déjà sur le DMP : elle sera vérifiée à la prochaine connexion, et vous "
                                  "pourrez la remplacer depuis la liste des documents du dossier."));
}

void TDMPMain::KeepFiled(int64_t Patient, const std::string& UniqueId, const std::string& Bytes) {
  Synchronize([&] {
    // Bytes the base cannot keep go out all the same: a retry after a
    // restart then builds its own, which the registry tells apart by their
    // hash, and the row waits for its look-up.
    try {
      Journal().Keep(Patient, UniqueId, Bytes);
    } catch (const std::exception& E) {
      AddLogLine("Document non conservé dans la base locale pour ses nouveaux envois : " + std::string(E.what()));
    }
  });
}

bool TDMPMain::SubmitFiling(std::string& UniqueId, const TProprietesDocument& Prop, const std::string& Titre,
                            const std::shared_ptr<IDossierMedical>& Dossier, std::function<int()> Send,
                            std::function<void(int Error)> Done) {
  auto Row = std::make_shared<std::promise<std::string>>();
  // The form that files holds the door, and its id while the job runs.
  const int64_t Patient = PatientRow(Prop);
  const bool Started = SubmitJob(
      AfterRow(Row, std::move(Send)),
      [this, Patient, &UniqueId, Done = std::move(Done)](int Error) {
        Done(SettleFiling(Patient, UniqueId, Error));
        RefreshLocaux();
      },
      TJobBy::Holder);
  if (!Started) return false;
  WriteRow(Row, UniqueId, Prop, Titre, Dossier);
  return true;
}

void TDMPMain::RefreshLocaux() {
  if (DocumentsLocaux)
    Screens().DocumentsLocauxLoad(DocumentsLocaux, Database, FPraticien.rowid, FPatient.rowid, FPraticien.Favoris);
}

int TDMPMain::SettleFiling(int64_t Patient, const std::string& UniqueId, int Error) {
  int Told = Error;
  try {
    TFilingJournal Journal = this->Journal();
    Told = SettleAnswer(Journal, Patient, UniqueId, Error);
  } catch (const Vantrel::ESQLite3Error& E) {
    // A refused filing's row that stays is removed by the next look-up.
    if (Error == ERR_OK) ShowFiledButNotSaved(E);
  }
  RefreshLocaux();
  return Told;
}

TFilingJournal TDMPMain::Journal() { return FilingJournal(Database, Today()); }

void TDMPMain::ShowFiledButNotSaved(const Vantrel::ESQLite3Error& E) {
  MessageDlg(this, QMessageBox::Warning,
             ShellTr::tr("Le document a bien été déposé sur le DMP, mais il n'a pas pu être enregistré dans la "
                         "base locale : %1")
                 .arg(QString::fromStdString(ShownText(E))));
}

void TDMPMain::OnFavoris(QWidget* Sender) {
  if (FPraticien.rowid == 0 || !Sender) return;
  auto* Frame = qobject_cast<TDocuments*>(Sender);
  const std::string Favoris = Frame ? Frame->GetFavoris() : Screens().DocumentsLocauxFavoris(Sender);
  if (Favoris == FPraticien.Favoris) return;
  FPraticien.Favoris = Favoris;
  Database.SavePraticien(FPraticien);
  // The hosts are told the record list's favourites: it follows the other frame.
  if (!Frame) Documents->SetFavoris(Favoris);
  NotifyFavoris();
}

// ---- Record actions ----

void TDMPMain::mnAdministratifClick() {
  if (DoorRefused()) return;
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  bool ContactChanged = false;
  if (!Dossier || !Screens().VoletAdministratifExecute(this, DMP, Dossier, ContactChanged) || !StillShown(Dossier))
    return;
  // A new mobile or e-mail is the moment to offer the patient a web access.
  if (ContactChanged && !Dossier->GetInfo()->AccesWeb) {
    wAcces = 2;
    FAccesWebDossier = Dossier;
  }
  FINSi = nullptr;
  ShowDossier();
  CreerAccesWebDiffere();
}

void TDMPMain::CreerAccesWebDiffere() {
  // The update's job ends after its form closed: the offer, which may start
  // a job, waits for it.
  if (DoorShut()) return QTimer::singleShot(50, this, [this] { CreerAccesWebDiffere(); });
  CreerAccesWeb();
}

void TDMPMain::CreerAccesWeb() {
  if (wAcces == 0) return;
  wAcces = 0;
  // The offer holds for the record whose contact changed, not for another
  // opened since.
  const std::shared_ptr<IDossierMedical> Offered = std::exchange(FAccesWebDossier, nullptr);
  if (!DOS || (Offered && Offered != DOS)) return;
  // Accepting runs "Créer un accès Internet"; otherwise the patient gets
  // the record-opening letter.
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  const bool Accepted = MessageDlg(this, QMessageBox::Question,
                                   ShellTr::tr("Voulez-vous créer un accès Web pour ce patient ?"),
                                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  if (!StillShown(Dossier)) return;
  if (Accepted) {
    FAccesWebAuto = true;
    AccesWebPatient();
  } else {
    SendOpeningLetter();
  }
}

void TDMPMain::SendOpeningLetter() {
  if (!DOS) return;
  const TPatientInfo& P = DOS->GetInfo()->Patient;
  const QString Name = QStringLiteral("%1 %2 %3")
                           .arg(Q(CiviliteLongue(P.Identite.Civilite)), Q(P.Identite.Prenom), Q(P.Identite.NomUsage))
                           .trimmed();
  const std::string URL = OpeningLetterURL(HostsConfig().Maker, Name.toStdString(), P.INSi.Code);
  if (URL.empty()) return AddLogLine(std::string_view("Courrier d'ouverture : aucun service HTTPS du fabricant"));
  const std::string FileName = LetterFileName(P.INSi.Code);
  const std::string Folder = Vantrel::WorkingFolder();
  const std::string Path = FileName.empty() || Folder.empty() ? std::string() : Folder + "/" + FileName;
  Chain(CurrentTask(),
      [this, URL, Path] {
        if (CurrentTask()->Error == ERR_OK)
          OpenSaying(this, Q(Path), LetterNotOpened(Q(Path)));
        else
          OpenWebPage(this, URL);
      },
      [URL, Path] { return DownloadLetter(URL, Path) ? ERR_OK : ERR_EXCEPTION; });
}

void TDMPMain::mnCreerAccesPatientClick() {
  if (!DoorRefused()) AccesWebPatient();
}

void TDMPMain::AccesWebPatient() {
  auto Read = std::make_shared<const TVoletAdministratif*>(nullptr);
  Chain(CurrentTask(), [this, Dossier = DOS, Read] {
          if (const int Error = CurrentTask()->Error; Error != ERR_OK) {
            FAccesWebAuto = false;
            return ShowDmpError(DMP.get(), Error);
          }
          if (DOS != Dossier) return;
          Volet = *Read;
          FAccesWebDossier = Dossier;
          DoAccesWeb();
        },
        [Dossier = DOS, Read] { return Dossier ? Dossier->GetVoletAdministratif(*Read) : int(ERR_SESSION); });
}

void TDMPMain::DoAccesWeb() { PostAction(WMU_ACCES_WEB); }

void TDMPMain::OnAccesWeb(QWidget* Form) {
  auto Steps = Screens().AccesWebSteps(Form);
  Submit([this, Form = QPointer<QWidget>(Form), Steps] { OnAccesPatient(Form, Steps); },
         [Steps] { return Steps(0); }, TJobBy::Holder);  // 0: the creation
}

void TDMPMain::OnAccesPatient(QPointer<QWidget> Form, std::function<int(int Step)> Steps) {
  const int Error = CurrentTask()->Error;
  if (Error == ERR_ACCES_PATIENT_EXISTE) {
    const int Choice = Form ? Screens().AccesWebTaskDialog(Form) : mrCancel;
    if (Choice == mrCancel) return ShowDmpError(DMP.get(), Error);
    if (Choice < 100 || Choice > 102) return;
    return Chain(CurrentTask(), [this, Form, Steps] { OnAccesPatient(Form, Steps); },
                 [Steps, Choice] { return Steps(Choice); });
  }
  if (Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
  if (!Form) return;
  if (!Screens().AccesWebBuildPDF(Form))
    MessageDlg(this, QMessageBox::Information, ShellTr::tr("Le dossier à été mis à jour"));
  if (auto* Dialog = qobject_cast<QDialog*>(Form.data())) Dialog->accept();
  RefreshDossier();  // the patient bar shows the access
}

void TDMPMain::btPraticiensClick() {
  if (DoorRefused() || !DOS) return;
  auto Found = std::make_shared<std::span<const TPraticien>>();
  Submit(
      [this, Dossier = DOS, Found] {
        if (DOS != Dossier) return;
        if (const int Error = CurrentTask()->Error; Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
        Praticiens = *Found;
        Screens().ListePraticiensExecute(this, Praticiens);
      },
      [Dossier = DOS, Found] { return Dossier->GetPraticiens(TModePraticien::Toute, *Found); });
}

void TDMPMain::mnRetirerAutorisationClick() {
  if (DoorRefused() || !DOS) return;
  Submit([this, Dossier = DOS] { CloseDossier(Dossier); },
         [Dossier = DOS] { return Dossier->Autorisation(false, ""); });
}

// The patient context closes whatever the service answered.
void TDMPMain::CloseDossier(const std::shared_ptr<IDossierMedical>& Dossier) {
  if (DOS == Dossier) OnCloseCSV();
}

void TDMPMain::mnFermerDMPClick() {
  if (DoorRefused()) return;
  // As for the access dialog, the motive only holds for the record it was
  // given for.
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  if (!Dossier || !Screens().FermerDMPExecute(this, *Dossier, MotifFermeture) || !StillShown(Dossier)) return;
  Submit([this, Dossier] { OnFermerDossier(Dossier); },
         [Dossier, Motif = MotifFermeture] { return Dossier->FermerDossier("FERMETURE_DEMANDE_PATIENT", Motif); });
}

void TDMPMain::OnFermerDossier(const std::shared_ptr<IDossierMedical>& Dossier) {
  if (const int Error = CurrentTask()->Error; Error != ERR_OK) return ShowDmpError(DMP.get(), Error);
  CloseDossier(Dossier);
}

void TDMPMain::ibStatusClick(QWidget* Button) {
  if (DoorRefused() || !DOS) return;
  if (StatusImage() == imAccesAccorde) return ppDossier->popup(Button->mapToGlobal(QPoint(0, 33)));
  if (StatusImage() == imDossierFerme || !AccesMineur()) return;
  std::string Motif;
  if (!AskForcerDMP(Motif)) return;
  SubmitForcerDMP(Motif);
}

bool TDMPMain::AskForcerDMP(std::string& Motif) {
  // A host program may open another record while the dialog runs: the
  // answer only holds for the record it was asked about.
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  return Screens().ForcerDMPExecute(this, Dossier->GetInfo()->Patient, Motif) && StillShown(Dossier);
}

// The job asks for the access of the record shown when it was submitted; the
// reason is kept, on the window's thread, with that record's INS.
void TDMPMain::SubmitForcerDMP(const std::string& Motif) {
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  const std::string INS = RecordINS(Dossier->GetInfo()->Patient);
  Submit([this, INS, Motif] { DossierForce(INS, Motif); },
         [Dossier, Motif] { return Dossier->Autorisation(true, Motif); });
}

void TDMPMain::DossierForce(const std::string& INS, const std::string& Motif) {
  if (const int Error = CurrentTask()->Error; Error != ERR_OK) {
    FBrisDeGlace.clear();
    return ShowDmpError(DMP.get(), Error);
  }
  if (!DOS || RecordINS(DOS->GetInfo()->Patient) != INS) return;
  FBrisDeGlace = {INS, Motif};
  FINSi = nullptr;
  ShowDossier();
}

void TDMPMain::ForcerAccesDiffere() {
  // Posted by the job that opened the record: the offer waits for its end,
  // and holds for that record only.
  if (!DOS || DOS != FForcerDossier) return;
  if (DoorShut()) return QTimer::singleShot(50, this, [this] { WMUser(WMU_FORCER_ACCES); });
  FForcerDossier.reset();
  if (!AccesMineur()) return;
  std::string Motif;
  if (!AskForcerDMP(Motif)) return;
  FINSi = nullptr;
  SubmitForcerDMP(Motif);
}

void TDMPMain::btUrgenceClick() {
  if (DoorRefused() || !DOS) return;
  std::string Motif;
  if (!AskForcerDMP(Motif)) return;
  FBrisDeGlace.clear();
  SubmitForcerDMP(Motif);
}

void TDMPMain::ibWebClick() {
  if (!DOS) return;
  const TPatientInfo& P = DOS->GetInfo()->Patient;
  std::string URL;
  if (DMP->GetDMPUrl(TDMPUrl::DossierPatient, !P.INSi.Code.empty() ? P.INSi.Code : P.INSC.Code, URL) == ERR_OK)
    OpenWebPage(this, URL);
}

void TDMPMain::ibPortailDMPClick() {
  std::string URL;
  if (DMP->GetDMPUrl(TDMPUrl::TableauDeBord, "", URL) == ERR_OK) OpenWebPage(this, URL);
}

void TDMPMain::SearchDossierV1(const TPatientInfo& Patient) {
  if (MessageDlg(this, QMessageBox::Question,
                 ShellTr::tr("Ce dossier a été créé avec le DMP V1 et n'est pas accessible en DMP V2.\r\n"
                             "Voulez-vous y accéder par le Web DMP ?"),
                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  std::string URL;
  if (DMP->GetDMPUrl(TDMPUrl::DossierPatient, Patient.INSC.Code, URL) == ERR_OK) OpenWebPage(this, URL);
}

void TDMPMain::ibCloseCSVClick() {
  if (!DoorRefused()) CloseRecord();
}

void TDMPMain::CloseRecord() {
  FBrisDeGlace.clear();
  CSV.reset();
  APCV.reset();
  OnCloseCSV();
}

void TDMPMain::OnCloseCSV() {
  APCV.reset();
  DOS.reset();
  Info = nullptr;
  Volet = nullptr;
  FAccesWebDossier.reset();
  FForcerDossier.reset();
  FAdopted = {};
  FMenuDossier.reset();
  List.reset();
  DocumentIndex = -1;
  if (Documents) Documents->Clear();
  if (DocumentsLocaux) DocumentsLocaux->hide();
  SearchFramesDone();
  FPatient.Clear();
  if (pnCSV) pnCSV->hide();
  if (imDMP) imDMP->show();
  FMineur = {};
}

}  // namespace Carvelin
