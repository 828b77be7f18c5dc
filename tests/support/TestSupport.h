// Helpers shared by the test programs: running a reference tool with given
// input, temporary files and folders, the shared test data, loopback ports,
// random inputs. The test PKI has its own header (TestPKI.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace TestSupport {

struct RunResult {
  int Status = -1;          // exit code, or -1 when the program could not start or was killed
  std::string Out;
  std::string Err;
};

// Runs Argv[0] (a full path, or a name looked up in PATH) with Input on its
// standard input and collects both outputs. Never throws for the program's failures.
RunResult Run(const std::vector<std::string>& Argv, std::string_view Input = {});

// Debian's interpreter, which has the distribution's Python modules.
inline constexpr const char* Python = "/usr/bin/python3";

// Runs a Python script (given as text) with Args and Input.
RunResult RunPython(std::string_view Script, const std::vector<std::string>& Args = {},
                    std::string_view Input = {});

// True when the program exists and is executable (a name is looked up in PATH).
bool HaveTool(const std::string& Program);

// A driver program built beside the tests (tests/tools).
std::string ToolPath(std::string_view Name);

// A fixture of tests/fixtures, or a file of the shared test data; the latter
// is empty when the shared data is not there.
std::filesystem::path Fixture(std::string_view Relative);
std::filesystem::path SharedData(std::string_view Relative);

std::string ReadFile(const std::filesystem::path& Path);
void WriteFile(const std::filesystem::path& Path, std::string_view Data);

// A fresh folder removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(std::string_view Name) const { return FPath / Name; }

 private:
  std::filesystem::path FPath;
};

// A FIFO made at Path and fed with Data whenever a reader has it open, until
// the object goes: a reader that waits on it gets Data instead of hanging
// the test.
class TFedFifo {
 public:
  TFedFifo(const std::filesystem::path& Path, std::string Data);
  bool Made() const { return FMade; }

 private:
  bool FMade = false;
  std::jthread FFeeder;
};

// How long a wait on a condition lasts before it is taken for a hang. The
// waits end as soon as their condition holds: on any machine and in any
// build, only a hang reaches this.
inline constexpr int HangMs = 60000;

// Polls Done every 10 ms until it holds (true) or TimeoutMs passed (false).
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = HangMs);

// A loopback port of the tests' own range, outside the kernel's ephemeral
// ports (those that outgoing connections and binds to port 0 are given),
// held under a lock on a file of /tmp/carvelin-ports until the object goes:
// no other test is handed it while this one holds it, and nothing was bound
// to it when it was taken. Nothing listens on it until a server of the test
// does. A server that still cannot listen there (a program outside the
// tests took it meanwhile) says so to Serve, which moves on to another port.
class TPortLease {
 public:
  TPortLease() { Next(); }
  ~TPortLease();
  TPortLease(const TPortLease&) = delete;
  TPortLease& operator=(const TPortLease&) = delete;
  int Port() const { return FPort; }
  // Gives the port up for another one.
  void Next();
  // Calls Listen(Port) until it says the server it started listens there,
  // with another port each time it did not (it stops its own failed
  // server); false when no port served.
  bool Serve(const std::function<bool(int Port)>& Listen);

 private:
  int FPort = 0;
  int FLock = -1;
};

// A socket connected to 127.0.0.1:Port, or -1 when nothing accepts there.
int ConnectLoopback(int Port);

// True once something accepts connections on 127.0.0.1:Port.
bool WaitForPort(int Port, int TimeoutMs = HangMs);

// True once Child (a child process of this one) listens on 127.0.0.1:Port;
// false as soon as it ended (it is not reaped), or at the bound.
bool WaitForListener(int Port, int Child, int TimeoutMs = HangMs);

// Sets the proxy variables of the process (nullptr: unset, the upper-case
// forms always unset); restores nothing.
void SetProxyEnvironment(const char* Http, const char* Https, const char* NoProxy);

// The child processes of Parent (zombies left out) that run a program whose
// path ends in Name.
std::vector<int> Children(int Parent, std::string_view Name);

// How many times Needle is in this process's writable memory, read through
// /proc/self/mem (the scan's own buffer, a mapping of its own, left out, and
// so are reservations of many gibibytes: the address sanitizer's shadow,
// which holds no data of the program). Only pages that hold data are read:
// the scan gives no memory to pages never touched. size_t(-1) if the
// process's memory cannot be read.
size_t CopiesInMemory(std::string_view Needle);

// How many child processes of this one run a program whose path ends in Name.
int ChildrenRunning(std::string_view Name);

// Reproducible pseudo-random bytes.
std::string RandomBytes(size_t Count, uint64_t Seed);

std::string ToHex(std::string_view Bytes);
// The bytes of hexadecimal digits (either case); blanks between pairs are
// skipped. Nothing for an odd count of digits or any other character.
std::optional<std::string> FromHex(std::string_view Hex);

}  // namespace TestSupport

// Skips the current test with a message when a reference tool is missing.
#define SKIP_UNLESS_TOOL(program)                                        \
  do {                                                                   \
    if (!TestSupport::HaveTool(program))                                 \
      GTEST_SKIP() << "reference tool not installed: " << (program);     \
  } while (0)
