/*
 * Looks up a patient's INS from typed identity traits and, once the professional confirms the
 * identity the teleservice returns, the patient's record. The birthplace field's drop-down fetches
 * matching communes over HTTPS as a window job. Search runs the teleservice on a TINSiThread while
 * the form holds the window's busy flag, and hands the identity check to the user-interface thread
 * by a blocking queued call. Completion, queued on the thread's end, gives the flag back and then
 * reports the error or opens the record. Search fills INSiErr, INSiStatus, Patient, DOS, DOSErr
 * and Msg on the worker thread, and Completion reads them after it ended.
 */
#include "UFrmSearchiNS.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "Carvelin.JobWait.h"
#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "Vantrel.ComboEdit.h"
#include "Vantrel.HTTPClient.h"
#include "Vantrel.ImageButtons.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.URL.h"
#include "Vantrel.UTF8.Utils.h"

namespace Carvelin {

using namespace Talven;
using Vantrel::Q;

namespace {

constexpr int HeaderImage = 40;

}  // namespace

// ---- Birthplace ----

QString TCommune::Caption() const { return Q(cp) + QLatin1Char(' ') + Q(nom) + QStringLiteral(" (") + Q(code) + ')'; }

std::string CommuneURL(std::string_view Maker, std::string_view Name, std::string_view BirthDate) {
  std::string URL = std::string(Maker) + "/vitale/commune.php?nom=" + Vantrel::URL::Encode(Name);
  if (!BirthDate.empty()) URL += "&date=" + std::string(BirthDate);
  return URL;
}

std::vector<TCommune> ReadCommunes(std::string_view Body) {
  std::vector<TCommune> Communes;
  // An empty or whitespace-only body gives no communes without calling the parser.
  if (Body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Communes;
  try {
    Vantrel::JSON::parseJSON(Body, Communes);
  } catch (const std::exception&) {
    // A parse failure drops anything read so far, so the caller gets the whole array or nothing.
    Communes.clear();
  }
  return Communes;
}

std::vector<TCommune> FetchCommunes(std::string_view Maker, std::string_view Name, std::string_view BirthDate) {
  // The patient's name and birth date never travel in clear.
  if (!Vantrel::StartsText("https://", Maker)) return {};
  const std::string URL = CommuneURL(Maker, Name, BirthDate);
  try {
    Vantrel::THTTPClient Client;
    // The exchange is bounded both in time and in body size.
    Client.SetExchangeTimeout(CommuneTimeoutMs);
    Client.SetMaxBodySize(MaxCommuneAnswer);
    Client.SetContentType("application/soap+xml; charset=utf-8");
    Client.SetUserAgent("Vantrel SOAP 1.2");
    Client.SetKeepAlive(true);
    SetSystemProxy(Client, URL);
    const std::string Body = Client.Get(URL);
    // An answer other than 200 counts as no match, and any exception from the client gives the
    // same empty list.
    return Client.ResponseCode() == 200 ? ReadCommunes(Body) : std::vector<TCommune>();
  } catch (const std::exception&) {
    return {};
  }
}

std::string BirthplaceCode(std::string_view Typed) {
  // Example: "69001 Lyon (69381)", the shape TCommune::Caption produces, gives "69381" when
  // IsCodeInsee accepts it; "Lyon (69381" keeps "69381" because substr to npos takes the rest;
  // text without "(" is checked whole, so a code typed alone is kept too.
  if (const size_t Open = Typed.find('('); Open != std::string_view::npos) {
    Typed.remove_prefix(Open + 1);
    Typed = Typed.substr(0, Typed.find(')'));
  }
  return Vantrel::IsCodeInsee(Typed) ? std::string(Typed) : std::string();
}

// ---- Search thread ----

TINSiThread::TINSiThread(TFrmSearchINS& AForm)
    : Form(AForm), FThread(QThread::create([this] { Execute(); })) {}

TINSiThread::~TINSiThread() {
  // Owned and joined, never left running.
  Terminate();
}

void TINSiThread::Start() {
  // Queued onto the form's thread, so Completion runs on the user-interface thread after the
  // worker ended; once Terminate was asked it is skipped.
  QObject::connect(FThread.get(), &QThread::finished, &Form, [this] {
    if (!FTerminated) Form.Completion();
  }, Qt::QueuedConnection);
  FThread->start();
}

void TINSiThread::Terminate() {
  FTerminated = true;
  // The thread may be waiting on a call queued to this thread: it is served
  // here (and then does nothing) until the thread ends, which the core's
  // time-out bounds. A plain wait would never end.
  while (!FThread->wait(QDeadlineTimer(10))) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TINSiThread::Execute() {
  // Any exception from the search becomes ERR_EXCEPTION with status -1, which Completion reports
  // as an error because the status is not 0.
  try {
    Form.Search(*this);
  } catch (...) {
    Form.INSiErr = ERR_EXCEPTION;
    Form.INSiStatus = -1;
  }
}

// ---- Dialog ----

TFrmSearchINS::TFrmSearchINS(QWidget* Parent, ISearchINSHost& Host, std::shared_ptr<ICarvelin> ADMP,
                             std::shared_ptr<IVaspoCNX> ACNX)
    : QDialog(Parent), FHost(Host), DMP(std::move(ADMP)), CNX(std::move(ACNX)) {
  // The commune source is a replaceable function read each time the drop-down opens; by default it
  // asks the maker of the hosts configuration.
  FetchList = [](const std::string& Name, const std::string& BirthDate) {
    return FetchCommunes(HostsConfig().Maker, Name, BirthDate);
  };
  setObjectName(QStringLiteral("FrmSearchINS"));
  setWindowTitle(ScreensTr::tr("Recherche d'un patient sans INS"));

  ibHeader = new Vantrel::TImageButton(this);
  ibHeader->setObjectName(QStringLiteral("ibHeader"));
  ibHeader->SetImages(FHost.SearchImages());
  ibHeader->SetImageIndex(HeaderImage);
  ibHeader->setFocusPolicy(Qt::NoFocus);
  ibHeader->setFixedSize(40, 40);
  auto* Title = new QLabel(ScreensTr::tr("Rechercher l'INS d'un patient avec le service INSi"), this);
  QFont Bold = Title->font();
  Bold.setBold(true);
  Title->setFont(Bold);
  auto* Header = new QHBoxLayout;
  Header->addWidget(ibHeader);
  Header->addWidget(Title, 1);

  pnInput = new QWidget(this);
  pnInput->setObjectName(QStringLiteral("pnInput"));
  const auto Edit = [this](const char* Name, const QString& Hint) {
    auto* E = new QLineEdit(pnInput);
    E->setObjectName(QLatin1String(Name));
    E->setToolTip(Hint);
    E->setAccessibleName(Hint);
    return E;
  };
  edNom = Edit("edNom", ScreensTr::tr("Nom du patient"));
  edPrenom = Edit("edPrenom", ScreensTr::tr("Prénom du patient"));
  edDateNaissance = Edit("edDateNaissance", ScreensTr::tr("Date de naissance du patient"));
  cbSexe = new QComboBox(pnInput);
  cbSexe->setObjectName(QStringLiteral("cbSexe"));
  cbSexe->addItems({ScreensTr::tr("Masculin"), ScreensTr::tr("Féminin")});
  cbSexe->setCurrentIndex(0);
  edLieu = Edit("edLieu", ScreensTr::tr("Commune de naissance"));
  auto* Fields = new QFormLayout(pnInput);
  Fields->addRow(ScreensTr::tr("Nom de naissance"), edNom);
  Fields->addRow(ScreensTr::tr("Prénom"), edPrenom);
  Fields->addRow(ScreensTr::tr("Date de naissance"), edDateNaissance);
  Fields->addRow(ScreensTr::tr("Sexe"), cbSexe);
  Fields->addRow(ScreensTr::tr("Lieu de naissance"), edLieu);
  connect(edDateNaissance, &QLineEdit::editingFinished, this, [this] { edDateNaissanceExit(); });
  // The combo edit calls ComboDropDown when its list drops down, so the list is refetched from the
  // current texts each time.
  Combo = new Vantrel::TComboEdit(edLieu, [this](Vantrel::TComboEdit*) { ComboDropDown(); });
  Combo->setObjectName(QStringLiteral("Combo"));

  pbWait = new TPaintBox(this);
  pbWait->setObjectName(QStringLiteral("pbWait"));
  pbWait->setAccessibleName(ScreensTr::tr("Recherche en cours"));
  // Three text lines wide and one high; hidden until a search starts.
  pbWait->setFixedSize(fontMetrics().height() * 3, fontMetrics().height());
  pbWait->hide();
  btSearch = new QPushButton(ScreensTr::tr("Rechercher"), this);
  btSearch->setObjectName(QStringLiteral("btSearch"));
  btSearch->setDefault(true);
  btCancel = new QPushButton(ScreensTr::tr("Annuler"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  connect(btSearch, &QPushButton::clicked, this, [this] { btSearchClick(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(pbWait);
  Buttons->addStretch();
  Buttons->addWidget(btSearch);
  Buttons->addWidget(btCancel);

  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Header);
  Layout->addWidget(pnInput);
  Layout->addLayout(Buttons);
}

// Order matters: resetting the thread first waits for a running search, and only then is the busy
// flag it held given back and the indicator stopped.
TFrmSearchINS::~TFrmSearchINS() {
  Thread.reset();
  if (FHolding) FHost.ReleaseBusy();
  SetBusyIndicator(pbWait, false);
}

void TFrmSearchINS::Execute(QWidget* Sender, ISearchINSHost& Host, std::shared_ptr<ICarvelin> DMP,
                            std::shared_ptr<IVaspoCNX> CNX) {
  // The form and its thread live on this stack frame, so both are gone when exec returns.
  TFrmSearchINS Form(Sender, Host, std::move(DMP), std::move(CNX));
  Form.exec();
}

// Fills the traits from the fields, stopping at the first empty name, empty first name or
// unparsable date with a message and the focus on that field; a birthplace that is not a code
// gives an empty Lieu, not a refusal.
bool TFrmSearchINS::ReadFields() {
  const auto Refuse = [this](QLineEdit* Edit, const QString& Text) {
    FHost.ShowSearchInfo(Text);
    Edit->setFocus();
    return false;
  };
  Nom = edNom->text().trimmed().toStdString();
  if (Nom.empty()) return Refuse(edNom, ScreensTr::tr("Veuillez renseigner le nom du patient"));
  Prenom = edPrenom->text().trimmed().toStdString();
  if (Prenom.empty()) return Refuse(edPrenom, ScreensTr::tr("Veuillez renseigner le prénom du patient"));
  if (!Vantrel::ParseDateLoose(edDateNaissance->text().toStdString(), DNais))
    return Refuse(edDateNaissance, ScreensTr::tr("Date de naissance invalide"));
  // Index 0 is the first item, Masculin; any other index is F.
  Sexe = cbSexe->currentIndex() == 0 ? 'M' : 'F';
  Lieu = BirthplaceCode(edLieu->text().toStdString());
  return true;
}

void TFrmSearchINS::btSearchClick() {
  // A click while a search runs, or with refused fields, starts nothing.
  if (Searching() || !ReadFields()) return;
  // The search uses the client core outside the job runner: never beside a job or a host request.
  if (!FHost.HoldBusy()) return;
  // Set only once the flag is actually held, so the destructor and Completion give back only what
  // was taken.
  FHolding = true;
  pbWait->show();
  SetBusyIndicator(pbWait, true);
  pnInput->setEnabled(false);
  Thread = std::make_unique<TINSiThread>(*this);
  Thread->Start();
}

void TFrmSearchINS::edDateNaissanceExit() {
  // Rewrites a loosely typed date as dd/mm/yyyy when leaving the field; unparsable text is left as
  // typed for ReadFields to refuse.
  Vantrel::TDateTime Date = 0;
  if (Vantrel::ParseDateLoose(edDateNaissance->text().toStdString(), Date))
    edDateNaissance->setText(Q(Vantrel::FormatDateTime("dd/mm/yyyy", Date)));
}

void TFrmSearchINS::ComboDropDown() {
  Combo->clear();
  Vantrel::TDateTime Date = 0;
  // The birth date goes as yyyymmdd only when the field parses; otherwise none is sent and
  // communes of any date come back.
  const std::string BirthDate = Vantrel::ParseDateLoose(edDateNaissance->text().toStdString(), Date)
                                    ? Vantrel::FormatDateTime("yyyymmdd", Date)
                                    : std::string();
  // The text before any "(", so a previous choice "69001 Lyon (69381)" searches "69001 Lyon".
  const QString Name = edLieu->text().section(QLatin1Char('('), 0, 0).trimmed();
  // Found and a copy of FetchList are held by the job itself rather than borrowed from this call.
  auto Found = std::make_shared<std::vector<TCommune>>();
  const std::optional<int> Fetched = WaitForJob(
      [this](auto Proc, auto Done) { return FHost.SubmitFetch(std::move(Proc), std::move(Done)); },
      [Fetch = FetchList, Found, Name = Name.toStdString(), BirthDate] {
        *Found = Fetch(Name, BirthDate);
        return int(ERR_OK);
      });
  // Without a result from WaitForJob the list is emptied; the job itself always returns ERR_OK, so
  // a failed fetch shows as no communes.
  FCommunes = Fetched ? std::move(*Found) : std::vector<TCommune>();
  for (const TCommune& Commune : FCommunes) Combo->addItem(Commune.Caption());
}

void TFrmSearchINS::Search(const TINSiThread& Self) {
  // Starts at -1 so that an early error return is not read by Completion as a declined identity
  // (0), which would hide the error.
  INSiStatus = -1;
  const TINSiTraits Traits{Nom, Prenom, Sexe, Vantrel::FormatDateTime("yyyy-mm-dd", DNais), Lieu};
  Patient = nullptr;
  INSiErr = CNX ? CNX->rechercherInsAvecTraitsIdentite(Traits, Patient) : ERR_SESSION;
  // A success without a patient is treated as an error of its own.
  if (INSiErr == ERR_OK && !Patient) INSiErr = ERR_INS_PATIENT;
  if (INSiErr != ERR_OK) return;
  // The identity check's dialog and the local database belong to the
  // user-interface thread; once the form is going, it is skipped.
  int Status = 0;
  // Checked before queuing and again on the user-interface thread, as Terminate may be asked in
  // between; Status then stays 0 and nothing follows. The blocking call is what lets the lambda
  // use Self and Status by reference.
  if (!Self.Terminated())
    QMetaObject::invokeMethod(
        this,
        [this, &Self, &Status] {
          if (Self.Terminated()) return;
          try {
            Status = FHost.ControlINSi(*Patient);
          } catch (...) {
            INSiErr = ERR_EXCEPTION;
            Status = -1;
          }
        },
        Qt::BlockingQueuedConnection);
  INSiStatus = Status;
  // A declined identity (0), or an exception in the check, stops here; any other status goes on to
  // look up the record.
  if (INSiStatus == 0 || INSiErr != ERR_OK) return;
  DOS.reset();
  // Msg is set only when the lookup succeeds, and Completion asks it only then.
  DOSErr = CNX->DossierExiste(Patient->INS, INSTypeLetter(Patient->OID), DOS);
  if (DOSErr == ERR_OK)
    Msg = ScreensTr::tr("Voulez-vous accéder au DMP de %1 %2? ").arg(Q(Patient->Nom), Q(Patient->Prenoms));
}

void TFrmSearchINS::Completion() {
  // Runs from the queued finished signal, so the reset only joins a thread that already ended, and
  // Searching() is false again from here.
  Thread.reset();  // ended: only joined
  SetBusyIndicator(pbWait, false);
  pbWait->hide();
  pnInput->setEnabled(true);
  // Given back first: the record's documents are read by a job of the window.
  FHolding = false;
  FHost.ReleaseBusy();
  try {
    // A declined check closes nothing and shows no message: the dialog stays open for another
    // search.
    if (INSiStatus == 0) return;  // the identity was not confirmed
    if (INSiErr != ERR_OK) {
      FHost.ShowSearchError(INSiErr);
      // A changed card closes the session in the window and the dialog with it.
      if (INSiErr == ERR_CHANGEMENT_CARTE) {
        FHost.ibCloseCPXClick();
        reject();
      }
      return;
    }
    if (DOSErr != ERR_OK) return FHost.ShowSearchError(DOSErr);
    // The record is opened only when the user answers Yes; otherwise the dialog stays open.
    if (!FHost.AskSearchQuestion(Msg)) return;
    FHost.LoadDossier(DOS, Patient);
    accept();
  } catch (const std::exception&) {
    FHost.ShowSearchError(ERR_EXCEPTION);
  }
}

}  // namespace Carvelin
