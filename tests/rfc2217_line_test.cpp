// The RFC 2217 line against a Telnet server the test plays by hand.
#include "platform/host/lines/rfc2217_line.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/lines/breakout_box.h"
#include "tests/support/bytes.h"
#include "tests/support/fd_io.h"
#include "tests/support/line_driver.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/telnet_reader.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::all_byte_values;
using test_support::drive;
using test_support::stderr_capture;
using test_support::take_all;

// Drives the line that host::open_rfc2217_line returns against a TCP peer whose every byte the
// tests choose. A test says raw Telnet bytes, drives the line until a condition holds, then checks
// three outlets: the bytes the line delivers, what the telnet_reader parsed from the line's
// output, and the notices on stderr. The server agrees to nothing by itself, so a test that wants
// settings to flow has to say do_comport first. Before checking what the line made of the server's
// bytes, the tests wait for them to be taken in, through all_taken or the expected result itself.
const size_t telnet_sub_limit = 4096;  // the longest subnegotiation read
// Verb and option without the leading IAC, the form the reader's negotiated() is asked for;
// do_comport below has the IAC because it is sent raw.
const std::string will_comport = "\xfb\x2c";
const std::string do_comport = "\xff\xfd\x2c";
// The s suffix keeps the NUL that is the BINARY option: built from a plain literal, the string
// would end after its first two bytes.
const std::string binary_and_sga = "\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03"s;

// IAC SB COM-PORT-OPTION body IAC SE, with IAC doubled in the body.
std::string comport_sb(const std::string& body) {
  std::string s = "\xff\xfa\x2c";
  for (char c : body) {
    s += c;
    // The cast matters where char is signed: there the byte 0xFF is -1 and would never equal 0xff.
    // A body of 01 00 00 00 ff goes out as 01 00 00 00 ff ff.
    if (static_cast<uint8_t>(c) == 0xff) s += c;
  }
  return s + "\xff\xf0";
}
// The rate goes as four bytes, high byte first: 9600 is 0x2580, so 00 00 25 80. The braces build
// the string byte by byte, so the zeros stay in it.
std::string baud_body(uint8_t code, uint32_t baud) {
  return std::string{static_cast<char>(code), static_cast<char>(baud >> 24),
                     static_cast<char>(baud >> 16), static_cast<char>(baud >> 8),
                     static_cast<char>(baud)};
}
// A command with a one-byte value. The server answers under the client's code plus 100: body(2, 7)
// asks for 7 data bits and body(102, 7) confirms them.
std::string body(uint8_t code, uint8_t value) {
  return std::string{static_cast<char>(code), static_cast<char>(value)};
}

// A Telnet server the test plays by hand, on 127.0.0.1.
class scripted_server {
 public:
  explicit scripted_server(uint16_t port = 0) { listen_on(port); }
  ~scripted_server() { hang_up(); }
  std::string port() const { return std::to_string(port_); }
  std::string name() const { return "127.0.0.1:" + port(); }

