// The breakout box's switches, worked through the menu key, against far
// ends that show them: a port server played by the test (the SET-CONTROL
// requests it is sent), a device, and lines that have none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/paced_stream.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/telnet_reader.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using namespace std::chrono_literals;
using namespace std::string_literals;
using std::chrono::steady_clock;
using test_support::read_for;
using test_support::terminal_session;
using test_support::write_all;

// SET-CONTROL (5) values: break on 5, off 6; DTR on 8, off 9; RTS on 11, off 12.
const std::string break_on = "\x05\x05", break_off = "\x05\x06", dtr_on = "\x05\x08",
                  dtr_off = "\x05\x09", rts_on = "\x05\x0b", rts_off = "\x05\x0c";

// A port server the test plays: it agrees to COM-PORT-OPTION and keeps
// what the client asks, with the time each request came.
class port_server {
 public:
  explicit port_server(std::vector<std::string> args) {
    args.push_back("rfc2217://127.0.0.1:" + listener_.port());
    s = std::make_unique<terminal_session>(args);
    fd_ = listener_.accept_one();
    if (fd_ < 0) return;
    write_all(fd_, "\xff\xfd\x2c\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03"s);
  }
  ~port_server() {
    s.reset();
    if (fd_ >= 0) close(fd_);
  }
  bool up() const { return fd_ >= 0; }
  void say(const std::string& bytes) { write_all(fd_, bytes); }
  // Reads what the client sent until `done` holds, for at most `ms`.
  bool read_until(const std::function<bool()>& done, int ms = 5000) {
    auto end = steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (steady_clock::now() > end) return false;
      std::string part = read_for(fd_, 4096, 20);
      for (char c : part) {  // a byte at a time: what came between requests is known
        size_t before = reader.comport.size();
        reader.feed(std::string(1, c));
        for (size_t i = before; i < reader.comport.size(); ++i) {
          times.push_back(steady_clock::now());
          data_before.push_back(reader.data.size());
        }
      }
      s->screen();
    }
    return true;
  }
  // Where `request` is among the SET-CONTROL requests, from `from` on; npos if not.
  size_t find(const std::string& request, size_t from = 0) const {
    for (size_t i = from; i < reader.comport.size(); ++i) {
      if (reader.comport[i] == request) return i;
    }
    return std::string::npos;
  }

  test_support::telnet_reader reader;
  std::vector<steady_clock::time_point> times;
  std::vector<size_t> data_before;  // of each request, how many data bytes came before it
  std::unique_ptr<terminal_session> s;

 private:
  test_support::listener listener_;
  int fd_ = -1;
};

TEST(breakout_box, breaks_and_holds_dtr_and_rts_through_a_port_server) {
  port_server server({"-q"});
  ASSERT_TRUE(server.up());
  ASSERT_TRUE(server.s->wait_ready());
  // The program's open: DTR and RTS on.
  ASSERT_TRUE(server.read_until([&] { return server.find(rts_on) != std::string::npos; }));
  size_t from = server.reader.comport.size();

  server.s->type(keys::ctrl_t + "b");
  ASSERT_TRUE(server.read_until([&] { return server.find(break_off, from) != std::string::npos; }));
  size_t on = server.find(break_on, from), off = server.find(break_off, from);
  ASSERT_LT(on, off) << "BREAK ON before OFF";
  auto lasted = server.times[off] - server.times[on];
  EXPECT_GE(lasted, 230ms);
  EXPECT_LT(lasted, 400ms);

  from = server.reader.comport.size();
  server.s->type(keys::ctrl_t + "d" + keys::ctrl_t + "r");
  ASSERT_TRUE(server.read_until([&] { return server.find(rts_off, from) != std::string::npos; }));
  EXPECT_NE(server.find(dtr_off, from), std::string::npos);
  server.s->type(keys::ctrl_t + "d" + keys::ctrl_t + "r");
  ASSERT_TRUE(server.read_until([&] { return server.find(rts_on, from) != std::string::npos; }));
  EXPECT_NE(server.find(dtr_on, from), std::string::npos);

  from = server.reader.comport.size();
  server.s->type(keys::ctrl_t + "p");
  ASSERT_TRUE(server.read_until([&] { return server.find(dtr_on, from) != std::string::npos; }));
  size_t low = server.find(dtr_off, from), back = server.find(dtr_on, from);
  ASSERT_LT(low, back);
  EXPECT_GE(server.times[back] - server.times[low], 80ms);

  // The modem lines: DTR and RTS as the box has them, the inputs as the
  // server last told (CTS, DSR and DCD on).
  server.s->type(keys::ctrl_t + "L");
  EXPECT_TRUE(server.s->wait_for(
      "serterm: DTR on, RTS on (on the wire); CTS, DSR, DCD and RI not reported by the far end "
      "yet\n"));
  server.say("\xff\xfa\x2c\x6b\xb0\xff\xf0"s);  // NOTIFY-MODEMSTATE
  usleep(100000);
  server.s->type(keys::ctrl_t + "L");
  EXPECT_TRUE(server.s->wait_for(
      "serterm: DTR on, RTS on (on the wire); CTS on, DSR on, DCD on, RI off\n"));
  server.s->type(keys::ctrl_bracket);
  EXPECT_EQ(server.s->wait_exit(), 0);
}

