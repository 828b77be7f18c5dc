// The HTTP/1.1 client: request head, response head, body framing (RFC 9112
// §6), gzip bodies (RFC 1952), keep-alive and the cookie jar (RFC 6265).
#include "Vantrel.HTTPClient.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>

#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.Winapi.BCrypt.h"

namespace Vantrel {

namespace {

// Builds HTTP/1.1 requests, sends them over a plain or TLS socket (directly or through a proxy),
// and reads back the status line, header fields and body. A verb such as Get or Post goes through
// Send. Send decodes the URL and retargets the client, and any change of host, port or TLS closes
// the old socket. It then builds the head and runs Exchange, which calls SendRequest,
// ReadResponseHead, ReadBody, and then EndResponse or Close. Response code, fields and the cookie
// jar live on the client, and each exchange overwrites them. Set-Cookie fields are stored while
// the head is parsed and sent back by BuildHead. TLS sockets come from makers registered per
// engine under one mutex.
constexpr size_t MaxCookies = 512;

// Delphi's Trim: every byte up to the space goes at both ends.
std::string_view Trim(std::string_view S) {
  while (!S.empty() && uint8_t(S.front()) <= ' ') S.remove_prefix(1);
  while (!S.empty() && uint8_t(S.back()) <= ' ') S.remove_suffix(1);
  return S;
}

// True when S holds a byte below 0x20 or DEL; a tab passes only with AllowTab. Bytes of 0x80 and
// up do not count, so UTF-8 text passes.
bool HasControl(std::string_view S, bool AllowTab) {
  return std::any_of(S.begin(), S.end(), [&](char C) {
    return (uint8_t(C) < 0x20 && !(AllowTab && C == '\t')) || C == 0x7F;
  });
}

// Nothing sent in the head may end a line or the head early.
void CheckHeadText(std::string_view S, bool AllowTab = true) {
  // Callers checking names, the request target, the host and cookie parts pass false, so not even
  // a tab can enter those.
  if (HasControl(S, AllowTab)) throw std::invalid_argument("Invalid character in HTTP request");
}

// RFC 6265 §5.1.3, case-insensitively; a leading dot of Domain is ignored.
bool DomainMatch(std::string_view Host, std::string_view Domain) {
  if (!Domain.empty() && Domain.front() == '.') Domain.remove_prefix(1);
  // An empty Domain, or one that was a lone dot, matches no host.
  if (Domain.empty()) return false;
  std::string H = LowerCaseASCII(Host), D = LowerCaseASCII(Domain);
  if (H == D) return true;
  return H.size() > D.size() && H.ends_with(D) && H[H.size() - D.size() - 1] == '.';
}

bool ParseInt(std::string_view S, int64_t& V) {
  auto [End, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  // Succeeds only when all of S is a base-10 integer that fits int64_t: "12" passes, while "12a",
  // "" and a leading '+' fail. from_chars does accept a leading '-'.
  return Ec == std::errc() && End == S.data() + S.size() && !S.empty();
}

int ParsePort(std::string_view Text) {
  int64_t V = 0;
  // Only 1 through 65535 pass; "0", "65536", "80x" and an empty text throw invalid_argument
  // quoting the text.
  if (!ParseInt(Text, V) || V < 1 || V > 65535)
    throw std::invalid_argument("'" + std::string(Text) + "' is not a valid port number");
  return int(V);
}

// Inflates one or more gzip members (windowBits 31: gzip only) and answers
// the inflated size; more than Max bytes is "Response body too large".
// Without Out the bytes are only counted, through a small scratch buffer;
// with Out they are written there, Out having room for Max bytes.
size_t Gunzip(std::string_view In, size_t Max, char* Out) {
  // An empty body inflates to nothing without starting zlib.
  if (In.empty()) return 0;
  z_stream Z{};
  // windowBits 31 is a 15-bit window plus 16, which makes zlib expect the gzip wrapper and check
  // its trailer.
  if (inflateInit2(&Z, 31) != Z_OK) throw std::runtime_error("gzip: inflateInit failed");
  char Scratch[16384];
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = uInt(In.size());  // bodies are capped far below 4 GiB
  size_t Total = 0;
  try {
    for (;;) {
      // When writing, all the room left up to Max is offered at once. When only counting, each
      // pass reuses the scratch buffer, and Total grows by what inflate wrote into it.
      size_t Room = Out ? Max - Total : sizeof Scratch;
      Z.next_out = reinterpret_cast<Bytef*>(Out ? Out + Total : Scratch);
      Z.avail_out = uInt(Room);
      int Rc = inflate(&Z, Z_NO_FLUSH);
      Total += Room - Z.avail_out;
      // In counting mode, Total over Max is the size check. In writing mode, Out is full at Max,
      // so a buffer error with input still unread means more output was due than fits. For
      // example, Max 100 with 100 bytes written and compressed bytes left throws.
      if (Total > Max || (Out && Total == Max && Rc == Z_BUF_ERROR && Z.avail_in))
        throw std::runtime_error("Response body too large");
      if (Rc == Z_STREAM_END) {
        if (!Z.avail_in) break;
        // inflateReset keeps the gzip settings and Total keeps adding, so concatenated members
        // become one body.
        inflateReset(&Z);  // another member follows
        continue;
      }
      // A buffer error after all input was consumed means the stream stopped before its end
      // marker.
      if (Rc == Z_BUF_ERROR && !Z.avail_in) throw std::runtime_error("gzip: truncated content");
      if (Rc != Z_OK && Rc != Z_BUF_ERROR) throw std::runtime_error("gzip: invalid content");
    }
  } catch (...) {
    // zlib's state is freed on every error path before the exception goes on.
    inflateEnd(&Z);
    throw;
  }
  inflateEnd(&Z);
  return Total;
}

// Replaces the gzip body from BodyStart on by its inflated bytes; on failure
// only what the caller had before BodyStart stays. The size is counted first,
// so that a bomb is refused before anything is allocated for it, and a body
// that fits is inflated once into memory of its exact size.
void InflateBody(std::string& Stream, size_t BodyStart, size_t Max) {
  try {
    // Packed views Stream, which stays unchanged until both passes end, so the view stays valid
    // throughout.
    std::string_view Packed = std::string_view(Stream).substr(BodyStart);
    // The counting pass throws above Max. The writing pass gets Plain.size() as its limit, so it
    // cannot write past the counted size.
    std::string Plain(Gunzip(Packed, Max, nullptr), '\0');
    Gunzip(Packed, Plain.size(), Plain.data());
    // A body starting at zero takes over the whole string by swap, with no copy.
    if (BodyStart) Stream.replace(BodyStart, std::string::npos, Plain);
    else Stream.swap(Plain);
  } catch (...) {
    // The partial body is dropped, but every byte the caller had before BodyStart is kept.
    Stream.resize(BodyStart);
    throw;
  }
}

// The status code of a status line (RFC 9112 §4): exactly three digits
// after the first space, ending the line or followed by a space.
int StatusCode(std::string_view StatusLine) {
  size_t Space = StatusLine.find(' ');
  // Up to four bytes are taken: three digits and what follows. "HTTP/1.1 200 OK" gives "200 ",
  // "HTTP/1.1 204" gives "204", and "HTTP/1.1 2000" gives "2000", which is refused.
  std::string_view Code = Space == std::string_view::npos ? std::string_view() : StatusLine.substr(Space + 1, 4);
  auto Digit = [](char C) { return C >= '0' && C <= '9'; };
  bool Ok = Code.size() >= 3 && std::all_of(Code.begin(), Code.begin() + 3, Digit) &&
            (Code.size() == 3 || Code[3] == ' ');
  // The message quotes at most 64 bytes of the line.
  if (!Ok) throw std::runtime_error("Invalid status line: " + std::string(StatusLine.substr(0, 64)));
  return (Code[0] - '0') * 100 + (Code[1] - '0') * 10 + (Code[2] - '0');
}

// Codes 100 to 199 other than 101 are interim: another head follows them on the same connection.
bool IsInterim(int Code) { return Code >= 100 && Code < 200 && Code != 101; }

// Turns a body into UTF-8 by its byte-order mark. A UTF-8 mark is stripped, and a UTF-16 mark
// selects little- or big-endian decoding. Without a mark, the bytes are kept as UTF-8 or converted
// from Windows-1252, as UTF8Default says.
std::string DecodeText(std::string_view Body, bool UTF8Default) {
  if (Body.starts_with("\xEF\xBB\xBF")) return std::string(Body.substr(3));
  bool LE = Body.starts_with("\xFF\xFE"), BE = Body.starts_with("\xFE\xFF");
  if (LE || BE) {
    std::u16string W;
    // Bytes are paired from offset 2, and an odd trailing byte is dropped: "\xFF\xFE\x41\x00"
    // gives the single unit 0x0041, "A".
    for (size_t I = 2; I + 1 < Body.size(); I += 2) {
      uint8_t A = uint8_t(Body[I]), B = uint8_t(Body[I + 1]);
      W += LE ? char16_t(A | B << 8) : char16_t(B | A << 8);
    }
    return UTF16ToUTF8(W);
  }
  return UTF8Default ? std::string(Body) : Windows1252ToUTF8(Body);
}

// Reads NAME and VERSION_ID from /etc/os-release, joined by a space, and falls back to "Linux"
// when the file is absent or has no NAME.
std::string OperatingSystemName() {
  std::ifstream F("/etc/os-release");
  std::string Line, Name, Version;
  // At most 200 lines are read, and a later line with the same key overwrites an earlier one.
  for (int N = 0; N < 200 && std::getline(F, Line); ++N) {
    auto Value = [&](std::string_view Key, std::string& Out) {
      if (!std::string_view(Line).starts_with(Key)) return;
      std::string_view V = std::string_view(Line).substr(Key.size());
      // A value wrapped in matching single or double quotes loses them, and each value is cut to
      // 100 bytes.
      if (V.size() >= 2 && (V.front() == '"' || V.front() == '\'') && V.back() == V.front())
        V = V.substr(1, V.size() - 2);
      Out = std::string(V.substr(0, 100));
    };
    Value("NAME=", Name);
    Value("VERSION_ID=", Version);
  }
  std::string Text = Name.empty() ? "Linux" : Version.empty() ? Name : Name + " " + Version;
  // It goes inside a comment of the User-Agent line.
  std::erase_if(Text, [](char C) { return uint8_t(C) < 0x20 || C == 0x7F || C == '(' || C == ')'; });
  return Text;
}

std::mutex MakersLock;  // guards the two below
// Engine values index this array directly, so they must be 0 or 1.
TTLSSocketMaker Makers[2];
TStoreSelector OwnEngineStore;

std::unique_ptr<TCustomTLSSocket> MakeTLSSocket(TTLSEngine Engine, TCustomHTTPClient& Client) {
  TTLSSocketMaker Maker;
  {
    std::lock_guard<std::mutex> Guard(MakersLock);
    // The maker is copied out under the lock and called outside it. A maker that itself calls
    // StoreOfOwnEngine therefore does not block on the non-recursive MakersLock.
    Maker = Makers[int(Engine)];
  }
  if (!Maker) throw std::runtime_error("No TLS engine available for https");
  auto Socket = Maker(Client);
  // An unregistered engine and a maker returning null end in the same error.
  if (!Socket) throw std::runtime_error("No TLS engine available for https");
  return Socket;
}

}  // namespace

void RegisterTLSSocketMaker(TTLSEngine Engine, TTLSSocketMaker Maker) {
  std::lock_guard<std::mutex> Guard(MakersLock);
  // Replaces any earlier maker for the engine; an empty maker makes later https requests on that
  // engine throw.
  Makers[int(Engine)] = std::move(Maker);
}

void RegisterOwnEngineStore(TStoreSelector Selector) {
  std::lock_guard<std::mutex> Guard(MakersLock);
  // Replaces any earlier selector; an empty one makes StoreOfOwnEngine return null.
  OwnEngineStore = std::move(Selector);
}

std::shared_ptr<TCertificateStore> StoreOfOwnEngine(TCustomHTTPClient& Client) {
  TStoreSelector Selector;
  {
    std::lock_guard<std::mutex> Guard(MakersLock);
    Selector = OwnEngineStore;
  }
  // Null when no selector is registered; otherwise the selector picks the store for this client.
  return Selector ? Selector(Client) : nullptr;
}

// ---- TURL ----

void TURL::Decode(std::string_view URL, bool TLS) {
  std::string_view Rest = URL;
  size_t Scheme = URL.find("://");
  if (Scheme != std::string_view::npos) {
    Protocol = LowerCaseASCII(URL.substr(0, Scheme));
    Rest = URL.substr(Scheme + 3);
  } else {
    Protocol = TLS ? "https" : "http";
  }
  size_t Slash = Rest.find('/');
  std::string_view HostPart = Rest.substr(0, Slash);
  if (Slash == std::string_view::npos) {
    URI = "/";
    Target.clear();
  } else {
    std::string_view Path = Rest.substr(Slash);
    size_t Hash = Path.find('#');
    URI = std::string(Path.substr(0, Hash));
    Target = Hash == std::string_view::npos ? std::string() : std::string(Path.substr(Hash));
  }
  size_t Colon = HostPart.find(':');
  if (Colon != std::string_view::npos) {
    HostName = std::string(HostPart.substr(0, Colon));
    // The port stays text here; Send checks it with ParsePort.
    Port = std::string(HostPart.substr(Colon + 1));
  } else {
    HostName = std::string(HostPart);
    // Any protocol other than https defaults to port 80.
    Port = Protocol == "https" ? "443" : "80";
  }
}

std::string TURL::Authority() const {
  int64_t Number = 0;
  // The port is left out only when it is the protocol's default: "h" with "443" over https gives
  // "h", and with "8443" gives "h:8443".
  bool Default = ParseInt(Port, Number) && Number == (Protocol == "https" ? 443 : 80);
  return Default ? HostName : HostName + ":" + Port;
}

// Form-encodes Text: unreserved bytes stay, a space becomes '+', and every other byte becomes %XX
// in upper-case hex. So "a b&é" in UTF-8 gives "a+b%26%C3%A9".
std::string TURL::Encode(std::string_view Text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    bool Keep = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
                C == '-' || C == '.' || C == '_' || C == '~';
    if (Keep) {
      Out += C;
    } else if (C == ' ') {
      Out += '+';
    } else {
      Out += '%';
      Out += Hex[uint8_t(C) >> 4];
      Out += Hex[uint8_t(C) & 0xF];
    }
  }
  return Out;
}

bool TCookie::Assign(const TCookie& Cookie) {
  // Value, path and domain are copied only when host and name both match, and the result says
  // whether they were; the identity fields never change.
  if (Host != Cookie.Host || Name != Cookie.Name) return false;
  Value = Cookie.Value;
  Path = Cookie.Path;
  Domain = Cookie.Domain;
  return true;
}

// Capitalises the first letter of each run of ASCII letters and lowers the rest, and any
// non-letter starts a new run: "content-TYPE" gives "Content-Type", and "x-md5sum" gives
// "X-Md5Sum". Field lookups compare in this form, which makes them case-insensitive.
std::string NormalizeHeaderName(std::string_view Name) {
  std::string Out(Name);
  bool InRun = false;
  for (char& C : Out) {
    bool Letter = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
    if (!Letter) {
      InRun = false;
    } else if (!InRun) {
      // C is known to be a letter here, so C >= 'a' means lower case, and subtracting 32 gives its
      // upper-case form.
      if (C >= 'a') C = char(C - 32);
      InRun = true;
    } else {
      C = LowerASCII(C);
    }
  }
  return Out;
}

std::string BasicAuthorization(std::string_view User, std::string_view Password) {
  std::string Pair(User);
  Pair += ':';
  Pair += Password;
  // User and password are joined by a colon and Base64-encoded: "u" and "p" give "Basic dTpw".
  return "Basic " + Base64Encode(Pair);
}

// ---- TCustomHTTPClient ----

TCustomHTTPClient::TCustomHTTPClient() = default;

// The socket is released in the destructor body, before any member is destroyed.
TCustomHTTPClient::~TCustomHTTPClient() { FSocket.reset(); }

// Dropping the socket is the whole close; the next SendRequest opens a new one.
void TCustomHTTPClient::Close() { FSocket.reset(); }

void TCustomHTTPClient::SetHost(std::string_view Value) {
  // Setting the same host keeps a kept-alive connection; a different one closes it, since the
  // socket leads to the old server. Port and TLS setters below follow the same rule.
  if (Value == FHost) return;
  Close();
  FHost = std::string(Value);
}

void TCustomHTTPClient::SetPort(int Value) {
  if (Value == FPort) return;
  Close();
  FPort = Value;
}

void TCustomHTTPClient::SetUseTLS(bool Value) {
  if (Value == FUseTLS) return;
  Close();
  FUseTLS = Value;
}

const std::string& TCustomHTTPClient::DefaultUserAgent() {
  // Built once on first use, as a function-local static, from the operating system's name.
  static const std::string Agent = "Mozilla/5.0 (" + OperatingSystemName() + ") Vantrel.HTTPClient/1.0";
  return Agent;
}

std::string TCustomHTTPClient::GetHeader(std::string_view Name) const {
  // Returns the first field with the normalized name. Repeats were already joined with ';' during
  // parsing, so this is the whole value, or empty when absent.
  std::string Key = NormalizeHeaderName(Name);
  for (const auto& H : FHeaders)
    if (H.Name == Key) return H.Value;
  return {};
}

// True when any ';'-separated item, trimmed, equals Value exactly and case-sensitively: "gzip" is
// found in "br; gzip" but not as "GZIP".
bool TCustomHTTPClient::HasHeader(std::string_view Name, std::string_view Value) const {
  std::string V = GetHeader(Name);
  std::string_view Rest = V;
  for (;;) {
    size_t Semi = Rest.find(';');
    if (Trim(Rest.substr(0, Semi)) == Value) return true;
    if (Semi == std::string_view::npos) return false;
    Rest.remove_prefix(Semi + 1);
  }
}

std::string TCustomHTTPClient::GetCookie(std::string_view Name) const {
  // Only cookies stored for the current host count, not domain cookies set by other hosts.
  for (const auto& C : FCookies)
    if (C.Host == FHost && C.Name == Name) return C.Value;
  return {};
}

void TCustomHTTPClient::GetCookies(std::vector<TCookie>& Cookies) const {
  // Merges the jar into Cookies: each stored cookie overwrites every entry with its host and name,
  // and is appended when no entry had them.
  for (const auto& Mine : FCookies) {
    bool Merged = false;
    // Assign comes first in the ||, so it runs on every entry even after an earlier match.
    for (auto& Theirs : Cookies) Merged = Theirs.Assign(Mine) || Merged;
    if (!Merged) Cookies.push_back(Mine);
  }
}

// Adds or replaces a cookie keyed by the URL's host and Name. Its path becomes the URL's path and
// its domain is cleared, so CookieLine sends it only to that host.
void TCustomHTTPClient::SetCookie(std::string_view Name, std::string_view Value, std::string_view URL) {
  CheckHeadText(Name, false);
  CheckHeadText(Value, false);
  TURL U;
  // TLS false only fixes the default protocol; the decoded port is not used.
  U.Decode(URL, false);
  auto It = std::find_if(FCookies.begin(), FCookies.end(),
                         [&](const TCookie& C) { return C.Host == U.HostName && C.Name == Name; });
  if (It == FCookies.end()) {
    FCookies.push_back({U.HostName, std::string(Name), {}, {}, {}});
    It = FCookies.end() - 1;
  }
  It->Value = std::string(Value);
  It->Path = U.URI;
  It->Domain.clear();
}

std::string TCustomHTTPClient::CookiesToString() const {
  std::string Out;
  for (const auto& C : FCookies)
    Out += C.Name + "@" + C.Host + "=" + C.Value + "; Path=" + C.Path + "; Domain=" + C.Domain + "\r";
  return Out;
}

// Parses one Set-Cookie value and stores it keyed by the current host and the cookie name. The
// first ';' item is name=value; of the later items only Path and Domain are kept, and others such
// as Expires or Secure are not stored.
void TCustomHTTPClient::StoreCookie(std::string_view SetCookie) {
  std::vector<std::string_view> Items;
  for (std::string_view Rest = SetCookie;;) {
    size_t Semi = Rest.find(';');
    Items.push_back(Trim(Rest.substr(0, Semi)));
    if (Semi == std::string_view::npos) break;
    Rest.remove_prefix(Semi + 1);
  }
  // Items always holds at least one entry, since the loop pushes before it can break; a first item
  // without '=' sets no cookie.
  size_t Eq = Items[0].find('=');
  if (Eq == std::string_view::npos) return;
  std::string_view Name = Trim(Items[0].substr(0, Eq)), Value = Trim(Items[0].substr(Eq + 1));
  if (Name.empty()) return;
  std::string_view Path, Domain;
  for (size_t I = 1; I < Items.size(); ++I) {
    size_t E = Items[I].find('=');
    if (E == std::string_view::npos) continue;
    // Attribute names are normalized, so "path" and "PATH" both read as "Path".
    std::string Attr = NormalizeHeaderName(Trim(Items[I].substr(0, E)));
    if (Attr == "Path") Path = Trim(Items[I].substr(E + 1));
    if (Attr == "Domain") Domain = Trim(Items[I].substr(E + 1));
  }
  // A cookie goes back out on the Cookie line: nothing in it may break a line.
  if (HasControl(Name, false) || HasControl(Value, false) || HasControl(Path, false) ||
      HasControl(Domain, false))
    return;
  std::string DomainText;
  if (!Domain.empty()) {
    if (Domain.front() == '.') Domain.remove_prefix(1);
    // RFC 6265 §5.3 step 6: a Domain that the setting host does not
    // domain-match throws the cookie away; a single label ("fr") would reach
    // every host under it.
    bool OneLabel = Domain.find('.') == std::string_view::npos;
    if (!DomainMatch(FHost, Domain) || (OneLabel && LowerCaseASCII(Domain) != LowerCaseASCII(FHost))) return;
    DomainText = LowerCaseASCII(Domain);
  }
  auto It = std::find_if(FCookies.begin(), FCookies.end(),
                         [&](const TCookie& C) { return C.Host == FHost && C.Name == Name; });
  if (It == FCookies.end()) {
    // A new name is refused once the jar holds MaxCookies entries, while existing names are still
    // updated.
    if (FCookies.size() >= MaxCookies) return;
    FCookies.push_back({FHost, std::string(Name), {}, {}, {}});
    It = FCookies.end() - 1;
  }
  It->Value = std::string(Value);
  // Without a Path attribute the path is empty, and without Domain any earlier domain is cleared,
  // making the cookie host-only.
  It->Path = std::string(Path);
  It->Domain = std::move(DomainText);
}

// Builds the Cookie line for FHost. Cookies from other hosts whose Domain covers FHost come first;
// then the host's own cookies replace a selected one of the same name or are appended. Given
// a.example.com "id=1; Domain=example.com" and b.example.com "id=2", a request to b sends "Cookie:
// id=2". The stored Path plays no part in the choice.
std::string TCustomHTTPClient::CookieLine() const {
  std::vector<const TCookie*> Selected;
  for (const auto& C : FCookies)
    if (C.Host != FHost && !C.Domain.empty() && DomainMatch(FHost, C.Domain)) Selected.push_back(&C);
  for (const auto& C : FCookies) {
    if (C.Host != FHost) continue;
    auto It = std::find_if(Selected.begin(), Selected.end(),
                           [&](const TCookie* S) { return S->Name == C.Name; });
    if (It != Selected.end()) *It = &C;
    else Selected.push_back(&C);
  }
  // With nothing selected the line is empty, and BuildHead's AddLine skips it.
  if (Selected.empty()) return {};
  std::string Line = "Cookie: ";
  for (size_t I = 0; I < Selected.size(); ++I) {
    if (I) Line += "; ";
    Line += Selected[I]->Name + "=" + Selected[I]->Value;
  }
  return Line;
}

void TCustomHTTPClient::SetProxy(std::string_view Host, int Port) {
  // An empty host turns the proxy off; its port is then not checked and is stored as 0.
  if (!Host.empty() && (Port < 1 || Port > 65535))
    throw std::invalid_argument("'" + std::to_string(Port) + "' is not a valid port number");
  // The same proxy keeps the connection; a change closes it, since the socket leads to the old
  // proxy.
  if (Host == FProxyHost && Port == FProxyPort) return;
  Close();
  FProxyHost = std::string(Host);
  FProxyPort = Host.empty() ? 0 : Port;
}

void TCustomHTTPClient::StartExchangeClock() {
  // One deadline for the whole exchange, retries included; a non-positive FExchangeTimeoutMs means
  // none, held as time_point::max().
  FExchangeEnd = FExchangeTimeoutMs > 0
                     ? std::chrono::steady_clock::now() + std::chrono::milliseconds(FExchangeTimeoutMs)
                     : std::chrono::steady_clock::time_point::max();
}

// The deadline for the next wait is now plus FTimeoutMs, never past the exchange end: 10 s per
// wait with 3 s of the exchange left gives 3 s.
std::chrono::steady_clock::time_point TCustomHTTPClient::TimeoutFromNow() const {
  if (FTimeoutMs <= 0) return FExchangeEnd;
  return std::min(FExchangeEnd, std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeoutMs));
}

