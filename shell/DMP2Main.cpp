#include "DMP2Main.h"

#include <unistd.h>

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <cassert>
#include <filesystem>
#include <thread>

#include "Carvelin.MessageDlg.h"
#include "FLogMessage.h"
#include "ShellTr.h"
#include "Talven.Carvelin.Objects.h"
#include "Vantrel.ImageIcons.h"
#include "Vantrel.SysUtils.h"

static void InitShellResources() { Q_INIT_RESOURCE(CarvelinShell); }

namespace Carvelin {

using namespace Talven;

TDMPMain* DMPMain = nullptr;
TPendingURL PendingURL;

namespace {

bool GBusy = false;
TTask* GCurrentTask = nullptr;
QPointer<QMessageBox> GErrorBox;  // the shared error box, kept until the application ends

bool OnUIThread() { return QThread::currentThread() == qApp->thread(); }

void SetCurrentTask(TTask* Task) {
  assert(OnUIThread());
  GCurrentTask = Task;
}

void DeleteErrorBox() { delete GErrorBox.data(); }

void ShowErrorBox(const QString& Message, const QString& Detail) {
  if (!GErrorBox) {
    GErrorBox = new QMessageBox(QMessageBox::Critical, QStringLiteral("Carvelin"),
                                ShellTr::tr("Une erreur est survenue"), QMessageBox::Ok);
    GErrorBox->setObjectName(QStringLiteral("ErrorBox"));
    qAddPostRoutine(DeleteErrorBox);
  }
  GErrorBox->setInformativeText(Message);
  // The service's own text, shown as it is: the informative line would read markup.
  if (auto* Label = GErrorBox->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    Label->setTextFormat(Qt::PlainText);
  GErrorBox->setDetailedText(Detail);
  ExecMessageBox(*GErrorBox);
}

// The class name without its namespace.
QString FormClassName(const QWidget* W) {
  const QString Name = QString::fromLatin1(W->metaObject()->className());
  return Name.mid(Name.lastIndexOf(QLatin1Char(':')) + 1);
}

// A wheel step over a child that does not scroll itself (label, button,
// category entry) scrolls the nearest scroll box, exactly once.
class TWheelRedirect : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() != QEvent::Wheel || !Watched->isWidgetType()) return false;
    auto* Target = static_cast<QWidget*>(Watched);
    TScrollBox* Box = nullptr;
    for (QWidget* W = Target; W && !Box; W = W->parentWidget()) {
      if (auto* B = qobject_cast<TScrollBox*>(W)) {
        Box = B;
      } else if (W != Target->window() && ScrollsItself(W)) {
        return false;
      }
    }
    if (!Box || Target == Box || Target == Box->viewport()) return false;
    auto* Wheel = static_cast<QWheelEvent*>(Event);
    QWheelEvent Copy(Box->viewport()->mapFromGlobal(Wheel->globalPosition()), Wheel->globalPosition(),
                     Wheel->pixelDelta(), Wheel->angleDelta(), Wheel->buttons(), Wheel->modifiers(), Wheel->phase(),
                     Wheel->inverted());
    QCoreApplication::sendEvent(Box->viewport(), &Copy);
    return true;
  }

 private:
  static bool ScrollsItself(const QWidget* W) {
    // A scroll box's viewport is part of the box.
    if (W->parentWidget() && qobject_cast<TScrollBox*>(W->parentWidget())) return false;
    return qobject_cast<const QAbstractScrollArea*>(W) || qobject_cast<const QAbstractSlider*>(W) ||
           qobject_cast<const QAbstractSpinBox*>(W) || qobject_cast<const QComboBox*>(W);
  }
};

// Each modal screen of the table counts as an open question while it runs:
// the door stays shut under it. Its own jobs still start (Submit looks at
// the busy flag only).
template <class R, class... A>
void CountAsQuestion(std::function<R(A...)>& Entry) {
  if (!Entry) return;
  Entry = [Inner = std::move(Entry)](A... Args) -> R {
    const TQuestionOpen Open;
    return Inner(std::forward<A>(Args)...);
  };
}

bool IsModalScreen(std::string_view Name) {
  constexpr std::string_view Others[] = {"GetCodePIN", "Replace", "ReplaceID", "SendFile2", "NoteVaccinationReplace",
                                         "AccesWebTaskDialog"};
  return Name.ends_with("Execute") || Name.ends_with("Select") || std::ranges::find(Others, Name) != std::end(Others);
}

}  // namespace

bool Busy() {
  assert(OnUIThread());
  return GBusy;
}

void SetBusy(bool Value) {
  assert(OnUIThread());
  GBusy = Value;
}

