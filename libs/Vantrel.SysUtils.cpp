/*
 * Operating-system helpers with no shared state. Whole files are read through one checked open,
 * fstat and read path, and written to a temporary file that is synced and then renamed over the
 * target; a small owner closes the descriptor on every exit. The NIR routines first filter the
 * input down to its kept characters, then compute the mod-97 key from the first 13 of them, with
 * 2A and 2B mapped to digits. The loose date reader tries an all-digit form, then separated
 * numbers with an optional time. The remaining routines find the temporary, data and log folders,
 * format a stack trace and read a library's version from its resolved file name.
 */
#include "Vantrel.SysUtils.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace Vantrel {

void AdviseLargeBuffer(void* Data, size_t Size) {
#if defined(MADV_HUGEPAGE)
  // Huge is 2 MiB. Start rounds Data up and End rounds Data + Size down to that boundary, so only
  // whole huge pages inside the buffer are advised. Example: Data at 1 MiB with Size 5 MiB gives
  // Start 2 MiB and End 6 MiB, so 4 MiB is advised; a buffer that holds no whole aligned 2 MiB
  // page gets End <= Start and no call.
  constexpr uintptr_t Huge = uintptr_t(2) << 20;
  const uintptr_t Start = (reinterpret_cast<uintptr_t>(Data) + Huge - 1) & ~(Huge - 1);
  const uintptr_t End = (reinterpret_cast<uintptr_t>(Data) + Size) & ~(Huge - 1);
  if (End > Start) madvise(reinterpret_cast<void*>(Start), End - Start, MADV_HUGEPAGE);
#else
  (void)Data, (void)Size;
#endif
}

namespace {

// Owns one descriptor and closes it when the handle goes out of scope, so every early return and
// throw in the callers releases it.
class TFileHandle {
 public:
  explicit TFileHandle(int Fd) : FFd(Fd) {}
  ~TFileHandle() { Close(); }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return FFd; }
  bool Close() {
    // FFd is set to -1 before closing, so a later Close, including the one in the destructor, is a
    // no-op that reports success rather than closing the number twice.
    int Fd = FFd;
    FFd = -1;
    return Fd < 0 || close(Fd) == 0;
  }

 private:
  int FFd;
};

[[noreturn]] void ThrowFileError(int Error, const std::string& Name) {
  throw std::system_error(Error, std::generic_category(),
                          "Impossible de lire le fichier \"" + Name + "\"");
}

bool WriteAll(int Fd, std::string_view S) {
  while (!S.empty()) {
    // write may take only part of S, so the loop goes on from the first unwritten byte. EINTR
    // retries; a zero result counts as failure so the loop cannot spin without progress.
    ssize_t W = write(Fd, S.data(), S.size());
    if (W < 0 && errno == EINTR) continue;
    if (W <= 0) return false;
    S.remove_prefix(size_t(W));
  }
  return true;
}

bool WriteFileReplacing(const std::string& Name, std::string_view S) {
  if (Name.empty()) return false;
  // The temporary sits beside the target, so the final rename stays within one file system.
  // mkostemp replaces the six X's and creates the file with mode 0600, which a new target keeps.
  std::string TempName = Name + ".XXXXXX";
  int Fd = mkostemp(TempName.data(), O_CLOEXEC);
  if (Fd < 0) return false;
  TFileHandle File(Fd);
  struct stat Old;
  // The steps run in order and stop at the first failure. An existing regular file lends its
  // permission bits, and a failed or missing stat keeps 0600. The data is fsynced and the
  // descriptor closed, both checked, before the rename makes the new content visible under Name.
  bool Done = (stat(Name.c_str(), &Old) != 0 || !S_ISREG(Old.st_mode) ||
               fchmod(Fd, Old.st_mode & 07777) == 0) &&
              WriteAll(Fd, S) && fsync(Fd) == 0 && File.Close() &&
              rename(TempName.c_str(), Name.c_str()) == 0;
  // On any failure the temporary is removed and the target is left untouched.
  if (!Done) unlink(TempName.c_str());
  return Done;
}

