// What the renderer program (pdf-check/) may still do once started, where
// the kernel has Landlock: read the system's files (QtPdf's libraries and
// fonts, their settings) and its own /proc entries, and write or create no
// file anywhere; it can gain no privilege either. It reads documents of
// others: whatever QtPdf is made to do, it cannot open the program's data
// folder, the user's files or a socket file.
#pragma once

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace Vantrel::detail {

inline constexpr const char* RendererReads[] = {"/usr", "/lib", "/lib64", "/etc", "/proc/self"};

// The kernel's Landlock version, 0 where it has none.
inline int LandlockVersion() {
  const long Version = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return Version > 0 ? int(Version) : 0;
}

// Confines the calling thread and those it starts later; false where the
// kernel has no Landlock or refused.
inline bool ConfineToReading() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const int Version = LandlockVersion();
  if (Version == 0) return false;
  // Every right on files this kernel knows (truncating came with version 3,
  // device controls with 5): none is granted but reading.
  uint64_t Handled = (uint64_t(1) << 13) - 1;
  if (Version >= 2) Handled |= LANDLOCK_ACCESS_FS_REFER;
  if (Version >= 3) Handled |= uint64_t(1) << 14;
  if (Version >= 5) Handled |= uint64_t(1) << 15;
  const landlock_ruleset_attr Attributes{Handled};
  const int Ruleset = int(syscall(SYS_landlock_create_ruleset, &Attributes, sizeof Attributes, 0));
  if (Ruleset < 0) return false;
  for (const char* Path : RendererReads) {
    const int Fd = open(Path, O_PATH | O_CLOEXEC);
    if (Fd < 0) continue;
    struct stat Info {};
    landlock_path_beneath_attr Rule{};
    Rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE;
    if (fstat(Fd, &Info) == 0 && S_ISDIR(Info.st_mode)) Rule.allowed_access |= LANDLOCK_ACCESS_FS_READ_DIR;
    Rule.parent_fd = Fd;
    syscall(SYS_landlock_add_rule, Ruleset, LANDLOCK_RULE_PATH_BENEATH, &Rule, 0);
    close(Fd);
  }
  const bool Confined = syscall(SYS_landlock_restrict_self, Ruleset, 0) == 0;
  close(Ruleset);
  return Confined;
}

}  // namespace Vantrel::detail
