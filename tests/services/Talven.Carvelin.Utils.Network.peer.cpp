// Service utilities: proxy selection against Python's urllib, the strict
// date parsers and size text, downloads from nginx and archives made by
// Python's zipfile.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "TestServer.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "TestSupport.h"
#include "Vantrel.HTTPClient.h"

using namespace Talven;
namespace fs = std::filesystem;

// Each case pairs a text with the formatted result it must give, or empty when ParseDateFR returns
// a zero date. A valid dd/mm/yyyy start is kept even when the time after it is not exactly hh:mm
// or hh:mm:ss, or when other text follows. A one-digit day or month, dashes, a two-digit year or
// empty text gives zero instead.
TEST(ServiceUtils, french_and_hl7_dates_parse_strictly) {
  struct Case { const char* Text; const char* Expected; } Cases[] = {
      {"05/03/2024", "2024-03-05 00:00:00"},
      {"05/03/2024 14:30", "2024-03-05 14:30:00"},
      {"05/03/2024 14:30:15", "2024-03-05 14:30:15"},
      {"05/03/2024 14h30", "2024-03-05 00:00:00"},
      {"05/03/2024 14:30:1", "2024-03-05 14:30:00"},
      {"05/03/2024 and more", "2024-03-05 00:00:00"},
      {"5/03/2024", ""},
      {"05/3/2024", ""},
      {"05-03-2024", ""},
      {"05/03/24", ""},
      {"", ""},
  };
  for (const auto& K : Cases) {
    Vantrel::TDateTime V = ParseDateFR(K.Text);
    // A zero date is compared as empty text so that it matches the empty expectations above.
    EXPECT_EQ(V ? Vantrel::FormatDateTime("yyyy-mm-dd hh:nn:ss", V) : "", K.Expected) << K.Text;
  }
  // 2024 is a leap year, so the yyyymmdd form accepts 29 February.
  EXPECT_EQ(Vantrel::FormatDateTime("yyyy-mm-dd", ParseDateHL7("20240229")), "2024-02-29");
  // A wrong length or separators give 0 rather than an exception; only well-shaped but impossible
  // dates throw, as the loop below checks.
  EXPECT_EQ(ParseDateHL7("2024022"), 0);
  EXPECT_EQ(ParseDateHL7("2024-02-29"), 0);
  // ParseDateTimeFR needs the time part, so the bare date that ParseDateFR accepted gives 0 here.
  EXPECT_EQ(ParseDateTimeFR("05/03/2024"), 0);
  EXPECT_EQ(Vantrel::FormatDateTime("dd/mm/yyyy hh:nn", ParseDateTimeFR("05/03/2024 09:05")), "05/03/2024 09:05");
  // Texts with a slash go to the French parser and the others to the HL7 one. Each has the right
  // shape but an impossible day, month or hour, and must throw std::invalid_argument rather than
  // return 0.
  for (const char* Impossible : {"31/02/2024", "01/13/2024", "01/01/2024 24:00", "20241301"}) {
    EXPECT_THROW(std::string_view(Impossible).find('/') != std::string_view::npos ? ParseDateFR(Impossible)
                                                                                : ParseDateHL7(Impossible),
                 std::invalid_argument)
        << Impossible;
  }
}

TEST(ServiceUtils, digit_and_character_readers_advance_as_told) {
  size_t Pos = 0;
  int N = -1;
  // Asked for up to 4 digits, the reader finds only "12" and reports false, yet it keeps N as 12
  // and leaves Pos on the 'x'.
  EXPECT_FALSE(ReadDigitsW("12x4", Pos, N, 4));
  EXPECT_EQ(N, 12);
  EXPECT_EQ(Pos, 2u);
  // A mismatch also reports false but still moves Pos past the character, from 2 to 3.
  EXPECT_FALSE(MatchCharW("12x4", Pos, '/'));
  EXPECT_EQ(Pos, 3u);
  // Pos 4 equals the text length, so there is no character to match, yet Pos still moves on to 5.
  EXPECT_FALSE(MatchCharW("12x4", Pos = 4, '4'));  // past the end
  EXPECT_EQ(Pos, 5u);
}