// Without an exchange end, FTimeoutMs is returned unchanged. Otherwise the result is the smaller
// of it and the time left, and at least 1, so a spent exchange never yields 0 or a negative count.
// FTimeoutMs 0 with 250 ms left gives 250.
int TCustomHTTPClient::ConnectTimeout() const {
  if (FExchangeEnd == std::chrono::steady_clock::time_point::max()) return FTimeoutMs;
  const auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(FExchangeEnd - std::chrono::steady_clock::now()).count();
  const int64_t Bound = FTimeoutMs > 0 ? std::min<int64_t>(Left, FTimeoutMs) : Left;
  return int(std::max<int64_t>(Bound, 1));
}

std::unique_ptr<TTCPSocket> TCustomHTTPClient::OpenSocket() {
  const bool Proxied = !FProxyHost.empty();
  if (!FUseTLS) {
    auto Socket = std::make_unique<TTCPSocket>();
    Socket->SetAbortSignal(FAbortSignal);
    Socket->SetTimeout(FTimeoutMs);
    // A plain request through a proxy is just a TCP link to the proxy; BuildHead then writes the
    // absolute URL.
    if (Proxied) Socket->DoConnect(FProxyHost, uint16_t(FProxyPort), ConnectTimeout());
    else Socket->DoConnect(FHost, uint16_t(FPort), ConnectTimeout());
    return Socket;
  }
  // A tunnel leads to one server only: it is opened again for each connection.
  auto Connect = [&](TCustomTLSSocket& Socket) {
    Socket.SetAbortSignal(FAbortSignal);
    Socket.SetTimeout(FTimeoutMs);
    Socket.SetDeadline(FExchangeEnd);  // the handshake is part of the exchange
    if (Proxied)
      Socket.ConnectThrough(FProxyHost, uint16_t(FProxyPort), FHost, ConnectTimeout(),
                            [this](TTCPSocket& Plain) { OpenTunnel(Plain); });
    else
      Socket.DoConnect(FHost, uint16_t(FPort), ConnectTimeout());
  };
  std::unique_ptr<TCustomTLSSocket> Socket = MakeTLSSocket(FTLSEngine, *this);
  try {
    Connect(*Socket);
    return Socket;
  } catch (const std::exception& E) {
    // A server that refuses the own engine's handshake gets this connection
    // over the system engine; the next connection tries the own one again.
    if (FTLSEngine != TTLSEngine::TinyTLS || !Socket->PeerRefusedHandshake(E)) throw;
  }
  // Reached only after a refused TinyTLS handshake; an error on this second attempt goes to the
  // caller unchanged.
  Socket = MakeTLSSocket(TTLSEngine::SChannel, *this);
  Connect(*Socket);
  return Socket;
}