struct TSignature {
  // The bytes are compared to the start of the data; an entry may hold embedded zero bytes, hence
  // the explicit lengths.
  std::string_view Bytes;
  int Code;
};

// First match wins, so the order matters.
constexpr TSignature Signatures[] = {
    {"%PDF", 1},
    {"{\\rtf", 2},
    {"BM", 3},
    {"I I", 4},
    {std::string_view("MM\0", 3), 4},
    {std::string_view("II*\0", 4), 4},
    {std::string_view("*MM\0+", 5), 4},
    {"\xFF\xD8\xFF", 5},
    {"\x89PNG\r\n\x1A\n", 6},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 7},
    {"PK", 10},
    {"-8 1 ", 11},
    {"<?xml", 12},
};

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The NIR characters of S (digits, 'A' or 'B' as the 7th); stops at 16, one
// more than a NIR holds, so that any longer input is told apart cheaply.
std::string KeptNIRCharacters(std::string_view S) {
  std::string Kept;
  for (char C : S) {
    // 'A' or 'B' is kept only while exactly six characters are already kept, so it can only become
    // the seventh. Every other character is dropped.
    if (IsDigit(C) || ((C == 'A' || C == 'B') && Kept.size() == 6)) {
      Kept += C;
      if (Kept.size() > 15) break;
    }
  }
  return Kept;
}

// The number of the first 13 characters, the Corsican departments 2A and 2B
// read as 19 and 18.
bool NIRNumber(std::string_view S, uint64_t& N) {
  if (S.size() < 13) return false;
  char Digits[13];
  S.copy(Digits, 13);
  // Digits[5] and Digits[6] are the 6th and 7th characters. Example: "...2A..." becomes
  // "...19...", so 2A numbers sort and key like department 19.
  if (Digits[5] == '2' && (Digits[6] == 'A' || Digits[6] == 'B')) {
    Digits[5] = '1';
    Digits[6] = Digits[6] == 'A' ? '9' : '8';
  }
  // Thirteen decimal digits stay below 10^13, well within uint64_t. A letter left in any position,
  // such as an 'A' not preceded by '2', fails here.
  N = 0;
  for (char C : Digits) {
    if (!IsDigit(C)) return false;
    N = N * 10 + uint64_t(C - '0');
  }
  return true;
}

bool KeyOf(std::string_view S, char Key[2]) {
  uint64_t N;
  if (!NIRNumber(S, N)) return false;
  // K lies from 1 to 97 and is always written as two digits. Example: N % 97 == 0 gives "97", and
  // N % 97 == 96 gives "01".
  unsigned K = 97 - unsigned(N % 97);
  Key[0] = char('0' + K / 10);
  Key[1] = char('0' + K % 10);
  return true;
}

std::string_view Trim(std::string_view S) {
  while (!S.empty() && uint8_t(S.front()) <= ' ') S.remove_prefix(1);
  while (!S.empty() && uint8_t(S.back()) <= ' ') S.remove_suffix(1);
  return S;
}

// Reads one or more digits at Pos; fails on none or on a value above 65535.
bool ReadNumber(std::string_view S, size_t& Pos, int& Value) {
  size_t Start = Pos;
  Value = 0;
  while (Pos < S.size() && IsDigit(S[Pos])) {
    // The check after each digit keeps Value at most 655359 before it returns, so int cannot
    // overflow on long digit runs.
    Value = Value * 10 + (S[Pos++] - '0');
    if (Value > 65535) return false;
  }
  return Pos > Start;
}

// '/' is also the workstation's date separator (and ':' its time separator).
bool ReadDateSeparator(std::string_view S, size_t& Pos) {
  if (Pos >= S.size()) return false;
  char C = S[Pos];
  if (C != '/' && C != '.' && C != ' ' && C != '-') return false;
  ++Pos;
  return true;
}