// Traced: 511 bytes is 0.499 Ko and rounds to 0, while 512 is exactly half and rounds up to 1.
// 1048063 is 1023.499 Ko and stays in Ko, but 1048064 is 1023.5 Ko, rounds to 1024 and is shown as
// 1 Mo.
TEST(ServiceUtils, size_text_rounds_to_the_nearest_unit) {
  struct Case { int64_t Bytes; const char* Text; } Cases[] = {
      {0, "0 Ko"},          {511, "0 Ko"},          {512, "1 Ko"},       {1536, "2 Ko"},
      {1048063, "1023 Ko"}, {1048064, "1 Mo"},      {1048576, "1 Mo"},   {1572864, "2 Mo"},
      {1073741824, "1 Go"}, {5368709120, "5 Go"},
  };
  for (auto K : Cases) EXPECT_EQ(SizeTextKo(K.Bytes), K.Text) << K.Bytes;
}

using TestSupport::SetProxyEnvironment;

// Each case sets the proxy environment, then checks that GetProxyForURL and both SetSystemProxy
// overloads reach the same choice as the Python script does.
TEST(ServiceUtils, proxy_selection_agrees_with_python_urllib) {
  // Python's own reading of the same environment: "host:port" or "DIRECT".
  const char* Script = R"(
import sys, urllib.parse, urllib.request
url = urllib.parse.urlsplit(sys.argv[1])
proxies = urllib.request.getproxies_environment()
proxy = proxies.get(url.scheme)
if not proxy or urllib.request.proxy_bypass_environment(url.hostname, proxies):
    print("DIRECT")
else:
    p = urllib.parse.urlsplit(proxy if "://" in proxy else "http://" + proxy)
    print("%s:%d" % (p.hostname, p.port or 1080))
)";
  // The cases cover an http proxy that must not serve an https URL, a trailing slash, credentials
  // in the proxy, and a proxy with no port, which the script reports as 1080. NO_PROXY entries
  // include suffixes, a leading dot with a different case, a partial name, lists with spaces or
  // empty items, and "*".
  struct Case { const char *Http, *Https, *NoProxy, *URL; } Cases[] = {
      {"http://proxy.local:3128", nullptr, nullptr, "http://example.fr/x"},
      {"http://proxy.local:3128/", nullptr, nullptr, "https://example.fr/x"},
      {nullptr, "http://secure.local:8443", nullptr, "https://example.fr/x"},
      {"http://user:pw@proxy.local:3128", nullptr, nullptr, "http://example.fr/"},
      {"http://proxy.local", nullptr, nullptr, "http://example.fr/"},
      {"http://proxy.local:3128", nullptr, "example.fr", "http://www.example.fr/"},
      {"http://proxy.local:3128", nullptr, ".example.fr", "http://EXAMPLE.fr/"},
      {"http://proxy.local:3128", nullptr, "ample.fr", "http://example.fr/"},
      {"http://proxy.local:3128", nullptr, "localhost, 127.0.0.1", "http://127.0.0.1:8080/"},
      {"http://proxy.local:3128", "http://proxy.local:3129", "*", "https://example.fr/"},
      {"http://proxy.local:3128", nullptr, "other.fr,,example.fr", "http://a.b.example.fr/"},
  };
  for (const auto& K : Cases) {
    SetProxyEnvironment(K.Http, K.Https, K.NoProxy);
    auto Python = TestSupport::RunPython(Script, {K.URL});
    ASSERT_EQ(Python.Status, 0) << Python.Err;
    TProxyInfo Info;
    // 0 is returned even for a direct connection, which shows as an empty ProxyURL.
    EXPECT_EQ(GetProxyForURL(K.URL, Info), 0);
    EXPECT_EQ(Info.ProxyURL.empty() ? "DIRECT\n" : Info.ProxyURL + "\n", Python.Out) << K.URL;
    // ProxyBypass holds the NO_PROXY text as given, whether or not it applied to this URL.
    EXPECT_EQ(Info.ProxyBypass, K.NoProxy ? K.NoProxy : "");

    // Stale values at the start show that SetSystemProxy resets them to empty and 0 for a direct
    // connection rather than leaving them in place.
    TProxyParams Params{"stale", 1};
    SetSystemProxy(Params, K.URL);
    if (Info.ProxyURL.empty()) {
      EXPECT_EQ(Params.ProxyServer, "");
      EXPECT_EQ(Params.ProxyPort, 0);
    } else {
      EXPECT_EQ(Params.ProxyServer + ":" + std::to_string(Params.ProxyPort), Info.ProxyURL);
    }
    // The client overload must clear the same stale setting and set the same host and port as the
    // TProxyParams one.
    Vantrel::THTTPClient Client;
    Client.SetProxy("stale", 1);
    SetSystemProxy(Client, K.URL);
    EXPECT_EQ(Client.ProxyHost(), Params.ProxyServer);
    EXPECT_EQ(Client.ProxyPort(), Params.ProxyPort);
  }
  SetProxyEnvironment("http://a:1,b:2", nullptr, nullptr);  // a list is no proxy setting
  TProxyParams Params;
  // A comma list in the proxy variable makes SetSystemProxy throw std::invalid_argument.
  EXPECT_THROW(SetSystemProxy(Params, "http://example.fr/"), std::invalid_argument);
  // Clearing the variables keeps later tests from inheriting a proxy.
  SetProxyEnvironment(nullptr, nullptr, nullptr);
}