// Asks the proxy, over the plain socket, for a CONNECT tunnel to FHost:FPort before TLS starts on
// it.
void TCustomHTTPClient::OpenTunnel(TTCPSocket& Socket) {
  CheckHeadText(FHost, false);
  // The target is always host and port, for example "h:443".
  const std::string Target = FHost + ":" + std::to_string(FPort);
  const std::string& Agent = FUserAgent.empty() ? DefaultUserAgent() : FUserAgent;
  CheckHeadText(Agent);
  Socket.SendStream("CONNECT " + Target + " HTTP/1.1\r\nHost: " + Target + "\r\nUser-Agent: " + Agent + "\r\n\r\n");
  // The proxy's answer is bounded as a server's head is, and due within the time-out.
  Socket.SetDeadline(TimeoutFromNow());
  std::string Head;
  Socket.ReadHeader(Head, MaxHeadSize);
  // The exchange deadline takes over again for the handshake that follows.
  Socket.SetDeadline(FExchangeEnd);
  std::string StatusLine = Head.substr(0, Head.find('\r'));
  const int Code = StatusCode(StatusLine);
  // RFC 9110 §9.3.6: only a 2xx answer turns the connection into the tunnel.
  if (Code >= 200 && Code < 300) return;
  // The proxy's status becomes the client's response, so callers see the refusal code, and the
  // exception carries it too.
  FResponse = StatusLine;
  FResponseCode = Code;
  throw EProxyError(Code, StatusLine);
}