TTask* CurrentTask() {
  assert(OnUIThread());
  return GCurrentTask;
}

// ---- Error display ----

void ShowDmpError(ICarvelin* ADMP, int Error) {
  if (Error == ERR_OK) return;
  const TTask* Task = CurrentTask();
  if (Task && Task->Worded) return ShowErrorBox(QString::fromStdString(Task->Detail), {});
  const bool TaskException = Error == ERR_EXCEPTION && Task && !Task->Detail.empty();
  ShowDmpError(ADMP, Error, TaskException ? Task->Detail : ADMP ? ADMP->GetErrDetail() : std::string());
}

void ShowDmpError(ICarvelin* ADMP, int Error, const std::string& Detail) {
  if (Error == ERR_OK) return;
  const std::string_view Message = ADMP ? ADMP->GetErrMsg(Error) : ErrorMessage(Error);
  ShowErrorBox(QString::fromUtf8(Message.data(), qsizetype(Message.size())), QString::fromStdString(Detail));
}

// ---- Exception log ----

std::string ExceptionLogFileName(const std::string& ExeName) {
  namespace fs = std::filesystem;
  const fs::path Exe(ExeName);
  const fs::path Folder = Exe.has_parent_path() ? Exe.parent_path() : fs::path(".");
  const std::string Name = Exe.filename().string() + ".log";
  if (access(Folder.c_str(), W_OK) == 0) return (Folder / Name).string();
  const std::string Logs = Vantrel::LogFolder();
  return Logs.empty() ? std::string() : (fs::path(Logs) / Name).string();
}

std::string WriteExceptionLog(const std::string& Message) {
  const std::string FileName = ExceptionLogFileName(QCoreApplication::applicationFilePath().toStdString());
  if (FileName.empty()) return {};
  std::string Text = Message + "\n";
  for (const QWidget* W : QApplication::topLevelWidgets())
    if (W->windowType() == Qt::Window || W->windowType() == Qt::Dialog) Text += FormClassName(W).toStdString() + "\n";
  // Private, as every file the program makes: the message may name a patient.
  return Vantrel::UTF8ToFile(FileName, Text) ? FileName : std::string();
}

// ---- Main window ----

TDMPMain::TDMPMain(TDMPMainOptions Options) : FOptions(std::move(Options)) {
  assert(!DMPMain);
  DMPMain = this;
  InitShellResources();
  if (!FOptions.CreateRoot) FOptions.CreateRoot = [] { return std::shared_ptr<ICarvelin>(TCarvelin::Create()); };
  if (!FOptions.Clock) FOptions.Clock = [] { return Vantrel::Now(); };
  if (!FOptions.Ticks) FOptions.Ticks = [] { return QDeadlineTimer::current().deadline(); };
  HoldWhileMenusShow();
  ForEachScreen(FOptions.Screens, [](std::string_view Name, auto& Entry) {
    if (IsModalScreen(Name)) CountAsQuestion(Entry);
  });
  setObjectName(QStringLiteral("DMPMain"));

  ImageList = new TImageList(32, 32, this);
  ImageList->setObjectName(QStringLiteral("ImageList"));
  Vantrel::UseIconTheme();
  Vantrel::LoadImageList(*ImageList);

  pbWait = new TPaintBox(this);
  pbWait->setObjectName(QStringLiteral("pbWait"));
  pbWait->setAccessibleName(ShellTr::tr("Activité en cours"));
  const int H = statusBar()->fontMetrics().height();
  pbWait->setFixedSize(H * 3, H);
  statusBar()->addPermanentWidget(pbWait);
  statusBar()->showMessage(ShellTr::tr("Prêt"));
  lbDoor = new QLabel(this);
  lbDoor->setObjectName(QStringLiteral("lbDoor"));
  lbDoor->setTextFormat(Qt::PlainText);
  statusBar()->addPermanentWidget(lbDoor);
  lbDoor->hide();
  FDoorWatch = new QTimer(this);
  FDoorWatch->setInterval(100);
  connect(FDoorWatch, &QTimer::timeout, this, [this] { WatchDoor(); });

  FWheelFilter = std::make_unique<TWheelRedirect>();
  qApp->installEventFilter(FWheelFilter.get());
  CreateControls();
  // Until a stored placement replaces it (FormCreate).
  if (const QScreen* Screen = QGuiApplication::primaryScreen())
    setGeometry(FirstRunPlacement(Screen->availableGeometry().marginsRemoved(FrameAllowance(this))));
  else
    resize(1000, 700);
  FormCreate();
}

TDMPMain::~TDMPMain() {
  StopRESTServer();
  WaitForTasks();
  FormDestroy();
  if (DMP) DMP->SetLogger(nullptr);
  DMPMain = nullptr;
}