int DigitsValue(std::string_view S) {
  int V = 0;
  // Only called on all-digit text, so no character check is needed.
  for (char C : S) V = V * 10 + (C - '0');
  return V;
}

}  // namespace

std::string FileToBytes(const std::string& AFileName, size_t MaxSize) {
  // Opened without waiting, so that a FIFO or a device named as the file
  // cannot hold the caller; only a regular file is then read.
  int Fd = open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) ThrowFileError(errno, AFileName);
  TFileHandle File(Fd);
  struct stat Info;
  if (fstat(Fd, &Info) != 0) ThrowFileError(errno, AFileName);
  if (!S_ISREG(Info.st_mode)) ThrowFileError(S_ISDIR(Info.st_mode) ? EISDIR : EINVAL, AFileName);
  if (uint64_t(Info.st_size) > MaxSize) ThrowFileError(EFBIG, AFileName);
  std::string Bytes;
  Bytes.reserve(size_t(Info.st_size));
  char Buffer[65536];
  for (;;) {
    ssize_t Got = read(Fd, Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) ThrowFileError(errno, AFileName);
    if (Got == 0) break;
    // The file may grow while it is read.
    if (size_t(Got) > MaxSize - Bytes.size()) ThrowFileError(EFBIG, AFileName);
    Bytes.append(Buffer, size_t(Got));
  }
  return Bytes;
}

// Every exception, the file errors and allocation failures alike, becomes an empty result.
std::string FileToUTF8(const std::string& AFileName) {
  try {
    return FileToBytes(AFileName);
  } catch (const std::exception&) {
    return {};
  }
}

bool UTF8ToFile(const std::string& AFileName, std::string_view S) {
  try {
    return WriteFileReplacing(AFileName, S);
  } catch (const std::exception&) {
    return false;
  }
}

bool StringToFile(const std::string& AFileName, std::string_view S) {
  return UTF8ToFile(AFileName, S);
}

std::string TempFileNameWithPrefix(std::string_view Prefix) {
  try {
    std::error_code Error;
    std::filesystem::path Folder = std::filesystem::temp_directory_path(Error);
    if (Error) Folder = "/tmp";
    // The first three characters, never cutting a UTF-8 sequence, and no
    // character that would leave the folder or end the name early.
    std::string Name;
    // Each step takes one lead byte plus its continuation bytes (10xxxxxx). Example: Prefix "é/ab"
    // gives "é", then "_" for the slash, then "a", so the name is "é_a" followed by six X's.
    for (size_t I = 0, Chars = 0; I < Prefix.size() && Chars < 3; ++Chars) {
      size_t Len = 1;
      while (I + Len < Prefix.size() && (uint8_t(Prefix[I + Len]) & 0xC0) == 0x80) ++Len;
      std::string_view Ch = Prefix.substr(I, Len);
      Name += Ch == "/" || Ch == std::string_view("\0", 1) ? std::string_view("_") : Ch;
      I += Len;
    }
    std::string Template = (Folder / (Name + "XXXXXX")).string();
    // mkostemp fills in the X's and creates the file exclusively. The file is closed but left in
    // place, which reserves the name for the caller.
    int Fd = mkostemp(Template.data(), O_CLOEXEC);
    if (Fd < 0) return {};
    close(Fd);
    return Template;
  } catch (const std::exception&) {
    return {};
  }
}

std::string UserDataFolder() {
  const char* Xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored, as the XDG specification asks.
  if (Xdg && Xdg[0] == '/') return Xdg;
  const char* Home = std::getenv("HOME");
  if (Home && Home[0] == '/') return std::string(Home) + "/.local/share";
  return {};
}

void EnsureTrailingBackslash(TDocImport& DocImport) {
  std::string& Path = DocImport.Path;
  // The separator appended is '/', despite the function's name.
  if (!Path.empty() && Path.back() != '/') Path += '/';
}