// Clears the previous response, reuses the socket unless it is closed or idled at least
// FKeepAliveAllowance seconds, and sends the head.
void TCustomHTTPClient::SendRequest(std::string_view Head) {
  FHeader.clear();
  FHeaders.clear();
  FResponse.clear();
  FResponseCode = 0;
  if (FSocket) {
    // Whole seconds, rounded down: 4.9 s against an allowance of 5 keeps the connection.
    auto Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - FLastTick).count() / 1000;
    if (Elapsed >= int64_t(FKeepAliveAllowance) || FSocket->Closed()) Close();
  }
  if (!FSocket) FSocket = OpenSocket();
  // Received counts restart, so Exchange can tell whether this attempt got any byte.
  FSocket->ResetReceived();
  try {
    FSocket->SendStream(Head);
  } catch (...) {
    // A failed send leaves no half-used connection for the next attempt.
    Close();
    throw;
  }
}

// Reads heads until one is not interim, skipping at most MaxInterimResponses of them; the next
// interim head throws. A single deadline covers all of these heads together.
void TCustomHTTPClient::ReadResponseHead() {
  FSocket->SetDeadline(TimeoutFromNow());
  for (size_t Interim = 0;; ++Interim) {
    FHeader.clear();
    FSocket->ReadHeader(FHeader, MaxHeadSize);
    std::string_view H = FHeader;
    if (!IsInterim(StatusCode(H.substr(0, H.find('\r'))))) break;
    if (Interim == MaxInterimResponses) throw std::runtime_error("Too many interim responses");
  }
  FSocket->SetDeadline(FExchangeEnd);
  ParseResponseHeader();
}

