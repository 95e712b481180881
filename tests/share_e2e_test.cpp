// The line shared on a socket: clients and the console at once, each
// client given what the line brings and heard in turn; one that stops
// reading dropped without holding anyone up; the socket made safely.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using test_support::read_for;
using test_support::terminal_session;
using test_support::write_all;

// Gives back a connected descriptor for the caller to close, or -1 when nobody accepts at the
// path. O_NONBLOCK is set once connect has succeeded, so that connect itself may wait for its
// place in the listener's queue while later reads return at once.
int connect_unix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// The line shared on a Unix socket in the scratch directory.
class shared_line : public test_support::device_fixture {
 protected:
  // Callers wrap this in ASSERT_NO_FATAL_FAILURE: a failed ASSERT in a helper returns from the
  // helper alone, and the test would run on without a program.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"-q", "--socket", "unix:" + path});
    ASSERT_TRUE(far_end.start(args));
  }
  // The base class, and dir with it, is constructed before this member, so the initialiser may use
  // dir.
  std::string path = (dir / "line").string();
};

TEST_F(shared_line, two_clients_and_the_console_hear_the_line_and_are_heard_in_turn) {
  const std::string log = (dir / "log").string();
  ASSERT_NO_FATAL_FAILURE(start({"-b", "115200", "--log", log}));
  struct stat st;
  // lstat looks at the path itself, so a symbolic link that leads to a socket would not pass.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Read and write for the owner, nothing for group and others: on Linux, connecting to a Unix
  // socket needs write permission on it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int a = connect_unix(path);
  ASSERT_GE(a, 0);
  // Waiting for this notice before the second connection settles the numbering: a is client 1, b
  // is client 2.
  ASSERT_TRUE(s->wait_for("serterm: socket: client 1 connected (1 now)\n"));
  int b = connect_unix(path);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(s->wait_for("serterm: socket: client 2 connected (2 now)\n"));

  write_all(far, "from the far end\r\n");
  // 18 is the 16 characters of text plus CR and LF.
  EXPECT_EQ(read_for(a, 18, 5000), "from the far end\r\n");
  EXPECT_EQ(read_for(b, 18, 5000), "from the far end\r\n");
  EXPECT_TRUE(s->wait_for("from the far end\r\n"));
  // What one source sends is read at the far end before the next one sends, so the order of
  // arrival is fixed and a mix-up shows.
  write_all(a, "from a;");
  EXPECT_EQ(read_for(far, 7, 5000), "from a;");
  s->type("k");
  EXPECT_EQ(read_for(far, 1, 5000), "k");
  write_all(b, "from b;");
  EXPECT_EQ(read_for(far, 7, 5000), "from b;");
  // By now a, the console and b have all sent; 200 ms without a byte shows that a gets neither its
  // own input back nor that of the others.
  EXPECT_EQ(read_for(a, 1, 200), "") << "a client hears what was sent";

  // The number in brackets counts who remains: 2 - 1 = 1. The one who stays keeps its number, so b
  // later leaves as client 2.
  close(a);
  EXPECT_TRUE(s->wait_for("serterm: socket: client 1 left (1 now)\n"));
  write_all(far, "still");
  EXPECT_EQ(read_for(b, 5, 5000), "still");
  close(b);
  EXPECT_TRUE(s->wait_for("serterm: socket: client 2 left (0 now)\n"));
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket was left behind";
  EXPECT_EQ(test_support::slurp(log), "from the far end\r\nstill");  // the log hears it too
}

