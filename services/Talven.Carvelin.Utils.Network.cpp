// Service utilities: proxy from the environment, strict date parsers, size
// text, downloads over the program's HTTP client and ZIP unpacking (libzip).
#include "Talven.Carvelin.Utils.Network.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "Vantrel.HTTPClient.h"
#include "Vantrel.URL.h"
#include "Vantrel.UTF8.Utils.h"

namespace Talven {

namespace {

// Redirects followed per fetch: the loop in Fetch makes up to 11 requests, and an eleventh answer
// that is still a redirect fails the fetch.
constexpr int MaxRedirects = 10;
// Total bytes that one ExtractZipArchive call may write over all its entries together (1 GiB),
// counted down through ExtractEntry's Budget.
constexpr uint64_t MaxUnpackedSize = uint64_t(1) << 30;
// Archives that list more entries than this are refused before anything is unpacked.
constexpr zip_int64_t MaxZipEntries = 65536;

// The lower-case variable wins; the upper-case one is read only when the lower is unset or empty
// and Upper is given; unset gives an empty view.
std::string_view Env(const char* Lower, const char* Upper) {
  const char* V = getenv(Lower);
  if ((!V || !*V) && Upper) V = getenv(Upper);
  return V ? V : "";
}

// no_proxy: comma- or blank-separated hosts and domains; "*" is every host.
bool Bypassed(std::string_view Host, std::string_view NoProxy) {
  // Both sides are lowered so "Api.Lan" matches an entry "api.lan".
  std::string H = Vantrel::LowerCaseASCII(Host);
  size_t At = 0;
  while (At < NoProxy.size()) {
    size_t End = NoProxy.find_first_of(", ", At);
    if (End == std::string_view::npos) End = NoProxy.size();
    std::string_view Entry = NoProxy.substr(At, End - At);
    // Skips the separator; two separators in a row give an empty entry, dropped below.
    At = End + 1;
    if (Entry == "*") return true;
    // A ":port" suffix and leading dots are removed, so ".corp.lan:8080" becomes "corp.lan".
    Entry = Entry.substr(0, Entry.find(':'));
    while (!Entry.empty() && Entry.front() == '.') Entry.remove_prefix(1);
    if (Entry.empty()) continue;
    std::string E = Vantrel::LowerCaseASCII(Entry);
    // Exact host, or a suffix that starts at a label: "a.corp.lan" matches "corp.lan" but
    // "xcorp.lan" does not, because the character before the suffix must be a dot.
    if (H == E || (H.size() > E.size() && H.ends_with(E) && H[H.size() - E.size() - 1] == '.')) return true;
  }
  return false;
}

// "scheme://user@host:port/path" gives "host:port".
std::string ProxyHostPort(std::string_view Value) {
  size_t Scheme = Value.find("://");
  if (Scheme != std::string_view::npos) Value.remove_prefix(Scheme + 3);
  Value = Value.substr(0, Value.find('/'));
  size_t At = Value.rfind('@');
  if (At != std::string_view::npos) Value.remove_prefix(At + 1);
  if (Value.empty()) return {};
  std::string Out(Value);
  // No colon means no port, so "proxy.lan" becomes "proxy.lan:1080".
  if (Value.find(':') == std::string_view::npos) Out += ":1080";
  return Out;
}

Vantrel::TDateTime EncodeDate(int Year, int Month, int Day) {
  Vantrel::TDateTime D;
  // TryEncodeDate rejects impossible values such as month 13; the parsers below let this exception
  // through.
  if (!Vantrel::TryEncodeDate(Year, Month, Day, D)) throw std::invalid_argument("Invalid argument to date encode");
  return D;
}

Vantrel::TDateTime EncodeTime(int Hour, int Minute, int Second) {
  Vantrel::TDateTime T;
  if (!Vantrel::TryEncodeTime(Hour, Minute, Second, 0, T)) throw std::invalid_argument("Invalid argument to time encode");
  return T;
}

// "dd/mm/yyyy" at Pos; false when malformed.
bool ReadDateFR(std::string_view Text, size_t& Pos, int& Year, int& Month, int& Day) {
  // Each field must have exactly its digit count, so a one-digit day fails; Pos ends just past the
  // year.
  return ReadDigitsW(Text, Pos, Day, 2) && MatchCharW(Text, Pos, '/') && ReadDigitsW(Text, Pos, Month, 2) &&
         MatchCharW(Text, Pos, '/') && ReadDigitsW(Text, Pos, Year, 4);
}

bool ReadTime(std::string_view Text, size_t& Pos, int& Hour, int& Minute) {
  // The time must follow the date after exactly one blank.
  return MatchCharW(Text, Pos, ' ') && ReadDigitsW(Text, Pos, Hour, 2) && MatchCharW(Text, Pos, ':') &&
         ReadDigitsW(Text, Pos, Minute, 2);
}

// Guards the string returned by FileHost; both SetServiceFileHost and ServiceFileHost take it.
std::mutex HostLock;
std::string& FileHost() {
  static std::string Host;
  return Host;
}

// Location against the URL it answered (RFC 9110 §10.2.2); empty when the
// target would leave https for http.
std::string ResolveRedirect(const std::string& From, std::string_view Location) {
  // Non-strict decoding of the URL that produced the redirect; its protocol, host, port and URI
  // feed the relative forms below.
  Vantrel::TURL Base;
  Base.Decode(From, false);
  // The port is always written out, so relative targets keep the answering server's explicit port.
  std::string Origin = Base.Protocol + "://" + Base.HostName + ":" + Base.Port;
  std::string To;
  // Absolute, scheme-relative, root-relative, or relative to the current path's folder: with URI
  // "/a/b", Location "c" gives Origin + "/a/c".
  if (Location.find("://") != std::string_view::npos) To = std::string(Location);
  else if (Location.starts_with("//")) To = Base.Protocol + ":" + std::string(Location);
  else if (Location.starts_with("/")) To = Origin + std::string(Location);
  else To = Origin + Base.URI.substr(0, Base.URI.rfind('/') + 1) + std::string(Location);
  Vantrel::TURL Next;
  Next.Decode(To, false);
  // An https answer may only point to https; an empty result makes Fetch fail.
  if (Base.Protocol == "https" && Next.Protocol != "https") return {};
  return To;
}

// The body of a 2xx answer, following redirects; false on any failure.
// A lookup's exchanges are each over within TimeoutMs, a download's may
// last while bytes keep coming.
bool Fetch(std::string_view URL, std::string& Body, int TimeoutMs = DownloadTimeoutMs, bool Lookup = false) {
  try {
    Vantrel::THTTPClient Client;
    // A lookup bounds each exchange; a download gets the client's general time-out.
    if (Lookup) Client.SetExchangeTimeout(TimeoutMs);
    else Client.SetTimeout(TimeoutMs);
    std::string Current(URL);
    for (int Hop = 0; Hop <= MaxRedirects; ++Hop) {
      // Each hop starts from an empty body, so a redirect's own body never leaks into the result.
      Body.clear();
      Client.Get(Current, Body);
      int Code = Client.ResponseCode();
      bool Redirect = Code == 301 || Code == 302 || Code == 303 || Code == 307 || Code == 308;
      // Any other status ends the loop: 2xx is success and anything else is failure, with Body
      // holding that answer.
      if (!Redirect) return Code >= 200 && Code < 300;
      std::string Location = Client.GetHeader("Location");
      // A redirect without a target cannot be followed.
      if (Location.empty()) return false;
      Current = ResolveRedirect(Current, Location);
      if (Current.empty()) return false;
    }
  } catch (const std::exception&) {
  }
  // Reached after an exception or after too many redirects; the caller then sees an empty body.
  Body.clear();
  return false;
}

bool WriteAll(int Fd, std::string_view Data) {
  while (!Data.empty()) {
    ssize_t N = write(Fd, Data.data(), Data.size());
    // A failed or zero-length write stops the copy instead of looping forever; a short write
    // continues with the rest.
    if (N <= 0) return false;
    Data.remove_prefix(size_t(N));
  }
  return true;
}

// A plain file name: no folder part, no "." or "..", no control character.
bool IsPlainFileName(std::string_view Name) {
  // Both slash kinds and control characters are refused, so the name cannot reach outside the
  // target folder.
  if (Name.empty() || Name == "." || Name == "..") return false;
  return std::none_of(Name.begin(), Name.end(),
                      [](char C) { return C == '/' || C == '\\' || uint8_t(C) < 0x20 || C == 0x7F; });
}

// An archive entry's relative path, or empty when it must be refused.
std::filesystem::path SafeEntryPath(std::string_view Name) {
  // Absolute paths in either slash style are refused outright.
  if (Name.empty() || Name.front() == '/' || Name.front() == '\\') return {};
  if (Name.size() >= 2 && Name[1] == ':') return {};  // a drive letter
  std::filesystem::path Out;
  size_t At = 0;
  // The condition uses <= so the last component is still read when the name has no trailing slash.
  while (At <= Name.size()) {
    size_t End = Name.find_first_of("/\\", At);
    if (End == std::string_view::npos) End = Name.size();
    std::string_view Part = Name.substr(At, End - At);
    At = End + 1;
    // Empty and "." parts are dropped, so "a//./b" becomes "a/b" and "dir/" becomes "dir".
    if (Part.empty() || Part == ".") continue;
    // One ".." anywhere refuses the whole entry rather than resolving it.
    if (Part == ".." || std::any_of(Part.begin(), Part.end(), [](char C) { return uint8_t(C) < 0x20; }))
      return {};
    Out /= std::string(Part);
  }
  return Out;
}

bool IsLinkEntry(zip_t* Zip, zip_uint64_t Index) {
  zip_uint8_t System = 0;
  zip_uint32_t Attributes = 0;
  // Attributes that cannot be read count as a link, so such an entry is skipped.
  if (zip_file_get_external_attributes(Zip, Index, 0, &System, &Attributes) != 0) return true;
  // For Unix-made archives the upper 16 bits carry the file mode, whose type bits are compared
  // with the symlink type.
  return System == ZIP_OPSYS_UNIX && ((Attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Copies one entry to Target (a new or replaced regular file, never through
// a link); Budget is what may still be unpacked.
bool ExtractEntry(zip_t* Zip, zip_uint64_t Index, const std::filesystem::path& Target, uint64_t& Budget) {
  zip_file_t* In = zip_fopen_index(Zip, Index, 0);
  if (!In) return false;
  // O_NOFOLLOW makes open fail if the final name is already a link; O_TRUNC replaces an existing
  // regular file.
  int Fd = open(Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool Ok = Fd >= 0;
  char Buf[65536];
  while (Ok) {
    zip_int64_t N = zip_fread(In, Buf, sizeof Buf);
    if (N == 0) break;
    // A chunk larger than what is left of the shared budget fails this entry, and each later entry
    // fails once the budget reaches zero.
    if (N < 0 || uint64_t(N) > Budget) Ok = false;
    else {
      Budget -= uint64_t(N);
      Ok = WriteAll(Fd, std::string_view(Buf, size_t(N)));
    }
  }
  if (Fd >= 0) close(Fd);
  zip_fclose(In);
  if (!Ok) {
    std::error_code Ec;
    // A failed entry leaves no partial file behind; removal errors are ignored.
    std::filesystem::remove(Target, Ec);
  }
  return Ok;
}

}  // namespace

int GetProxyForURL(std::string_view URL, TProxyInfo& Info) {
  // Cleared first so no field from an earlier call survives.
  Info = {};
  Vantrel::TURL U;
  U.Decode(URL, false);
  // HTTP_PROXY in capitals is left alone: CGI programs receive a request's
  // "Proxy:" header under that name.
  std::string_view Proxy = U.Protocol == "https" ? Env("https_proxy", "HTTPS_PROXY") : Env("http_proxy", nullptr);
  std::string_view NoProxy = Env("no_proxy", "NO_PROXY");
  // The bypass list is reported even when no proxy applies.
  Info.ProxyBypass = std::string(NoProxy);
  if (!Proxy.empty() && !Bypassed(U.HostName, NoProxy)) Info.ProxyURL = ProxyHostPort(Proxy);
  return 0;
}

void SetSystemProxy(TProxyParams& Params, std::string_view URL) {
  TProxyInfo Info;
  size_t Colon = std::string::npos;
  // An empty ProxyURL has no colon and so falls into the direct-connection branch.
  if (GetProxyForURL(URL, Info) == 0) Colon = Info.ProxyURL.find(':');
  if (Colon == std::string::npos) {
    Params.Clear();
    return;
  }
  std::string_view PortText = std::string_view(Info.ProxyURL).substr(Colon + 1);
  int Port = 0;
  // The whole text after the colon must be an int: "3128" gives 3128, while "3128x" or "" throws
  // below.
  auto [End, Ec] = std::from_chars(PortText.data(), PortText.data() + PortText.size(), Port);
  if (Ec != std::errc() || End != PortText.data() + PortText.size())
    throw std::invalid_argument("'" + std::string(PortText) + "' is not a valid integer value");
  Params.ProxyServer = Info.ProxyURL.substr(0, Colon);
  Params.ProxyPort = Port;
}

void SetSystemProxy(Vantrel::TCustomHTTPClient& Client, std::string_view URL) {
  TProxyParams Params;
  SetSystemProxy(Params, URL);
  // With no proxy this passes an empty server and port 0, which is how the client is cleared.
  Client.SetProxy(Params.ProxyServer, Params.ProxyPort);
}

bool ReadDigitsW(std::string_view Text, size_t& Pos, int& Number, int Count) {
  // Number is rebuilt from zero on every call, so a failure leaves only the digits read so far.
  Number = 0;
  for (int I = 0; I < Count; ++I) {
    if (Pos >= Text.size() || Text[Pos] < '0' || Text[Pos] > '9') return false;
    Number = Number * 10 + (Text[Pos] - '0');
    ++Pos;
  }
  return true;
}

bool MatchCharW(std::string_view Text, size_t& Pos, char Ch) {
  bool Match = Pos < Text.size() && Text[Pos] == Ch;
  // Pos advances even on a mismatch, so a failed parse leaves it one past the position checked.
  ++Pos;
  return Match;
}

Vantrel::TDateTime ParseDateFR(std::string_view Text) {
  size_t Pos = 0;
  // Only Second needs a start value; the other fields are always written before they are used.
  int Year, Month, Day, Hour, Minute, Second = 0;
  // A malformed date yields the zero date-time rather than an exception.
  if (!ReadDateFR(Text, Pos, Year, Month, Day)) return 0;
  Vantrel::TDateTime Date = EncodeDate(Year, Month, Day);
  if (!ReadTime(Text, Pos, Hour, Minute)) return Date;
  // Seconds are read on a copy of Pos so a missing ":ss" costs nothing; a partial one such as ":5"
  // resets Second to 0.
  size_t SecondsAt = Pos;
  if (!MatchCharW(Text, SecondsAt, ':') || !ReadDigitsW(Text, SecondsAt, Second, 2)) Second = 0;
  return Vantrel::ComposeDateTime(Date, EncodeTime(Hour, Minute, Second));
}

Vantrel::TDateTime ParseDateHL7(std::string_view Text) {
  size_t Pos = 0;
  int Year, Month, Day;
  if (!ReadDigitsW(Text, Pos, Year, 4) || !ReadDigitsW(Text, Pos, Month, 2) || !ReadDigitsW(Text, Pos, Day, 2))
    return 0;
  return EncodeDate(Year, Month, Day);
}

Vantrel::TDateTime ParseDateTimeFR(std::string_view Text) {
  size_t Pos = 0;
  int Year, Month, Day, Hour, Minute;
  if (!ReadDateFR(Text, Pos, Year, Month, Day) || !ReadTime(Text, Pos, Hour, Minute)) return 0;
  return Vantrel::ComposeDateTime(EncodeDate(Year, Month, Day), EncodeTime(Hour, Minute, 0));
}

std::string SizeTextKo(int64_t Bytes) {
  // Rounded to the nearest kilobyte: 1536 bytes gives 2, 511 gives 0.
  int64_t K = (Bytes + 512) / 1024;
  int64_t Value = K;
  char Unit = 'K';
  // From 1048064 bytes the kilobytes are rounded again: 1048576 bytes is 1024 K, which becomes 1
  // M; the same step repeated gives G.
  if (Bytes + 512 > 1048575) {
    int64_t M = (K + 512) / 1024;
    Value = K + 512 > 1048575 ? (M + 512) / 1024 : M;
    Unit = K + 512 > 1048575 ? 'G' : 'M';
  }
  return std::to_string(Value) + " " + Unit + "o";
}

void SetServiceFileHost(std::string Host) {
  std::lock_guard<std::mutex> Guard(HostLock);
  // Moved in under the lock so readers see either the old or the new host, never a half-written
  // one.
  FileHost() = std::move(Host);
}

std::string ServiceFileHost() {
  std::lock_guard<std::mutex> Guard(HostLock);
  // Returns a copy so callers keep a stable value after the lock is released.
  return FileHost();
}

bool DownloadServiceFile(const std::filesystem::path& Folder, std::string_view FileName) {
  std::string Host = ServiceFileHost();
  if (Host.empty() || !IsPlainFileName(FileName)) return false;
  std::string Bytes;
  // The name is URL-encoded into the path; only a 2xx body reaches the disk.
  if (!Fetch("https://" + Host + "/files/" + Vantrel::URL::Encode(FileName), Bytes)) return false;
  const auto Target = Folder / std::string(FileName);
  const auto Partial = Folder / (std::string(FileName) + ".part");
  // Written beside the target as ".part" so a failed download never replaces the existing file.
  int Fd = open(Partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  bool Written = WriteAll(Fd, Bytes);
  // A failing close also counts as a failed write.
  Written = close(Fd) == 0 && Written;
  std::error_code Ec;
  // The comma expression does the rename and then tests its error code; on any failure the partial
  // file is removed.
  if (!Written || (std::filesystem::rename(Partial, Target, Ec), Ec)) {
    std::filesystem::remove(Partial, Ec);
    return false;
  }
  // The archive's extraction result is not checked; the download alone decides the return value.
  if (Vantrel::LowerCaseASCII(std::filesystem::path(FileName).extension().string()) == ".zip") ExtractZipArchive(Target, Folder);
  return true;
}

bool ExtractZipArchive(const std::filesystem::path& Archive, const std::filesystem::path& Folder) {
  std::error_code Ec;
  // The folder must already exist; its canonical form is the prefix every write must stay under.
  const auto Root = std::filesystem::canonical(Folder, Ec);
  if (Ec) return false;
  int Err = 0;
  zip_t* Zip = zip_open(Archive.c_str(), ZIP_RDONLY, &Err);
  if (!Zip) return false;
  bool AllDone = true;
  uint64_t Budget = MaxUnpackedSize;
  zip_int64_t Count = zip_get_num_entries(Zip, 0);
  if (Count < 0 || Count > MaxZipEntries) {
    zip_close(Zip);
    return false;
  }
  for (zip_int64_t I = 0; I < Count; ++I) {
    const char* Name = zip_get_name(Zip, zip_uint64_t(I), 0);
    std::filesystem::path Relative = Name ? SafeEntryPath(Name) : std::filesystem::path();
    if (Relative.empty() || IsLinkEntry(Zip, zip_uint64_t(I))) {
      AllDone = false;
      continue;
    }
    const auto Target = Root / Relative;
    // Zip marks folders with a trailing '/', and such entries only create directories.
    bool IsFolder = std::string_view(Name).ends_with('/');
    const auto Parent = IsFolder ? Target : Target.parent_path();
    // Errors here are not checked directly; a directory that failed to appear makes canonical fail
    // below.
    std::filesystem::create_directories(Parent, Ec);
    // A link already in the folder must not carry the entry elsewhere.
    const auto Real = std::filesystem::canonical(Parent, Ec);
    // Component-wise prefix test, so "/data/x2" does not count as inside "/data/x".
    if (Ec || std::mismatch(Root.begin(), Root.end(), Real.begin(), Real.end()).first != Root.end()) {
      AllDone = false;
      continue;
    }
    // The file is written through the resolved parent, not the unresolved Target.
    if (!IsFolder && !ExtractEntry(Zip, zip_uint64_t(I), Real / Target.filename(), Budget)) AllDone = false;
  }
  // Closes the read-only archive without writing any changes back.
  zip_discard(Zip);
  return AllDone;
}

void DownloadToTempFile(std::string_view URL, std::string& FilePath) {
  FilePath.clear();
  std::string Bytes;
  if (!Fetch(URL, Bytes)) return;
  std::string Templ = (std::filesystem::temp_directory_path() / "carvelin-XXXXXX.tmp").string();
  // The trailing 4 keeps ".tmp" and replaces the six X's before it; the file is created new.
  int Fd = mkstemps(Templ.data(), 4);  // private (0600): the content may be a patient's
  if (Fd < 0) return;
  bool Written = WriteAll(Fd, Bytes);
  Written = close(Fd) == 0 && Written;
  if (!Written) {
    unlink(Templ.c_str());
    return;
  }
  FilePath = Templ;
}

void DownloadBytes(std::string_view URL, std::string& Bytes) {
  // Fetch already empties Bytes on failure; this makes an empty result explicit for callers.
  if (!Fetch(URL, Bytes)) Bytes.clear();
}

std::string DownloadText(std::string_view URL, int TimeoutMs) {
  std::string Bytes;
  // The lookup flag applies TimeoutMs to each exchange, not to the whole transfer.
  if (!Fetch(URL, Bytes, TimeoutMs, true)) Bytes.clear();
  return Bytes;
}

}  // namespace Talven
