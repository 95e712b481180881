// The line trace: what the UART and the host did, one event a line, in the
// words the manual gives; on the file within 100 ms; never in the way.
#include "platform/host/session/line_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/host/base/notice.h"
#include "tests/support/build_kind.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stderr_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::line_trace;
using test_support::slurp;

constexpr pc::clock::time_point never = pc::clock::time_point::max();
using test_support::optimised_build;

// The machine's start: any time will do, the trace counts from it.
const pc::clock::time_point start = pc::clock::time_point{} + 1000s;

pc::clock::time_point at(int64_t us) {
  return start + std::chrono::microseconds(us);
}

pc::frame frame_of(uint16_t latch, uint8_t data_bits, pc::parity parity, pc::stop_bits stop_bits,
                   uint32_t crystal_hz = pc::pc_crystal_hz) {
  pc::frame f;
  f.latch = latch;
  f.data_bits = data_bits;
  f.parity = parity;
  f.stop_bits = stop_bits;
  f.crystal_hz = crystal_hz;
  return f;
}

class line_trace_file : public testing::Test {
 protected:
  void SetUp() override { path = dir / "trace"; }

  std::unique_ptr<line_trace> open_trace() {
    auto trace = line_trace::open(path.string(), start);
    EXPECT_NE(trace, nullptr) << path;
    return trace;
  }
  // Bytes of one direction, `spacing` apart from `first`.
  static void receive(line_trace& trace, std::string_view bytes, int64_t first, int64_t spacing) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      trace.received({static_cast<uint8_t>(bytes[i]), 0}, at(first + spacing * int64_t(i)));
    }
  }
  static void send(line_trace& trace, std::string_view bytes, int64_t first, int64_t spacing) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      trace.sent(static_cast<uint8_t>(bytes[i]), at(first + spacing * int64_t(i)));
    }
  }

  test_support::scratch_dir dir{"serterm-trace"};
  fs::path path;
};

// Two character times: 2.083 ms at 9600 8N1 (before any frame), 173.6 us at
// 115200 8N1, 66.67 ms at 300 7E1. A character at 115200 takes 86.8 us.
TEST_F(line_trace_file, writes_a_session_one_event_a_line) {
  auto trace = open_trace();
  ASSERT_NE(trace, nullptr);
  receive(*trace, std::string("\x00\xff", 2), 1000, 2000);  // within 2.083 ms: one line
  receive(*trace, "\n", 5100, 0);                           // 2.1 ms later: a line of its own
  trace->frame_set(frame_of(1, 8, pc::parity::none, pc::stop_bits::one), at(10000));
  trace->modem_control_set(0x0B, at(10050));
  send(*trace, "help\r", 20000, 87);
  send(*trace, "ls", 30000, 87);
  receive(*trace, "ls", 30120, 87);  // the other way: a line of its own
  send(*trace, "\r", 30250, 0);
  receive(*trace, "0123456789abcdefghij", 40000, 87);  // 16 to a line
  receive(*trace, "ok", 50000, 87);
  receive(*trace, "\r\n", 50287, 87);  // 200 us after the last: a new line
  receive(*trace, "x", 60000, 0);
  trace->received({'y', pc::rx_parity | pc::rx_framing}, at(60087));
  receive(*trace, "z", 60174, 0);
  trace->break_set(true, at(70000));
  trace->break_set(false, at(70250));
  trace->received({0x00, pc::rx_break | pc::rx_framing}, at(80000));
  trace->event("line lost", at(90000));
  trace->setting("box: DTR held low", at(90100));
  trace->event("capture opened: a\nb", at(90200));
  trace->frame_set(frame_of(384, 7, pc::parity::even, pc::stop_bits::one), at(100000));
  receive(*trace, "\"AT\\", 200000, 30000);  // 30 ms apart at 300 baud: one line
  receive(*trace, "\r", 357000, 0);          // 67 ms after the last: a new one
  trace->event("capture closed", at(12345678));
  trace->finish();

  EXPECT_EQ(slurp(path), R"trace(0.001000 < 00 ff                                            ".."
0.005100 < 0a                                               "."
0.010000 = 115200 baud, 8N1
0.010050 = DTR on, RTS on, OUT1 off, OUT2 on
0.020000 > 68 65 6c 70 0d                                   "help."
0.030000 > 6c 73                                            "ls"
0.030120 < 6c 73                                            "ls"
0.030250 > 0d                                               "."
0.040000 < 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  "0123456789abcdef"
0.041392 < 67 68 69 6a                                      "ghij"
0.050000 < 6f 6b                                            "ok"
0.050287 < 0d 0a                                            ".."
0.060000 < 78                                               "x"
0.060087 ! parity, framing
0.060087 < 79 7a                                            "yz"
0.070000 = break on
0.070250 = break off
0.080000 ! framing, break
0.080000 < 00                                               "."
0.090000 # line lost
0.090100 = box: DTR held low
0.090200 # capture opened: a\x0ab
0.100000 = 300 baud, 7E1
0.200000 < 22 41 54 5c                                      ""AT\"
0.357000 < 0d                                               "."
12.345678 # capture closed
)trace");
}

