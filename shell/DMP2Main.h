// The main window and session controller. It holds the service root, the
// card session, the open record and its documents, the local database and
// the settings, and runs every service transaction of the screens as a
// background job, one at a time, while the window stays responsive.
//
// One door (DoorShut): the shown record and the session change in one place
// (open a record, close it, change structure or card session). The door has
// one holder at a time: a job, a host request (REST step or window
// message), or one of the program's questions or modal windows. While it is
// held, a user's command changes nothing and says why on the status line, a
// host gets its busy answer; only the holder's own change passes (the INS
// search opening the record it found, an opening job's completion adopting
// its record, a modal form's own job submitted with TJobBy::Holder). An
// action that asks a question captures the record, list and document it
// asks about, and after the answer acts on them alone, or does nothing and
// says so when the window no longer shows them.
//
// Every nested loop holds the door: questions, modal windows, file dialogs
// and every menu from its showing to its hiding (HoldWhileMenusShow); the
// record menus' items act on the record they were opened over. A screen
// that opens a record closes (and lets go of the door) first.
//
// An opening carries everything meant for its record (TOpening: a link's
// document, the Vitale card's beneficiary): the job carries it, the record
// adopts it when it opens (FAdopted, for that record only), and it is
// dropped with the job when the record does not open. No member carries it
// from one opening to the next; only what came before the login waits in
// PendingURL, one request replaced whole and dropped with a login that does
// not complete.
//
// No host request makes service calls on this thread: a host's DELETE is a
// job, answered SUBMIT at once and told its outcome by the DELETE broadcast
// (and to the asking host, registered or not, once) or a MESSAGE. A user's
// command refused while the door is shut is said on lbDoor, naming the
// holder, until the door opens; hosts then get the busy answer until the
// door has been open to him for UserGraceMs (Ticks), and while he types in
// the INS box (UserTyping). A host's request never takes the keyboard or the
// chosen row of the document list.
//
// Job runner (DMP2Main.cpp):
//   Submit(Done, Proc, By) --door shut to By--> dropped, the reason said
//        |  not busy
//        v
//   TTask created: current task, busy flag set, busy indicator on pbWait
//   job thread: repeat { Error := -1; Error := Proc() (an exception gives
//     ERR_EXCEPTION, its message kept as the job's detail); Done on the
//     user-interface thread (blocking), which may re-arm Proc and Done }
//   then EndTask on the user-interface thread: nothing when another task
//     became current; else indicator stopped, task and flag cleared,
//     WMApiIdle, "Prêt", and ERR_CHANGEMENT_CARTE closes the card session.
// The busy flag and the current task belong to the user-interface thread.
// A work method receives copies, or references of its own, of all it reads
// (record, list, document, form values) and writes only into what its job
// owns; it never reads or writes the window's members. Its completion
// applies the result only while the window still shows the record the job
// worked on.
// Closing during a job hides the window, aborts the service call under way
// (its socket is shut down), lets the running step end while the event loop
// serves its calls, ends the job with JobCancelled and no completion, and
// only then lets the window go.
#pragma once

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QToolButton>

#include <atomic>
#include <cassert>
#include <functional>
#include <memory>
#include <stdexcept>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Carvelin.Database.h"
#include "Carvelin.FilingJournal.h"
#include "Carvelin.SQLIteDataBase.h"
#include "Carvelin.Screens.h"
#include "Carvelin.WMApi.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Types.h"
#include "UFrameListeDocuments.h"
#include "VCLPatches.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.ImageButtons.h"
#include "Vantrel.IniFiles.h"
#include "Vantrel.SysUtils.h"

