// What the renderer program (pdf-check/) may still do once started. It
// reads documents of others: whatever QtPdf is made to do, it reaches
// nothing but its pipes and its shared memory.
// - Files, where the kernel has Landlock: it reads the system's files
//   (QtPdf's libraries and fonts, their settings) and its own /proc
//   entries, and writes or creates no file anywhere; it can gain no
//   privilege either. It cannot open the program's data folder, the user's
//   files or a socket file.
// - Other processes: it makes no socket and connects nowhere (the program's
//   own REST port, the session bus and the X server serve any process of
//   the user), signals, traces and reads no other process, and starts no
//   program. These calls answer EPERM; everything else is left as it is,
//   so that Qt and the C library keep working.
#pragma once

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

// Refuses, on every thread of the process (those already running too), the
// calls that reach another process: sockets of any kind and io_uring (which
// makes and connects sockets without those calls), signals but to itself,
// tracing, another process's memory or descriptors, starting a program.
// False when the filter could not be set.
inline bool RefuseReachingOthers() {
  const scmp_filter_ctx Filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!Filter) return false;
  const uint32_t Refused = SCMP_ACT_ERRNO(EPERM);
  bool Made = seccomp_attr_set(Filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
  for (const int Call :
       {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
        SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter),
        SCMP_SYS(io_uring_register), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
        SCMP_SYS(process_madvise), SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal),
        SCMP_SYS(kcmp), SCMP_SYS(execve), SCMP_SYS(execveat)})
    Made = Made && seccomp_rule_add(Filter, Refused, Call, 0) == 0;
  // A datagram to an address of its choosing.
  Made = Made && seccomp_rule_add(Filter, Refused, SCMP_SYS(sendto), 1, scmp_arg_cmp{4, SCMP_CMP_NE, 0, 0}) == 0;
  // Signals name the process first (0 and negative numbers name groups).
  const auto Self = scmp_datum_t(getpid());
  for (const int Call :
       {SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)})
    Made = Made && seccomp_rule_add(Filter, Refused, Call, 1, scmp_arg_cmp{0, SCMP_CMP_NE, Self, 0}) == 0;
  Made = Made && seccomp_load(Filter) == 0;
  seccomp_release(Filter);
  return Made;
}

// The confinement the renderer takes once started, before it reads a
// document; false when it could not be taken (where the kernel has no
// Landlock, its files stay within reach).
inline bool ConfineStarted() {
  if (!ConfineToReading() && LandlockVersion() > 0) return false;
  return RefuseReachingOthers();
}

// The descriptor of the renderer's shared memory, the only one it gets
// beside its standard ones.
inline constexpr int RendererMemory = 3;

// Run in the renderer's process between fork and exec (calls safe there
// only): it dies with the program that started it (Parent), even when that
// program died before the signal was asked for, and holds nothing of the
// program's but its pipes and its shared memory (every descriptor above
// closes at exec, Qt's own report of a failed exec included). The signal
// follows the thread that starts the renderer: the window's, which lives as
// long as the program.
inline void ConfineRenderer(int Memory, pid_t Parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != Parent) _exit(127);
  if (Memory == RendererMemory ? fcntl(Memory, F_SETFD, 0) != 0 : dup2(Memory, RendererMemory) != RendererMemory)
    _exit(127);
  if (close_range(RendererMemory + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit Limit{};
  const int Last = getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY ? int(Limit.rlim_cur) : 65536;
  for (int Fd = RendererMemory + 1; Fd < Last; ++Fd) fcntl(Fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace Vantrel::detail
