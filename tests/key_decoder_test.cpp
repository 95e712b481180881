#include "platform/host/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/key_cases.h"

namespace {

using namespace std::string_literals;
using host::key_decoder;
using test_support::key_cases;
using words = std::vector<uint16_t>;

const pc::clock::time_point t0{std::chrono::seconds(1000)};

void feed(key_decoder& d, const std::string& bytes, pc::clock::time_point now) {
  d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
}

words drain(key_decoder& d) {
  words out;
  for (uint16_t w; d.pop(w);) out.push_back(w);
  return out;
}

TEST(key_decoder, decodes) {
  for (const test_support::key_case& c : key_cases) {
    SCOPED_TRACE(c.name);
    key_decoder d(c.erase);
    pc::clock::time_point now = t0;
    for (const std::string& bytes : c.feeds) {
      now += std::chrono::milliseconds(1);
      feed(d, bytes, now);
    }
    EXPECT_EQ(drain(d), c.at_once);
    d.expire(now + key_decoder::esc_timeout);
    EXPECT_EQ(drain(d), c.at_timeout);
    EXPECT_EQ(d.deadline(), pc::clock::time_point::max());
    // Nothing is left over to change how the next key decodes.
    feed(d, "\033[A", now + std::chrono::seconds(1));
    EXPECT_EQ(drain(d), words{0x4800});
  }
}

// A keyboard that sends the keys on as they came gets every byte fed, in
// order, with each key's own bytes: a key after a sequence cut short or a
// lone Esc is a key of its own (Ctrl+T after Esc is still the menu key).
TEST(key_decoder, each_key_carries_the_bytes_that_made_it) {
  for (const test_support::key_case& c : key_cases) {
    SCOPED_TRACE(c.name);
    key_decoder d(c.erase);
    pc::clock::time_point now = t0;
    std::string fed, carried;
    words keys;
    for (const std::string& bytes : c.feeds) {
      now += std::chrono::milliseconds(1);
      feed(d, bytes, now);
      fed += bytes;
    }
    d.expire(now + key_decoder::esc_timeout);
    uint16_t w;
    for (std::string bytes; d.pop(w, bytes);) {
      carried += bytes;
      if (w != 0) keys.push_back(w);
    }
    EXPECT_EQ(carried, fed);
    words all = c.at_once;
    all.insert(all.end(), c.at_timeout.begin(), c.at_timeout.end());
    EXPECT_EQ(keys, all);
  }
  const struct {
    std::string typed;
    std::vector<std::pair<uint16_t, std::string>> keys;
  } splits[] = {
      {"\033\x14", {{0x011B, "\033"}, {0x1414, "\x14"}}},
      {"\033[1\r", {{0, "\033[1"}, {0x1C0D, "\r"}}},
      {"\033[\x1d", {{0x1A00, "\033["}, {0x1B1D, "\x1d"}}},
      {"\033[[\ta", {{0, "\033[["}, {0x0F09, "\t"}, {0x1E61, "a"}}},
      {"\033[24;80Rx", {{0, "\033[24;80R"}, {0x2D78, "x"}}},
      {"\033[1;5D\033OA", {{0x7300, "\033[1;5D"}, {0x4800, "\033OA"}}},
  };
  for (const auto& c : splits) {
    key_decoder d;
    feed(d, c.typed, t0);
    std::vector<std::pair<uint16_t, std::string>> got;
    uint16_t w;
    for (std::string bytes; d.pop(w, bytes);) got.emplace_back(w, bytes);
    EXPECT_EQ(got, c.keys) << c.typed;
  }
}

TEST(key_decoder, esc_waits_for_its_deadline) {
  key_decoder d;
  EXPECT_EQ(d.deadline(), pc::clock::time_point::max());
  feed(d, "\033", t0);
  EXPECT_EQ(d.deadline(), t0 + key_decoder::esc_timeout);
  d.expire(t0 + key_decoder::esc_timeout - std::chrono::milliseconds(1));
  EXPECT_EQ(drain(d), words{});
  d.expire(t0 + key_decoder::esc_timeout);
  EXPECT_EQ(drain(d), words{0x011B});
  EXPECT_EQ(d.deadline(), pc::clock::time_point::max());
}

TEST(key_decoder, each_byte_of_a_sequence_moves_the_deadline) {
  key_decoder d;
  feed(d, "\033", t0);
  pc::clock::time_point later = t0 + std::chrono::milliseconds(20);
  feed(d, "[", later);
  EXPECT_EQ(d.deadline(), later + key_decoder::esc_timeout);
  d.expire(t0 + key_decoder::esc_timeout);
  EXPECT_EQ(drain(d), words{});
  feed(d, "B", later + std::chrono::milliseconds(20));
  EXPECT_EQ(drain(d), words{0x5000});
  EXPECT_EQ(d.deadline(), pc::clock::time_point::max());
}

TEST(key_decoder, a_late_feed_still_continues_the_sequence) {
  // The reader was late; the bytes were waiting in time, so ESC is not expired by feed().
  key_decoder d;
  feed(d, "\033", t0);
  feed(d, "[D", t0 + std::chrono::seconds(5));
  EXPECT_EQ(drain(d), words{0x4B00});
}

}  // namespace

namespace {

TEST(key_decoder, a_position_answer_owed_to_the_far_end_is_no_key) {
  // On the top row the terminal's answer reads as Shift, Alt or Ctrl+F3.
  const std::string answers[] = {"\033[1;2R", "\033[1;3R", "\033[1;5R", "\033[24;80R"};
  key_decoder d;
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    d.expect_position_report(t0);
    feed(d, answer + "x", t0 + std::chrono::milliseconds(30));
    EXPECT_EQ(drain(d), words{0x2D78});
  }
  // Two questions, two answers; the third is a key again.
  d.expect_position_report(t0);
  d.expect_position_report(t0);
  feed(d, "\033[1;2R\033[1;2R\033[1;2R", t0 + std::chrono::milliseconds(1));
  EXPECT_EQ(drain(d), words{0x5600});
}

TEST(key_decoder, modified_f3_is_a_key_when_no_answer_is_owed) {
  key_decoder d;
  feed(d, "\033[1;2R\033[1;3R\033[1;5R", t0);
  EXPECT_EQ(drain(d), (words{0x5600, 0x6A00, 0x6000}));
  // A terminal that never answered: after the timeout the key counts again.
  d.expect_position_report(t0);
  feed(d, "\033[1;2R", t0 + key_decoder::report_timeout);
  EXPECT_EQ(drain(d), words{0x5600});
  // Other keys are never taken for an answer.
  d.expect_position_report(t0);
  feed(d, "\033OR\033[A", t0 + std::chrono::milliseconds(1));
  EXPECT_EQ(drain(d), (words{0x3D00, 0x4800}));
}

}  // namespace
