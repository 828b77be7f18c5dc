/*
 * Fills the table of screen entries (TScreens::Program) that the rest of the program calls to open
 * forms and frames, binding each entry either to a form class's static function or to a lambda.
 * Those lambdas first find the main window that owns the sender, then build a host object that
 * adapts that window to the interface the form expects. Most hosts live on the lambda's stack for
 * the length of a modal call, while the document window's host is handed over as a unique_ptr.
 * Forms start their work through the main window's SubmitFetch or SubmitFiling. The AjoutDocument
 * entries act on the form a class-level pointer is showing and return a default when none is
 * shown.
 */
#include "Carvelin.Screens.h"

#include <QStatusBar>

#include "Carvelin.MessageDlg.h"
#include "DMP2Main.h"
#include "FLogMessage.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.eSante.CryptoLibV5.h"
#include "UAccesMineur.h"
#include "UAccesWeb.h"
#include "UAjoutDocument.h"
#include "UApropos.h"
#include "UBeneficiaires.h"
#include "UBeneficiairesAMO.h"
#include "UCertificats.h"
#include "UChoixPraticien.h"
#include "UDocument.h"
#include "UFermerDMP.h"
#include "UForcerDMP.h"
#include "UFrmAppVitale.h"
#include "UFrameDossiers.h"
#include "UFramePatients.h"
#include "UFrmQualificationINSi.h"
#include "UFrmCovid19.h"
#include "UFrmNoteVaccination.h"
#include "UFrmSearchiNS.h"
#include "UFrmSynthese.h"
#include "UListePraticiens.h"
#include "ULoadCertificat.h"
#include "UStatistiques.h"
#include "UStructures.h"
#include "UVoletAdministratif.h"
#include "Vantrel.WMCopyData.h"

namespace Carvelin {

namespace {

// The main window Sender belongs to, whichever of its widgets opens the
// screen (the window itself, a frame, a form); nullptr outside one.
TDMPMain* MainOf(QWidget* Sender) {
  // Climbs the parent chain from Sender itself, so the nearest TDMPMain wins. Callers treat
  // nullptr as "do nothing" and answer false, mrCancel or nothing at all.
  for (QWidget* W = Sender; W; W = W->parentWidget())
    if (auto* Main = qobject_cast<TDMPMain*>(W)) return Main;
  return nullptr;
}

// Starts a form's own job (the form holds the door); false when none started.
bool SubmitJob(TDMPMain& Main, std::function<int()> Proc, std::function<void(int Error)> Done) {
  // Every form job goes through the main window's SubmitFetch, and the result tells whether the
  // job was accepted. When it is false, Done is not expected to report anything.
  return Main.SubmitFetch(std::move(Proc), std::move(Done));
}

// The mobile Vitale application dialog's view of the main window.
class TAppVitaleHost final : public IAppVitaleHost {
 public:
  explicit TAppVitaleHost(TDMPMain& Main) : FMain(Main) {}
  bool ReadAppVitale(std::string Code, TRead Done) override {
    // The job and Done share one heap slot: the job writes the application's answer into it, and
    // Done moves it out. Both lambdas therefore see the same object, whichever copies of them are
    // made.
    auto Answer = std::make_shared<std::shared_ptr<Talven::IAppVitale>>();
    return SubmitJob(
        FMain,
        [Session = FMain.CNX, Code = std::move(Code), Answer] {
          // The session is captured as FMain.CNX stands at submission. A null session answers
          // ERR_SESSION without any service call.
          return Session ? Session->GetAppVitale(Code, *Answer, false) : int(Talven::ERR_SESSION);
        },
        [Answer, Done = std::move(Done)](int Error) { Done(Error, std::move(*Answer)); });
  }
  void ShowError(int Error) override { FMain.ShowSearchError(Error); }
  void ShowStatus(const QString& Text) override { FMain.statusBar()->showMessage(Text); }
  void Log(const QString& Text) override { AddLogLine(Text); }
  // The relay's identifier is the current practitioner's LPS_OID.
  std::string RelayUID() override { return FMain.FPraticien.LPS_OID; }
  QString PraticienCaption() override { return FMain.lbPraticien->text(); }
  std::string Maker() override { return Talven::HostsConfig().Maker; }
  const TImageList* Images() override { return FMain.ImageList; }