namespace {

// An https connection carried as plain TCP, so that a local nginx serves
// what the program fetches with https.
class TPassThroughTLSSocket : public Vantrel::TCustomTLSSocket {
 protected:
  // An empty StartTLS means no handshake takes place, so the connection carries plain bytes.
  void StartTLS() override {}
};

// A bool adds as 0 or 1, so this counts the carvelin-*.tmp files in the temporary folder, for
// comparing before and after downloads.
size_t TempFilesNow() {
  size_t N = 0;
  for (const auto& E : fs::directory_iterator(fs::temp_directory_path()))
    N += E.path().filename().string().starts_with("carvelin-") && E.path().extension() == ".tmp";
  return N;
}

}  // namespace

TEST(ServiceUtils, downloads_follow_a_few_redirects_and_fail_cleanly) {
  SKIP_UNLESS_TOOL("nginx");
  TestSupport::TempDir Dir;
  // /moved is an absolute redirect, /relative/x is a relative one that resolves to
  // /files/data.bin, and /loop redirects to itself without end.
  HTTPTest::TNginx Nginx(Dir.Path(),
                         "location = /moved { return 302 /files/data.bin; }\n"
                         "location = /relative/x { return 301 ../files/data.bin; }\n"
                         "location = /loop { return 302 /loop; }\n");
  ASSERT_TRUE(Nginx.Ready) << TestSupport::ReadFile(Dir / "error.log");
  const std::string Data = TestSupport::RandomBytes(70000, 3);
  fs::create_directory(Nginx.Root / "files");
  TestSupport::WriteFile(Nginx.Root / "files" / "data.bin", Data);

  for (const char* Path : {"/files/data.bin", "/moved", "/relative/x"}) {
    // Non-empty output at the start shows that a download replaces what was there instead of
    // appending to it.
    std::string Bytes = "stale";
    DownloadBytes(Nginx.URL(Path), Bytes);
    EXPECT_EQ(Bytes, Data) << Path;
  }
  EXPECT_EQ(DownloadText(Nginx.URL("/files/data.bin")), Data);
  // A redirect loop and a 404 both leave the output empty rather than stale.
  for (const char* Path : {"/loop", "/absent"}) {
    std::string Bytes = "stale";
    DownloadBytes(Nginx.URL(Path), Bytes);
    EXPECT_EQ(Bytes, "") << Path;
  }

  // The count is checked again at the end, after the successful file is removed, so that failed
  // downloads must leave no temporary file behind.
  size_t Before = TempFilesNow();
  std::string File;
  DownloadToTempFile(Nginx.URL("/files/data.bin"), File);
  ASSERT_FALSE(File.empty());
  EXPECT_EQ(TestSupport::ReadFile(File), Data);
  struct stat St;
  ASSERT_EQ(stat(File.c_str(), &St), 0);
  // The downloaded file is readable and writable by its owner only.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  fs::remove(File);
  File = "stale";
  // No listener is on this port, so the connection fails.
  const TestSupport::TPortLease Closed;  // nothing listens there
  DownloadToTempFile("http://127.0.0.1:" + std::to_string(Closed.Port()) + "/x", File);
  EXPECT_EQ(File, "");
  DownloadToTempFile(Nginx.URL("/absent"), File);
  EXPECT_EQ(File, "");
  EXPECT_EQ(TempFilesNow(), Before);
}