int FileTypeFromSignature(std::string_view Data) {
  for (const TSignature& S : Signatures)
    if (Data.substr(0, S.Bytes.size()) == S.Bytes) return S.Code;
  return 0;
}

std::vector<std::string> SplitText(std::string_view Sep, std::string_view S, int MaxCount,
                                   bool SkipEmpty) {
  std::vector<std::string> Parts;
  auto Add = [&](std::string_view Part) {
    if (!(SkipEmpty && Part.empty())) Parts.emplace_back(Part);
  };
  if (Sep.empty()) {
    Add(S);
    return Parts;
  }
  size_t Start = 0;
  for (;;) {
    size_t At = S.find(Sep, Start);
    // Parts.size() + 1 >= MaxCount means the next part would be the last one, so the rest goes in
    // unsplit. Example: "a,b,c" with Sep "," and MaxCount 2 gives {"a", "b,c"}. An empty S or a
    // trailing separator yields an empty final part unless SkipEmpty is set.
    if (At == std::string_view::npos || (MaxCount > 0 && Parts.size() + 1 >= size_t(MaxCount))) {
      Add(S.substr(Start));
      return Parts;
    }
    Add(S.substr(Start, At - Start));
    Start = At + Sep.size();
  }
}

std::string JoinText(std::string_view Sep, std::span<const std::string> Parts) {
  if (Parts.empty()) return {};
  // The exact output size is computed first so that Out is allocated once.
  size_t Size = Sep.size() * (Parts.size() - 1);
  for (const std::string& P : Parts) Size += P.size();
  std::string Out;
  Out.reserve(Size);
  for (size_t I = 0; I < Parts.size(); ++I) {
    if (I > 0) Out += Sep;
    Out += Parts[I];
  }
  return Out;
}

bool IsCodeInsee(std::string_view S) {
  if (S.size() != 5) return false;
  for (size_t I = 0; I < 5; ++I)
    if (!IsDigit(S[I]) && !(I == 1 && (S[I] == 'A' || S[I] == 'B'))) return false;
  return true;
}

std::string NIRWithKey(std::string_view S, bool AddKey) {
  std::string Kept = KeptNIRCharacters(S);
  if (Kept.size() == 15) return Kept;
  // resize pads to 15 characters, and NIRKey then writes the key at 1-based positions 14 and 15
  // (indexes 13 and 14). A number it cannot key gives the empty result.
  if (AddKey && Kept.size() == 13) {
    Kept.resize(15);
    if (NIRKey(Kept, 14)) return Kept;
  }
  return {};
}

std::string NIRWithDash(std::string_view S) {
  std::string Kept = KeptNIRCharacters(S);
  if (Kept.size() != 15) return {};
  Kept.insert(13, 1, '-');
  return Kept;
}

bool SameNIR(std::string_view A, std::string_view B) {
  std::string NIR = NIRWithDash(A);
  // Two inputs that both fail to give 15 characters do not compare equal.
  return !NIR.empty() && NIR == NIRWithDash(B);
}

bool NIRKey(std::string& S, size_t Index) {
  char Key[2];
  // Index >= 1 and Index < S.size() keep both written positions, Index - 1 and Index, inside S.
  // KeyOf reads only the first 13 characters.
  if (Index < 1 || Index >= S.size() || !KeyOf(S, Key)) return false;
  S[Index - 1] = Key[0];
  S[Index] = Key[1];
  return true;
}

bool IsValidNIR(std::string_view S) {
  char Key[2];
  return S.size() >= 15 && KeyOf(S, Key) && S[13] == Key[0] && S[14] == Key[1];
}

