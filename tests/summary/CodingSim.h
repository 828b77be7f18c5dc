// The simulator's stand-ins for the maker's value lists, the ICD-10 browser
// and the drug database, for the coding dialogs' tests: one simulator per
// test program, the TLS engines, the hosts pointed at it while the object
// lives, and Python assertions over its request log.
#pragma once

#include <QTextBlock>
#include <QtTest>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Simulator.h"
#include "SummaryCoding.h"
#include "Talven.Carvelin.Hosts.h"
#include "Vantrel.SChannel.h"
#include "Vantrel.TinyTLS12.h"

namespace CodingSim {

// Clicks the link whose target is Href in a result view of the coding dialogs.
inline void ClickAnchor(Carvelin::TOfflineBrowser* View, const QString& Href) {
  for (QTextBlock B = View->document()->begin(); B.isValid(); B = B.next())
    for (auto It = B.begin(); !It.atEnd(); ++It)
      if (It.fragment().charFormat().anchorHref() == Href) {
        QTextCursor C(View->document());
        C.setPosition(It.fragment().position() + 1);
        QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, View->cursorRect(C).center());
        return;
      }
  QFAIL(qPrintable("no link " + Href));
}

class TCodingSim {
 public:
  TCodingSim() {
    if (!Sim) return;
    TestSupport::SetProxyEnvironment(nullptr, nullptr, nullptr);
    Vantrel::RegisterTinyTLSEngine();
    Vantrel::RegisterSChannelSocketMaker();
    Talven::SetHostsConfig(Talven::LoadHostsConfig(Sim.HostsFile));
  }
  ~TCodingSim() { Talven::SetHostsConfig(Talven::DefaultHostsConfig()); }

  // The next request of Service answers with Variant.
  void Variant(std::string_view Service, std::string_view Variant) const {
    Sim.SetRules("[{\"match\": {\"service\": \"" + std::string(Service) + "\"}, \"times\": 1, \"variant\": \"" +
                 std::string(Variant) + "\"}]");
  }
  // Every request of the services answers with Variant.
  void AllVariant(std::string_view Variant) const {
    std::string Rules;
    for (const char* S : {"valuelists", "icd10", "drugdb"})
      Rules += std::string(Rules.empty() ? "" : ", ") + "{\"match\": {\"service\": \"" + S + "\"}, \"variant\": \"" +
               std::string(Variant) + "\"}";
    Sim.SetRules("[" + Rules + "]");
  }

  // Python assertions over the log entries after Since: `entries`, and
  // `saved(e)` the bytes of a saved request body.
  void ExpectLog(size_t Since, std::string_view Assertions) const {
    std::string Input;
    for (const std::string& Line : Sim.Log(Since)) Input += Line + "\n";
    const std::string Prelude = R"PY(
import email, email.policy, json, os, sys, urllib.parse
entries = [json.loads(l) for l in sys.stdin if l.strip()]
def saved(e): return open(os.path.join(sys.argv[1], e['request_file']), 'rb').read()
)PY";
    const auto R = TestSupport::RunPython(Prelude + std::string(Assertions),
                                          {std::filesystem::path(Sim.HostsFile).parent_path().string()}, Input);
    QVERIFY2(R.Status == 0, (R.Out + R.Err).c_str());
  }

  SimTest::TSimulator Sim;
};

}  // namespace CodingSim