// Breaks of the box's in the middle of the program's paced send, through a
// port server: what the program sends meanwhile waits and goes after each
// break, every byte, in order. (A device goes through the same box and
// UART; a pty, the only device here, takes no break.)
TEST(breakout_box, breaks_during_a_paced_send_lose_no_byte_of_it) {
  test_support::scratch_dir dir("serterm-box");
  std::string file;
  for (int i = 0; i < 60; ++i) file += static_cast<char>('A' + i % 26);
  test_support::spit(dir / "f.txt", file);
  port_server server({"-q"});
  ASSERT_TRUE(server.up());
  ASSERT_TRUE(server.s->wait_ready());
  server.s->type(keys::down + (dir / "f.txt").string() + "\r");
  for (size_t at : {5u, 20u, 35u}) {  // three breaks, each after a few more bytes
    ASSERT_TRUE(server.read_until([&] { return server.reader.data.size() >= at; }));
    size_t from = server.reader.comport.size();
    server.s->type(keys::ctrl_t + "b");
    ASSERT_TRUE(
        server.read_until([&] { return server.find(break_off, from) != std::string::npos; }));
  }
  server.read_until([&] { return server.reader.data.size() >= file.size(); }, 10000);
  EXPECT_EQ(server.reader.data, file);
  server.s->type(keys::ctrl_bracket);
  EXPECT_EQ(server.s->wait_exit(), 0);
}

