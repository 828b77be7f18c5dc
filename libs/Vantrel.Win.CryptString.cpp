/*
 * Seals short secrets with AES-256-GCM under a 32-byte random key of the user, kept in a file of
 * the program's data folder, and opens them again. ProtectString loads the key, creating the
 * folder and file when missing, and returns a version byte, random nonce, ciphertext and tag.
 * UnprotectString takes that blob apart, returns empty text on any failure and never creates a
 * key. Each key read opens the folder through OpenDataFolder, which checks its owner and mode;
 * ReadKey then opens the file relative to that descriptor and checks it before reading. CreateKey
 * links a fully written temporary file into place.
 */
#include "Vantrel.Win.CryptString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "Vantrel.SysUtils.h"
#include "Vantrel.Winapi.BCrypt.h"

namespace Vantrel {

namespace {

// The additional data of every seal, so a blob opens only under the same text.
constexpr std::string_view Description = "Vantrel.Win.CryptString";
constexpr char KeyName[] = "cryptstring.key";
constexpr uint8_t BlobVersion = 1;
constexpr size_t KeySize = 32, NonceSize = 12, TagSize = AESGCMTagSize;
// One version byte, a 12-byte nonce and a 16-byte tag, so a 5-byte secret gives a 34-byte blob.
constexpr size_t Overhead = 1 + NonceSize + TagSize;
constexpr size_t MaxText = 1 << 20;  // secrets are short; keeps sizes within int

using TKey = std::array<unsigned char, KeySize>;

// The key wiped when it goes out of scope.
struct TSecretKey {
  TKey Bytes{};
  ~TSecretKey() { SecureZeroMemory(Bytes.data(), Bytes.size()); }
};

class TFd {
 public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

[[noreturn]] void RaiseErrno(int Code, const std::string& What) {
  throw std::system_error(Code, std::generic_category(), What);
}

std::filesystem::path DataFolder() {
  std::filesystem::path Folder = DataFolderPath();
  if (Folder.empty()) RaiseErrno(ENOENT, "ProtectString: no home folder");
  return Folder;
}

// Why the key could not be had: an errno value (0: none) and the text for
// the user, naming the file or folder at fault.
struct TKeyError {
  int Code = 0;
  std::string Text;
};

TKeyError KeyError(int Code, std::string_view What, const std::filesystem::path& Where) {
  return {Code, std::string(What) + " (" + Where.string() + ")"};
}

// The key folder: the data folder, refused as OpenDataFolder says.
int OpenFolder(bool Create, TKeyError& Error) {
  TDataFolderFault Fault;
  const int Fd = OpenDataFolder(Create, Fault);
  if (Fd >= 0) return Fd;
  const int Code = errno;
  const char* What = "cannot open the key folder";
  switch (Fault) {
    // A missing home folder is raised at once instead of being returned as a key error.
    case TDataFolderFault::NoHome: RaiseErrno(ENOENT, "ProtectString: no home folder");
    case TDataFolderFault::CannotCreate: What = "cannot create the key folder"; break;
    case TDataFolderFault::NotAFolder: What = "the key folder is a symbolic link or not a folder"; break;
    case TDataFolderFault::OtherUser: What = "the key folder belongs to another user"; break;
    case TDataFolderFault::OpenToOthers: What = "the key folder may be written by other users"; break;
    case TDataFolderFault::CannotOpen:
    case TDataFolderFault::None: break;
  }
  Error = KeyError(Code, What, DataFolder());
  return -1;
}

// ENOENT: no key yet. The file is opened without waiting (a FIFO planted
// there would block a plain open) and without following a link, and its
// type is checked before a byte is read.
TKeyError ReadKey(int Folder, TKey& Key) {
  const std::filesystem::path Path = ProtectedStringKeyPath();
  // Opens relative to the checked folder descriptor, so the folder cannot be swapped between the
  // check and the open. O_NOFOLLOW turns a link into ELOOP.
  TFd Fd(openat(Folder, KeyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (Fd.Get() < 0) {
    int Code = errno;
    return KeyError(Code, Code == ELOOP ? "the key file is a symbolic link" : "cannot open the key file", Path);
  }
  struct stat St {};
  if (fstat(Fd.Get(), &St) != 0) return KeyError(errno, "cannot examine the key file", Path);
  if (!S_ISREG(St.st_mode)) return KeyError(EPERM, "the key file is not a regular file", Path);
  if (St.st_uid != geteuid()) return KeyError(EPERM, "the key file belongs to another user", Path);
  // Any group or other permission bit, read included, refuses the file.
  if ((St.st_mode & 077) != 0) return KeyError(EPERM, "the key file is open to other users", Path);
  if (St.st_size != off_t(KeySize)) return KeyError(EINVAL, "the key file is damaged (wrong size)", Path);
  size_t Got = 0;
  // Loops over short reads and EINTR; an end of file before 32 bytes gives EINVAL.
  while (Got < KeySize) {
    ssize_t N = read(Fd.Get(), Key.data() + Got, KeySize - Got);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return KeyError(N < 0 ? errno : EINVAL, "cannot read the key file", Path);
    Got += size_t(N);
  }
  return {};
}

// Writes a fresh key under a temporary name and links it into place, so a
// reader never sees a partial key and two first uses agree on one key.
int CreateKey(int Folder) {
  unsigned char Suffix[8];
  TSecretKey Key;
  if (GenRandom(Suffix, sizeof Suffix) != STATUS_SUCCESS || GenRandom(Key.Bytes.data(), KeySize) != STATUS_SUCCESS)
    return EIO;
  std::string Temp = std::string(KeyName) + ".";
  // Each random byte gives one hex digit from its low four bits, so 0x3A gives 'a' and the name
  // gets eight digits.
  for (unsigned char B : Suffix) Temp += "0123456789abcdef"[B & 15];
  int Error = 0;
  {
    // O_EXCL refuses a name that already exists, and the file is created with mode 0600.
    TFd Fd(openat(Folder, Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (Fd.Get() < 0) return errno;
    size_t Put = 0;
    while (Put < KeySize && Error == 0) {
      ssize_t N = write(Fd.Get(), Key.Bytes.data() + Put, KeySize - Put);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) Error = N < 0 ? errno : EIO;
      else Put += size_t(N);
    }
    // The key is flushed to disk before the link, so the key name never points to a file still
    // being written.
    if (Error == 0 && fsync(Fd.Get()) != 0) Error = errno;
  }
  // EEXIST means another process linked its key first. That is no error, and the reread in LoadKey
  // then takes that key. The temporary name is removed in every case.
  if (Error == 0 && linkat(Folder, Temp.c_str(), Folder, KeyName, 0) != 0 && errno != EEXIST) Error = errno;
  unlinkat(Folder, Temp.c_str(), 0);
  return Error;
}

TKeyError LoadKey(bool Create, TKey& Key) {
  TKeyError Error;
  TFd Folder(OpenFolder(Create, Error));
  if (Folder.Get() < 0) return Error;
  Error = ReadKey(Folder.Get(), Key);
  // Only a missing key is created; any other refusal is returned as it is. The key is then read
  // back from the file, so two callers racing to create it end with the same key.
  if (Error.Code == ENOENT && Create) {
    if (int Code = CreateKey(Folder.Get()); Code != 0)
      return KeyError(Code, "cannot create the key file", ProtectedStringKeyPath());
    Error = ReadKey(Folder.Get(), Key);
  }
  return Error;
}

std::string_view View(const TKey& Key) { return {reinterpret_cast<const char*>(Key.data()), Key.size()}; }

}  // namespace

std::filesystem::path ProtectedStringKeyPath() { return DataFolder() / KeyName; }

std::filesystem::path DataFolderPath() {
  const std::string Folder = UserDataFolder();
  return Folder.empty() ? std::filesystem::path() : std::filesystem::path(Folder) / "Carvelin2";
}

int OpenDataFolder(bool Create, TDataFolderFault& Fault) {
  const std::filesystem::path Folder = DataFolderPath();
  Fault = TDataFolderFault::None;
  if (Folder.empty()) {
    errno = ENOENT;
    Fault = TDataFolderFault::NoHome;
    return -1;
  }
  if (Create) {
    std::string Partial;
    // Creates each level in turn, such as /home, then /home/u, up to Carvelin2, with mode 0700.
    // Levels that already exist keep their own mode, and only the last one is checked below.
    for (const auto& Piece : Folder) {
      if (Piece == "/") continue;
      Partial += '/';
      Partial += Piece.string();
      if (mkdir(Partial.c_str(), 0700) != 0 && errno != EEXIST) {
        Fault = TDataFolderFault::CannotCreate;
        return -1;
      }
    }
  }
  const int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    // ELOOP comes from O_NOFOLLOW on a link, and ENOTDIR from O_DIRECTORY on something that is not
    // a folder.
    Fault = errno == ELOOP || errno == ENOTDIR ? TDataFolderFault::NotAFolder : TDataFolderFault::CannotOpen;
    return -1;
  }
  struct stat St {};
  int Code = 0;
  if (fstat(Fd, &St) != 0) {
    Code = errno;
    Fault = TDataFolderFault::CannotOpen;
  } else if (St.st_uid != geteuid()) {
    Code = EPERM;
    Fault = TDataFolderFault::OtherUser;
  } else if ((St.st_mode & 022) != 0) {
    Code = EPERM;
    Fault = TDataFolderFault::OpenToOthers;
  }
  if (Fault == TDataFolderFault::None) return Fd;
  close(Fd);
  errno = Code;
  return -1;
}

std::string ProtectString(std::string_view S) {
  if (S.empty()) return {};
  if (S.size() > MaxText) RaiseErrno(EMSGSIZE, "ProtectString");
  TSecretKey Key;
  if (TKeyError Error = LoadKey(true, Key.Bytes); Error.Code != 0)
    RaiseErrno(Error.Code, "ProtectString: " + Error.Text);

  std::string Blob(Overhead + S.size(), '\0');
  Blob[0] = char(BlobVersion);
  char* Nonce = Blob.data() + 1;
  // The nonce is fresh for every seal. The ciphertext and tag are written right after it into the
  // presized blob.
  bool Ok = GenRandom(Nonce, NonceSize) == STATUS_SUCCESS &&
            AESGCMEncrypt(View(Key.Bytes), {Nonce, NonceSize}, Description, S, Nonce + NonceSize) == STATUS_SUCCESS;
  if (!Ok) RaiseErrno(EIO, "ProtectString: AES-GCM");
  return Blob;
}

std::string UnprotectString(std::string_view Data) {
  // The size checks also ensure Sealed holds at least the tag, so the text size below cannot wrap.
  if (Data.size() < Overhead || Data.size() > Overhead + MaxText || uint8_t(Data[0]) != BlobVersion)
    return {};
  TSecretKey Key;
  // Loads without creating, so a missing key makes every blob unreadable instead of making a new
  // key.
  if (LoadKey(false, Key.Bytes).Code != 0) return {};

  std::string_view Nonce = Data.substr(1, NonceSize);
  std::string_view Sealed = Data.substr(1 + NonceSize);
  std::string Text(Sealed.size() - TagSize, '\0');
  // A failed tag check, from a wrong key, changed bytes or other additional data, gives empty
  // text.
  if (AESGCMDecrypt(View(Key.Bytes), Nonce, Description, Sealed, Text.data()) != STATUS_SUCCESS) return {};
  return Text;
}

}  // namespace Vantrel