// Continuation lines starting with a space join the previous field with ';', and lines without a
// colon are skipped. Set-Cookie fields go to the jar, and repeated names are joined with ';' in
// arrival order.
void TCustomHTTPClient::ParseResponseHeader() {
  std::string_view H = FHeader;
  size_t LineEnd = H.find("\r\n");
  FResponse = std::string(H.substr(0, H.find('\r')));
  FResponseCode = StatusCode(FResponse);
  std::vector<THeaderField> Lines;
  // Without a CRLF after the status line, the head has no fields.
  size_t At = LineEnd == std::string_view::npos ? H.size() : LineEnd + 2;
  while (At < H.size()) {
    size_t End = H.find("\r\n", At);
    if (End == std::string_view::npos) End = H.size();
    std::string_view Line = H.substr(At, End - At);
    // Past the last line At may exceed H.size(); the loop test then ends the scan.
    At = End + 2;
    if (Line.size() > MaxHeaderLine) throw std::runtime_error("Response header line too long");
    if (Line.empty()) continue;
    if (Line.front() == ' ' && !Lines.empty()) {
      Lines.back().Value += ";";
      Lines.back().Value += Trim(Line);
      continue;
    }
    size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) continue;
    if (Lines.size() >= MaxHeaderCount) throw std::runtime_error("Too many response header fields");
    Lines.push_back({NormalizeHeaderName(Line.substr(0, Colon)), std::string(Trim(Line.substr(Colon + 1)))});
  }
  for (auto& L : Lines) {
    if (L.Name == "Set-Cookie") {
      StoreCookie(L.Value);
      continue;
    }
    auto It = std::find_if(FHeaders.begin(), FHeaders.end(),
                           [&](const THeaderField& F) { return F.Name == L.Name; });
    // Repeats merge: "Vary: a" and "Vary: b" become "a;b".
    if (It != FHeaders.end()) It->Value += ";" + L.Value;
    else FHeaders.push_back(std::move(L));
  }
}