// Each switch against each kind of line, not quiet: where the line has it,
// the notice says what the box now does (and a port server is asked for
// it); where it has not, the notice says so and nothing is asked.
TEST(breakout_box, each_switch_says_what_it_did_on_each_kind_of_line) {
  const std::string keys_typed = "bddrrp";
  const std::vector<std::string> did = {
      "break sent, 250 ms",         "DTR held low",
      "DTR follows the UART again", "RTS held low",
      "RTS follows the UART again", "DTR low for 100 ms, then back"};
  const std::vector<std::string> not_had = {"a break", "DTR", "DTR", "RTS", "RTS", "DTR"};
  for (const std::string kind : {"rfc2217://", "socket://", "loop://", "a pseudo-terminal"}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<port_server> server;
    std::unique_ptr<test_support::socat_pair> pair;
    std::unique_ptr<test_support::listener> far;
    std::unique_ptr<terminal_session> own;
    terminal_session* s = nullptr;
    if (kind == "rfc2217://") {
      server = std::make_unique<port_server>(std::vector<std::string>{});
      ASSERT_TRUE(server->up());
      s = server->s.get();
    } else {
      std::string line = "loop://";
      if (kind == "socket://") {
        far = std::make_unique<test_support::listener>();
        line = "socket://127.0.0.1:" + far->port();
      } else if (kind == "a pseudo-terminal") {
        pair = std::make_unique<test_support::socat_pair>();
        line = pair->device();
      }
      own = std::make_unique<terminal_session>(std::vector<std::string>{line});
      if (far) far->accept_one();
      s = own.get();
    }
    ASSERT_TRUE(s->wait_ready());
    ASSERT_TRUE(s->wait_for("Ctrl+T ? for the menu\n"));
    size_t from = s->screen().size();
    for (size_t i = 0; i < keys_typed.size(); ++i) {
      s->type(keys::ctrl_t + keys_typed[i]);
      const std::string said =
          "serterm: " +
          (kind == "rfc2217://" ? did[i] : not_had[i] + ": not on this line (" + kind + ")") + "\n";
      ASSERT_TRUE(
          s->wait_until([&] { return s->screen().find(said, from) != std::string::npos; }, 3000))
          << said << s->screen().substr(from);
      from = s->screen().find(said, from) + said.size();
      if (server && did[i] == "RTS held low") {
        EXPECT_TRUE(server->read_until([&] { return server->find(rts_off) != std::string::npos; }));
      }
      if (keys_typed[i] == 'b' || keys_typed[i] == 'p') usleep(300000);  // let it end
    }
    s->type(keys::ctrl_bracket);
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

// Keys typed during a break of the box's wait for its end, and go after
// it, in order.
TEST(breakout_box, keys_typed_during_a_break_go_after_it) {
  port_server server({"-q"});
  ASSERT_TRUE(server.up());
  ASSERT_TRUE(server.s->wait_ready());
  ASSERT_TRUE(server.read_until([&] { return server.find(rts_on) != std::string::npos; }));
  size_t from = server.reader.comport.size();
  server.s->type(keys::ctrl_t + "b" + "keys");
  ASSERT_TRUE(server.read_until([&] { return server.reader.data.size() >= 4; }));
  size_t on = server.find(break_on, from), off = server.find(break_off, from);
  ASSERT_NE(off, std::string::npos);
  EXPECT_EQ(server.data_before[on], 0u);
  EXPECT_EQ(server.data_before[off], 0u) << "a key went during the break";
  EXPECT_EQ(server.reader.data, "keys");
  server.s->type(keys::ctrl_bracket);
  EXPECT_EQ(server.s->wait_exit(), 0);
}

TEST(breakout_box, lower_dtr_and_rts_hold_them_low_from_the_open_on) {
  port_server server({"-q", "--lower-dtr", "--lower-rts"});
  ASSERT_TRUE(server.up());
  ASSERT_TRUE(server.s->wait_ready());
  server.s->type("x");
  ASSERT_TRUE(server.read_until([&] { return server.reader.data.find('x') != std::string::npos; }));
  EXPECT_NE(server.find(dtr_off), std::string::npos);
  EXPECT_NE(server.find(rts_off), std::string::npos);
  EXPECT_EQ(server.find(dtr_on), std::string::npos) << "DTR went up";
  EXPECT_EQ(server.find(rts_on), std::string::npos) << "RTS went up";
  server.s->type(keys::ctrl_t + "d");  // follows the UART again: the program's DTR shows through
  EXPECT_TRUE(server.read_until([&] { return server.find(dtr_on) != std::string::npos; }));
  server.s->type(keys::ctrl_bracket);
  EXPECT_EQ(server.s->wait_exit(), 0);
}

// A connection that drops and is made again gets the box's switches again.
TEST(breakout_box, a_line_that_comes_back_gets_the_switches_again) {
  auto listener = std::make_unique<test_support::listener>();
  const uint16_t port = listener->number();
  terminal_session s({"-q", "--lower-dtr", "rfc2217://127.0.0.1:" + listener->port()});
  int first = listener->accept_one();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(s.wait_ready());
  close(first);
  listener.reset();
  ASSERT_TRUE(s.wait_for("line lost"));
  listener = std::make_unique<test_support::listener>(port);
  int again = listener->accept_one();
  ASSERT_GE(again, 0);
  write_all(again, "\xff\xfd\x2c"s);  // DO COM-PORT-OPTION
  test_support::telnet_reader reader;
  auto has = [&](const std::string& request) {
    for (const std::string& r : reader.comport) {
      if (r == request) return true;
    }
    return false;
  };
  for (auto end = steady_clock::now() + 5s; !has(dtr_off) && steady_clock::now() < end;) {
    reader.feed(read_for(again, 4096, 50));
    s.screen();
  }
  EXPECT_TRUE(has(dtr_off)) << "DTR not held low on the new connection";
  EXPECT_FALSE(has(dtr_on));
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  close(again);
}

// What a line cannot do is said, and changes nothing.
TEST(breakout_box, a_switch_a_line_does_not_have_is_refused_in_a_notice) {
  const struct {
    std::string line;
    std::string key, said;
  } cases[] = {
      {"loop://", "b", "serterm: a break: not on this line (loop://)\n"},
      {"loop://", "d", "serterm: DTR: not on this line (loop://)\n"},
      {"loop://", "L", "serterm: the modem lines: not on this line (loop://)\n"},
      {"pty", "r", "serterm: RTS: not on this line (a pseudo-terminal)\n"},
      {"pty", "p", "serterm: DTR: not on this line (a pseudo-terminal)\n"},
  };
  for (const auto& c : cases) {
    test_support::socat_pair pair;
    terminal_session s({"-q", c.line == "pty" ? pair.device() : c.line});
    ASSERT_TRUE(s.wait_ready());
    s.type(keys::ctrl_t + c.key);
    EXPECT_TRUE(s.wait_for(c.said, 3000)) << c.key << " " << c.line << ": " << s.screen();
    s.type(keys::ctrl_bracket);
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

// A far end's runaway output: keys wait for a pause that does not come,
// but Ctrl+T Ctrl+C goes at once.
TEST(breakout_box, ctrl_c_goes_out_at_once_past_a_stream_that_never_pauses) {
  test_support::socat_pair pair;
  int far = pair.open_far();
  ASSERT_GE(far, 0);
  terminal_session s({"-q", pair.device()});
  ASSERT_TRUE(s.wait_ready());
  s.type("!");
  ASSERT_EQ(read_for(far, 1, 5000), "!");
  test_support::paced_stream stream(far);
  ASSERT_TRUE(s.wait_until(
      [&] {
        stream.pump();
        return s.screen().size() > 100;
      },
      5000, 2));
  s.type("q");  // a key: waits for a pause
  auto start = steady_clock::now();
  s.type(keys::ctrl_t + "\x03");
  std::string got;
  while (got.find('\x03') == std::string::npos && steady_clock::now() - start < 2s) {
    stream.pump();
    s.screen();
    got += read_for(far, 1, 2);
  }
  EXPECT_EQ(got, "\x03");
  EXPECT_LT(steady_clock::now() - start, 1s);
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  close(far);
}

}  // namespace