 private:
  TDMPMain& FMain;
};

// What the filing forms use of the main window, whatever their interface.
// Dossier is the record the form files into.
template <class Interface>
class TFilingHost : public Interface {
 public:
  TFilingHost(TDMPMain& Main, std::shared_ptr<Talven::IDossierMedical> Dossier)
      : FMain(Main), FDossier(std::move(Dossier)) {}
  bool SubmitFiling(std::string& UniqueId, const Talven::TProprietesDocument& Props, const std::string& Titre,
                    std::function<int()> Send, std::function<void(int Error)> Done) override {
    // Filing always targets FDossier, the record given at construction, and not whichever record
    // the main window shows when the filing is sent.
    return FMain.SubmitFiling(UniqueId, Props, Titre, FDossier, std::move(Send), std::move(Done));
  }
  void ShowError(int Error) override { FMain.ShowSearchError(Error); }
  void ReloadDocuments() override { FMain.ReloadDocuments(); }

 protected:
  TDMPMain& FMain;
  const std::shared_ptr<Talven::IDossierMedical> FDossier;
};

// The document window's view of the main window, which owns the window:
// the record is the one the window was opened on, which the main window may
// have left since.
class TDocumentHost final : public IDocumentHost {
 public:
  TDocumentHost(TDMPMain& Main, std::shared_ptr<Talven::IDossierMedical> Dossier)
      : FMain(Main), FDossier(std::move(Dossier)) {}
  bool Submit(std::function<int()> Proc, std::function<void(int Error)> Done) override {
    return SubmitJob(FMain, std::move(Proc), std::move(Done));
  }
  void ShowError(int Error) override { FMain.ShowSearchError(Error); }
  void ShowInfo(const QString& Text) override { FMain.ShowSearchInfo(Text); }
  bool Ask(const QString& Text, bool Warning) override {
    return MessageDlg(&FMain, Warning ? QMessageBox::Warning : QMessageBox::Question, Text,
                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  QString SaveFileName(QWidget* Owner, const QString& Filter, const QString& Name) override {
    return FMain.AskSaveFile(Owner, Filter, Name);
  }
  void ReloadDocuments() override {
    // The main list is reloaded only while the main window still shows the record this document
    // window was opened on. Otherwise that list belongs to another record and is left alone, and a
    // null record reloads nothing.
    if (FDossier && FMain.ShowsDossier(*FDossier)) FMain.ReloadDocuments();
  }
  bool Replace(QWidget* Owner, std::shared_ptr<Talven::IDocument> Document, const QString& Patient,
               int64_t PatientId) override {
    // Replacing goes through the screens table's own Replace entry, with a callback that runs the
    // main window's add action on the new form. The callback captures this, so it refers to this
    // host.
    return FMain.Screens().Replace(Owner, [this](QWidget* Form) { FMain.OnAddClick(Form); }, Patient,
                                   std::move(Document), FDossier, PatientId);
  }
  int TypeCarte() override {
    const Talven::TPorteur* Porteur = FMain.CNX ? FMain.CNX->GetPorteur() : nullptr;
    // Answers -1 when there is no session or the session has no card holder.
    return Porteur ? Porteur->TypeCarte : -1;
  }
  bool CumulVisibilite() override {
    const Talven::TParametres* Parametres = FMain.DMP ? FMain.DMP->GetParametres() : nullptr;
    // Answers false when there is no service object or it has no parameters.
    return Parametres && Parametres->CumulVisibilite;
  }
  const Talven::TDossierInfo* DossierInfo() override { return FDossier ? FDossier->GetInfo() : nullptr; }
  Vantrel::TDocImport DocImport() override { return FMain.DocImport; }
  TImageList* Images() override { return FMain.ImageList; }
  void LoadFormState(QWidget* Form) override { FMain.LoadFormState(Form); }
  void SaveFormState(QWidget* Form) override { FMain.SaveFormState(Form); }
  QString HostProgramName(const QString& Window) override {
    // Handler names the main window's bus name as sender and Window as target. The same endpoint
    // shape serves the name lookup, the ping and the file send.
    return Vantrel::BusPeerProgramName(Handler(Window).Bus, Window);
  }
  void PingHost(const QString& Window, QObject* Context, std::function<void(bool Alive)> Answer) override {
    // The host counts as alive only when the reply equals the PING code itself. Any other result,
    // such as a failure code, counts as not alive.
    Vantrel::SendCopyData(Handler(Window), Vantrel::PING, QStringLiteral("PING"), Context,
                          [Answer = std::move(Answer)](int Result) { Answer(Result == int(Vantrel::PING)); });
  }
  void SendRecvFile(const QString& Window, const QString& Json, QObject* Context,
                    std::function<void(int Answer)> Answer) override {
    Vantrel::SendToWindow(Handler(Window), Vantrel::RECV_FILE, Json, Context, std::move(Answer));
  }

 private:
  Vantrel::TWMCopyDataHandler Handler(const QString& Window) const {
    Vantrel::TWMCopyDataHandler H;
    H.Sender = FMain.BusName();
    H.Target = Window;
    return H;
  }

  TDMPMain& FMain;
  const std::shared_ptr<Talven::IDossierMedical> FDossier;
};

// The vaccination form's view of the main window: the note goes into the
// record shown when the form opened, which the main window may leave meanwhile.
class TNoteVaccinationHost final : public TFilingHost<INoteVaccinationHost> {
 public:
  // Both the record (Main.DOS) and the patient's label are taken once, at construction, so a note
  // filed later still goes to the record and patient shown when the form opened.
  explicit TNoteVaccinationHost(TDMPMain& Main) : TFilingHost(Main, Main.DOS), FPatient(Main.lbPatient->text()) {}
  QString Patient() const override { return FPatient; }
  int AddNoteVaccination(const Talven::TProprietesDocument& Props, const Talven::TNoteVaccination& Note,
                         std::string& UniqueId) override {
    // A null record answers ERR_SESSION instead of calling the service.
    return FDossier ? FDossier->AddNoteVaccination(Props, Note, UniqueId) : Talven::ERR_SESSION;
  }

 private:
  const QString FPatient;
};

// The summary forms' view of the main window, with their placement.
class TSummaryHost final : public TFilingHost<ISummaryHost> {
 public:
  using TFilingHost::TFilingHost;
  void RestorePlacement(QWidget* Form) override { FMain.LoadFormState(Form); }
  void StorePlacement(QWidget* Form) override { FMain.SaveFormState(Form); }
};

// The administrative panel's view of the main window.
class TVoletAdministratifHost final : public IVoletAdministratifHost {
 public:
  TVoletAdministratifHost(TDMPMain& Main, std::shared_ptr<Talven::ICarvelin> DMP)
      : FMain(Main), FDMP(std::move(DMP)) {}
  bool Submit(std::function<int()> Proc, std::function<void(int Error)> Done) override {
    return SubmitJob(FMain, std::move(Proc), std::move(Done));
  }
  void ShowError(int Error) override { ShowDmpError(FDMP.get(), Error); }

 private:
  TDMPMain& FMain;
  std::shared_ptr<Talven::ICarvelin> FDMP;
};

}  // namespace

TScreens TScreens::Program() {
  // The table is built by value, and each entry is independent, so the order of assignments below
  // does not matter.
  TScreens S;
  S.GetCodePIN = TFrmCodePIN::GetCodePIN;
  S.StructuresSelect = TFrmStructures::Select;
  S.BeneficiairesSelect = TFrmBeneficiaires::Select;
  S.BeneficiairesAMOSelect = TFrmBeneficiairesAMO::Select;
  S.DocumentShow = [](QWidget* Owner, std::shared_ptr<Talven::IDocument> DOC,
                      std::shared_ptr<Talven::IDossierMedical> DOS, const QString& Patient, int64_t PatientId,
                      const std::string& INS, const std::vector<QString>& Windows) {
    // An owner outside any main window shows nothing. Otherwise the host's ownership passes to
    // ShowDocument, together with the record it was opened on.
    auto* Main = MainOf(Owner);
    if (!Main) return;
    ShowDocument(Owner, std::make_unique<TDocumentHost>(*Main, std::move(DOS)), std::move(DOC), Patient, PatientId,
                 INS, Windows);
  };
  S.FramePatientsCreate = [](QWidget* Owner, ISearchHost& Host) { return new TFramePatients(Owner, Host); };
  S.FrameDossiersCreate = [](QWidget* Owner, ISearchHost& Host) { return new TFrameDossiers(Owner, Host); };
  S.SearchFrameDone = [](QWidget* Frame) {
    if (auto* Search = qobject_cast<TSearchFrame*>(Frame)) Search->Done();
  };
  S.AjoutDocumentExecute = TAjoutDocument::Execute;
  S.Replace = TAjoutDocument::Replace;
  S.ReplaceID = TAjoutDocument::ReplaceID;
  S.SendFile2 = TAjoutDocument::SendFile2;
  // The entries below reach the form a class-level entry is showing.
  S.AjoutDocumentJob = [] {
    // With no form shown, a job that always answers ERR_PARAMETRE is returned, so the caller still
    // gets something callable.
    return AjoutDocument ? AjoutDocument->Job() : std::function<int()>([] { return int(Talven::ERR_PARAMETRE); });
  };
  S.NextDocument = [] { return AjoutDocument && AjoutDocument->NextDocument(); };
  S.AjoutDocumentShown = [] { return !AjoutDocument.isNull(); };
  S.AjoutDocumentDeposer = [] {
    if (AjoutDocument) AjoutDocument->Deposer();
  };
  S.AjoutDocumentClose = [] {
    if (AjoutDocument) AjoutDocument->accept();
  };
  S.AjoutDocumentFiled = [](std::string& UniqueID,
                            std::shared_ptr<Talven::IDossierMedical>& Dossier) -> Talven::TProprietesDocument* {
    if (!AjoutDocument) return nullptr;
    // UniqueID and Dossier are both out-parameters, filled from the shown form's last filing. The
    // returned pointer refers to the properties inside that form and is null when no form is
    // shown.
    UniqueID = AjoutDocument->Filing->UniqueID;
    Dossier = AjoutDocument->Filing->Dossier;
    return &AjoutDocument->Filing->Prop;
  };
  S.DocumentsLocauxCreate = [](QWidget* Owner, IDocumentsLocauxHost& Host) {
    auto* Frame = new TDocumentsLocaux(Owner, Host);
    // The favourites callback holds a reference to Host, not a copy of it.
    Frame->FOnFavoris = [&Host](TDocumentsLocaux* Sender) { Host.OnFavoris(Sender); };
    return Frame;
  };
  S.DocumentsLocauxLoad = [](QWidget* Frame, TVaspoDatabase& Database, int64_t Praticien, int64_t Patient,
                             const std::string& Favoris) {
    // A frame of any other class fails the cast, and the load is then skipped silently.
    if (auto* Locaux = qobject_cast<TDocumentsLocaux*>(Frame)) {
      Locaux->Load(Database, Praticien, Patient);
      Locaux->SetFavoris(Favoris);
    }
  };
  S.DocumentsLocauxCategorie = [](QWidget* Frame) {
    auto* Locaux = qobject_cast<TDocumentsLocaux*>(Frame);
    // Answers -1 when the frame is not a local-documents frame.
    return Locaux ? Locaux->CurrentCategorie() : -1;
  };
  S.DocumentsLocauxFavoris = [](QWidget* Frame) {
    auto* Locaux = qobject_cast<TDocumentsLocaux*>(Frame);
    return Locaux ? Locaux->GetFavoris() : std::string();
  };
  S.SearchINSExecute = TFrmSearchINS::Execute;
  S.VoletAdministratifExecute = [](QWidget* Sender, std::shared_ptr<Talven::ICarvelin> DMP,
                                   std::shared_ptr<Talven::IDossierMedical> DOS, bool& ContactChanged) {
    // ContactChanged is cleared first, so it reads false on the early return as well.
    ContactChanged = false;
    auto* Main = MainOf(Sender);
    if (!Main) return false;
    // The host is given DMP, so the panel's errors are shown through that service object rather
    // than through the main window.
    TVoletAdministratifHost Host(*Main, std::move(DMP));
    return TVoletAdministratif::Execute(Sender, Host, std::move(DOS), ContactChanged);
  };
  S.ListePraticiensExecute = TListePraticiens::Execute;
  S.ForcerDMPExecute = [](QWidget* Sender, const Talven::TPatientInfo& Patient, std::string& Motif) {
    if (!TFrmForcerDMP::Execute(Sender, Patient)) return false;
    // Motif is set only when the user confirmed the forced access. On refusal it is left as the
    // caller passed it.
    Motif = MotifBrisDeGlace;
    return true;
  };
  S.AccesMineurExecute = [](QWidget* Sender, Talven::IDossierMedical& Dossier) {
    return TFrmAccesMineur::Execute(Sender, Dossier,
                                    [&Dossier](int Error) { ShowDmpError(Dossier.Carvelin().get(), Error); });
  };
  S.FermerDMPExecute = TFermerDMP::Execute;
  S.AccesWebExecute = TAccesWeb::Execute;
  S.AccesWebSteps = [](QWidget* Form) {
    auto* Acces = qobject_cast<TAccesWeb*>(Form);
    // The fallback steps function answers ERR_PARAMETRE for any step number.
    return Acces ? Acces->Steps() : std::function<int(int)>([](int) { return Talven::ERR_PARAMETRE; });
  };
  S.AccesWebTaskDialog = [](QWidget* Form) {
    auto* Acces = qobject_cast<TAccesWeb*>(Form);
    const int Choice = Acces ? Acces->TaskDialog() : QDialog::Rejected;
    // A rejected dialog, or a form of another class, becomes mrCancel; any other choice passes
    // through unchanged.
    return Choice == QDialog::Rejected ? mrCancel : Choice;
  };
  S.AccesWebBuildPDF = [](QWidget* Form) {
    auto* Acces = qobject_cast<TAccesWeb*>(Form);
    return Acces && Acces->BuildPDF(Talven::HostsConfig().Maker);
  };
  S.QualificationINSiExecute = TFrmQualificationINSi::Execute;
  S.AppVitaleExecute = [](QWidget* Sender, std::function<void(std::shared_ptr<Talven::IAppVitale>)> OnAppVitale) {
    auto* Main = MainOf(Sender);
    if (!Main) return mrCancel;
    TAppVitaleHost Host(*Main);
    const int Result = TAppVitale::Execute(Sender, Host, std::move(OnAppVitale));
    // A rejected dialog is mapped to mrCancel, as for web access. Every other result is returned
    // as the dialog gave it.
    return Result == QDialog::Rejected ? mrCancel : Result;
  };
  S.QualificationINSiExecuteAPCV = TFrmQualificationINSi::ExecuteAPCV;
  S.StatistiquesExecute = [](QWidget* Sender, TVaspoDatabase& DB) {
    TStatistiques Form(Sender, &DB);
    // A row opens its record while the window's INS box is offered, once
    // this window, which holds the door, has closed.
    if (auto* Main = MainOf(Sender); Main && Main->edINSC && Main->edINSC->isVisible())
      Form.OpenINS = [Main = QPointer<TDMPMain>(Main)](const std::string& INS) {
        // The call is queued rather than run inside the row's handler. The QPointer becomes null
        // if the main window is destroyed before the call runs.
        QMetaObject::invokeMethod(
            Main,
            [Main, INS] {
              Main->edINSC->setText(QString::fromStdString(INS));
              // The INS is typed into the box, and then the same handler a click on its button
              // would run is invoked.
              Main->ibINSCClick();
            },
            Qt::QueuedConnection);
      };
    Form.exec();
  };
  S.NoteVaccinationExecute = [](QWidget* Sender, int64_t PatientId) {
    auto* Main = MainOf(Sender);
    if (!Main) return false;
    // The host is built fresh for each call, so it takes the record and patient shown at that
    // moment.
    TNoteVaccinationHost Host(*Main);
    return TFrmNoteVaccination::Execute(Sender, Host, PatientId);
  };
  S.NoteVaccinationReplace = [](QWidget* Sender, const std::string& UniqueID, int64_t PatientId,
                                const TVaspoVaccin& Vaccin) {
    auto* Main = MainOf(Sender);
    if (!Main) return false;
    TNoteVaccinationHost Host(*Main);
    return TFrmNoteVaccination::Replace(Sender, Host, UniqueID, PatientId, Vaccin);
  };
  S.Covid19Execute = [](QWidget* Sender, std::shared_ptr<Talven::IDossierMedical> DOS, const QString& Patient,
                        int64_t PatientId) {
    auto* Main = MainOf(Sender);
    if (!Main) return;
    // The host copies DOS before DOS is moved into Execute. Reversing these two lines would give
    // the host an empty record.
    TSummaryHost Host(*Main, DOS);
    TFrmCovid19::Execute(Sender, Host, std::move(DOS), Patient, PatientId);
  };
  S.SyntheseExecute = [](QWidget* Sender, std::shared_ptr<Talven::IDossierMedical> DOS, const QString& Patient,
                         int64_t PatientId) {
    auto* Main = MainOf(Sender);
    if (!Main) return;
    TSummaryHost Host(*Main, DOS);
    TFrmSynthese::Execute(Sender, Host, std::move(DOS), Patient, PatientId);
  };
  S.AProposExecute = [](QWidget* Sender) {
    const TDMPMain* Main = MainOf(Sender);
    // The CryptoLib module comes from the INI's Services section. With no main window, no INI or
    // an empty value, the library's default module is used instead.
    const std::string Module = Main && Main->INI ? Main->INI->ReadString("Services", "CryptoLib", "") : "";
    // The outside pages' addresses are not known here: their labels stay hidden.
    TFrmAPropos::Execute(Sender, {}, Module.empty() ? Talven::eSante::TCryptoLibV5::DefaultModule() : Module);
  };
  S.CertificatsExecute = [](QWidget* Sender, TVaspoDatabase& Database) {
    return TCertificats::Execute(Sender, [&Database](const std::string& Nom, std::string_view Auth,
                                                     std::string_view Sign) { Database.AddCertificats(Nom, Auth, Sign); });
  };
  S.LoadCertificatExecute = [](QWidget* Sender, Talven::ICarvelin& DMP, const TCertificat& Certificat,
                               std::shared_ptr<Talven::IVaspoCRT>& CRT) {
    return TLoadCertificat::Execute(Sender, DMP, Certificat, CRT, [&DMP](int Error, const std::string& Detail) {
      // The detail is passed only when it is non-empty, so an empty detail uses the shorter form
      // of the error message.
      if (Detail.empty())
        ShowDmpError(&DMP, Error);
      else
        ShowDmpError(&DMP, Error, Detail);
    });
  };
  S.ChoixPraticienExecute = [](QWidget* Sender, Talven::IVaspoCRT& CRT, const Talven::TActivite& Act,
                               TVaspoPraticien& Praticien) {
    auto* Main = MainOf(Sender);
    // The && short-circuits, so without a main window the form is never opened and false is
    // returned.
    return Main && TChoixPraticien::Execute(Sender, Main->Database, CRT, Act, Praticien);
  };
  return S;
}

}  // namespace Carvelin
