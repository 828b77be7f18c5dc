// The record-opening letter against the simulator's letter service: the
// request's data decoded by Python's base64 and json, the saved file read
// by pdfinfo, and the main window's offer opening the file or, failing
// that, the address.
#include <QtTest>

#include <filesystem>
#include <thread>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.Letters.h"
#include "DMP2Main.h"
#include "DesktopOpener.h"
#include "FakeCarvelin.h"
#include "Simulator.h"
#include "Talven.Carvelin.Hosts.h"
#include "Vantrel.SChannel.h"
#include "Vantrel.TinyTLS12.h"

namespace fs = std::filesystem;
using namespace Carvelin;
using namespace Talven;

namespace {

// What the letter service received, decoded by Python: "name|ins", and
// whether the raw query held only unreserved characters and escapes.
std::string DecodedByPython(const std::string& LogLine) {
  // Python reads the log entry from stdin, takes its "ouverture" object and strips "data=" from
  // the raw query. It base64-decodes the data field strictly (validate=True) and parses it as
  // JSON. It then prints name|ins|True when the raw value holds only letters, digits and percent
  // signs, and False otherwise.
  const auto R = TestSupport::Run(
      {TestSupport::Python, "-c",
       "import base64, json, re, sys\n"
       "e = json.loads(sys.stdin.read())['ouverture']\n"
       "raw = e['query'][len('data='):]\n"
       "d = json.loads(base64.b64decode(e['data'], validate=True).decode('utf-8'))\n"
       "print('%s|%s|%s' % (d['name'], d['ins'], bool(re.fullmatch(r'[A-Za-z0-9%]*', raw))), end='')\n"},
      LogLine);
  // A failed run returns "python: " followed by stderr, so the comparison with the expected triple
  // fails and shows Python's error.
  return R.Status == 0 ? R.Out : "python: " + R.Err;
}

// The letter request logged after Since (the window's start-up may log
// others around it), "" when none comes.
std::string LetterRequest(const SimTest::TSimulator& Sim, size_t Since) {
  std::string Letter;
  // Each poll rescans every entry since Since and keeps the last matching one, so when several
  // letter requests were logged the latest wins; Letter stays empty when none matches.
  TestSupport::WaitFor([&] {
    for (const std::string& Entry : Sim.Log(Since))
      if (Entry.find("\"ouverture\"") != std::string::npos) Letter = Entry;
    return !Letter.empty();
  });
  return Letter;
}

// Returns the text between "Pages:" and the end of its line, trimmed. For example, "Pages:
// 1\n" gives "1". A nonzero exit or a missing field gives "pdfinfo failed".
std::string PdfInfoPages(const std::string& File) {
  const auto R = TestSupport::Run({"pdfinfo", File});
  const size_t At = R.Out.find("Pages:");
  if (R.Status != 0 || At == std::string::npos) return "pdfinfo failed";
  // The 6 is the length of "Pages:". With no newline after it, find gives npos and substr simply
  // runs to the end of the output.
  return QString::fromStdString(R.Out.substr(At + 6, R.Out.find('\n', At) - At - 6)).trimmed().toStdString();
}


}  // namespace

class TOpeningLetterTest : public QObject {
  Q_OBJECT

  SimTest::TSimulator Sim;
  TestSupport::TempDir Work, Bin;
  // Records what the code under test hands to the desktop to open. The tests read it through
  // Targets() and reset it with Clear().
  const TestSupport::TDesktopOpener Opened{Bin.Path()};

  // Installs one simulator rule that answers /dmp/ouverture.php with the named variant; null
  // installs "[]" so the normal answer returns. Name is spliced into the JSON as it is.
  void Variant(const char* Name) {
    Sim.SetRules(Name ? std::string(R"([{"match": {"path": "/dmp/ouverture.php"}, "variant": ")") + Name + "\"}]"
                      : std::string("[]"));
  }
  // Names must be passed sorted, because the found names are sorted before the comparison; {}
  // asserts that Work is empty.
  bool NothingBut(const std::vector<std::string>& Names) const {
    std::vector<std::string> Found;
    for (const auto& E : fs::directory_iterator(Work.Path())) Found.push_back(E.path().filename().string());
    std::ranges::sort(Found);
    return Found == Names;
  }

 private slots:
  void initTestCase() {
    QVERIFY(bool(Sim));
    // Clears the proxy environment so that requests reach the simulator directly.
    TestSupport::SetProxyEnvironment(nullptr, nullptr, nullptr);
    Vantrel::RegisterTinyTLSEngine();
    Vantrel::RegisterSChannelSocketMaker();
    SetHostsConfig(LoadHostsConfig(Sim.HostsFile));
    // OpeningLetterURL returns "" for a maker that is not https (see
    // letter_needs_https_and_a_plain_ins), so every test depends on this check.
    QVERIFY(HostsConfig().Maker.starts_with("https://"));
  }

  // Runs before each test: it restores the default answer, forgets earlier open requests and
  // empties Work, so NothingBut sees only this test's files.
  void init() {
    Variant(nullptr);
    Opened.Clear();
    for (const auto& E : fs::directory_iterator(Work.Path())) fs::remove_all(E.path());
  }