void TCustomHTTPClient::EndResponse() {
  // HasHeader splits on ';', so "close" counts only as a whole item.
  if (HasHeader("Connection", "close")) {
    Close();
    return;
  }
  // The idle time that SendRequest checks runs from here.
  FLastTick = std::chrono::steady_clock::now();
  FKeepAliveAllowance = FKeepAliveTimeout;
  auto KeepAlive = std::find_if(FHeaders.begin(), FHeaders.end(),
                                [](const THeaderField& F) { return F.Name == "Keep-Alive"; });
  if (KeepAlive == FHeaders.end()) return;
  for (std::string_view Rest = KeepAlive->Value;;) {
    size_t Comma = Rest.find(',');
    std::string_view Item = Trim(Rest.substr(0, Comma));
    // An empty item, as after a leading comma, stops the scan with the default allowance.
    if (Item.empty()) return;
    size_t Eq = Item.find('=');
    if (Trim(Item.substr(0, Eq)) == "timeout") {
      int64_t Seconds = 0;
      std::string_view V = Eq == std::string_view::npos ? std::string_view() : Trim(Item.substr(Eq + 1));
      // Unreadable or out-of-range timeouts fall back to 5 seconds: "timeout=30, max=100" gives
      // 30, and "timeout=abc" gives 5. "timeout=0" gives 0, so the next request always reconnects.
      FKeepAliveAllowance = ParseInt(V, Seconds) && Seconds >= 0 && Seconds <= 86400 ? unsigned(Seconds) : 5;
      return;
    }
    if (Comma == std::string_view::npos) return;
    Rest.remove_prefix(Comma + 1);
  }
}

// ---- THTTPClient ----

std::string THTTPClient::BuildHead(std::string_view Verb, const TURL& URL,
                                   std::optional<size_t> ContentLength) const {
  // Verb, path and host are checked with tabs refused, and other values with tabs allowed; any
  // line-ending byte throws before anything is sent.
  CheckHeadText(Verb, false);
  CheckHeadText(URL.URI, false);
  CheckHeadText(URL.HostName, false);
  std::string Head;
  Head.reserve(512);
  Head.append(Verb).append(" ");
  // RFC 9112 §3.2.2: a proxy gets the absolute form of a plain request.
  if (!FProxyHost.empty() && URL.Protocol != "https") Head.append("http://").append(URL.Authority());
  Head.append(URL.URI).append(" HTTP/1.1\r\n");
  Head.append("Connection: ").append(FKeepAlive ? "keep-alive" : "close").append("\r\n");
  Head.append("Host: ").append(URL.Authority()).append("\r\n");
  if (FSendContentType) {
    const std::string& Type = FContentType.empty() ? std::string("text/html; charset=UTF-8") : FContentType;
    CheckHeadText(Type);
    Head.append("Content-Type: ").append(Type).append("\r\n");
  }
  // The length goes out only when a body is given; an empty body sends Content-Length: 0.
  if (ContentLength) Head.append("Content-Length: ").append(std::to_string(*ContentLength)).append("\r\n");
  CheckHeadText(FAccept);
  Head.append("Accept: ").append(FAccept.empty() ? "*/*" : FAccept).append("\r\n");
  if (FAcceptGZIP) Head.append("Accept-Encoding: gzip\r\n");
  const std::string& Agent = FUserAgent.empty() ? DefaultUserAgent() : FUserAgent;
  CheckHeadText(Agent);
  Head.append("User-Agent: ").append(Agent).append("\r\n");
  std::string Extra;
  // Custom lines, the cookie line and Authorization are collected with CRLF between them, and
  // blank ones are skipped.
  auto AddLine = [&](std::string_view Line) {
    CheckHeadText(Line);
    if (Trim(Line).empty()) return;  // an empty line would end the head
    if (!Extra.empty()) Extra += "\r\n";
    Extra += Line;
  };
  for (const auto& Line : FCustomHeaders) AddLine(Line);
  AddLine(CookieLine());
  if (!FAuthorization.empty()) AddLine("Authorization: " + FAuthorization);
  // The trim applies only to the two ends of the whole block, not to each line.
  std::string_view Trimmed = Trim(Extra);
  if (!Trimmed.empty()) Head.append(Trimmed).append("\r\n");
  Head.append("\r\n");
  return Head;
}

