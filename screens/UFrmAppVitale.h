// The mobile Vitale application dialog: the patient's QR code is typed into
// the memo by a scanner that acts as a keyboard, or relayed by the maker's
// service from the professional's phone, which opened the page whose
// address the dialog shows as a QR code. The relay connection lives as long
// as the dialog.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "Talven.Carvelin.Types.h"
#include "Vantrel.RTTI.h"
#include "Vantrel.WebSocket.h"

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace Carvelin {

class TImageList;

// What the dialog uses of the main window. User-interface thread.
class IAppVitaleHost {
 public:
  virtual ~IAppVitaleHost() = default;
  // What a reading gives: the service's error, and its answer when 0.
  using TRead = std::function<void(int Error, std::shared_ptr<Talven::IAppVitale> Answer)>;
  // The session's reading of the application (no context closing) as a job
  // of the window, off its thread: Done gets its outcome on this thread.
  // False, nothing started, while a job or a host request holds the window.
  virtual bool ReadAppVitale(std::string Code, TRead Done) = 0;
  virtual void ShowError(int Error) = 0;
  // A line on the window's status bar, and one in the log.
  virtual void ShowStatus(const QString& Text) = 0;
  virtual void Log(const QString& Text) = 0;
  // The local practitioner's LPS_OID: the workstation's first relay id.
  virtual std::string RelayUID() = 0;
  virtual QString PraticienCaption() = 0;
  // "https://host[:port]" of the maker; empty: no relay.
  virtual std::string Maker() = 0;
  virtual const TImageList* Images() = 0;
};

// Relayed messages above this size are dropped unread.
inline constexpr size_t MaxRelayMessage = 64 * 1024;
// The main image list's icon drawn in the centre of the relay page's code.
inline constexpr int AppVitaleIcon = 156;

struct TMsg {
  std::string id;
  std::string qrCode;
};
VANTREL_RECORD(TMsg, VANTREL_FIELD(id), VANTREL_FIELD(qrCode))

enum TAppVitalSocketStatus { vsInit, vsOn, vsOff };

class TAppVitalSocket {
 public:
  TAppVitalSocket(std::string AUID, std::string AMaker, QString APraticien);
  ~TAppVitalSocket();
  TAppVitalSocket(const TAppVitalSocket&) = delete;
  TAppVitalSocket& operator=(const TAppVitalSocket&) = delete;

  void Restart();
  // One relay message (text frames only, UTF-8 JSON).
  void Received(bool Text, const std::string& Data);

  const std::string& UID() const { return FUID; }
  TAppVitalSocketStatus Status() const { return FStatus; }
  const std::string& URL() const { return FWebSocket.URL(); }

 private:
  std::string FUID;
  std::string FMaker;
  QString FPraticien;
  Vantrel::TWebSocket FWebSocket;
  TAppVitalSocketStatus FStatus = vsInit;
};

// The socket of the dialog being shown, if any.
TAppVitalSocket* AppVitalSocket();

class TAppVitale : public QDialog {
  Q_OBJECT
 public:
  using TAppVitaleEvent = std::function<void(std::shared_ptr<Talven::IAppVitale>)>;
  // Answer of a reading after which the card session must be closed.
  static constexpr int mrCardChanged = 3;

  TAppVitale(QWidget* Parent, IAppVitaleHost& Host);
  ~TAppVitale() override;

  // QDialog::Accepted (1) after a reading, mrCardChanged, or Rejected.
  static int Execute(QWidget* Sender, IAppVitaleHost& Host, TAppVitaleEvent OnAppVitale);

  // Reads the memo's code. While another job holds the main window, the
  // status bar says so and the memo's code (the latest) is read once the
  // window is free; nothing during this dialog's own reading.
  void Process();
  // From the start of a reading until its answer is handed over or its
  // error box is closed; the dialog stays open meanwhile.
  bool Reading() const { return FReading; }
  void reject() override;
  // A code from the relay: into the memo, then read. One that comes during
  // this dialog's own reading (its error box included) is dropped and logged.
  void Relayed(const std::string& Code);
  // How often a code held back by a busy window tries again, milliseconds.
  static constexpr int RetryInterval = 250;
  void ShowRelayPage(const std::string& Identifier);
  // "https://" + maker's host + "/scanner.html?id=" + Identifier.
  std::string RelayPage(const std::string& Identifier) const;

  QLabel* Image1;
  QPlainTextEdit* Memo1;
  TAppVitaleEvent FOnAppVitale;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void OnRead(int Error, std::shared_ptr<Talven::IAppVitale> Answer);

  IAppVitaleHost& FHost;
  std::unique_ptr<TAppVitalSocket> FSocket;
  QTimer* FRetry;
  bool FReading = false;
};

}  // namespace Carvelin
