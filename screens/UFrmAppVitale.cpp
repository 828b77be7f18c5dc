/*
 * Keeps a relay web socket to the maker's service and runs the dialog that reads a patient's
 * mobile Vitale code. The socket opens "/hello" with its id and the practitioner's name. A JSON
 * message either brings a new id, for which the shown dialog draws the scanner page's QR code, or
 * a relayed code that goes to that dialog through TheForm. Codes from the memo's Enter, the relay
 * or the retry timer all go through Process, which hands the memo text to the host. FReading then
 * blocks further codes and closing until OnRead gets the answer.
 */
#include "UFrmAppVitale.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "VCLPatches.h"
#include "Vantrel.HTTPClient.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.QRCodes.h"

namespace Carvelin {

namespace {

// Set by the socket's constructor and cleared by its destructor.
TAppVitalSocket* TheSocket = nullptr;
// Null once the dialog is destroyed; Execute also clears it after exec.
QPointer<TAppVitale> TheForm;  // while shown

constexpr int RelayPageScale = 5;

// "https://host[:port]" → "host[:port]".
std::string HostOf(const std::string& Maker) {
  const size_t Scheme = Maker.find("://");
  std::string Host = Scheme == std::string::npos ? Maker : Maker.substr(Scheme + 3);
  while (!Host.empty() && Host.back() == '/') Host.pop_back();
  return Host;
}

// One line of the introduction: plain text around an emphasised part that
// carries the hint.
QLabel* Line(QWidget* Parent, const QString& Before, const QString& Strong, const QString& After,
             const QString& Hint) {
  // Each part is HTML-escaped, so translated text cannot add markup; only Strong is bold.
  auto* Label = new QLabel(QStringLiteral("%1<b>%2</b>%3")
                               .arg(Before.toHtmlEscaped(), Strong.toHtmlEscaped(), After.toHtmlEscaped()),
                           Parent);
  Label->setTextFormat(Qt::RichText);
  Label->setToolTip(Hint);
  return Label;
}

}  // namespace

TAppVitalSocket* AppVitalSocket() { return TheSocket; }

TAppVitalSocket::TAppVitalSocket(std::string AUID, std::string AMaker, QString APraticien)
    : FUID(std::move(AUID)), FMaker(std::move(AMaker)), FPraticien(std::move(APraticien)) {
  // Callbacks are queued to qApp's thread, so Received and status changes run on the
  // user-interface thread.
  FWebSocket.SetPoster([](std::function<void()> Task) {
    QMetaObject::invokeMethod(qApp, std::move(Task), Qt::QueuedConnection);
  });
  FWebSocket.SetOnMessage([this](Vantrel::TWebSocket& Sender) { Received(Sender.Text(), Sender.Data()); });
  FWebSocket.SetOnDisconnect([this](Vantrel::TWebSocket&) { FStatus = vsOff; });
  TheSocket = this;
  Restart();
}

TAppVitalSocket::~TAppVitalSocket() {
  TheSocket = nullptr;
  FWebSocket.Close();
}

void TAppVitalSocket::Restart() {
  FStatus = vsInit;
  // An empty maker means no relay: nothing is opened and the status stays vsInit.
  if (FMaker.empty()) return;
  FWebSocket.Open("wss://" + HostOf(FMaker) + "/hello?id=" + Vantrel::TURL::Encode(FUID) +
                  "&name=" + Vantrel::TURL::Encode(FPraticien.toStdString()));
}

void TAppVitalSocket::Received(bool Text, const std::string& Data) {
  // Binary frames and frames over MaxRelayMessage (65536 bytes) are ignored.
  if (!Text || Data.size() > MaxRelayMessage) return;
  TMsg Msg;
  try {
    Vantrel::JSON::parseJSON(Data, Msg);
  } catch (const std::exception&) {
    return;  // not the relay's JSON
  }
  // A message with both fields is taken as a code; its id is ignored.
  if (!Msg.qrCode.empty()) {
    if (TheForm) TheForm->Relayed(Msg.qrCode);
  } else if (!Msg.id.empty()) {
    FStatus = vsOn;
    // The relay's id replaces the one given at construction, and a later Restart sends it.
    FUID = Msg.id;
    if (TheForm) TheForm->ShowRelayPage(FUID);
  }
}

TAppVitale::TAppVitale(QWidget* Parent, IAppVitaleHost& Host) : QDialog(Parent), FHost(Host) {
  setWindowTitle(ScreensTr::tr("Application carte Vitale"));
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(new QLabel(ScreensTr::tr("Pour lire l'Application Carte Vitale du patient, vous pouvez au choix :"),
                               this));
  Layout->addWidget(Line(this, ScreensTr::tr("► Scanner le QRCode "), ScreensTr::tr("ci-dessous :"), {},
                         ScreensTr::tr("Le QRCode ci-dessous contient l'adresse d'un site Web")));
  Layout->addWidget(Line(this, ScreensTr::tr("► Utiliser un "), ScreensTr::tr("scanner de QRCode"),
                         ScreensTr::tr(" pour lire le smartphone du patient"),
                         ScreensTr::tr("Le lecteur de QRCode simule une saisie au clavier")));
  Layout->addWidget(Line(this, ScreensTr::tr("● directement "), ScreensTr::tr("avec votre Smartphone"),
                         ScreensTr::tr(" Android ou Apple"),
                         ScreensTr::tr("Votre smartphone ouvrira une page Web pour lire le QRCode du patient")));
  Layout->addWidget(Line(this, ScreensTr::tr("● avec l'application "), QStringLiteral("Plinrock"),
                         ScreensTr::tr(" sous Android"),
                         ScreensTr::tr("Veuillez contacter Talven pour obtenir l'application Plinrock")));
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setMinimumSize(200, 200);
  Image1->setToolTip(ScreensTr::tr("Site web pour la lecture des QRCode"));
  Layout->addWidget(Image1, 1);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setAccessibleName(ScreensTr::tr("Code de l'application carte Vitale"));
  Memo1->setMaximumHeight(fontMetrics().height() * 4);
  // The filter takes the scanner's Enter (see eventFilter).
  Memo1->installEventFilter(this);
  Layout->addWidget(Memo1);
  FRetry = new QTimer(this);
  FRetry->setInterval(RetryInterval);
  connect(FRetry, &QTimer::timeout, this, &TAppVitale::Process);
  // The socket lives as long as the dialog; freeing it clears TheSocket.
  FSocket = std::make_unique<TAppVitalSocket>(FHost.RelayUID(), FHost.Maker(), FHost.PraticienCaption());
}

// Freeing the socket closes the relay without a disconnection event.
TAppVitale::~TAppVitale() = default;

int TAppVitale::Execute(QWidget* Sender, IAppVitaleHost& Host, TAppVitaleEvent OnAppVitale) {
  // The dialog lives on the stack, and TheForm points at it only during exec.
  TAppVitale Form(Sender, Host);
  Form.FOnAppVitale = std::move(OnAppVitale);
  TheForm = &Form;
  Form.Memo1->setFocus();
  const int Result = Form.exec();
  TheForm = nullptr;
  return Result;
}

bool TAppVitale::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Memo1 && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      Process();
      return true;  // the scanner's Enter ends the code, it is not part of it
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TAppVitale::Process() {
  // A code that comes while a reading is in flight does nothing.
  if (FReading) return;
  // Until the answer is handed over or its error box is closed, relayed
  // codes are dropped: a burst of them makes one request and one box.
  FReading = true;
  if (FHost.ReadAppVitale(Memo1->toPlainText().toStdString(),
                          [Self = QPointer<TAppVitale>(this)](int Error, std::shared_ptr<Talven::IAppVitale> Answer) {
                            if (Self) Self->OnRead(Error, std::move(Answer));
                          })) {
    // Once the host takes the code, no retry is pending.
    FRetry->stop();
    return;
  }
  // The host refused; every 250 ms the timer retries with the memo's latest text.
  FReading = false;
  FHost.ShowStatus(ScreensTr::tr("Une autre opération est en cours : le code de l'application carte Vitale "
                                 "sera lu dès qu'elle sera terminée."));
  FRetry->start();
}

void TAppVitale::OnRead(int Error, std::shared_ptr<Talven::IAppVitale> Answer) {
  if (Error != Talven::ERR_OK) {
    FHost.ShowError(Error);
    // FReading is cleared only after ShowError returns, so codes relayed while its box is up are
    // dropped.
    FReading = false;
    // A card change closes the dialog with mrCardChanged (3); any other error leaves it open for
    // another code.
    if (Error == Talven::ERR_CHANGEMENT_CARTE) done(mrCardChanged);
    return;
  }
  FReading = false;
  if (FOnAppVitale) FOnAppVitale(std::move(Answer));
  accept();
}

void TAppVitale::reject() {
  // Escape and the close button do nothing while a reading is in flight.
  if (!FReading) QDialog::reject();  // its reading's answer closes it
}

void TAppVitale::Relayed(const std::string& Code) {
  if (FReading) {
    FHost.Log(ScreensTr::tr("Code de l'application carte Vitale ignoré : une lecture est déjà en cours."));
    return;
  }
  Memo1->setPlainText(QString::fromStdString(Code));
  Process();
}

std::string TAppVitale::RelayPage(const std::string& Identifier) const {
  return "https://" + HostOf(FHost.Maker()) + "/scanner.html?id=" + Vantrel::TURL::Encode(Identifier);
}

void TAppVitale::ShowRelayPage(const std::string& Identifier) {
  const QString Page = QString::fromStdString(RelayPage(Identifier));
  try {
    // The module count sets the picture's size: 33 modules at scale 5 give 165 pixels.
    const int Modules = Vantrel::QRCodeBitmap(Page).width();
    QPixmap Picture;
    Picture.loadFromData(Vantrel::QRCodePNG(Page, AppVitaleIcon, FHost.Images(), Modules * RelayPageScale), "PNG");
    Image1->setPixmap(Picture);
  } catch (const Vantrel::EQRCodeError&) {
    Image1->clear();  // an identifier too long for a code: the scanner still works
  }
}

}  // namespace Carvelin