TEST(ServiceUtils, service_file_is_fetched_with_https_and_unpacked_inside_its_folder) {
  SKIP_UNLESS_TOOL("nginx");
  TestSupport::TempDir Dir;
  HTTPTest::TNginx Nginx(Dir.Path());
  ASSERT_TRUE(Nginx.Ready) << TestSupport::ReadFile(Dir / "error.log");
  fs::create_directory(Nginx.Root / "files");
  // Besides two ordinary files and a folder entry, the archive holds three entries whose names
  // lead out of the folder, through parent steps or an absolute path. It also holds a Unix symlink
  // entry, marked by mode 0120777 in the high bits of external_attr.
  auto Zip = TestSupport::RunPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("good.txt", "good")
    z.writestr("sub/inner.txt", "inner " * 1000)
    z.writestr("empty/", "")
    z.writestr("../evil.txt", "evil")
    z.writestr("sub/../../evil2.txt", "evil")
    z.writestr("/tmp/carvelin-absolute-entry.txt", "evil")
    link = zipfile.ZipInfo("link")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, "/etc/passwd")
)", {(Nginx.Root / "files" / "Pack.ZIP").string()});
  ASSERT_EQ(Zip.Status, 0) << Zip.Err;

  const fs::path Dest = Dir / "dest";
  fs::create_directory(Dest);
  SetServiceFileHost("");
  EXPECT_FALSE(DownloadServiceFile(Dest, "Pack.ZIP"));  // no service configured

  // The pass-through socket lets the https fetch reach the plain nginx; an empty maker removes it
  // again afterwards.
  Vantrel::RegisterTLSSocketMaker(Vantrel::TTLSEngine::TinyTLS,
                                  [](Vantrel::TCustomHTTPClient&) { return std::make_unique<TPassThroughTLSSocket>(); });
  SetServiceFileHost("127.0.0.1:" + std::to_string(Nginx.Port));
  // A name with a parent step is refused, and a missing file leaves nothing in the folder.
  EXPECT_FALSE(DownloadServiceFile(Dest, "../Pack.ZIP"));
  EXPECT_FALSE(DownloadServiceFile(Dest, "absent.zip"));
  EXPECT_FALSE(fs::exists(Dest / "absent.zip"));
  EXPECT_TRUE(DownloadServiceFile(Dest, "Pack.ZIP"));
  Vantrel::RegisterTLSSocketMaker(Vantrel::TTLSEngine::TinyTLS, {});
  SetServiceFileHost("");

  // The archive itself stays in the folder next to what it unpacked.
  EXPECT_EQ(TestSupport::ReadFile(Dest / "Pack.ZIP"), TestSupport::ReadFile(Nginx.Root / "files" / "Pack.ZIP"));
  EXPECT_EQ(TestSupport::ReadFile(Dest / "good.txt"), "good");
  EXPECT_EQ(TestSupport::ReadFile(Dest / "sub" / "inner.txt").size(), 6000u);
  EXPECT_TRUE(fs::is_directory(Dest / "empty"));
  EXPECT_FALSE(fs::exists(Dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(Dir / "evil2.txt"));
  EXPECT_FALSE(fs::exists("/tmp/carvelin-absolute-entry.txt"));
  // symlink_status looks at the link itself, so the symlink entry must not be created at all, not
  // even as a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dest / "link")));
  size_t Entries = 0;
  for (const auto& E : fs::recursive_directory_iterator(Dest)) Entries += E.is_regular_file();
  EXPECT_EQ(Entries, 3u);  // the archive, good.txt, sub/inner.txt

  // A link planted in the folder does not carry an entry outside it.
  const fs::path Outside = Dir / "outside";
  fs::create_directory(Outside);
  const fs::path Planted = Dir / "planted";
  fs::create_directory(Planted);
  // Planted/sub points to Outside, so sub/inner.txt would land outside the folder. Extraction
  // returns false and writes nothing there, but good.txt, which comes earlier in the archive, is
  // still extracted.
  fs::create_directory_symlink(Outside, Planted / "sub");
  EXPECT_FALSE(ExtractZipArchive(Dest / "Pack.ZIP", Planted));
  EXPECT_TRUE(fs::is_empty(Outside));
  EXPECT_EQ(TestSupport::ReadFile(Planted / "good.txt"), "good");
}