void THTTPClient::Request(std::string_view Verb, std::string_view URL,
                          std::optional<std::string_view> Content, std::string& Stream) {
  // Whole outlives Send, which uses it; no Content means no body and no length, while an empty
  // Content sends a zero length.
  const std::string_view Whole[1] = {Content.value_or(std::string_view())};
  const TBodyPieces Body(Whole);
  Send(Verb, URL, Content ? &Body : nullptr, Stream);
}

void THTTPClient::Send(std::string_view Verb, std::string_view URL, const TBodyPieces* Body,
                       std::string& Stream) {
  // Nothing of this request has gone out until the exchange says so, even
  // when the address or the head is refused before it.
  FRequestSent = FResponseStarted = false;
  // Setting host, port and TLS here closes a kept-alive connection that leads elsewhere.
  TURL U;
  U.Decode(URL, false);
  int Port = ParsePort(U.Port);
  SetHost(U.HostName);
  SetPort(Port);
  SetUseTLS(U.Protocol == "https");
  std::optional<size_t> Length;
  if (Body) {
    Length = 0;
    for (std::string_view Piece : *Body) *Length += Piece.size();
  }
  std::string Head = BuildHead(Verb, U, Length);  // the cookie line is the new host's
  // Answers to HEAD carry no body, whatever their Content-Length says.
  bool HeadRequest = Verb == "HEAD";
  // The clock starts once, so the retry below shares the first attempt's deadline.
  StartExchangeClock();
  try {
    Exchange(Head, Stream, Body, HeadRequest);
    return;
  } catch (const EClosedSocketError&) {
    // A kept-alive connection that the server dropped: only when nothing of
    // the answer came can the server not have acted on the request.
    if (FResponseStarted) throw;
  } catch (const ESSLError& E) {
    // Only an expired TLS context with no answer started is retried; any other TLS error goes to
    // the caller.
    if (E.Code() != SEC_I_CONTEXT_EXPIRED || FResponseStarted) throw;
  }
  // One retry on a fresh connection; its errors reach the caller.
  Close();
  Exchange(Head, Stream, Body, HeadRequest);
}

// Sends one request on FSocket and reads its whole response. On any failure it records whether the
// answer had begun, so Send knows whether a retry may repeat the request, and then closes.
void THTTPClient::Exchange(std::string_view Head, std::string& Stream, const TBodyPieces* Body,
                           bool HeadRequest) {
  const auto SendBody = [&] {
    if (Body)
      for (std::string_view Piece : *Body) FSocket->SendStream(Piece);
  };
  FResponseStarted = false;
  FRequestSent = false;
  try {
    try {
      SendRequest(Head);
    } catch (const EClosedSocketError&) {
      // SendRequest already closed the socket, so this second call opens a new connection.
      SendRequest(Head);
    }
    SendBody();
    FRequestSent = true;
    try {
      ReadResponseHead();
    } catch (const ESSLError&) {
      // The request is repeated only when no byte at all arrived, so the server cannot have
      // answered.
      if (!FHeader.empty() || FSocket->Received() || FSocket->Buffered()) throw;
      Close();
      SendRequest(Head);
      SendBody();
      ReadResponseHead();
    }
    // When the body allows reuse, EndResponse decides whether to keep the connection; otherwise it
    // closes.
    if (ReadBody(Stream, HeadRequest)) EndResponse();
    else Close();
  } catch (...) {
    // A partial head or any received or buffered byte means the server may have acted, and Send
    // then does not retry.
    FResponseStarted =
        !FHeader.empty() || (FSocket && (FSocket->Received() > 0 || FSocket->Buffered() > 0));
    Close();
    throw;
  }
}

// Appends the body to Stream by its framing, and returns whether the connection may serve another
// request.
bool THTTPClient::ReadBody(std::string& Stream, bool HeadRequest) {
  // RFC 9112 §6.3: whatever the head says, these end with it.
  if (FResponseCode == 101) return false;  // the connection speaks another protocol now
  // These answers end with the head, and the connection stays usable.
  if (HeadRequest || FResponseCode == 204 || FResponseCode == 304) return true;
  size_t BodyStart = Stream.size();
  std::string Length = GetHeader("Content-Length");
  // Only the exact value "chunked" selects chunked framing.
  bool Chunked = GetHeader("Transfer-Encoding") == "chunked";
  int64_t Size = 0;
  bool Negative = !Length.empty() && Length.front() == '-';
  std::string_view Digits = std::string_view(Length).substr(Negative ? 1 : 0);
  bool IsNumber = !Digits.empty() && std::all_of(Digits.begin(), Digits.end(),
                                                 [](char C) { return C >= '0' && C <= '9'; });
  // With a per-wait time-out the socket also demands progress: MinimumRate times the time-out in
  // seconds per window of that time-out. With 5000 ms that is five times MinimumRate bytes per 5
  // s.
  if (FTimeoutMs > 0)
    FSocket->SetMinimumProgress(MinimumRate * size_t(FTimeoutMs) / 1000, std::chrono::milliseconds(FTimeoutMs));
  // A numeric Content-Length is used only without chunked framing; a non-numeric one, such as "12,
  // 12", falls to the later branches.
  if (IsNumber && !Chunked) {
    if (Negative) throw std::runtime_error("Invalid Content-Length: " + Length);
    // Too many digits for int64_t also reads as too large.
    if (!ParseInt(Digits, Size) || uint64_t(Size) > FMaxBodySize)
      throw std::runtime_error("Response body too large");
    FSocket->ReadStream(Stream, size_t(Size));
  } else if (Chunked) {
    FSocket->ReadChunks(Stream, FMaxBodySize);
  } else if (GetHeader("Connection") == "close") {
    FSocket->ReadUntilClosed(Stream, FMaxBodySize);
  } else {
    // Any other body without framing has no known end, so the response fails.
    throw std::runtime_error("No content-length");
  }
  // Progress checks stop once the body is in.
  FSocket->SetMinimumProgress(0, {});
  // Only the body just read is inflated; what the caller had stays.
  if (HasHeader("Content-Encoding", "gzip")) InflateBody(Stream, BodyStart, FMaxBodySize);
  // RFC 9112 §6.1: a message with both framings may be an attempt to smuggle
  // a second answer into the connection; it ends with this one.
  bool BothFramings = !Length.empty() && !GetHeader("Transfer-Encoding").empty();
  // The connection closes whenever both fields were present, even when the length was not the one
  // used.
  return !BothFramings;
}