class QLabel;
class QTimer;
class QLineEdit;
namespace Vantrel {
class TImageButton;
}
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Carvelin {

class TDMPMain;
struct THTTPContext;
class TRESTServer;

// A recently read Vitale card in the card menu; a click reads it again.
class TCSVMenuItem : public QAction {
  Q_OBJECT
 public:
  TCSVMenuItem(const std::string& ANom, std::string AXML, uint16_t ACard, QObject* Parent);
  std::string Nom;
  std::string XML;  // the card's XML as the card gave it
  uint16_t Card = 0;
};

using TTaskProc = std::function<int()>;

// The result of a job ended by the window's closing: silent, as a cancel.
inline constexpr int JobCancelled = -1;

// A job's failure already worded for the user (the local base refused the
// filing's row): shown as it is, not as a fault of the program.
struct EJobFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A job thread; it frees itself once its EndTask has run.
class TTask {
 public:
  TTaskProc Proc;               // the work method (job thread); cleared after each run
  std::function<void()> Done;   // the completion (user-interface thread)
  std::atomic<int> Error = -1;  // the last result of Proc
  std::atomic<bool> Active = false;  // Proc is running
  std::string Detail;           // message of an exception raised by Proc
  bool Worded = false;          // Detail is an EJobFailure's, for the user as it is
  bool Completing = false;      // Done runs (user-interface thread): only then may it be re-armed
  bool ForHost = false;         // started for a host program's command

  // Makes the task current, sets the busy flag, starts the indicator and
  // the thread. User-interface thread only.
  static TTask* Start(TDMPMain& Main, std::function<void()> ADone, TTaskProc AProc);

 private:
  explicit TTask(TDMPMain& Main) : FMain(Main) {}
  void Execute();
  TDMPMain& FMain;
};

// The pieces the window is built from; tests give their own.
struct TDMPMainOptions {
  std::string SettingsFile;  // "" = SettingsFileName()
  QStringList Arguments;     // the command line, without the program
  std::string DatabaseFile;  // "" = TVaspoDatabase::DefaultFileName()
  std::function<std::shared_ptr<Talven::ICarvelin>()> CreateRoot;  // nullptr = the real root
  TScreens Screens = TScreens::Program();
  std::function<Vantrel::TDateTime()> Clock;  // nullptr = Vantrel::Now
  std::function<qint64()> Ticks;  // milliseconds of a steady clock; nullptr = QDeadlineTimer's
};

// What the command line asks for besides card reading and the pending link.
struct TCommandLine {
  bool ReadCard = false;  // "/cps", "/ins" + INS, or a "dmp://" link
  int Port = 0;           // "--port": the REST server's port, 1 to 65535; 0 none
  bool Log = false;       // "/log": the log window
};

// One window's placement in the settings, as integers; State -1 = none
// stored, else 0 normal, 1 minimised, 2 maximised.
struct TFormPlacement {
  int State = -1, Top = 0, Left = 0, Width = 0, Height = 0;
};

// The access mode chosen for a minor's record.
struct TInfoMineur {
  std::string INS;
  int Mode = 0;  // 0 not chosen, else the record's secret value after the choice (2 secret)
};

using Vantrel::TDocImport;

// What a record is opened with besides its INS: one value that the opening
// job carries and the record adopts when it opens. When that record does
// not open (refused, cancelled, failed, or another opening won), the value
// is dropped with the job.
struct TOpening {
  std::string DocumentId;  // the document a link asks to open in the record
  std::optional<Talven::TBeneficiaire> Card;  // the Vitale card's beneficiary the record was found with
};

// What waits for the login: the parts of a "dmp://" link, or a host's
// request (OPEN_PATIENT, a DELETE, the record of a kept SEND_FILE). One
// value: the next request before the login replaces it whole, and a login
// that does not complete drops it whole (TDMPMain::SetPending, DropPending).
struct TPendingURL {
  std::string Server, INS, DocumentId;
  QString From;  // the host that asked and is told if it is dropped; "" for a link or a SEND_FILE
};

// Who starts a job: a command of the user or of a host, refused while the
// door is shut; or the holder of the door itself (a modal form's own step),
// refused only while another job runs.
enum class TJobBy { Command, Holder };

// Deferred actions posted to the window (PostAction).
enum TWMUserAction : int {
  WMU_ACCES_WEB = 2,
  WMU_NOTIFY_PATIENT = 3,
  WMU_DMP_FERME = 4,
  WMU_FORCER_ACCES = 5,
  WMU_LOAD_INSC = 7,
  WMU_CHOIX_AMO = 8,
};

class TDMPMain : public TWMApiForm, public Talven::IVaspoLOG, public ISearchINSHost, public IDocumentsLocauxHost {
  Q_OBJECT
 public:
  explicit TDMPMain(TDMPMainOptions Options = {});
  // What a record-opening job found: the job writes only there, its
  // completion (OnDossier) makes it the shown record.
  using TFound = std::shared_ptr<std::shared_ptr<Talven::IDossierMedical>>;
  ~TDMPMain() override;

  // ---- Jobs ----
  // Starts a job unless the door is shut to By (then the request is
  // dropped and the status line says why).
  bool Submit(std::function<void()> ADone, TTaskProc AProc, TJobBy By = TJobBy::Command);

  // ---- The door of the shown record and session ----
  // Held by a job or host request (the busy flag), a question, modal
  // window, menu or file dialog of the program, or the closing window.
  bool DoorShut() const;
  // For a user's command: true while the door is shut, said on a line of
  // the status bar (lbDoor) that names the holder and stays until the door
  // opens; hosts then wait for the user (HostDoorShut).
  bool DoorRefused();
  // For a host's request: the door is shut, or a user's command was refused
  // and the door has not yet been open to him for UserGraceMs.
  bool HostDoorShut();
  static constexpr qint64 UserGraceMs = 2000;
  // The user types in the INS box: from a keystroke until Enter or TypingMs
  // without one, hosts get the busy answer.
  bool UserTyping() const;
  static constexpr qint64 TypingMs = 3000;
  // After a question: whether the window still shows Dossier (and, when
  // given, its list Listed); when not, says that nothing was done.
  bool StillShown(const std::shared_ptr<Talven::IDossierMedical>& Dossier,
                  const std::shared_ptr<Talven::IDocumentList>& Listed = nullptr);

  // ---- Progress sink (any thread) ----
  void OnLog(Talven::ICarvelin& ADMP, std::string_view Msg) override;

  // ---- Deferred actions ----
  // Posts action N to the window; it runs from the event loop.
  void PostAction(int N);
  void WMUser(int N);

  // ---- Card session ----
  // Starts card reading unless a job runs.
  void ibCarteCPSClick();
  // Releases the professional session (the INS search's "Fermer la
  // session", which holds the door).
  void ibCloseCPXClick() override { CloseSession(); }

  // ---- Links, settings, placement (DMP2Main.Settings.cpp) ----
  // The link of the document selected in the list (DocumentIndex), or "".
  std::string GetURL();
  void mnCopyDocLinkClick();
  void mnQRCodeLinkClick();
  // Opens what PendingURL names.
  void LoadURL();
  // A host's deletion of the document of Link, for the host From: a job,
  // whose outcome the host is told by the DELETE broadcast and a DELETE of
  // its own when not registered (done), or a MESSAGE (the error's text). SUBMIT when it started; NO_SESSION when card
  // reading had to start (the link then opens its document after the
  // login); ERR_PARAMETRE for a text that is no link.
  int DeleteURL(const QString& From, const std::string& Link);
  void SaveFormState(QWidget* Form);
  void LoadFormState(QWidget* Form);

  // Tells the maker's service the practitioner's record counts (its own
  // thread; nothing without a maker).
  void SendStatistics();

  // ---- Record ----
  // Closes the shown record and opens the one of Value with what Opening
  // carries (nothing, said on the status line, while the door is shut).
  void LoadINSC(const std::string& Value, TOpening Opening = {});
  // The type letter of an INS typed or given without one (INS-C, CX text,
  // 16th character, else 'T' with a training card or 'R'); a 16-character
  // INS loses its letter.
  char TypedINSType(std::string& INS) const;
  // Closes the patient context.
  void OnCloseCSV();
  // Closes the record, with the emergency reason and the Vitale card of
  // the patient.
  void CloseRecord();
  // Closes the card session and the record.
  void CloseSession();

  // Releases the session for host traffic inside a completion: the current
  // task and the busy flag are cleared, so a later Submit starts a new task
  // and this task's EndTask does nothing.
  void ReleaseSession();

  // ---- Local REST server (Carvelin.REST.cpp) ----
  // Listens on Port (loopback); a failure is written to the log window and
  // stays said in a panel of the status bar.
  void StartRESTServer(int Port);
  // Stops it without deadlock: waiting steps answer 503 (user-interface thread).
  void StopRESTServer();
  // A request's entry: the request read, Body its raw body.
  void OnRESTCommand(const httplib::Request& Request, httplib::Response& Response, TRESTServer& Server,
                     std::string Body);
  // A step of the request Context, or with nullptr the completion notice
  // Step; user-interface thread.
  int WMRestRequest(int Step, THTTPContext* Context);
  std::shared_ptr<TRESTServer> RESTServer;  // nullptr without "--port"
  // Wrong PINs sent by hosts while the card was logged in (the card's own
  // counter does not see them); past a few, only the PIN dialog lets a host
  // try again.
  std::atomic<int> RESTWrongCodes = 0;
  // The local patient row of a record, stored from the record's
  // information when there is none yet.
  int64_t PatientRowOf(Talven::IDossierMedical& Dossier);
  // The document frame's filters as a query of approved documents and more.
  Talven::TQueryDocuments DocumentsQuery() const;

  // A host program's command is being carried out: the jobs it starts are
  // the host's (the refusal line names the holder).
  bool ForHost = false;
  // Job threads that have not run their EndTask yet.
  int LiveTasks() const { return FLiveTasks; }
  const TScreens& Screens() const { return FOptions.Screens; }
  // The update check stopped the start (a service message, or the new
  // program runs), or the local database cannot be used: the window is not
  // shown and the program ends with StartExitCode().
  bool StartStopped() const { return FStartStopped; }
  int StartExitCode() const { return FStartExitCode; }
  Vantrel::TDateTime Today() const { return FOptions.Clock(); }

  // ---- Window components ----
  TPaintBox* pbWait;
  TImageList* ImageList;

  // ---- Controls, card reading, login and Vitale card (DMP2Main.Login.cpp) ----
  Vantrel::TImageButton* ibCarteCPS;
  Vantrel::TImageButton* ibCSV;
  Vantrel::TImageButton* ibHelp;
  Vantrel::TImageButton* ibStats;
  Vantrel::TImageButton* ibAppVitale;
  QLineEdit* edINSC = nullptr;
  Vantrel::TImageButton* ibINSC;
  QWidget* pnCPX;
  Vantrel::TImageButton* ibCPX;
  QLabel* lbPraticien;
  QLabel* lbProfession;
  Vantrel::TImageButton* ibSearchPat;
  Vantrel::TImageButton* ibPortailDMP;
  Vantrel::TImageButton* ibCloseCPX;
  Vantrel::TImageButton* ibSearchDMP;
  Vantrel::TImageButton* ibSearchINS;
  TPopupMenu* ppCertificats;
  TPopupMenu* ppVitale;
  QLabel* imDMP;
  // Asks for a card file to read (a test gives its own).
  std::function<QString(QWidget* Parent)> AskVitaleFile;
  // Asks where to save a document window's file (a test gives its own).
  std::function<QString(QWidget* Owner, const QString& Filter, const QString& Name)> AskSaveFile;

  // Holder of the card session into the window: practitioner bar, card kind.
  void LoadPorteur();
  // For the REST interface: the stored structure's activity selected
  // without the checks of the login; its index or -1.
  int GetActivites();
  void ibCPXClick();
  void LoadCertificats();
  void Importeruncertificat1Click();
  void OnCertificat(int Index);
  void ShowCertificat();
  void OnCertificatSession();
  // Shift + left button saves the held card and swallows the next click.
  void ibCSVMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers);
  // Ctrl reads a card file; otherwise the card reader.
  void ibCSVClick(Qt::KeyboardModifiers Modifiers = {});
  void ReloadCSV(TCSVMenuItem* Item);
  void AddCSVPopup(const std::string& Nom, const std::string& XML, uint16_t Card);
  // The local patient of INS (type letter appended unless 'R') into
  // Patient; true when found and qualified.
  bool IsQualified(const std::string& INSi, char INSType, TVaspoPatient& Patient);
  int ControlINSi(const Talven::TINSiResponse& Answer) override;
  int ControlAPCV(const Talven::TIdentiteAMO& Identite);
  void ibAppVitaleClick();
  void OnAppVitale(std::shared_ptr<Talven::IAppVitale> Answer);

  // ---- State, in the order the window keeps it ----
  std::string INSC;
  std::string DOCID;
  std::string DateDocBefore, DateDocAfter;
  std::string TypeDoc;
  bool QuerySubmission = false;
  std::vector<QString> Menus;
  Talven::TQueryFlags QueryFlags;
  std::span<const Talven::TPraticien> Praticiens;
  std::string MotifFermeture;
  std::string FCodeStructure;
  std::vector<TCertificat> FCerts;
  TVaspoDatabase Database;
  TDocImport DocImport;
  QPointer<QWidget> DocumentsLocaux;
  QPointer<QWidget> FramePatients, FrameDossiers;  // the search frames, once made
  TVaspoPraticien FPraticien;
  TVaspoPatient FPatient;
  TInfoMineur FMineur;
  // The emergency-access reason given for the record of INS (as the window
  // reads a record's INS): reopening or refreshing that record applies it
  // again, no other record gets it.
  struct TBrisDeGlace {
    std::string INS;
    std::string Motif;
    void clear() { *this = {}; }
  } FBrisDeGlace;
  std::string Code;  // the PIN typed for the card, emptied right after use; never logged
  std::shared_ptr<Talven::IVaspoCSV> CSV;
  std::shared_ptr<Talven::IAppVitale> APCV;
  int iAPCV = -1;
  const Talven::TDossierInfo* Info = nullptr;  // points into DOS
  std::shared_ptr<Talven::IDocumentList> List;
  int wAcces = 0;
  const Talven::TVoletAdministratif* Volet = nullptr;  // points into DOS
  const Talven::TINSiResponse* FINSi = nullptr;        // points into the session that answered
  int FINSiStatus = 0;  // the identity check confirmed for the last answer, kept with its record
  bool FRealCSV = false;
  std::string eMail, Phone;
  bool ModeAPI = false;
  std::shared_ptr<Talven::ICarvelin> DMP;
  std::shared_ptr<Talven::IVaspoCNX> CNX;
  std::shared_ptr<Talven::IVaspoCPS> CPx;
  std::shared_ptr<Talven::IVaspoCRT> CRT;
  std::shared_ptr<Talven::IDossierMedical> DOS;
  std::unique_ptr<Vantrel::TIniFile> INI;
  TCommandLine CommandLine;  // as read at creation
  int DocumentIndex = -1;    // the selected row of List

  // ---- Record opening, patient bar, documents, record actions (DMP2Main.Dossier.cpp) ----
  // Status images of ibStatus.
  static constexpr int imAccesAccorde = 14, imDossierFerme = 15, imSansAutorisation = 16, imAutreAutorisation = 17;
  QWidget* pnCSV = nullptr;
  QLabel *lbPatient = nullptr, *lbMedecin = nullptr;
  Vantrel::TImageButton *ibWeb = nullptr, *ibUpload = nullptr, *ibRefresh = nullptr, *ibCloseCSV = nullptr,
                        *ibMenu = nullptr, *ibStatus = nullptr, *ibSynthese = nullptr, *ibCovid = nullptr,
                        *ibVaccin = nullptr;
  QToolButton *btUpdates = nullptr, *btSecret = nullptr, *btUrgence = nullptr;
  TPopupMenu* ppDossier = nullptr;
  QAction *mnAdministratif = nullptr, *mnCreerAccesPatient = nullptr, *btPraticiens = nullptr, *mnArchives = nullptr,
          *mmObsolete = nullptr, *mnRetirerAutorisation = nullptr, *mnFermerDMP = nullptr;
  QMenu* ppDocuments = nullptr;
  QAction *mnCopyDocLink = nullptr, *mnQRCodeLink = nullptr, *mnReplaceDocument = nullptr, *mnDeleteDocument = nullptr;
  QMenu* ppINS = nullptr;
  QAction* mnCopyINS = nullptr;
  TDocuments* Documents = nullptr;

  // Adopts a record chosen in the INS search dialog, with its INSi answer.
  void LoadDossier(std::shared_ptr<Talven::IDossierMedical> ADOS, const Talven::TINSiResponse* INSi) override;
  // Adopts a record opened by a host program (no documents query).
  void OpenDossier(std::shared_ptr<Talven::IDossierMedical> ADOS);
  // The shown record becomes ADOS: every opening adopts its record here.
  // Another patient's record keeps none of the rows listed for the last
  // one, whether or not its own are listed afterwards.
  void AdoptDossier(std::shared_ptr<Talven::IDossierMedical> ADOS);
  void ShowDossier();
  bool AccesMineur();
  // The frame shows AList. For the user the list takes the keyboard, no row
  // chosen; for a host the user keeps his keyboard and his row.
  void SetDocuments(std::shared_ptr<Talven::IDocumentList> AList, bool ForUser = true);
  // Inside a job completion: re-arms the job with the documents query of
  // the shown record.
  void ReloadDocuments();
  // Whether the shown record is Dossier's (the same patient's record).
  bool ShowsDossier(Talven::IDossierMedical& Dossier) const;
  void ShowDocumentsLocaux() override;
  // A filing from a window goes through the filing journal
  // (Carvelin.FilingJournal): Send runs as the window's job, its local row
  // (pending, titled Titre: a note's JSON) written once the job is accepted
  // and before anything is sent; a row that cannot be written stops the job
  // with the reason. The answer settles the row (SettleFiling), then Done
  // runs and the local documents are loaded again. False (nothing written)
  // when no job started.
  // UniqueId is the form's: the journal may give the document another one
  // (an edited form), which the form keeps. Dossier is the record Send
  // files into.
  bool SubmitFiling(std::string& UniqueId, const Talven::TProprietesDocument& Prop, const std::string& Titre,
                    const std::shared_ptr<Talven::IDossierMedical>& Dossier, std::function<int()> Send,
                    std::function<void(int Error)> Done);
  // The answer Error to the sending of UniqueId for Patient: accepted, the
  // row goes live (the version it replaces deleted); refused, it goes,
  // unless an earlier sending may be stored; an answer that may hide an
  // acceptance leaves it pending for the next look-up. Answers what the
  // user is to be told: Error, or ERR_DEPOT_EN_ATTENTE for a refusal whose
  // row waits.
  int SettleFiling(int64_t Patient, const std::string& UniqueId, int Error);
  // Job thread: keeps on the pending row of Patient and UniqueId the bytes
  // its first sending is about to send.
  void KeepFiled(int64_t Patient, const std::string& UniqueId, const std::string& Bytes);
  // The filing journal over the window's base and clock.
  TFilingJournal Journal();
  // Once a session may read records (after login), the practitioner's
  // filings still pending are looked up at the service, which settles them,
  // and the user is told which; Then runs after. False (Then not run) when
  // none is pending.
  bool SettlePending(std::function<void()> Then);
  void SendFiles(const std::vector<std::string>& Names, bool DeleteSource, int ACategorie);
  void OnAddClick(QWidget* Form);
  void OnFavoris(QWidget* Sender) override;
  void ibINSCClick();
  void ibSearchINSClick();
  void ibSearchDMPClick();
  void ibSearchPatClick();
  void ibRefreshClick(bool Updates);
  // Reads the record again and shows it, as the refresh button does (in a
  // completion: the task's next step).
  void RefreshDossier();
  // Sets the document frame's date filters (0: unchecked) and its box for
  // dates of submission.
  void ShowDocumentFilter(Vantrel::TDateTime After, Vantrel::TDateTime Before, bool Submission);
  void ibStatusClick(QWidget* Button);
  void ibUploadClick();
  void ibWebClick();
  void ibPortailDMPClick();
  void ibCloseCSVClick();
  void btSecretClick();
  void btUrgenceClick();
  void Toggle(Talven::TQueryFlag Flag);
  void ListBoxDblClick();
  void mnDeleteDocumentClick();
  void mnReplaceDocumentClick();
  void mnAdministratifClick();
  void mnCreerAccesPatientClick();
  void btPraticiensClick();
  void mnRetirerAutorisationClick();
  void mnFermerDMPClick();
  // The web-access offer after the administrative data changed.
  void CreerAccesWeb();
  // The same once no job runs.
  void CreerAccesWebDiffere();
  // Completion of the panel reading: the web-access form follows (WMU_ACCES_WEB).
  void DoAccesWeb();
  // The web-access form's submission: its creation step as a job.
  void OnAccesWeb(QWidget* Form);
  // Completion of a web-access step: an existing access asks the form's
  // variant, success makes the letter and closes the form.
  void OnAccesPatient(QPointer<QWidget> Form, std::function<int(int Step)> Steps);
  void SearchDossierV1(const Talven::TPatientInfo& Patient) override;
  int StatusImage() const;

  // ---- The search frames' services ----
  void SubmitSearch(std::function<int()> Proc, std::function<void(int Error)> Done) override;
  // A job whose completion Done receives its result.
  bool SubmitJob(std::function<int()> Proc, std::function<void(int Error)> Done, TJobBy By);
  void ShowSearchError(int Error) override;
  void ShowSearchInfo(const QString& Text) override;
  std::shared_ptr<Talven::IVaspoCNX> SearchSession() override { return CNX; }
  void OpenSearchedDossier(std::function<int(std::shared_ptr<Talven::IDossierMedical>&)> Get,
                           std::function<bool()> Stands) override;
  // ---- The local documents frame's services ----
  void SubmitLocaux(std::function<int()> Proc, std::function<void(int Error)> Done) override;
  bool LocauxBusy() override;
  Vantrel::TDateTime LocauxNow() override { return Today(); }
  void ShowLocauxError(int Error) override { ShowSearchError(Error); }
  void ShowLocauxInfo(const QString& Text) override { ShowSearchInfo(Text); }
  bool AskLocaux(const QString& Text) override { return AskSearchQuestion(Text); }
  // The shown record when it is Patient's, else nullptr. The frame is hidden
  // whenever the shown record changes, so its rows should be the shown
  // patient's: checked all the same, as another patient's rows must never
  // act on this record.
  std::shared_ptr<Talven::IDossierMedical> LocauxDossier(int64_t Patient) override {
    return FPatient.rowid == Patient ? DOS : nullptr;
  }
  // The documents query's completion: Found becomes the list only while
  // Dossier is the shown record; otherwise nothing changes and the log says
  // so. The job holds the door, so the record should not have changed.
  void OnDocuments(const std::shared_ptr<Talven::IDossierMedical>& Dossier,
                   const std::shared_ptr<Talven::IDocumentList>& Found);
  // A request waits for the login in place of whatever waited, whose host is
  // told it was replaced (a kept SEND_FILE too).
  void SetPending(TPendingURL Request);
  // What waits for the login is dropped with the login's Error, its host
  // told (ERR_SESSION: the login was given up).
  void DropPending(int Error);
  bool ReplaceLocal(QWidget* Owner, const std::string& UniqueID, const std::string& TypeCode) override;
  bool ReplaceVaccin(QWidget* Owner, const std::string& UniqueID, const TVaspoVaccin& Vaccin) override;
  // ---- The INS search's services ----
  // The busy flag held as a host request holds it: no job, no host request meanwhile.
  bool HoldBusy() override;
  void ReleaseBusy() override;
  // A screen's own job (the screen holds the door); false, none started,
  // while another job or a host request holds the window.
  bool SubmitFetch(std::function<int()> Proc, std::function<void(int Error)> Done) override;
  bool AskSearchQuestion(const QString& Text) override;
  TImageList* SearchImages() override { return ImageList; }

  // The card kind shown on ibCPX once the activity is chosen: 2 a CPE card,
  // 33 a software certificate; 1, 37 or 44 may close records.
  int StructureImage() const;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  friend class TTask;
  void EndTask(TTask* Task);
  // Runs F on the user-interface thread and waits for it (job thread).
  void Synchronize(const std::function<void()>& F);
  // Runs F; an exception is written to the ".log" file and shown.
  void Guarded(const std::function<void()>& F);
  // The text a failure is told with: the local store's own words for its
  // failures, any other exception's text.
  std::string ShownText(const std::exception& E) const;
  void WaitForTasks();
  void FormCreate();
  void FormDestroy();
  void ReadSettings();
  void SwitchServer();
  // The card's session into Card (work).
  TTaskProc LectureCPS(std::shared_ptr<std::shared_ptr<Talven::IVaspoCPS>> Card);
  void OnCPS(const std::shared_ptr<Talven::IVaspoCPS>& Card);
  // ---- Login and Vitale card chain (DMP2Main.Login.cpp) ----
  void CreateControls();
  Vantrel::TImageButton* NewImageButton(QWidget* Parent, const char* Name, const QString& Hint, int Image);
  bool AskCode();
  // The typed code presented to the card (work).
  TTaskProc SetCode();
  void OnCode();
  TTaskProc LireActivites();
  void OnActivites();
  void OpenPendingLink();
  int AutoSelectActivite();
  // The card's end of validity, nothing when the activity was refused.
  std::optional<Vantrel::TDateTime> SelectActivite(int Index);
  void SetActivite(int Index);
  void SetVitaleEnabled(bool Enabled);
  // The Vitale card read into Card (work).
  TTaskProc LectureCSV(std::shared_ptr<std::shared_ptr<Talven::IVaspoCSV>> Card);
  void OnCSV();
  void OnBeneficiaire();
  // The Vitale card's record (work), found with the identity teleservice.
  TTaskProc DossierExiste(TFound Found);
  void ChoixAMO();
  // The mobile Vitale application's record (work).
  TTaskProc LoadAPCV(TFound Found);
  // Starts Proc with Done: re-arms Continued, the current job whose
  // completion runs, or with nullptr submits a new one for By.
  void Chain(TTask* Continued, std::function<void()> ADone, TTaskProc AProc, TJobBy By = TJobBy::Command);
  bool FSaveCode = false;        // the user asked to remember Code
  bool FRememberedCode = false;  // Code came from the settings
  bool FSkipCSVClick = false;    // the mouse-down saved the card: the click does nothing
  bool FAccesWebAuto = false;    // the accepted offer: the web-access form submits at once
  // The record the web-access offer (wAcces), the web-access form
  // (WMU_ACCES_WEB) and the forced-access offer (WMU_FORCER_ACCES) were
  // made for: a deferred step acts only while the window still shows it.
  std::shared_ptr<Talven::IDossierMedical> FAccesWebDossier, FForcerDossier;
  // ---- Record (DMP2Main.Dossier.cpp) ----
  void CreateDossierControls();
  void SetMedecin();
  bool CanReadDocuments() const;
  bool CpeRefused();
  // Opens the record of INSC as a job with what Opening carries, re-arming
  // the current one if any.
  void OpenINSC(TOpening Opening = {});
  // The opening of INSC's record (work), with copies of what it reads.
  TTaskProc DossierExisteINSC(TFound Found);
  // Completion of an opening: the record found becomes the shown one and
  // adopts Opening.
  void OnDossier(const TFound& Found, TOpening Opening);
  // Reads the document frame's date filters for the next query; Updates
  // sets them to the documents since the patient's last one.
  void ReadDocumentFilter(bool Updates);
  // Makes a search frame on first use, closes the record and shows it.
  void ShowSearchFrame(QPointer<QWidget>& Frame, const std::function<QWidget*(QWidget*, ISearchHost&)>& Create);
  // Done of both search frames.
  void SearchFramesDone();
  // The documents query of the shown record with the frame's filters, as a
  // job re-arming the current one if any; its completion shows the list.
  void QueryDocuments(TJobBy By = TJobBy::Command);
  // The retrieval of DOCID from the shown record as a job.
  void OpenDocument();
  // A document retrieved for Dossier into Found: its window opens while the
  // window still shows Dossier.
  void OnDocument(const std::shared_ptr<Talven::IDossierMedical>& Dossier,
                  const std::shared_ptr<std::shared_ptr<Talven::IDocument>>& Found);
  void OnDocumentAjout();
  // Inside the filing job: the shown add-document form's next filing as a
  // job step, its pending row written now.
  TTaskProc AjoutDocumentStep();
  // A filing job's local row: written (UI thread) once the job is accepted,
  // awaited by the job before it sends; the failure's text, empty once written.
  // What the row keeps of the document is kept for the job's filing into
  // Dossier, the record it files into, and for no other.
  using TRowWritten = std::shared_ptr<std::promise<std::string>>;
  static TTaskProc AfterRow(const TRowWritten& Row, TTaskProc Send);
  void WriteRow(const TRowWritten& Row, std::string& UniqueId, const Talven::TProprietesDocument& Prop,
                const std::string& Titre, const std::shared_ptr<Talven::IDossierMedical>& Dossier);
  // Writes what a look-up found of the pending rows and tells the user.
  void SettleLookedUp(std::vector<TPendingLookUp>& Rows);
  // The add-document form's current document's row.
  void WriteAjoutRow(const TRowWritten& Row);
  // The local documents frame, when made, loaded again.
  void RefreshLocaux();
  void ShowFiledButNotSaved(const Vantrel::ESQLite3Error& E);
  // The access dialog for the open record; false when cancelled or when
  // another record was opened meanwhile.
  bool AskForcerDMP(std::string& Motif);
  void SubmitForcerDMP(const std::string& Motif);
  void DossierForce(const std::string& INS, const std::string& Motif);
  // The web-access form of the shown record after its administrative panel
  // was read.
  void AccesWebPatient();
  // The patient context of Dossier closes, when it is still the shown one.
  void CloseDossier(const std::shared_ptr<Talven::IDossierMedical>& Dossier);
  void OnFermerDossier(const std::shared_ptr<Talven::IDossierMedical>& Dossier);
  // The forced-access offer after a record without authorisation opened in a job.
  void ForcerAccesDiffere();
  // Downloads the record-opening letter and opens it, else its address.
  void SendOpeningLetter();
  // Completion of a host's deletion of Link's document from Dossier.
  void OnDeleteURL(const QString& From, const std::string& Link,
                   const std::shared_ptr<Talven::IDossierMedical>& Dossier);
  // Keeps lbDoor until the door opens, then lets the user's grace run.
  void WatchDoor();

  TDMPMainOptions FOptions;
  int FLiveTasks = 0;  // job threads that have not run their EndTask yet
  bool FClosing = false;
  // A login job runs whose end without an activity drops what waits for it.
  bool FLoginUnderWay = false;
  bool FStartStopped = false;
  int FStartExitCode = 0;
  std::unique_ptr<QObject> FWheelFilter;
  // The opening the shown record was adopted with, for that record only
  // (Dossier): its document opens once its list has come. Cleared with the
  // record.
  struct TAdopted {
    std::shared_ptr<Talven::IDossierMedical> Dossier;
    TOpening Opening;
  } FAdopted;
  // The record a menu of the main window was opened over: its items act
  // only while it is still shown.
  std::shared_ptr<Talven::IDossierMedical> FMenuDossier;
  // A user's command was refused: hosts wait until the door has been open
  // to him for UserGraceMs since FDoorOpenSince (-1: not open yet).
  bool FUserWaiting = false;
  qint64 FDoorOpenSince = -1;
  qint64 FTypingSince = -1;  // Ticks of the last keystroke in the INS box, -1: not typing
  QLabel* lbDoor = nullptr;
  QTimer* FDoorWatch = nullptr;
};

