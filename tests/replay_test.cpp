// replay://TRACE: a trace's bytes at their times with their errors, its
// losses as a line that goes and comes back, the verdict on what was sent,
// and every file that is not a trace refused with its line.
#include "platform/host/lines/replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

class replay_file : public testing::Test {
 protected:
  std::unique_ptr<host::replay_line> open(const std::string& text, double speed = 1) {
    test_support::spit(path, text);
    bool not_a_trace = false;
    error.clear();
    auto line = host::open_replay(path, speed, error, not_a_trace,
                                  [this](const std::string& t) { told.push_back(t); });
    refused_as_not_a_trace = not_a_trace;
    return line;
  }
  // Serves the line as the machine would, until `until`, and takes what it gave.
  static std::vector<pc::rx_byte> play(host::replay_line& line, pc::clock::duration until) {
    std::vector<pc::rx_byte> got;
    auto end = pc::clock::now() + until;
    while (pc::clock::now() < end && line.more_to_come()) {
      auto due = line.wait().deadline;
      std::this_thread::sleep_until(std::min(due, end));
      line.service(0);
      for (pc::rx_byte b; line.receive(b);) got.push_back(b);
    }
    return got;
  }

  test_support::scratch_dir dir{"serterm-replay"};
  std::string path = (dir / "line.trace").string();
  std::string error;
  bool refused_as_not_a_trace = false;
  std::vector<std::string> told;
};

const std::string a_trace =
    "0.000000 # start 2027-01-03 09:00:00.000000 +0000 UTC, serterm 0.1.0, line x, 9600 baud, 8N1\n"
    "0.000139 = 9600 baud, 8N1\n"
    "0.010000 > 68 69                                            \"hi\"\n"
    "0.020000 < 6f 6b                                            \"ok\"\n"
    "0.030000 ! parity\n"
    "0.030000 < e5 00                                            \"..\"\n"
    "0.040000 # /dev/ttyUSB0: line lost; waiting for it to come back\n"
    "0.060000 # /dev/ttyUSB0: line is back\n"
    "0.070000 ! break\n"
    "0.070000 < 00                                               \".\"\n"
    "0.080000 > 21                                               \"!\"\n";

TEST_F(replay_file, brings_each_byte_with_its_errors_and_goes_and_comes_back_where_the_trace_did) {
  auto line = open(a_trace);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_STREQ(line->kind(), "replay://");
  EXPECT_TRUE(line->up());
  // Up to the loss: the bytes and the parity error on the one it marked.
  auto first = play(*line, 50ms);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].value, 'o');
  EXPECT_EQ(first[1].value, 'k');
  EXPECT_EQ(first[2].value, 0xe5);
  EXPECT_EQ(first[2].marks, pc::rx_parity);
  EXPECT_EQ(first[3].marks, 0);
  EXPECT_FALSE(line->up());
  auto rest = play(*line, 1s);
  EXPECT_TRUE(line->up());
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].marks, pc::rx_break);
  EXPECT_FALSE(line->more_to_come());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "replay://" + path + ": line lost");
  EXPECT_EQ(told[1].rfind("replay://" + path + ": line is back", 0), 0u) << told[1];
}

TEST_F(replay_file, plays_n_times_faster_with_a_speed) {
  // 80 ms of trace at 8 times: 10 ms. Measured against the same trace at
  // its own speed, as a ratio.
  auto time_to_play = [&](double speed) {
    auto line = open(a_trace, speed);
    auto began = pc::clock::now();
    play(*line, 5s);
    return pc::clock::now() - began;
  };
  auto slow = time_to_play(1), fast = time_to_play(8);
  EXPECT_GE(slow, 70ms);
  EXPECT_LT(fast * 2, slow);
}

TEST_F(replay_file, says_whether_what_was_sent_matched_and_where_it_first_differed) {
  const struct {
    std::string sent;
    bool matched;
    std::string verdict;
  } cases[] = {
      {"hi!", true, "what was sent matches the trace (3 bytes)"},
      {"ho!", false,
       "what was sent differs from the trace at byte 2 (PATH:3): 0x6f 'o' where the trace has "
       "0x69 'i'"},
      {"hi", false, "sent 2 of the trace's 3 bytes: byte 3 (PATH:11), 0x21 '!', was not sent"},
      {"hi!\r", false, "sent 4 bytes, the trace has 3: byte 4, 0x0d, is more than the trace sent"},
  };
  for (const auto& c : cases) {
    auto line = open(a_trace);
    ASSERT_NE(line, nullptr) << error;
    for (char ch : c.sent) line->program_sent(static_cast<uint8_t>(ch));
    std::string want = c.verdict;
    if (size_t p = want.find("PATH"); p != std::string::npos) want.replace(p, 4, path);
    EXPECT_EQ(line->matched(), c.matched) << c.sent;
    EXPECT_EQ(line->verdict(), "replay://" + path + ": " + want);
  }
}

TEST_F(replay_file, refuses_every_file_that_is_not_a_trace_naming_its_line) {
  const std::string hi = "0.010000 > 68 69                                            \"hi\"\n";
  const struct {
    std::string text;
    std::string where;  // ":LINE: what", after the path
  } cases[] = {
      {"", ": empty: not a trace"},
      {"#!/bin/sh\necho hello\n", ":1: not a trace line (no time)"},
      {hi + "0.020000 < 6f 6b", ":2: the line is cut short"},
      {hi + "0.020000 < 6f 6", ":2: the line is cut short"},
      {hi + "0.020000 < 6f 6b                                            \"ox\"\n",
       ":2: not a line of bytes"},
      {hi + "0.020000 < 6f 6b                                            \"o\n",
       ":2: not a line of bytes"},
      {hi + "0.020000 <\n", ":2: not a trace line (no mark)"},
      {hi + "0.020000 ? what\n", ":2: not a trace line (mark '?')"},
      {hi + "0.02 < 6f                                               \"o\"\n",
       ":2: not a trace line (no time)"},
      {hi + "0.005000 > 6f                                               \"o\"\n",
       ":2: the time goes back"},
      {"0.020000 < 6f                                               \"o\"\n"
       "0.010000 ! parity\n",
       ":2: the time goes back"},
      {"0.020000 # capture opened: cap\n0.010000 = break on\n", ":2: the time goes back"},
      {hi + "0.020000 ! parity, wobble\n", ":2: not a line error"},
      {"0.020000 < 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10  \".................\"\n",
       ":1: not a line of bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.text), nullptr) << c.text;
    EXPECT_TRUE(refused_as_not_a_trace) << c.text;
    EXPECT_EQ(error, path + c.where) << c.text;
  }
  // A file that is not there is no line, but no mistake in a trace either.
  bool not_a_trace = true;
  EXPECT_EQ(
      host::open_replay((dir / "none").string(), 1, error, not_a_trace, host::stderr_notices()),
      nullptr);
  EXPECT_FALSE(not_a_trace);
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// A trace's clocks each only go forward, but not one with another: a byte
// received is dated when it came off the wire, which may be before the
// event the host told just before it.
TEST_F(replay_file, takes_a_byte_dated_before_the_event_written_before_it) {
  auto line = open(
      "0.100000 # capture opened: cap\n"
      "0.090000 < 6f                                               \"o\"\n"
      "0.095000 > 21                                               \"!\"\n");
  EXPECT_NE(line, nullptr) << error;
}

}  // namespace
