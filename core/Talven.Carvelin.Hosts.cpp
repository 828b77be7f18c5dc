/*
 * Holds one process-wide hosts configuration and checks every address in it. LoadHostsConfig reads
 * a size-capped JSON file over the defaults, while a thread-local pointer lets the parser's hook
 * record the member being read, so that an error can name it; it then runs CheckHostsConfig.
 * SetHostsConfig checks again, pushes the endpoints, the CA file and the time source into the
 * service libraries, and only then stores its copy under ConfigLock. HostsConfig hands out copies
 * under the same lock.
 */
#include "Talven.Carvelin.Hosts.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <utility>

#include "Talven.Carvelin.AppVitale.h"
#include "Vantrel.HTTPClient.h"
#include "Vantrel.INSi.h"
#include "Vantrel.SOAP.h"
#include "Vantrel.WinSSPI.h"

namespace Talven {

namespace {

constexpr std::string_view HTTPS = "https://";
// The reader asks for one byte more than this, so a longer file is seen as too long rather than
// silently cut.
constexpr size_t MaxConfigSize = 1 << 20;
constexpr int32_t MaxTimeoutSeconds = 3600;

// The member the reader is in, while LoadHostsConfig reads.
thread_local std::string* ReadingMember = nullptr;

std::mutex ConfigLock;
// A function-local static built from the defaults on first use; callers hold ConfigLock whenever
// they read or replace it.
THostsConfig& CurrentConfig() {
  static THostsConfig Config = DefaultHostsConfig();
  return Config;
}

[[noreturn]] void Refuse(std::string_view Member, std::string_view Why) {
  throw EHostsConfigError(std::string(Member) + ": " + std::string(Why));
}

bool ValidPort(std::string_view Port) {
  unsigned Value = 0;
  auto R = std::from_chars(Port.data(), Port.data() + Port.size(), Value);
  // The whole text must be a decimal number from 1 to 65535: "8443" passes, while "0", "65536",
  // "80x" and an empty port fail.
  return R.ec == std::errc() && R.ptr == Port.data() + Port.size() && Value >= 1 && Value <= 65535;
}

// "host[:port]": a host name or IPv4 address, no scheme, path or user part.
bool ValidAuthority(std::string_view Text) {
  // The host is everything before the first colon and may contain only ASCII letters, digits, dots
  // and hyphens, so brackets, "@" and "/" are refused. "example.org:" fails on its empty port.
  const size_t Colon = Text.find(':');
  std::string_view Host = Text.substr(0, Colon);
  if (Host.empty() || Host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                          std::string_view::npos)
    return false;
  return Colon == std::string_view::npos || ValidPort(Text.substr(Colon + 1));
}

void CheckAuthority(std::string_view Member, std::string_view Value) {
  if (!ValidAuthority(Value)) Refuse(Member, "\"" + std::string(Value) + "\" is not host[:port]");
}

// "https://" + host[:port], then an optional path.
void CheckHTTPS(std::string_view Member, std::string_view Value) {
  const bool Secure = Value.substr(0, HTTPS.size()) == HTTPS;
  const std::string_view Rest = Secure ? Value.substr(HTTPS.size()) : std::string_view();
  if (!Secure || !ValidAuthority(Rest.substr(0, Rest.find('/'))))
    Refuse(Member, "\"" + std::string(Value) + "\" is not an https address");
}

void CheckEnvironment(std::string_view Name, const THostsEnvironment& E) {
  const std::string Prefix = std::string(Name) + ".";
  CheckAuthority(Prefix + "DMP_Server", E.DMP_Server);
  CheckHTTPS(Prefix + "AccesWeb", E.AccesWeb);
  CheckHTTPS(Prefix + "ParamSite", E.ParamSite);
  CheckHTTPS(Prefix + "INSiCard", E.INSiCard);
  CheckHTTPS(Prefix + "INSiMutual", E.INSiMutual);
  // AppVitale is the only address allowed to be empty; an empty value for any of the others has an
  // empty host and is refused.
  if (!E.AppVitale.empty()) CheckHTTPS(Prefix + "AppVitale", E.AppVitale);
}

// GET Maker + "/microtime" with the time-out the caller hands over.
Vantrel::TServiceTimeSource MakerTimeSource(std::string Maker) {
  // The maker base is moved into the closure. Each call builds a fresh client with no keep-alive
  // and a 64-byte body cap, and any status other than 200 yields no time.
  return [Maker = std::move(Maker)](std::chrono::milliseconds TimeOut) -> std::optional<Vantrel::TDateTime> {
    Vantrel::THTTPClient Client;
    Client.SetTimeout(int(TimeOut.count()));
    Client.SetKeepAlive(false);
    Client.SetMaxBodySize(64);
    std::string Body;
    Client.Get(Maker + std::string(Vantrel::ServiceTimePath), Body);
    if (Client.ResponseCode() != 200) return std::nullopt;
    return Vantrel::ParseServiceTime(Body);
  };
}

}  // namespace

std::string THostsEnvironment::WebAccessBase() const {
  return AccesWeb.substr(0, HTTPS.size()) == HTTPS ? AccesWeb.substr(HTTPS.size()) : AccesWeb;
}

bool THostsConfig::JSONParseField(std::string_view Path, Vantrel::TJSONParser&) {
  // Writes only while LoadHostsConfig on this same thread has set ReadingMember. Each call
  // overwrites the previous value, so the member entered last is the one an error names.
  if (ReadingMember) *ReadingMember = Path;
  return false;
}

THostsConfig DefaultHostsConfig() {
  const Vantrel::TINSiEndpoints INSi = Vantrel::DefaultINSiEndpoints();
  THostsConfig C;
  // Five values for six members: AppVitale stays empty in both environments.
  C.Formation = {"lps2.formation.dmp.gouv.fr", "https://formation.dmp.gouv.fr/ps/acces-web/",
                 "https://www.dmp.fr", INSi.CPSQualification, INSi.TLSMQualification};
  C.Production = {"lps2.dmp.gouv.fr", "https://www.dmp.fr/ps", "https://www.dmp.fr", INSi.CPSProduction,
                  INSi.TLSMProduction};
  C.INSiDomain = INSi.NamespaceDomain;
  return C;
}

void CheckHostsConfig(const THostsConfig& Config) {
  CheckEnvironment("Formation", Config.Formation);
  CheckEnvironment("Production", Config.Production);
  // The checks run in member order and stop at the first refusal, so a message names a single
  // member.
  if (!Config.Maker.empty()) CheckHTTPS("Maker", Config.Maker);
  if (!Config.CIM10.empty()) CheckHTTPS("CIM10", Config.CIM10);
  if (!Config.Medicaments.empty()) CheckHTTPS("Medicaments", Config.Medicaments);
  // The CA file only has to open for reading here; its content is not parsed at this point.
  if (!Config.ExtraCAFile.empty() && !std::ifstream(Config.ExtraCAFile))
    Refuse("ExtraCAFile", "cannot read \"" + Config.ExtraCAFile + "\"");
  if (Config.TimeoutSeconds < 1 || Config.TimeoutSeconds > MaxTimeoutSeconds)
    Refuse("TimeoutSeconds", std::to_string(Config.TimeoutSeconds) + " is not between 1 and 3600");
  // INSiDomain goes through the authority check, so a port suffix is accepted as well.
  if (!ValidAuthority(Config.INSiDomain)) Refuse("INSiDomain", "\"" + Config.INSiDomain + "\" is not a host name");
}

THostsConfig LoadHostsConfig(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::string Text;
  // A file that cannot be opened leaves eof unset and is refused below. A file within the cap
  // reaches end of file during the read. An empty file yields an empty text, which is handed to
  // the parser.
  if (File) {
    Text.resize(MaxConfigSize + 1);
    File.read(Text.data(), std::streamsize(Text.size()));
    Text.resize(size_t(File.gcount()));
  }
  if (!File.eof() || Text.size() > MaxConfigSize)
    throw EHostsConfigError(Path + ": cannot read the file (missing, unreadable or over 1 MiB)");
  THostsConfig Config = DefaultHostsConfig();
  std::string Member;
  // From here until parsing ends, the reading hook records member paths into Member.
  ReadingMember = &Member;
  try {
    Vantrel::JSON::parseJSON(Text, Config);
    ReadingMember = nullptr;
    CheckHostsConfig(Config);
  } catch (const EHostsConfigError& E) {
    throw EHostsConfigError(Path + ": " + E.what());
  } catch (const std::exception& E) {
    ReadingMember = nullptr;
    // Parser errors get the last member entered, when there is one, placed between the path and
    // the parser's own message.
    throw EHostsConfigError(Path + ": " + (Member.empty() ? std::string() : Member + ": ") + E.what());
  }
  return Config;
}

THostsConfig HostsConfig() {
  std::lock_guard Lock(ConfigLock);
  return CurrentConfig();
}

void SetHostsConfig(THostsConfig Config) {
  // The check comes before anything is applied, so a refused configuration leaves every service as
  // it was.
  CheckHostsConfig(Config);
  Vantrel::SetINSiEndpoints({Config.Formation.INSiCard, Config.Production.INSiCard, Config.Formation.INSiMutual,
                             Config.Production.INSiMutual, Config.INSiDomain});
  AppVitale::SetAppVitaleEndpoints({Config.Formation.AppVitale, Config.Production.AppVitale,
                                    Config.AppVitaleNamespace, Config.AppVitaleIDAM});
  Vantrel::SetExtraCAFile(Config.ExtraCAFile);
  // Without a maker the time source is cleared.
  Vantrel::SetServiceTimeSource(Config.Maker.empty() ? nullptr : MakerTimeSource(Config.Maker));
  // The lock guards only the stored copy; the services above are updated outside it.
  std::lock_guard Lock(ConfigLock);
  CurrentConfig() = std::move(Config);
}

}  // namespace Talven