TEST_F(line_trace_file, names_every_frame_modem_control_state_and_line_error) {
  auto trace_of = [&](auto feed) {
    auto trace = open_trace();
    if (!trace) return std::string();
    feed(*trace);
    trace->finish();
    return slurp(path);
  };
  const struct {
    pc::frame frame;
    std::string words;
  } frames[] = {
      {frame_of(12, 8, pc::parity::none, pc::stop_bits::one), "9600 baud, 8N1"},
      {frame_of(1, 7, pc::parity::even, pc::stop_bits::two), "115200 baud, 7E2"},
      {frame_of(384, 5, pc::parity::odd, pc::stop_bits::one_and_a_half), "300 baud, 5O1.5"},
      {frame_of(3, 8, pc::parity::mark, pc::stop_bits::one), "38400 baud, 8M1"},
      {frame_of(6, 6, pc::parity::space, pc::stop_bits::one), "19200 baud, 6S1"},
      {frame_of(12, 8, pc::parity::none, pc::stop_bits::one, 1'000'000 * 16 * 12),
       "1000000 baud, 8N1"},  // -b
  };
  for (const auto& c : frames) {
    EXPECT_EQ(trace_of([&](line_trace& t) { t.frame_set(c.frame, at(1)); }),
              "0.000001 = " + c.words + "\n");
  }
  const struct {
    uint8_t mcr;
    std::string words;
  } modem_controls[] = {
      {0x00, "DTR off, RTS off, OUT1 off, OUT2 off"},
      {0x01, "DTR on, RTS off, OUT1 off, OUT2 off"},
      {0x06, "DTR off, RTS on, OUT1 on, OUT2 off"},
      {0x0F, "DTR on, RTS on, OUT1 on, OUT2 on"},
      {0x1B, "DTR on, RTS on, OUT1 off, OUT2 on, LOOP on"},
  };
  for (const auto& c : modem_controls) {
    EXPECT_EQ(trace_of([&](line_trace& t) { t.modem_control_set(c.mcr, at(1)); }),
              "0.000001 = " + c.words + "\n");
  }
  const struct {
    uint8_t marks;
    std::string words;
  } errors[] = {
      {pc::rx_parity, "parity"},
      {pc::rx_framing, "framing"},
      {pc::rx_overrun, "overrun"},
      {pc::rx_break, "break"},
      {pc::rx_overrun | pc::rx_parity, "parity, overrun"},
      {pc::rx_parity | pc::rx_framing | pc::rx_overrun | pc::rx_break,
       "parity, framing, overrun, break"},
  };
  for (const auto& c : errors) {
    EXPECT_EQ(trace_of([&](line_trace& t) {
                t.received({'U', c.marks}, at(1));
              }),
              "0.000001 ! " + c.words + "\n" +
                  "0.000001 < 55                                               \"U\"\n");
  }
}

// The UART tells of a byte it took in a burst a little after the byte's
// own time, and a host event or a setting may be traced meanwhile: the
// lines still go to the file in time order, those of one time as they came.
TEST_F(line_trace_file, puts_a_byte_told_late_before_the_events_that_followed_it) {
  auto trace = open_trace();
  ASSERT_NE(trace, nullptr);
  trace->frame_set(frame_of(1, 8, pc::parity::none, pc::stop_bits::one), at(0));
  send(*trace, "a", 10000, 0);
  trace->event("menu: local echo on", at(30000));
  trace->setting("box: DTR held low", at(30000));
  receive(*trace, "a", 20000, 0);  // the echo, dated before the event, told after it
  trace->received({'b', pc::rx_parity}, at(25000));
  receive(*trace, "z", 200000, 0);
  trace->finish();

  EXPECT_EQ(slurp(path), R"trace(0.000000 = 115200 baud, 8N1
0.010000 > 61                                               "a"
0.020000 < 61                                               "a"
0.025000 ! parity
0.025000 < 62                                               "b"
0.030000 # menu: local echo on
0.030000 = box: DTR held low
0.200000 < 7a                                               "z"
)trace");
}

TEST_F(line_trace_file, reaches_the_file_within_100_ms_and_an_idle_trace_asks_for_no_wakeup) {
  auto trace = open_trace();
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->flush_due(at(0)), never);

  trace->frame_set(frame_of(1, 8, pc::parity::none, pc::stop_bits::one), at(0));
  send(*trace, "hi", 10000, 87);  // a line in progress
  EXPECT_EQ(trace->flush_due(at(49999)), at(100000));
  EXPECT_EQ(slurp(path), "");
  // A wake-up that comes once the lines have waited 50 ms writes them, the
  // line in progress too once its two character times have passed.
  EXPECT_EQ(trace->flush_due(at(70000)), never);
  const std::string first =
      "0.000000 = 115200 baud, 8N1\n"
      "0.010000 > 68 69                                            \"hi\"\n";
  EXPECT_EQ(slurp(path), first);

  // A line in progress alone is written by the wake-up it asks for, 100 ms
  // after its first byte, if none came sooner.
  receive(*trace, "ok", 200000, 87);
  EXPECT_EQ(trace->flush_due(at(200100)), at(300000));
  EXPECT_EQ(trace->flush_due(at(240000)), at(300000));
  EXPECT_EQ(slurp(path), first);
  EXPECT_EQ(trace->flush_due(at(300000)), never);
  EXPECT_EQ(slurp(path),
            first + "0.200000 < 6f 6b                                            \"ok\"\n");
}