  void letter_carries_name_and_ins_and_is_saved_as_pdf() {
    // An accent, an apostrophe, '+', '/' and '=' must survive base64 and URL encoding and come
    // back unchanged from Python.
    const std::string Name = "Madame Zoé-Marie D'ARC + /=";
    const std::string URL = OpeningLetterURL(HostsConfig().Maker, Name, "279035121518989");
    const std::string File = (Work.Path() / LetterFileName("279035121518989")).string();
    QCOMPARE(fs::path(File).filename().string(), std::string("DMP_279035121518989.PDF"));
    // Taken before the download so that only this request's log entry is read.
    const size_t Since = Sim.LogSize();
    QVERIFY(DownloadLetter(URL, File));
    const auto Log = Sim.WaitForLog(1, Since);
    QCOMPARE(Log.size(), size_t(1));
    QCOMPARE(DecodedByPython(Log[0]), Name + "|279035121518989|True");
    QCOMPARE(PdfInfoPages(File), std::string("1"));
    QVERIFY(NothingBut({"DMP_279035121518989.PDF"}));
  }

  // Each row is an answer that must not be saved: an HTML page with 200, an error page with 500,
  // and a real PDF with 500.
  void answer_that_is_no_pdf_saves_nothing_data() {
    QTest::addColumn<QString>("Variant");
    QTest::newRow("HTML page, 200") << "html";
    QTest::newRow("error page, 500") << "error";
    QTest::newRow("PDF, 500") << "pdf_500";
  }
  void answer_that_is_no_pdf_saves_nothing() {
    QFETCH(QString, Variant);
    this->Variant(Variant.toStdString().c_str());
    const std::string File = (Work.Path() / "DMP_1.PDF").string();
    QVERIFY(!DownloadLetter(OpeningLetterURL(HostsConfig().Maker, "M", "1"), File));
    QVERIFY(NothingBut({}));
  }

  void letter_needs_https_and_a_plain_ins() {
    // An empty maker or a plain http maker gives no URL, while an upper-case "HTTPS" scheme is
    // accepted.
    QCOMPARE(OpeningLetterURL("", "M", "1"), std::string());
    QCOMPARE(OpeningLetterURL("http://127.0.0.1:1", "M", "1"), std::string());
    QVERIFY(OpeningLetterURL("HTTPS://maker.test", "M", "1").starts_with("HTTPS://maker.test/dmp/ouverture.php?data="));
    for (const char* Bad : {"", "12345678901234567890123", "../x", "12 34", "1é", "12/3"})
      QCOMPARE(LetterFileName(Bad), std::string());
    // Twenty-two digits are accepted while twenty-three are refused, as are path characters,
    // spaces and non-ASCII.
    QCOMPARE(LetterFileName("1234567890123456789012"), std::string("DMP_1234567890123456789012.PDF"));
  }

  // The window: declining the web-access offer fetches the letter into the
  // working folder and opens it; a failed letter opens its address.
  void declined_web_access_offer_opens_the_letter_or_its_address() {
    const fs::path Previous = fs::current_path();
    // The letter is expected in the working folder, so Work becomes the current directory until it
    // is restored at the end.
    fs::current_path(Work.Path());
    // Every box answers No, which declines the web-access offer and leads to the letter.
    SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::No); });
    auto Fake = std::make_shared<TestSupport::TFakeCarvelin>();
    {
      TDMPMainOptions Options;
      Options.SettingsFile = (Work.Path() / "carvelin2.ini").string();
      Options.DatabaseFile = (Work.Path() / "carvelin2.db3").string();
      Options.CreateRoot = [Fake] { return std::shared_ptr<ICarvelin>(Fake); };
      TDMPMain Main(std::move(Options));
      std::shared_ptr<IVaspoCPS> CPS;
      QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
      // Loads record "1" from the fake into Main.DOS; the letter then carries that record's name
      // and INS.
      QCOMPARE(CPS->DossierExiste("1", 'T', Main.DOS), ERR_OK);
      const size_t Since = Sim.LogSize();
      Main.wAcces = 2;
      Main.CreerAccesWeb();
      // Waits for the background tasks; wAcces is expected back at 0 once the offer is handled.
      QTRY_COMPARE(Main.LiveTasks(), 0);
      QCOMPARE(Main.wAcces, 0);
      QTRY_COMPARE(Opened.Targets().size(), 1);
      const fs::path Letter = Work.Path() / "DMP_279035121518989.PDF";
      QCOMPARE(Opened.Targets()[0], QString::fromStdString(Letter.string()));
      QCOMPARE(PdfInfoPages(Letter.string()), std::string("1"));
      QCOMPARE(DecodedByPython(LetterRequest(Sim, Since)), std::string("Madame MARIE DUPONT|279035121518989|True"));

      // Second round: the HTML answer makes the download fail, and the letter is removed first so
      // that its absence afterwards shows nothing was saved.
      Variant("html");
      fs::remove(Letter);
      Main.wAcces = 2;
      Main.CreerAccesWeb();
      QTRY_COMPARE(Main.LiveTasks(), 0);
      QTRY_COMPARE(Opened.Targets().size(), 2);
      QVERIFY(Opened.Targets()[1].startsWith(QStringLiteral("https://")));
      QVERIFY(Opened.Targets()[1].contains(QStringLiteral("/dmp/ouverture.php?data=")));
      QVERIFY(!fs::exists(Letter));
    }
    SetMessageBoxHook(nullptr);
    fs::current_path(Previous);
  }
};

QTEST_MAIN(TOpeningLetterTest)
#include "Carvelin.OpeningLetter.peer.moc"
