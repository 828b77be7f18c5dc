#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

TEST(Run, large_input_and_output_do_not_deadlock) {
  std::string In(8 << 20, 'x');
  auto R = TestSupport::Run({"cat"}, In);
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out.size(), In.size());
}

TEST(Hex, from_hex_reads_pairs_and_refuses_anything_else) {
  const std::string Bytes = TestSupport::RandomBytes(256, 7);
  EXPECT_EQ(TestSupport::FromHex(TestSupport::ToHex(Bytes)), Bytes);
  EXPECT_EQ(TestSupport::FromHex("ff01 0001 00"), std::string("\xff\x01\x00\x01\x00", 5));
  EXPECT_EQ(TestSupport::FromHex("CafE"), "\xca\xfe");
  EXPECT_EQ(TestSupport::FromHex(""), "");
  for (std::string_view Bad : {"abc", "a bc", "0g", "+f", "0x10", "12-34"})
    EXPECT_EQ(TestSupport::FromHex(Bad), std::nullopt) << Bad;
}

// The memory scan finds copies anywhere in a mapping, one across two pages
// included, and reads no page that was never touched: reading one through
// /proc/self/mem would give it memory, and a sanitized test program has
// hundreds of mebibytes of such pages (the sanitizer's shadow, for one).
TEST(Memory, copies_are_found_without_touching_untouched_pages) {
  auto ResidentAnonymous = [] {
    std::ifstream Status("/proc/self/status");
    std::string Key;
    long Kilobytes = -1;
    while (Status >> Key && Key != "RssAnon:") Status.ignore(1 << 10, '\n');
    Status >> Kilobytes;
    return Kilobytes * 1024;
  };
  constexpr size_t Size = size_t(512) << 20;
  void* Area = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(Area, MAP_FAILED);
  // Made here, so that no constant of the program holds it whole.
  const std::string Needle = "q" + std::to_string(getpid()) + "-copy";
  const long Resident = ResidentAnonymous();
  const size_t Before = TestSupport::CopiesInMemory(Needle);
  ASSERT_NE(Before, size_t(-1));
  const size_t Page = size_t(sysconf(_SC_PAGESIZE));
  char* Bytes = static_cast<char*>(Area);
  for (size_t At : {Size / 2, Size - Page - 2, Size - Needle.size()}) Needle.copy(Bytes + At, Needle.size());
  EXPECT_EQ(TestSupport::CopiesInMemory(Needle), Before + 3);
  EXPECT_LT(ResidentAnonymous() - Resident, long(Size / 8));
  munmap(Area, Size);
}

// A leased port lies outside the kernel's ephemeral ports, and another
// program is never handed it, nor a port something is bound to: a child
// that starts where this program stands skips both.
TEST(PortLease, held_and_bound_ports_are_skipped_outside_the_ephemeral_range) {
  int Low = 0, High = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> Low >> High;
  { const TestSupport::TPortLease Placed; }  // the child starts where this program then stands
  int Ready[2], Answer[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Answer), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    char Go;
    if (read(Ready[0], &Go, 1) != 1) _exit(1);
    const int Port = TestSupport::TPortLease().Port();
    _exit(write(Answer[1], &Port, sizeof Port) == sizeof Port ? 0 : 1);
  }
  TestSupport::TPortLease Held;
  const int Squatter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Next{};
  Next.sin_family = AF_INET;
  Next.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Next.sin_port = htons(uint16_t(Held.Port() + 1));
  const bool Bound = bind(Squatter, reinterpret_cast<sockaddr*>(&Next), sizeof Next) == 0;
  ASSERT_EQ(write(Ready[1], "g", 1), 1);
  int Given = 0;
  ASSERT_EQ(read(Answer[0], &Given, sizeof Given), ssize_t(sizeof Given));
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  close(Squatter);
  EXPECT_TRUE(Held.Port() < Low || Held.Port() > High) << Held.Port();
  EXPECT_TRUE(Given < Low || Given > High) << Given;
  EXPECT_NE(Given, Held.Port());
  if (Bound) {
    EXPECT_NE(Given, Held.Port() + 1);
  }
}

// Serve moves on to another port while the server says it could not listen.
TEST(PortLease, serve_moves_on_from_a_port_its_server_could_not_take) {
  TestSupport::TPortLease Lease;
  std::vector<int> Tried;
  EXPECT_TRUE(Lease.Serve([&](int Port) {
    Tried.push_back(Port);
    return Tried.size() == 3;
  }));
  ASSERT_EQ(Tried.size(), 3u);
  EXPECT_NE(Tried[0], Tried[1]);
  EXPECT_NE(Tried[1], Tried[2]);
  EXPECT_EQ(Lease.Port(), Tried[2]);
  EXPECT_FALSE(Lease.Serve([](int) { return false; }));
}
