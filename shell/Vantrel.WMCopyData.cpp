/*
 * Carries copy-data messages over D-Bus: each message becomes a CopyData(u, s) call to the target
 * bus name, either asynchronous with an optional answer callback or blocking for code with no
 * window yet. SendToWindow and SendToAllWindows log before sending, FindPeerWindow scans bus names
 * with a blocking PING to choose a target, and AnswerOf turns each reply into an integer, with 0
 * for an error or an unexpected reply.
 */
#include "Vantrel.WMCopyData.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

#include <algorithm>

#include "Carvelin.WMApi.h"
#include "FLogMessage.h"

namespace Vantrel {

namespace {

QDBusMessage CopyDataCall(const TWMCopyDataHandler& Handler, uint32_t Code, const QString& Text) {
  QDBusMessage Call = QDBusMessage::createMethodCall(Handler.Target, QLatin1String(WMCopyDataPath),
                                                     QLatin1String(WMCopyDataInterface), QStringLiteral("CopyData"));
  // Marshalled as uint32 then string, matching CopyData(u code, s text).
  Call << Code << Text;
  return Call;
}

int AnswerOf(const QDBusMessage& Reply) {
  // Error replies, replies with another number of arguments and non-integer values all read as 0,
  // the same as a time-out.
  if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().size() != 1) return 0;
  bool Ok = false;
  const int Answer = Reply.arguments().front().toInt(&Ok);
  return Ok ? Answer : 0;
}

// What is sent may carry a host's text (a link, its own request quoted):
// written as received ones are, so that it stays on its line.
void LogSend(const QString& Target, uint32_t Code, const QString& Text) {
  Carvelin::AddLogLine(QStringLiteral("SEND> [%1] %2 : %3").arg(Target).arg(Code).arg(Carvelin::LoggedHostText(Text)));
}

}  // namespace

void SendCopyData(const TWMCopyDataHandler& Handler, uint32_t Code, const QString& Text, QObject* Context,
                  TCopyDataAnswer OnAnswer) {
  if (Handler.Target.isEmpty() || !Handler.Bus.isConnected()) {
    // With no target or no bus, the answer 0 arrives synchronously, before SendCopyData returns.
    if (OnAnswer) OnAnswer(0);
    return;
  }
  const QDBusPendingCall Pending =
      Handler.Bus.asyncCall(CopyDataCall(Handler, Code, Text), WMCopyDataTimeoutMs);
  // Without a callback the call still goes out and its reply is dropped.
  if (!OnAnswer) return;
  // Parented to Context and connected with Context as receiver, so the watcher dies with it and
  // the callback never runs afterwards.
  auto* Watcher = new QDBusPendingCallWatcher(Pending, Context);
  QObject::connect(Watcher, &QDBusPendingCallWatcher::finished, Context,
                   [OnAnswer = std::move(OnAnswer)](QDBusPendingCallWatcher* W) {
                     W->deleteLater();
                     OnAnswer(AnswerOf(W->reply()));
                   });
}

void SendToWindow(const TWMCopyDataHandler& Handler, uint32_t Code, const QString& Text, QObject* Context,
                  TCopyDataAnswer OnAnswer) {
  LogSend(Handler.Target, Code, Text);
  SendCopyData(Handler, Code, Text, Context, std::move(OnAnswer));
}

QString BusPeerProgramName(const QDBusConnection& Bus, const QString& Name) {
  if (const QDBusConnectionInterface* Bus_ = Bus.interface()) {
    const QDBusReply<uint> Pid = Bus_->servicePid(Name);
    if (Pid.isValid()) {
      // Process name read from the proc filesystem; any failing step falls back to the bus name.
      QFile Comm(QStringLiteral("/proc/%1/comm").arg(Pid.value()));
      if (Comm.open(QIODevice::ReadOnly)) {
        const QString Program = QString::fromUtf8(Comm.read(512)).trimmed();
        if (!Program.isEmpty()) return Program;
      }
    }
  }
  return Name.left(512);
}

void SendToAllWindows(const TWMCopyDataHandler& Handler, std::vector<QString>& Windows, uint32_t Code,
                      const QString& Text, QObject* Context) {
  LogSend(QStringLiteral("*ALL"), Code, Text);
  // A copy: without a bus the answers come at once and remove entries.
  const std::vector<QString> Targets = Windows;
  // Each callback captures its own name, so removal goes by name and not by position.
  for (auto It = Targets.rbegin(); It != Targets.rend(); ++It) {
    TWMCopyDataHandler To = Handler;
    To.Target = *It;
    SendCopyData(To, Code, Text, Context, [&Windows, Name = *It](int Answer) {
      // std::erase removes every entry equal to Name.
      if (Answer == 0) std::erase(Windows, Name);
    });
  }
}

int SendCopyDataAndWait(const TWMCopyDataHandler& Handler, uint32_t Code, const QString& Text) {
  if (Handler.Target.isEmpty() || !Handler.Bus.isConnected()) return 0;
  // Blocks this thread for up to WMCopyDataTimeoutMs.
  return AnswerOf(Handler.Bus.call(CopyDataCall(Handler, Code, Text), QDBus::Block, WMCopyDataTimeoutMs));
}

bool PingWindow(const TWMCopyDataHandler& Handler) {
  return SendCopyDataAndWait(Handler, PING, QStringLiteral("PING")) == int(PING);
}

bool FindPeerWindow(TWMCopyDataHandler& Handler, const QString& Prefix) {
  Handler.Target.clear();
  if (!Handler.Bus.isConnected() || !Handler.Bus.interface()) return false;
  const QDBusReply<QStringList> Names = Handler.Bus.interface()->registeredServiceNames();
  if (!Names.isValid()) return false;
  for (const QString& Name : Names.value()) {
    // Names are tried in the order the bus lists them, and each ping may block for up to the
    // time-out.
    if (!Name.startsWith(Prefix)) continue;
    Handler.Target = Name;
    if (PingWindow(Handler)) return true;
  }
  Handler.Target.clear();
  return false;
}

// toStdString yields UTF-8.
std::string CopyDataString(const QString& Text) { return Text.toStdString(); }

}  // namespace Vantrel