bool ParseDateLoose(std::string_view Text, TDateTime& Date, TDateTime Today) {
  // Date is cleared first, so every failure path leaves it 0.
  Date = 0;
  Text = Trim(Text);
  if (Text.empty()) return false;
  const int CurrentYear = DecodeDateTime(Today).Year;
  int Day = 0, Month = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
  bool AllDigits = true;
  for (char C : Text) AllDigits = AllDigits && IsDigit(C);
  if (AllDigits) {
    // Four, six or eight digits are read as ddmm, ddmmyy or ddmmyyyy; four digits take the current
    // year. The 1850 floor applies only to four-digit years.
    if (Text.size() != 4 && Text.size() != 6 && Text.size() != 8) return false;
    Day = DigitsValue(Text.substr(0, 2));
    Month = DigitsValue(Text.substr(2, 2));
    Year = Text.size() == 4 ? CurrentYear : DigitsValue(Text.substr(4));
    if (Text.size() == 8 && Year < 1850) return false;
  } else {
    size_t Pos = 0;
    if (!ReadNumber(Text, Pos, Day) || !ReadDateSeparator(Text, Pos) ||
        !ReadNumber(Text, Pos, Month) || !ReadDateSeparator(Text, Pos) ||
        !ReadNumber(Text, Pos, Year))
      return false;
    // yyyy-mm-dd: a first number above 1900 is taken as the year, and the third number as the day.
    if (Day > 1900) std::swap(Day, Year);  // year-month-day
    if (Pos < Text.size() && Text[Pos] == ' ') {
      ++Pos;
      if (!ReadNumber(Text, Pos, Hour) || Pos >= Text.size() || Text[Pos++] != ':' ||
          !ReadNumber(Text, Pos, Minute))
        return false;
      // The seconds are read only when a digit follows the second colon.
      if (Pos + 1 < Text.size() && Text[Pos] == ':' && IsDigit(Text[Pos + 1])) {
        ++Pos;
        if (!ReadNumber(Text, Pos, Second)) return false;
      }
    }
  }
  if (Year < 100) {
    const int Century = CurrentYear % 100;
    // Example: when the current year ends in 30, a two-digit 24 gives 2000 + 24 and 45 gives 1900
    // + 45.
    Year += Year <= Century ? 2000 : 1900;
  }
  TDateTime Result;
  if (!TryEncodeDate(Year, Month, Day, Result)) return false;
  TDateTime Time;
  // The time is added only when it is not midnight and TryEncodeTime accepts it; otherwise the
  // result is the date alone.
  if ((Hour || Minute || Second) && TryEncodeTime(Hour, Minute, Second, 0, Time))
    Result = ComposeDateTime(Result, Time);
  Date = Result;
  return true;
}

bool ParseDateLoose(std::string_view Text, TDateTime& Date) {
  return ParseDateLoose(Text, Date, Now());
}

// ---- Log folder and library versions ----

std::string WorkingFolder() {
  std::error_code Error;
  const std::filesystem::path Current = std::filesystem::current_path(Error);
  // The root folder is refused even when writable. Both write and search rights are needed to
  // create files inside.
  if (Error || Current == Current.root_path() || access(Current.c_str(), W_OK | X_OK) != 0) return {};
  return Current.string();
}

std::string LogFolder() {
  std::filesystem::path Folder;
  if (const char* X = std::getenv("XDG_STATE_HOME"); X && *X == '/')
    Folder = X;
  else if (const char* Home = std::getenv("HOME"); Home && *Home == '/')
    Folder = std::filesystem::path(Home) / ".local" / "state";
  else
    return {};
  Folder /= "Carvelin2";
  std::error_code Ec;
  // create_directories returns true only when it made the folder, so an existing folder keeps its
  // permissions; a new one becomes 0700.
  if (std::filesystem::create_directories(Folder, Ec))
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_all, Ec);
  return Folder.string();
}

std::string ProgramLogFileName(std::string_view Extension) {
  std::error_code Ec;
  // The program's own path is read from /proc/self/exe, and stem() drops the executable's
  // extension.
  const std::filesystem::path Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
  if (Ec || !Exe.has_filename()) return {};
  const std::string Name = Exe.stem().string() + std::string(Extension);
  if (access(Exe.parent_path().c_str(), W_OK) == 0) return (Exe.parent_path() / Name).string();
  const std::string Logs = LogFolder();
  return Logs.empty() ? std::string() : (std::filesystem::path(Logs) / Name).string();
}