void THTTPClient::Get(std::string_view URL, std::string& Stream) { Request("GET", URL, std::nullopt, Stream); }

std::string THTTPClient::Get(std::string_view URL) { return RequestUTF8("GET", URL, std::nullopt); }

void THTTPClient::Post(std::string_view URL, std::string_view Content, std::string& Stream) {
  Request("POST", URL, Content, Stream);
}

void THTTPClient::Post(std::string_view URL, TBodyPieces Pieces, std::string& Stream) {
  Send("POST", URL, &Pieces, Stream);
}

std::string THTTPClient::Post(std::string_view URL, std::string_view Content) {
  return RequestUTF8("POST", URL, Content);
}

// Fields are joined as name=value with '&', and only values are form-encoded. FContentType is set
// here and stays set for later requests.
std::string THTTPClient::Post(std::string_view URL, const TFormFields& Fields) {
  std::string Body;
  for (const auto& [Name, Value] : Fields) {
    if (!Body.empty()) Body += '&';
    Body += Name + "=" + TURL::Encode(Value);
  }
  FContentType = "application/x-www-form-urlencoded";
  return RequestUTF8("POST", URL, Body);
}

std::string THTTPClient::PostMultipart(std::string_view URL, const TFormFields& Fields) {
  TMultipartForm Form = BuildMultipartForm(Fields);
  // The multipart type replaces FContentType for this request only; Restore puts the old value
  // back when the function leaves, by return or exception.
  std::string Saved = std::exchange(FContentType, Form.ContentType);
  struct TRestore {
    std::string& Target;
    std::string& Value;
    ~TRestore() { Target = std::move(Value); }
  } Restore{FContentType, Saved};
  return RequestUTF8("POST", URL, Form.Body);
}

namespace {

// Escapes the bytes that could end the quoted name or its line.
std::string EscapeFormName(std::string_view Name) {
  std::string Out;
  for (char C : Name) {
    if (C == '"') Out += "%22";
    else if (C == '\r') Out += "%0D";
    else if (C == '\n') Out += "%0A";
    else Out += C;
  }
  return Out;
}

// Sixteen random bytes become 32 lower-case hex digits after a fixed prefix.
std::string RandomBoundary() {
  static constexpr char Digits[] = "0123456789abcdef";
  unsigned char Random[16];
  GenRandomBytes(Random, sizeof Random);
  std::string Boundary = "----VantrelFormBoundary";
  for (unsigned char B : Random) {
    Boundary += Digits[B >> 4];
    Boundary += Digits[B & 15];
  }
  return Boundary;
}

}  // namespace

// Boundaries are drawn until no field name or value contains one, so no part can end early. Each
// part is the --boundary line, a Content-Disposition line, a blank line, the value and CRLF. The
// closing --boundary-- delimiter ends the body.
TMultipartForm BuildMultipartForm(const TFormFields& Fields) {
  std::string Boundary;
  auto Collides = [&Boundary](const auto& Field) {
    return Field.first.find(Boundary) != std::string::npos || Field.second.find(Boundary) != std::string::npos;
  };
  do Boundary = RandomBoundary();
  while (std::any_of(Fields.begin(), Fields.end(), Collides));
  TMultipartForm Form;
  Form.ContentType = "multipart/form-data; boundary=" + Boundary;
  for (const auto& [Name, Value] : Fields) {
    Form.Body += "--" + Boundary + "\r\n";
    Form.Body += "Content-Disposition: form-data; name=\"" + EscapeFormName(Name) + "\"\r\n\r\n";
    Form.Body += Value;
    Form.Body += "\r\n";
  }
  Form.Body += "--" + Boundary + "--\r\n";
  return Form;
}

void THTTPClient::Put(std::string_view URL, std::string_view Content, std::string& Stream) {
  Request("PUT", URL, Content, Stream);
}

std::string THTTPClient::Put(std::string_view URL, std::string_view Content) {
  return RequestUTF8("PUT", URL, Content);
}

void THTTPClient::Delete(std::string_view URL) {
  std::string Dropped;
  // The response body is read in full and dropped.
  Request("DELETE", URL, std::nullopt, Dropped);
}

std::string THTTPClient::RequestText(std::string_view Verb, std::string_view URL,
                                     std::optional<std::string_view> Content) {
  std::string Body;
  Request(Verb, URL, Content, Body);
  // Without a byte-order mark the body is read as Windows-1252, where RequestUTF8 takes it as
  // UTF-8.
  return DecodeText(Body, false);
}

std::string THTTPClient::RequestUTF8(std::string_view Verb, std::string_view URL,
                                     std::optional<std::string_view> Content) {
  std::string Body;
  Request(Verb, URL, Content, Body);
  return DecodeText(Body, true);
}

// ---- PostAndLog ----


void PostAndLog(std::string_view URL, std::string_view Content, std::string_view ContentType,
                std::string& Response, std::string_view Authorization, int TimeoutMs,
                std::string_view ProxyHost, int ProxyPort) {
  // A new client per call, so no earlier connection or cookie carries over.
  THTTPClient Client;
  Client.SetTimeout(TimeoutMs);
  // An empty ProxyHost means a direct connection.
  Client.SetProxy(ProxyHost, ProxyPort);
  Client.SetContentType(std::string(ContentType));
  Client.SetAuthorization(std::string(Authorization));
  Response = Client.Post(URL, Content);
  // Answers below 500 return normally, 4xx included. A server error writes the sent content, the
  // status line and the response to the program log, then throws.
  if (Client.ResponseCode() < 500) return;
  WriteProgramLog(".http_log.txt", std::string(Content) + "\r\n" + Client.Response() + "\r\n" + Response);
  throw std::runtime_error("Erreur sur le site web " + std::string(URL));
}

}  // namespace Vantrel