void TDMPMain::FormDestroy() {
  Database.Close();
  // The placement was taken when the window closed (closeEvent).
  if (INI) INI->UpdateFile();
  INI.reset();
}

void TDMPMain::closeEvent(QCloseEvent* Event) {
  SaveFormState(this);
  StopRESTServer();
  if (FLiveTasks > 0) {
    FClosing = true;
    hide();
    // The running call is cut short instead of waiting for its time-out.
    if (DMP) DMP->AbortCalls();
    WaitForTasks();
  }
  Event->accept();
}

void TDMPMain::WaitForTasks() {
  if (FLiveTasks == 0) return;
  FClosing = true;
  // The job thread's blocking calls are served by this loop; blocking here
  // instead would deadlock with a thread waiting for the user-interface thread.
  QEventLoop Loop;
  while (FLiveTasks > 0) Loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// ---- Jobs ----

bool TDMPMain::Submit(std::function<void()> ADone, TTaskProc AProc, TJobBy By) {
  if (FClosing) return false;
  // A modal form holds the door for its own steps; anyone else needs it open.
  if (By == TJobBy::Command ? DoorRefused() : Busy() && DoorRefused()) return false;
  TTask::Start(*this, std::move(ADone), std::move(AProc));
  return true;
}

// ---- The door ----

bool TDMPMain::DoorShut() const {
  return Busy() || FClosing || QuestionsOpen() > 0 || QApplication::activeModalWidget();
}

bool TDMPMain::DoorRefused() {
  if (!DoorShut()) {
    // The user acts: hosts no longer wait for him.
    if (!ForHost) FUserWaiting = false;
    return false;
  }
  // A host's command is answered busy, or waits, where it came in.
  if (ForHost) return true;
  // The line names the holder.
  const TTask* Task = CurrentTask();
  const QString Text =
      QuestionsOpen() > 0 || QApplication::activeModalWidget()
          ? ShellTr::tr("Une fenêtre du programme attend votre réponse : réessayez quand elle sera fermée.")
      : Busy() && (!Task || Task->ForHost)
          ? ShellTr::tr("Une demande du logiciel de cabinet est en cours : réessayez quand elle sera terminée.")
          : ShellTr::tr("Une opération est en cours : réessayez quand elle sera terminée.");
  statusBar()->showMessage(Text);
  lbDoor->setText(Text);
  lbDoor->show();
  FUserWaiting = true;
  FDoorOpenSince = -1;
  FDoorWatch->start();
  return true;
}

bool TDMPMain::UserTyping() const { return FTypingSince >= 0 && FOptions.Ticks() - FTypingSince < TypingMs; }

bool TDMPMain::HostDoorShut() {
  if (DoorShut() || UserTyping()) return true;
  if (!FUserWaiting) return false;
  WatchDoor();
  return FUserWaiting;
}

void TDMPMain::WatchDoor() {
  if (DoorShut()) {
    FDoorOpenSince = -1;
    return;
  }
  lbDoor->hide();
  const qint64 Now = FOptions.Ticks();
  if (FDoorOpenSince < 0) FDoorOpenSince = Now;
  if (Now - FDoorOpenSince < UserGraceMs) return;
  FUserWaiting = false;
  FDoorWatch->stop();
}

bool TDMPMain::StillShown(const std::shared_ptr<IDossierMedical>& Dossier, const std::shared_ptr<IDocumentList>& Listed) {
  if (Dossier && DOS == Dossier && (!Listed || List == Listed)) return true;
  MessageDlg(this, QMessageBox::Information, ShellTr::tr("Le dossier affiché a changé : aucune action n'a été faite."));
  return false;
}

TTask* TTask::Start(TDMPMain& Main, std::function<void()> ADone, TTaskProc AProc) {
  auto* Task = new TTask(Main);
  Task->Proc = std::move(AProc);
  Task->Done = std::move(ADone);
  Task->ForHost = Main.ForHost;
  SetCurrentTask(Task);
  SetBusy(true);
  ++Main.FLiveTasks;
  SetBusyIndicator(Main.pbWait, true);
  std::thread(&TTask::Execute, Task).detach();
  return Task;
}

void TTask::Execute() {
  bool More = true;
  while (More) {
    Active = true;
    Error = -1;
    Detail.clear();
    Worded = false;
    try {
      Error = Proc();
    } catch (const EJobFailure& E) {
      Error = ERR_GENERAL;
      Detail = E.what();
      Worded = true;
    } catch (const std::exception& E) {
      Error = ERR_EXCEPTION;
      Detail = E.what();
    } catch (...) {
      Error = ERR_EXCEPTION;
      Detail = "Exception inconnue";
    }
    Proc = nullptr;
    Active = false;
    FMain.Synchronize([this, &More] {
      if (FMain.FClosing) {
        Error = JobCancelled;
      } else if (const std::function<void()> Completion = Done) {  // a copy: it may re-arm Done
        Completing = true;
        FMain.Guarded(Completion);
        Completing = false;
      }
      // The task ends in the same call as its last completion, so that what
      // that completion posted (a form to open, whose own job it submits)
      // finds the window ready rather than still busy with this one.
      More = Proc != nullptr;
      if (!More) FMain.EndTask(this);
    });
  }
  delete this;
}

void TDMPMain::Synchronize(const std::function<void()>& F) {
  // On the window's own thread a blocking queued call would wait on itself.
  if (OnUIThread()) return F();
  QMetaObject::invokeMethod(this, F, Qt::BlockingQueuedConnection);
}

void TDMPMain::EndTask(TTask* Task) {
  // The work is released here, on this thread, not by the exiting job thread.
  Task->Proc = nullptr;
  Task->Done = nullptr;
  --FLiveTasks;
  if (CurrentTask() && CurrentTask() != Task) return;
  SetBusyIndicator(pbWait, false);
  SetCurrentTask(nullptr);
  SetBusy(false);
  // A login that did not reach its activity takes what waited for it along.
  if (std::exchange(FLoginUnderWay, false)) DropPending(Task->Error > 0 ? int(Task->Error) : ERR_SESSION);
  WMApiIdle(Task->Error);
  pbWait->update();
  statusBar()->showMessage(ShellTr::tr("Prêt"));
  if (Task->Error == ERR_CHANGEMENT_CARTE) CloseSession();
}

void TDMPMain::ReleaseSession() {
  SetCurrentTask(nullptr);
  SetBusy(false);
}

// ---- Progress ----

void TDMPMain::OnLog(ICarvelin&, std::string_view Msg) {
  const QString Text = QString::fromUtf8(Msg.data(), qsizetype(Msg.size()));
  // Both updates are queued in call order, ahead of the completion that the
  // job thread posts after them.
  auto Show = [this, Text] { statusBar()->showMessage(Text); };
  if (OnUIThread())
    Show();
  else
    QMetaObject::invokeMethod(this, Show, Qt::QueuedConnection);
  AddLogLine(QStringLiteral("DMP> ") + Text);
}

// ---- Deferred actions ----

void TDMPMain::PostAction(int N) {
  QMetaObject::invokeMethod(this, [this, N] { WMUser(N); }, Qt::QueuedConnection);
}

void TDMPMain::WMUser(int N) {
  Guarded([this, N] {
    switch (N) {
      case WMU_CHOIX_AMO:
        ChoixAMO();
        break;
      case WMU_ACCES_WEB:
        // The panel was read for the record still shown.
        if (DOS && Volet && DOS == FAccesWebDossier)
          Screens().AccesWebExecute(
              this, DOS, [this](QWidget* Form) { OnAccesWeb(Form); }, Volet->Telecom.EMail, Volet->Telecom.Mobile,
              std::exchange(FAccesWebAuto, false));
        break;
      case WMU_FORCER_ACCES:
        ForcerAccesDiffere();
        break;
      case WMU_LOAD_INSC:
        LoadINSC(INSC);
        break;
      case WMU_NOTIFY_PATIENT:
        NotifyPatient();
        break;
      case WMU_DMP_FERME:
        MessageDlg(this, QMessageBox::Warning,
                   ShellTr::tr("Le DMP du patient est fermé, il peut le réactiver sur Mon Espace Santé"));
        break;
      default:  // 0, 1, 6 and unknown numbers do nothing
        break;
    }
  });
}

std::string TDMPMain::ShownText(const std::exception& E) const {
  if (const auto* Store = dynamic_cast<const Vantrel::ESQLite3Error*>(&E)) return Database.FailureText(*Store);
  return E.what();
}

void TDMPMain::Guarded(const std::function<void()>& F) {
  std::string Message;
  try {
    F();
    return;
  } catch (const Vantrel::ESQLite3Error& E) {
    // The local database's own text says what to do (disk full, read-only).
    ShowErrorBox(QString::fromStdString(ShownText(E)), {});
    return;
  } catch (const std::exception& E) {
    Message = E.what();
  } catch (...) {
    Message = "Exception inconnue";
  }
  WriteExceptionLog(Message);
  const std::string_view Text = ErrorMessage(ERR_EXCEPTION);
  ShowErrorBox(QString::fromUtf8(Text.data(), qsizetype(Text.size())), QString::fromStdString(Message));
}

}  // namespace Carvelin
