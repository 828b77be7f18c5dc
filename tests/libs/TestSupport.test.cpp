#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