// ---- Unit-level state (user-interface thread) ----

// The one main window, nullptr before it is made and after it is gone.
extern TDMPMain* DMPMain;
bool Busy();
void SetBusy(bool Value);
TTask* CurrentTask();
extern TPendingURL PendingURL;
// The training servers' domain suffix ([Services] DomaineFormation).
extern std::string DomaineFormation;

// ---- Command line, settings, links (DMP2Main.Settings.cpp) ----

// $CARVELIN_INI; else Exe + ".ini" when Exe's folder is writable; else
// $XDG_CONFIG_HOME/Carvelin2/carvelin2.ini.
std::string SettingsFileName(const std::string& Exe);
// Reads Args by position; "/ins" and a link fill PendingURL.
TCommandLine ParseCommandLine(const QStringList& Args);
// A server a link may name: a shared-record server of the hosts
// configuration, or "formation" + 1, 3, 4 or 5 + "." + DomaineFormation;
// any ASCII case.
bool IsDmpServerAllowed(std::string_view Server);
// Splits "dmp://" server "/" INS ["/" document]; nothing for another text,
// an empty INS, a server not allowed or a link over 2048 bytes.
std::optional<TPendingURL> SplitDmpUrl(std::string_view Text);
// The same into PendingURL; false (and PendingURL unchanged) when nothing.
bool ParseDmpUrl(std::string_view Text);
// "dmp://" + Server + "/" + INS + "/" + UniqueID.
std::string DmpURL(std::string_view Server, std::string_view INS, std::string_view UniqueID);
// Deletes Folder's "DMP_" + up to 22 characters + ".PDF" modified more than
// an hour ago; failures are silent.
void DeleteOldLetters(const std::string& Folder);
// Bounds as stored while at least half of them lies on Screens; else moved
// (and cut) onto the screen holding most of them, or centred on Primary
// (and cut to its size) when they meet none.
QRect PlacementOnScreens(const QRect& Bounds, const QList<QRect>& Screens, const QRect& Primary);
// The main window's bounds before any stored placement: most of the screen's
// Available area, at least 1000 x 700 where it has the room, centred.
QRect FirstRunPlacement(const QRect& Available);

// Shows a client-core error: nothing for 0; otherwise the shared error box
// (made on first use and kept) with the code's message and the detail of
// the last failure, run modally. For an exception of the current job, its
// message is the detail.
void ShowDmpError(Talven::ICarvelin* ADMP, int Error);
// The same with the detail given.
void ShowDmpError(Talven::ICarvelin* ADMP, int Error, const std::string& Detail);

// The crash log beside the executable (ExeName + ".log"), or in
// Vantrel::LogFolder() when the executable's folder is not writable.
std::string ExceptionLogFileName(const std::string& ExeName);
// Writes Message then one line per open top-level window's class name
// (UTF-8); a failed write ends the file. The file written, or "".
std::string WriteExceptionLog(const std::string& Message);

}  // namespace Carvelin