  // Starts a fresh reader, so negotiation, requests and data are counted per connection. Hang up
  // the old connection before accepting the next, since fd_ is simply overwritten. False once
  // stop_listening has been called.
  bool accept_one() {
    fd_ = listener_ ? listener_->accept_one() : -1;
    got = test_support::telnet_reader{};
    return fd_ >= 0;
  }
  // Reads what has come so far into `got`.
  test_support::telnet_reader& read() {
    char buffer[4096];
    // MSG_DONTWAIT makes recv fail at once when nothing is waiting, so this can be polled from a
    // drive condition. The loop also ends when the peer has closed, and does not start after
    // hang_up. What it reads adds to `got`, so callers compare totals or remember how much they
    // had seen.
    for (ssize_t n; fd_ >= 0 && (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      got.feed(std::string(buffer, static_cast<size_t>(n)));
    }
    EXPECT_FALSE(got.error) << "the line sent something that is not Telnet";
    return got;
  }
  void say(const std::string& bytes) { test_support::write_all(fd_, bytes); }
  // Everything said so far was taken in by the line at `line_fd`.
  bool all_taken(int line_fd) const {
    // Two queues have to be empty. SIOCOUTQ counts bytes the line's side has not yet acknowledged;
    // FIONREAD counts those that arrived in the line's socket but were not read. Checking one
    // alone would miss bytes still in the other.
    int unsent = 0, unread = 0;
    ioctl(fd_, SIOCOUTQ, &unsent);
    ioctl(line_fd, FIONREAD, &unread);
    return unsent == 0 && unread == 0;
  }
  void hang_up() {
    if (fd_ >= 0) close(fd_);
    // With -1 here a second call, such as the destructor's, closes nothing, and read() stops
    // touching the descriptor.
    fd_ = -1;
  }
  // Port and name stay as they were, so a test can still name the server and later listen on the
  // same number again.
  void stop_listening() { listener_.reset(); }
  void listen_on(uint16_t port) {
    listener_ = std::make_unique<test_support::listener>(port);
    // Read back from the listener, so that port() and name() give a real number when the caller
    // passed 0.
    port_ = listener_->number();
  }

  test_support::telnet_reader got;

 private:
  std::unique_ptr<test_support::listener> listener_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct connected {
  std::unique_ptr<pc::line> line;
  // The line, connected to `server`, and the server having seen its offer.
  explicit connected(scripted_server& server) {
    std::string error;
    line = host::open_rfc2217_line("127.0.0.1", server.port(), error);
    EXPECT_TRUE(line) << error;
    // googletest's ASSERT macros cannot be used in a constructor, so a failure is recorded and the
    // constructor returns early; a test checks `line` before it uses it.
    if (!line || !server.accept_one()) return;
    EXPECT_TRUE(drive(*line, [&] { return server.read().negotiated(will_comport); }));
  }
};

// A server that waits to be asked (not every one offers first) still gets
// a binary stream both ways: the client asks for it itself.
TEST(rfc2217_line, the_client_asks_for_binary_both_ways_unasked) {
  scripted_server server;
  connected c(server);
  ASSERT_TRUE(c.line);
  const test_support::telnet_reader& got = server.read();
  EXPECT_TRUE(got.negotiated("\xfb\x00"s)) << "no WILL BINARY";
  EXPECT_TRUE(got.negotiated("\xfd\x00"s)) << "no DO BINARY";
  // The negotiation must not turn up as data either.
  EXPECT_TRUE(got.data.empty());
}

TEST(rfc2217_line, a_server_refusing_com_port_option_still_carries_every_byte) {
  stderr_capture notices;
  scripted_server server;
  connected c(server);
  ASSERT_TRUE(c.line);
  pc::line& line = *c.line;
  server.say("\xff\xfe\x2c\xff\xfc\x2c" + binary_and_sga);  // DONT and WONT COM-PORT-OPTION
  // The refusal has to be read before the settings below are made; otherwise they would only show
  // that requests wait for an answer, not that a refusal stops them.
  ASSERT_TRUE(drive(line, [&] { return server.all_taken(line.wait().fd); }));

  line.set_frame({6, 7, pc::stop_bits::two, pc::parity::even});
  line.set_modem_control(true, true);
  line.set_break(false);
  test_support::transmit(line, all_byte_values());
  ASSERT_TRUE(drive(line, [&] { return server.read().data.size() >= 256; }));
  EXPECT_EQ(server.got.data, all_byte_values());
  // The frame, modem control and break set above stayed local: no request for them went out.
  EXPECT_TRUE(server.got.comport.empty());

  // The other direction: the server has to double 0xFF itself, and the line must give back 256
  // bytes, not 257.
  std::string doubled;
  for (char ch : all_byte_values())
    doubled += static_cast<uint8_t>(ch) == 0xff ? "\xff\xff" : std::string(1, ch);
  server.say(doubled);
  std::string got;
  EXPECT_TRUE(drive(line, [&] {
    got += take_all(line);
    return got.size() >= 256;
  }));
  EXPECT_EQ(got, all_byte_values());
  // Comparing the whole text also shows that the refusal is told once, although both DONT and WONT
  // came.
  EXPECT_EQ(notices.text(),
            "serterm: " + server.name() +
                ": the server does not offer COM-PORT-OPTION; settings stay local\n");
}

TEST(rfc2217_line, line_state_notices_mark_bytes_however_the_stream_is_cut) {
  const std::string doubled_iac = "\xff\xff";
  // Code 0x6a (106) is a line-state notice. Its error bits mark the data byte that follows: 0x04
  // marks B with parity, and 0x0a, which is 0x02 and 0x08 together, marks D with overrun and
  // framing.
  const std::string stream = "A" + comport_sb("\x6a\x04") +  // parity error
                             "B" + comport_sb("\x6a\x10") +  // break
                             doubled_iac + "C" +             // a 0xFF
                             comport_sb(body(107, 0x30)) +   // modem state: unused
                             "\xff\xf1" +                    // NOP
                             comport_sb("\x6a\x0a") + "D";   // overrun, framing
  // A break comes as a byte of its own, value 0, in its place between B and the 0xFF, which itself
  // carries no mark.
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {'A', 0},          {'B', pc::rx_parity},
      {0, pc::rx_break}, {0xff, 0},
      {'C', 0},          {'D', pc::rx_overrun | pc::rx_framing}};
  std::vector<size_t> every_byte;
  // Cuts from 1 to size - 1 leave pieces of one byte each, the last one being added with the end
  // of the stream below.
  for (size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
  struct {
    const char* what;
    std::vector<size_t> cuts;
  } cases[] = {
      {"in one piece", {}},
      {"inside a subnegotiation", {stream.find("\xff\xfa") + 2}},
      {"between IAC and SE", {stream.find("\xff\xf0") + 1}},
      {"after the first IAC of a doubled one", {stream.find("\xff\xff") + 1}},
      {"byte by byte", every_byte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server;
    connected con(server);
    ASSERT_TRUE(con.line);
    pc::line& line = *con.line;
    server.say(do_comport + binary_and_sga);
    std::vector<pc::rx_byte> got;
    size_t from = 0;
    auto cuts = c.cuts;
    // The end of the stream is the last cut, so a case with no cuts still sends one piece, the
    // whole.
    cuts.push_back(stream.size());
    for (size_t cut : cuts) {
      server.say(stream.substr(from, cut - from));
      from = cut;
      // Waiting here is what makes the cut real: without it TCP could join two pieces and the line
      // would read them at once.
      ASSERT_TRUE(drive(line, [&] { return server.all_taken(line.wait().fd); }));
      take_all(line, &got);
    }
    std::vector<std::pair<uint8_t, uint8_t>> seen;
    for (auto b : got) seen.emplace_back(b.value, b.marks);
    EXPECT_EQ(seen, expected);
  }
}

TEST(rfc2217_line, subnegotiations_are_never_data_however_long_or_unended) {
  stderr_capture notices;
  scripted_server server;
  connected c(server);
  ASSERT_TRUE(c.line);
  pc::line& line = *c.line;
  server.say(do_comport + binary_and_sga);
  std::vector<pc::rx_byte> got;
  auto say = [&](const std::string& bytes) {
    // The same test writes and serves the line, so it goes in pieces of 64 KiB, each taken in
    // before the next; one huge write could wait for a reader that is not running.
    for (size_t at = 0; at < bytes.size(); at += 64 * 1024) {
      server.say(bytes.substr(at, 64 * 1024));
      ASSERT_TRUE(drive(line, [&] { return server.all_taken(line.wait().fd); }));
      take_all(line, &got);
    }
  };
  // A line-state notice, padded to `size` bytes with text that would show if
  // it leaked, a 0xFF (doubled on the wire) now and then.
  auto notice_of = [](uint8_t state, size_t size) {
    // Size counts the body before doubling. From 2 bytes, "leak" is added up to 998, then two 0xFF
    // bring it to 1000; the next thousand ends with four, from 1996 to 1999. The resize cuts off
    // what the last step added too much.
    std::string body = {'\x6a', static_cast<char>(state)};
    while (body.size() < size) body += body.size() % 1000 < 996 ? "leak" : "\xff";
    body.resize(size);
    return body;
  };
  auto unended = [](const std::string& body) {
    std::string sb = comport_sb(body);
    // comport_sb ends with IAC SE, so dropping two bytes leaves the subnegotiation open.
    return sb.substr(0, sb.size() - 2);  // without IAC SE
  };
  const uint8_t brk = 0x10, parity = 0x04;
  // One byte over the limit, 4097: the whole notice is dropped, so no break byte appears and A
  // carries no mark.
  std::string stream = comport_sb(notice_of(brk, telnet_sub_limit + 1)) + "A";
  for (int i = 0; i < 5; ++i) stream += comport_sb(notice_of(brk, 100000));
  // Exactly 4096 bytes still count, so C gets the parity mark. The 0xFF bytes are doubled on the
  // wire, which shows that the limit is on the length after undoubling.
  stream += "B" + comport_sb(notice_of(parity, telnet_sub_limit)) + "C";  // as long as is read
  // A command other than SE ends the open subnegotiation, and D after it is data again.
  stream += unended(notice_of(brk, 20000)) + "\xff\xf1" + "D";            // ended by IAC NOP
  say(stream);
  std::vector<std::pair<uint8_t, uint8_t>> seen;
  for (auto b : got) seen.emplace_back(b.value, b.marks);
  EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint8_t>>{
                      {'A', 0}, {'B', 0}, {'C', pc::rx_parity}, {'D', 0}}));

  // One that never ends, until the connection does: the next one starts afresh.
  got.clear();
  say(unended(notice_of(brk, 192 * 1024)));
  EXPECT_TRUE(got.empty());
  server.hang_up();
  // The listener stays open, so the system can complete the line's new connection before the test
  // accepts it; that is why the notice is awaited first and accept_one comes after.
  ASSERT_TRUE(drive(
      line, [&] { return notices.count(server.name() + ": line is back") > 0; }, 20s));
  ASSERT_TRUE(server.accept_one());
  server.say("AFTER");
  std::string after;
  EXPECT_TRUE(drive(line, [&] { return (after += take_all(line)).size() >= 5; }));
  // Had the open subnegotiation outlived the connection, these five bytes would have been
  // swallowed as part of it.
  EXPECT_EQ(after, "AFTER");
  // Eight subnegotiations went over the limit, over two connections' worth of time, and the notice
  // is still told once.
  EXPECT_EQ(notices.count(server.name() + ": the server sent a subnegotiation of more than " +
                          std::to_string(telnet_sub_limit) + " bytes; discarded"),
            1u);
}

// What `act` has the line ask of the server (only what changed, as the
// requests), the server's `reply` to it, and what the line told of that.
std::string ask_and_answer(pc::line& line, scripted_server& server, stderr_capture& notices,
                           const std::function<void()>& act,
                           const std::vector<std::string>& requests, const std::string& reply) {
  // Notices and requests pile up over the whole test, so what was there before `act` is remembered
  // and only the growth is compared.
  std::string before = notices.text();
  size_t seen = server.read().comport.size();
  act();
  // With no requests expected this holds at once, and the comparison after it then looks for an
  // empty tail.
  EXPECT_TRUE(drive(line, [&] { return server.read().comport.size() >= seen + requests.size(); }));
  EXPECT_EQ(std::vector<std::string>(server.got.comport.begin() + seen, server.got.comport.end()),
            requests);
  server.say(reply);
  EXPECT_TRUE(drive(line, [&] { return server.all_taken(line.wait().fd); }));
  // The reply has been taken in by now, so a notice it caused is in the text; an empty reply
  // leaves nothing to wait for.
  return notices.text().substr(before.size());
}

TEST(rfc2217_line, settings_go_when_agreed_and_replies_are_checked_never_awaited) {
  stderr_capture notices;
  scripted_server server;
  connected c(server);
  ASSERT_TRUE(c.line);
  pc::line& line = *c.line;

  // Set before the server agreed: held back until it does.
  line.set_frame({12, 8, pc::stop_bits::one, pc::parity::none});
  // A marker: the stream keeps its order, so a request sent before it would have been read by the
  // time the dot is.
  line.transmit('.');
  ASSERT_TRUE(drive(line, [&] { return server.read().data == "."; }));
  EXPECT_TRUE(server.got.comport.empty());
  server.say(do_comport + binary_and_sga);
  // The line-state mask goes first: 0x1e is 0x02, 0x04, 0x08 and 0x10 together, the overrun,
  // parity, framing and break bits. The four parts of the frame follow.
  ASSERT_TRUE(drive(line, [&] { return server.read().comport.size() >= 5; }));
  EXPECT_EQ(server.got.comport, (std::vector<std::string>{"\x0a\x1e", baud_body(1, 9600),
                                                          body(2, 8), body(3, 1), body(4, 1)}));
  // Answered as a server does, the line-state mask with a notice.
  server.say(comport_sb(baud_body(101, 9600)) + comport_sb(body(102, 8)) +
             comport_sb(body(103, 1)) + comport_sb(body(104, 1)) + comport_sb(body(106, 0)));

  using pc::parity;
  // The latch divides 115200: 6 gives 19200, 12 gives 9600, 48 gives 2400. The values are captured
  // by copy because the returned function runs after this call has ended.
  auto frame = [&](uint16_t latch, uint8_t bits, pc::stop_bits stop, parity p) {
    return [&line, latch, bits, stop, p] { line.set_frame({latch, bits, stop, p}); };
  };
  // The cases run in order on one connection and each starts from the settings the last one left,
  // so moving or dropping one changes the requests of those after it. A change is measured against
  // what was last asked, not what the server answered: after "baud otherwise" got 4800 for 2400,
  // the next case keeps latch 48 and asks for parity alone.
  struct {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> requests;  // only what changed
    std::string reply;
    std::string notice;  // "" for none
  } cases[] = {
      {"baud as asked",
       frame(6, 8, pc::stop_bits::one, parity::none),
       {baud_body(1, 19200)},
       comport_sb(baud_body(101, 19200)),
       ""},
      {"baud otherwise",
       frame(48, 8, pc::stop_bits::one, parity::none),
       {baud_body(1, 2400)},
       comport_sb(baud_body(101, 4800)),
       "the server set 4800 baud instead of 2400"},
      {"parity otherwise",
       frame(48, 8, pc::stop_bits::one, parity::mark),
       {body(3, 4)},
       comport_sb(body(103, 3)),
       "the server set even parity instead of mark"},
      {"data bits as asked",
       frame(48, 7, pc::stop_bits::one, parity::mark),
       {body(2, 7)},
       comport_sb(body(102, 7)),
       ""},
      {"stop bits otherwise",
       frame(48, 7, pc::stop_bits::two, parity::mark),
       {body(4, 2)},
       comport_sb(body(104, 1)),
       "the server set 1 stop bit instead of 2"},
      {"1.5 stop bits, no reply",
       frame(48, 5, pc::stop_bits::one_and_a_half, parity::mark),
       {body(2, 5), body(4, 3)},
       "",
       ""},
      {"DTR otherwise, RTS unanswered",
       [&] { line.set_modem_control(true, true); },
       {body(5, 8), body(5, 11)},
       comport_sb(body(105, 9)),
       "the server set DTR off instead of on"},
      {"RTS unanswered again", [&] { line.set_modem_control(true, false); }, {body(5, 12)}, "", ""},
      {"break, and a notice nobody asked for",
       [&] { line.set_break(true); },
       {body(5, 5)},
       comport_sb(body(105, 5)) + comport_sb(body(107, 0xb0)),
       ""},
      {"a baud rate with IAC in it",
       frame(451, 5, pc::stop_bits::one_and_a_half, parity::mark),
       {baud_body(1, 255)},
       comport_sb(baud_body(101, 255)),
       ""},
      {"late replies, in order",
       [&] {
         // Two rates are asked before either is answered. The first reply has to be held against
         // the first request; checked against the newest, 9600 would be told as a wrong answer to
         // 1200.
         line.set_frame({12, 5, pc::stop_bits::one_and_a_half, parity::mark});
         line.set_frame({96, 5, pc::stop_bits::one_and_a_half, parity::mark});
       },
       {baud_body(1, 9600), baud_body(1, 1200)},
       comport_sb(baud_body(101, 9600)) + comport_sb(baud_body(101, 1200)),
       ""},
      {"a reply to nothing", [] {}, {}, comport_sb(baud_body(101, 300)), ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(ask_and_answer(line, server, notices, k.act, k.requests, k.reply),
              k.notice.empty() ? "" : "serterm: " + server.name() + ": " + k.notice + "\n");
  }
  // Unanswered requests hold nothing up.
  line.transmit('!');
  // Several requests above were left without a reply, and the byte still goes out. The data adds
  // up over the connection, hence the dot from the start.
  EXPECT_TRUE(drive(line, [&] { return server.read().data == ".!"; }));
}

// The box's frame and flow reach the server as SET-DATASIZE, SET-PARITY,
// SET-STOPSIZE and SET-CONTROL; an answer that differs is told, and is what
// the line did not take until the server answers as asked.
TEST(rfc2217_line, the_box_frame_and_flow_are_asked_of_the_server_and_its_answers_read) {
  stderr_capture notices;
  scripted_server server;
  std::string error;
  auto opened = host::open_rfc2217_line("127.0.0.1", server.port(), error);
  ASSERT_TRUE(opened) << error;
  // The box takes over the line, so the test opens and accepts by hand instead of using
  // `connected`, which keeps the line for itself.
  host::breakout_box box(std::move(opened));
  ASSERT_TRUE(server.accept_one());
  ASSERT_TRUE(drive(box, [&] { return server.read().negotiated(will_comport); }));
  box.set_frame({12, 8, pc::stop_bits::one, pc::parity::none});  // the program's 8N1
  server.say(do_comport + binary_and_sga);
  ASSERT_TRUE(drive(box, [&] { return server.read().comport.size() >= 5; }));
  server.say(comport_sb(baud_body(101, 9600)) + comport_sb(body(102, 8)) +
             comport_sb(body(103, 1)) + comport_sb(body(104, 1)));

  // Expected twice: as the notice told when the answer came and as the state not_taken() reports
  // afterwards.
  const std::string flow_answer = "the server set RTS/CTS flow instead of XON/XOFF";
  struct {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> requests;
    std::string reply, notice, not_taken;
  } cases[] = {
      {"7E2",
       [&] {
         // Held over the program's 8N1. Three requests follow and no baud rate, since the box
         // changes the frame but not the speed.
         box.hold_frame({7, pc::parity::even, pc::stop_bits::two});
       },
       {body(2, 7), body(3, 3), body(4, 2)},
       comport_sb(body(102, 7)) + comport_sb(body(103, 3)) + comport_sb(body(104, 2)),
       "",
       ""},
      {"hard flow",
       [&] { box.set_flow(host::flow::hard); },
       {body(5, 3)},
       comport_sb(body(105, 3)),
       "",
       ""},
      {"soft flow, answered otherwise",
       [&] { box.set_flow(host::flow::soft); },
       {body(5, 2)},
       comport_sb(body(105, 3)),
       flow_answer,
       flow_answer},
      {"no flow, as asked",
       [&] { box.set_flow(host::flow::none); },
       {body(5, 1)},
       comport_sb(body(105, 1)),
       "",
       ""},
      {"the UART's frame again",
       [&] { box.hold_frame({}); },
       {body(2, 8), body(3, 1), body(4, 1)},
       comport_sb(body(102, 8)) + comport_sb(body(103, 1)) + comport_sb(body(104, 1)),
       "",
       ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(ask_and_answer(box, server, notices, k.act, k.requests, k.reply),
              k.notice.empty() ? "" : "serterm: " + server.name() + ": " + k.notice + "\n");
    // This is a state, not an event: it is filled by the soft flow answer and empty again once the
    // next flow is confirmed.
    EXPECT_EQ(box.line().not_taken(), k.not_taken);
    EXPECT_FALSE(box.flow_by_box());  // the server does it
  }
}

TEST(rfc2217_line, a_server_that_sends_garbage_does_not_break_the_line) {
  stderr_capture notices;  // whatever the garbage happens to say
  scripted_server server;
  connected c(server);
  ASSERT_TRUE(c.line);
  pc::line& line = *c.line;
  server.say(do_comport);
  // A fixed seed gives the same garbage on every run, so a failure can be repeated.
  std::mt19937 random(2217);
  std::string garbage;
  for (int i = 0; i < 64 * 1024; ++i) {
    // Heavy in IAC and the commands after it, so the parser goes everywhere.
    static const uint8_t picks[] = {0xff, 0xfa, 0xf0, 0xfb, 0xfc, 0xfd, 0xfe, 44, 86, 106, 101};
    auto r = static_cast<uint32_t>(random());
    // One draw does both jobs: about a third of the bytes come from the list, chosen by the bits
    // from 8 up, and the rest are bits 16 to 23. For example 0x300 is 768, divisible by 3, and
    // 0x300 >> 8 is 3, so picks[3], 0xfb.
    garbage += static_cast<char>(r % 3 == 0 ? picks[(r >> 8) % sizeof picks] : (r >> 16) & 0xff);
  }
  for (size_t at = 0; at < garbage.size(); at += 1000) {
    server.say(garbage.substr(at, 1000));
    ASSERT_TRUE(drive(line, [&] { return server.all_taken(line.wait().fd); }));
    take_all(line);
  }
  // Whatever state that left Telnet in, bytes still go out.
  line.transmit('z');
  // Each read() also checks that what the line sent back is well-formed Telnet, so its answers to
  // the garbage are tested too.
  EXPECT_TRUE(drive(line, [&] {
    const std::string& d = server.read().data;
    return !d.empty() && d.back() == 'z';
  }));
}

TEST(rfc2217_line, after_a_drop_the_negotiation_and_settings_are_done_again) {
  stderr_capture notices;
  auto server = std::make_unique<scripted_server>();
  const std::string name = server->name();
  auto c = std::make_unique<connected>(*server);
  ASSERT_TRUE(c->line);
  pc::line& line = *c->line;
  server->say(do_comport + binary_and_sga);
  line.set_frame({12, 7, pc::stop_bits::two, pc::parity::even});
  line.set_modem_control(true, false);
  line.set_break(true);
  // The order is the line's own, not that of the calls: break was set last but is asked (5, 5)
  // before DTR on (5, 8) and RTS off (5, 12).
  const std::vector<std::string> settings = {"\x0a\x1e", baud_body(1, 9600), body(2, 7),
                                             body(3, 3), body(4, 2),         body(5, 5),
                                             body(5, 8), body(5, 12)};
  ASSERT_TRUE(drive(line, [&] { return server->read().comport.size() >= settings.size(); }));
  EXPECT_EQ(server->got.comport, settings);

  server->hang_up();
  // With the listener gone too, the line cannot come back before the test lets it, which leaves
  // time to send a byte into the gap.
  server->stop_listening();
  ASSERT_TRUE(drive(line, [&] { return notices.count(name + ": line lost; reconnecting") > 0; }));
  line.transmit('x');  // lost, and counted
  const std::string back = name + ": line is back; 1 byte sent while it was gone was lost";
  // The line keeps trying the address it was opened with, so the server has to return on the same
  // port, taken from the name after its last colon.
  server->listen_on(static_cast<uint16_t>(std::stoi(name.substr(name.rfind(':') + 1))));
  ASSERT_TRUE(drive(
      line, [&] { return notices.count(back) > 0; }, 20s))
      << notices.text();
  ASSERT_TRUE(server->accept_one());
  ASSERT_TRUE(drive(line, [&] { return server->read().negotiated(will_comport); }));
  // The reader is new with this connection. Settings agreed on the old one must not be sent until
  // the server agrees again.
  EXPECT_TRUE(server->got.comport.empty());
  server->say(do_comport + binary_and_sga);
  ASSERT_TRUE(drive(line, [&] { return server->read().comport.size() >= settings.size(); }));
  // The test set nothing since the drop: the line remembers its settings and asks for all of them,
  // break included.
  EXPECT_EQ(server->got.comport, settings);
  line.transmit(0xff);
  // Exactly one byte: the x sent during the gap does not arrive late, and 0xFF is still doubled on
  // the new connection.
  EXPECT_TRUE(drive(line, [&] { return server->read().data == "\xff"; }));
  EXPECT_EQ(notices.count(name + ": line lost; reconnecting"), 1u);
  EXPECT_EQ(notices.count(back), 1u);
}

}  // namespace
