/*
 * Checks how the decoder turns a stream in which 0xff introduces an escape back into bytes with
 * their error marks. The tests pass their input through decode_reads, which makes one decode call
 * per string on the same decoder, so a sequence cut between reads must be finished from the state
 * the decoder kept. Fixed cases pin each sequence, and a random test compares cut input with whole
 * input.
 */
#include "platform/host/lines/parmrk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using pc::rx_break;
using pc::rx_framing;
using pc::rx_parity;

struct decoded {
  uint8_t value;
  uint8_t marks;
  // Lets EXPECT_EQ compare whole vectors of results, marks included.
  bool operator==(const decoded&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// decoded. The casts print numbers, since a uint8_t would go out as a character.
void PrintTo(const decoded& d, std::ostream* os) {
  *os << "{" << static_cast<int>(d.value) << ", " << static_cast<int>(d.marks) << "}";
}

// The decoder is the caller's and is not reset here, so a sequence left open by the last read
// carries into the caller's next call.
std::vector<decoded> decode_reads(host::parmrk_decoder& decoder,
                                  const std::vector<std::string>& reads) {
  std::vector<decoded> got;
  for (const auto& r : reads) {
    std::vector<pc::rx_byte> out(r.size());
    size_t n = decoder.decode(reinterpret_cast<const uint8_t*>(r.data()), r.size(), out.data());
    EXPECT_LE(n, r.size());
    for (size_t i = 0; i < n; ++i) got.push_back({out[i].value, out[i].marks});
  }
  return got;
}

struct decode_case {
  const char* name;
  bool parity;
  // Each string is one read, so where the strings are split is where the sequence is cut.
  std::vector<std::string> reads;
  std::vector<decoded> want;
};

using namespace std::string_literals;

TEST(parmrk_decoder, decodes_marked_bytes) {
  const decode_case cases[] = {
      {"plain bytes pass", false, {"a\0\x7f\xfe"s}, {{'a', 0}, {0, 0}, {0x7f, 0}, {0xfe, 0}}},
      {"doubled 0xff is one 0xff", false, {"\xff\xff\xff\xff"s}, {{0xff, 0}, {0xff, 0}}},
      {"break", false, {"x\xff\0\0y"s}, {{'x', 0}, {0, rx_break}, {'y', 0}}},
      {"break with parity on", true, {"\xff\0\0"s}, {{0, rx_break}}},
      {"error without parity is framing", false, {"\xff\0A"s}, {{'A', rx_framing}}},
      {"error with parity is parity", true, {"\xff\0A"s}, {{'A', rx_parity}}},
      {"0xff with an error is not doubled",
       true,
       {"\xff\0\xff"
        "B"s},
       {{0xff, rx_parity}, {'B', 0}}},
      {"0xff split across reads",
       false,
       {"a\xff"s,
        "\xff"
        "b"s},
       {{'a', 0}, {0xff, 0}, {'b', 0}}},
      {"break split after each byte", false, {"\xff"s, "\0"s, "\0"s}, {{0, rx_break}}},
      {"error split after the zero", true, {"\xff\0"s, "C"s}, {{'C', rx_parity}}},
      {"empty read keeps the state", false, {"\xff"s, ""s, "\xff"s}, {{0xff, 0}}},
      {"long runs either side of a mark",
       false,
       {"abcdefghi\xff\xff\0\xfe\x01jklm"s},
       {{'a', 0},
        {'b', 0},
        {'c', 0},
        {'d', 0},
        {'e', 0},
        {'f', 0},
        {'g', 0},
        {'h', 0},
        {'i', 0},
        {0xff, 0},
        {0, 0},
        {0xfe, 0},
        {1, 0},
        {'j', 0},
        {'k', 0},
        {'l', 0},
        {'m', 0}}},
      {"stray mark is dropped",
       false,
       {"\xff"
        "D\xff"s,
        "E"s},
       {{'D', 0}, {'E', 0}}},
  };
  for (const auto& c : cases) {
    // A new decoder for each case keeps an unfinished sequence from reaching the next one.
    host::parmrk_decoder decoder;
    decoder.set_parity_enabled(c.parity);
    EXPECT_EQ(decode_reads(decoder, c.reads), c.want) << c.name;
  }
}

TEST(parmrk_decoder, parity_setting_applies_from_the_next_byte) {
  host::parmrk_decoder decoder;
  decoder.set_parity_enabled(true);
  // 'A' completes its mark with parity on; the second mark is left open, so 'B' is judged by the
  // setting in force when it arrives.
  auto first = decode_reads(decoder, {"\xff\0A\xff\0"s});
  decoder.set_parity_enabled(false);
  auto second = decode_reads(decoder, {"B"s});
  EXPECT_EQ(first, (std::vector<decoded>{{'A', rx_parity}}));
  EXPECT_EQ(second, (std::vector<decoded>{{'B', rx_framing}}));
}

TEST(parmrk_decoder, reset_forgets_a_cut_off_sequence) {
  host::parmrk_decoder decoder;
  decode_reads(decoder, {"\xff\0"s});
  decoder.reset();
  // Without the reset, this zero would complete 0xff 0 0 and come out as a break.
  EXPECT_EQ(decode_reads(decoder, {"\0Z"s}), (std::vector<decoded>{{0, 0}, {'Z', 0}}));
}

// Whatever comes in, cut wherever, the output fits the room the caller gave
// (sanitizer builds catch a write past it) and decoding in pieces gives what
// decoding in one piece gives.
TEST(parmrk_decoder, any_input_in_any_pieces) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 500; ++round) {
    std::string input(random() % 64, '\0');
    for (auto& ch : input) {
      unsigned pick = random() % 4;  // lean on the bytes that matter
      ch = static_cast<char>(pick == 0 ? 0xff : pick == 1 ? 0 : random() % 256);
    }
    std::vector<std::string> pieces;
    for (size_t at = 0; at < input.size();) {
      // Pieces are 0 to 4 bytes long; a length of 0 adds an empty read and leaves the position
      // where it was.
      size_t len = std::min<size_t>(random() % 5, input.size() - at);
      pieces.push_back(input.substr(at, len));
      at += len;
    }
    host::parmrk_decoder whole, cut;
    whole.set_parity_enabled(round % 2 == 0);
    cut.set_parity_enabled(round % 2 == 0);
    EXPECT_EQ(decode_reads(cut, pieces), decode_reads(whole, {input})) << "round " << round;
  }
}

}  // namespace