std::string WriteProgramLog(std::string_view Extension, std::string_view Text) {
  const std::string FileName = ProgramLogFileName(Extension);
  if (FileName.empty()) return {};
  // Private, as every file the program makes: the text may name a patient.
  return UTF8ToFile(FileName, Text) ? FileName : std::string();
}

std::string StackTrace() {
  void* Frames[64];
  // At most 64 frames are captured. backtrace_symbols returns one malloc'ed block, freed by the
  // unique_ptr.
  const int Count = backtrace(Frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> Symbols(backtrace_symbols(Frames, Count), &std::free);
  if (!Symbols) return {};
  std::string Text;
  // Frame 0 is StackTrace itself, so the listing starts at 1.
  for (int I = 1; I < Count; ++I) {
    // "file(mangled+0x1f) [0x...]": the name between '(' and '+' is demangled.
    std::string Line = Symbols.get()[I];
    const size_t Open = Line.find('('), Plus = Line.find('+', Open == std::string::npos ? 0 : Open);
    if (Open != std::string::npos && Plus != std::string::npos && Plus > Open + 1) {
      int Status = 0;
      std::unique_ptr<char, decltype(&std::free)> Name(
          abi::__cxa_demangle(Line.substr(Open + 1, Plus - Open - 1).c_str(), nullptr, nullptr, &Status), &std::free);
      // A name that cannot be demangled, such as a C symbol, keeps its raw text.
      if (Status == 0 && Name) Line.replace(Open + 1, Plus - Open - 1, Name.get());
    }
    Text += Line + "\n";
  }
  return Text;
}

namespace {

// Where the loader looks for a name without a folder (ld.so(8)).
std::filesystem::path FindLibrary(const std::string& Name) {
  // A name with a slash is used as given, without any search.
  if (Name.find('/') != std::string::npos) return Name;
  std::vector<std::string> Folders;
  if (const char* Path = std::getenv("LD_LIBRARY_PATH"))
    for (std::string& F : SplitText(":", Path)) if (!F.empty()) Folders.push_back(std::move(F));
  for (const char* F : {"/usr/local/lib", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                        "/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib", "/usr/lib"})
    Folders.emplace_back(F);
  std::error_code Ec;
  for (const std::string& F : Folders) {
    std::filesystem::path P = std::filesystem::path(F) / Name;
    if (std::filesystem::exists(P, Ec)) return P;
  }
  return {};
}

}  // namespace

bool LibraryFileVersion(const std::string& FileName, TFileVersion& Version) {
  // Version is reset to zeros before any check.
  Version = {};
  const std::filesystem::path Found = FindLibrary(FileName);
  std::error_code Ec;
  if (Found.empty() || !std::filesystem::exists(Found, Ec)) return false;
  // canonical resolves symbolic links, so a name like libx.so leads to the real file that carries
  // the numbers.
  const std::string Name = std::filesystem::canonical(Found, Ec).filename().string();
  if (Ec) return false;
  const size_t So = Name.rfind(".so.");
  if (So == std::string::npos) return false;
  const std::vector<std::string> Parts = SplitText(".", std::string_view(Name).substr(So + 4));
  // Exactly four numbers are required. Example: "libx.so.2.12.0.1" gives {2, 12, 0, 1}, while
  // "libx.so.1.2.3" is refused.
  if (Parts.size() != 4) return false;
  for (size_t I = 0; I < 4; ++I) {
    const std::string& P = Parts[I];
    unsigned Value = 0;
    const auto [End, Err] = std::from_chars(P.data(), P.data() + P.size(), Value);
    // from_chars must consume the whole part, so signs, spaces and other trailing characters are
    // refused.
    if (P.empty() || Err != std::errc() || End != P.data() + P.size() || Value > 0xFFFF) return false;
    Version[I] = uint16_t(Value);
  }
  return true;
}

}  // namespace Vantrel