// A stream at 115200 as the machine sees it: a visit every 20.48 ms (a
// quiet time) takes the bytes that came since. The trace writes at those
// visits and asks for none in between: it used to ask for one a line.
TEST_F(line_trace_file, a_stream_is_written_at_the_machines_visits_with_no_wakeup_of_its_own) {
  auto trace = open_trace();
  ASSERT_NE(trace, nullptr);
  trace->frame_set(frame_of(1, 8, pc::parity::none, pc::stop_bits::one), at(0));
  const int64_t visit_us = 20480, char_us = 87, bytes = 2 * 11520;
  int64_t sent = 0, early_wakeups = 0;
  for (int64_t visit = visit_us; sent < bytes; visit += visit_us) {
    for (; sent < bytes && char_us * sent <= visit; ++sent) {
      trace->received({static_cast<uint8_t>('a' + sent % 26), 0}, at(char_us * sent));
    }
    if (trace->flush_due(at(visit)) < at(visit + visit_us)) ++early_wakeups;
  }
  EXPECT_EQ(early_wakeups, 0);
  EXPECT_GT(slurp(path).size(), 0u);  // written as it went
  trace->finish();
  std::string text = slurp(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + bytes / 16);
}

// A minute of a boot log at 115200, back to back, with the machine's sleep
// calling when the trace asks: far below 1 % of a core (0.6 s of the
// minute). A system call a byte alone would take more than the bound.
TEST_F(line_trace_file, a_minute_at_115200_costs_far_less_than_1_percent_of_a_core) {
  auto trace = open_trace();
  ASSERT_NE(trace, nullptr);
  trace->frame_set(frame_of(1, 8, pc::parity::none, pc::stop_bits::one), at(0));
  const int64_t bytes = (optimised_build ? 60 : 10) * 11520;
  auto cpu_time = [] {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto cpu_before = cpu_time();
  pc::clock::time_point due = trace->flush_due(at(0));
  for (int64_t i = 0; i < bytes; ++i) {
    pc::clock::time_point t = at(87 * i);
    trace->received({static_cast<uint8_t>('a' + i % 26), 0}, t);
    if (t >= due) due = trace->flush_due(t);
  }
  trace->finish();
  if (optimised_build) {
    EXPECT_LT(cpu_time() - cpu_before, 200ms);
  }
  std::string text = slurp(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + bytes / 16);
}

TEST(line_trace, a_write_that_fails_is_told_once_and_the_trace_stops) {
  test_support::stderr_capture notices;
  auto trace = line_trace::open("/dev/full", start);
  ASSERT_NE(trace, nullptr);
  trace->event("capture opened", at(0));
  EXPECT_EQ(trace->flush_due(at(100000)), never);
  trace->received({'a', 0}, at(150000));
  trace->event("capture closed", at(160000));
  EXPECT_EQ(trace->flush_due(at(400000)), never);
  trace->finish();
  EXPECT_EQ(notices.text(), "serterm: trace: No space left on device\n");
}

// A pipe whose reader is slow: nothing waits for it, lines beyond what may be
// held are dropped whole, and the trace says how many where they went.
TEST(line_trace, a_file_that_takes_too_little_loses_whole_lines_and_says_how_many) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  line_trace trace(ends[1], start);
  const std::string filler(100, 'x');
  const int events = 12000;  // some 1.4 MB: more than a pipe and what may be held
  for (int i = 0; i < events; ++i) trace.event(std::to_string(i) + " " + filler, at(i));

  std::string got;
  auto drain = [&] {
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
  };
  pc::clock::time_point now = at(events);
  for (int round = 0; round < 100 && trace.flush_due(now) != never; ++round) {
    drain();
    now += 100ms;
  }
  drain();
  trace.event("after", now);
  trace.finish();
  drain();
  close(ends[0]);

  // The lines as they came up to the first one lost, how many were lost
  // from its time on, and the next line.
  auto stamp = [](pc::clock::time_point t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - start).count();
    return std::to_string(us / 1000000) + host::notice_text(".%06d ", int(us % 1000000));
  };
  std::string expected;
  int kept = 0;
  for (; kept < events; ++kept) {
    std::string line = stamp(at(kept)) + "# " + std::to_string(kept) + " " + filler + "\n";
    if (got.compare(expected.size(), line.size(), line) != 0) break;
    expected += line;
  }
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, events);
  EXPECT_EQ(got.substr(expected.size()),
            stamp(at(kept)) + "# trace: " + std::to_string(events - kept) +
                " lines lost: the file took no more\n" + stamp(now) + "# after\n");
}

}  // namespace