// A client that reads nothing holds up neither the line, nor the console,
// nor the client that reads: once a mebibyte waits for it, it goes.
TEST_F(shared_line, a_client_that_stops_reading_is_dropped_and_nobody_waits_for_it) {
  // At ten bits a character this is 400,000 bytes a second: the 2,404,352 bytes below need about 6
  // s, far inside the 90 s deadline.
  ASSERT_NO_FATAL_FAILURE(start({"-b", "4000000"}));
  int reader = connect_unix(path);
  ASSERT_TRUE(s->wait_for("client 1 connected"));
  // Connected second and not read from, so the notice of the drop must name client 2.
  int sleeper = connect_unix(path);
  ASSERT_TRUE(s->wait_for("client 2 connected"));
  // More than twice the mebibyte a client may leave unread, which leaves room for what the
  // kernel's socket buffers take before anything has to wait in the program.
  const std::string bytes = test_support::random_bytes(2 * 1024 * 1024 + 300 * 1024, 1);
  std::string got;
  size_t written = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (got.size() < bytes.size() && std::chrono::steady_clock::now() < end) {
    pollfd p[2] = {{reader, POLLIN, 0}, {far, POLLOUT, 0}};
    // Once all is written the far end drops out of the poll: it would nearly always be writable,
    // and the loop would spin instead of sleeping for up to 100 ms.
    poll(p, written < bytes.size() ? 2 : 1, 100);
    if (p[0].revents) {
      char buffer[65536];
      ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    if (written < bytes.size() && (p[1].revents & POLLOUT)) {
      // A write may take fewer bytes than offered; written moves on by what was taken, so the next
      // round resumes there and the stream has no gap.
      ssize_t n =
          write(far, bytes.data() + written, std::min<size_t>(4096, bytes.size() - written));
      if (n > 0) written += static_cast<size_t>(n);
    }
    s->screen();  // the console reads on
  }
  EXPECT_EQ(got.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
  EXPECT_TRUE(got == bytes);
  EXPECT_TRUE(s->wait_for("serterm: socket: client 2 dropped: it left 1 MiB unread (1 now)\n"));
  size_t drops = 0;
  // The ++at steps past the match just found, or the same one would be found forever. One match in
  // all means the reader was not dropped as well.
  for (size_t at = 0; (at = s->screen().find("dropped", at)) != std::string::npos; ++at) ++drops;
  EXPECT_EQ(drops, 1u);
  close(reader);
  close(sleeper);
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST(socket_option, never_replaces_what_is_not_a_socket_or_one_in_use_and_replaces_a_stale_one) {
  test_support::scratch_dir dir("serterm-share");
  test_support::socat_pair pair;
  const std::string file = (dir / "file").string();
  test_support::spit(file, "keep me");
  {
    terminal_session s({"--socket", "unix:" + file, pair.device()});
    EXPECT_EQ(s.wait_exit(), 1);
    // rfind with position 0 can match at the very start alone, so this asks whether the screen
    // begins with the message.
    EXPECT_EQ(s.screen().rfind("serterm: --socket: " + file +
                                   ": there is a file there that is not a socket; it is left as "
                                   "it is\n",
                               0),
              0u)
        << s.screen();
  }
  EXPECT_EQ(test_support::slurp(file), "keep me");

  // One left by a run that ended: nobody listens, it is replaced.
  const std::string stale = (dir / "stale").string();
  // bind creates the socket's file and close does not remove it: what stays is a socket that
  // refuses connections.
  int left = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", stale.c_str());
  ASSERT_EQ(bind(left, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(left);
  terminal_session first({"-q", "--socket", "unix:" + stale, pair.device()});
  ASSERT_TRUE(first.wait_ready()) << first.screen();
  int c = connect_unix(stale);
  EXPECT_GE(c, 0);
  close(c);
  // One in use is another's.
  test_support::socat_pair other;
  // A device of its own, so that the socket is all the two runs contend for; first must still be
  // running here.
  terminal_session second({"-q", "--socket", "unix:" + stale, other.device()});
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.screen().rfind(
                "serterm: --socket: " + stale + ": another program listens on that socket\n", 0),
            0u)
      << second.screen();
}

// inet:PORT is this machine's alone: bound to 127.0.0.1.
TEST(socket_option, inet_port_listens_on_the_loopback_address_only) {
  test_support::socat_pair pair;
  std::string port = test_support::free_port();
  terminal_session s({"-q", "--socket", "inet:" + port, pair.device()});
  ASSERT_TRUE(s.wait_ready());
  std::ifstream tcp("/proc/net/tcp");
  std::string all((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
  char local[32];
  snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(std::stoi(port)));
  size_t at = all.find(local);
  ASSERT_NE(at, std::string::npos) << all;
  // 17 characters: a space, 13 for the empty remote address and port, a space, and the two of the
  // state, 0A.
  EXPECT_EQ(all.substr(at + strlen(local), 17), " 00000000:0000 0A");  // listening
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  // The text stops at the colon because the kernel picks the client's port.
  EXPECT_TRUE(s.wait_for("serterm: socket: client 1 connected from 127.0.0.1:"));
  int far = pair.open_far();
  write_all(fd, "over tcp");
  EXPECT_EQ(read_for(far, 8, 5000), "over tcp");
  close(fd);
  close(far);
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
}

// An address given is the one listened on: IPv6's loopback, in brackets.
TEST(socket_option, inet_address_and_port_listens_there_ipv6_too) {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_loopback;
  // The port in any6 is still zero, so bind lets the kernel choose a free one, and getsockname
  // then writes it into any6.
  bool has_ipv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0;
  socklen_t length = sizeof any6;
  if (has_ipv6) getsockname(probe, reinterpret_cast<sockaddr*>(&any6), &length);
  const uint16_t port = ntohs(any6.sin6_port);
  if (probe >= 0) close(probe);  // the port is free again for serterm
  if (!has_ipv6) GTEST_SKIP() << "no IPv6 loopback here";
  test_support::socat_pair pair;
  terminal_session s({"-q", "--socket", "inet:[::1]:" + std::to_string(port), pair.device()});
  ASSERT_TRUE(s.wait_ready()) << s.screen();
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  // any6 still holds the loopback address and the port found by the probe, the same that serterm
  // was given.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&any6), sizeof any6), 0);
  EXPECT_TRUE(s.wait_for("serterm: socket: client 1 connected from [::1]:"));
  int far = pair.open_far();
  write_all(fd, "over ipv6");
  EXPECT_EQ(read_for(far, 9, 5000), "over ipv6");
  close(fd);
  close(far);
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
