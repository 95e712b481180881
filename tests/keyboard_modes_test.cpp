// Where a key goes in each mode: the program's queue, or the wire past it.
#include "platform/host/console/keyboard_modes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/console/key_decoder.h"

namespace {

using namespace std::string_literals;

// The keyboard with its outlets recorded.
struct keyboard {
  std::string wire, screen;
  int bells = 0;
  bool queued = false;     // keys wait in the program's queue
  size_t room = SIZE_MAX;  // bytes the wire takes
  host::keyboard_modes modes{{[this](const uint8_t* b, size_t n) {
                                if (n > room) return false;
                                wire.append(b, b + n);
                                room -= n;
                                return true;
                              },
                              [this](const std::string& t) { screen += t; }, [this] { ++bells; },
                              [this] { return queued; }}};

  // The keys of `typed` as the terminal sends them; the characters the
  // program gets.
  std::string type(const std::string& typed) {
    host::key_decoder d;
    pc::clock::time_point t{};
    d.feed(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), t);
    d.expire(t + host::key_decoder::esc_timeout);
    std::string program;
    uint16_t w;
    for (std::string bytes; d.pop(w, bytes);) {
      if (!modes.take(w, bytes) && (w & 0xFF)) program += static_cast<char>(w & 0xFF);
    }
    return program;
  }
};

TEST(keyboard_modes, pc_keys_are_the_programs_but_ctrl_c_goes_at_once) {
  keyboard k;
  EXPECT_EQ(k.type("ab\x03"
                   "c\x03"),
            "abc");
  EXPECT_EQ(k.wire, "\x03\x03");
  // At the program's file-name prompt Ctrl+C is the prompt's.
  k.modes.program_reading(true);
  EXPECT_EQ(k.type("\x03"), "\x03");
  k.modes.program_reading(false);
  // So it is behind an arrow that opens the prompt, while that waits for the program.
  k.modes.given_to_program(0x4800);
  k.queued = true;
  EXPECT_EQ(k.type("x\x03"), "x\x03");
  k.queued = false;  // the program took it and opened no prompt (a capture runs)
  EXPECT_EQ(k.type("\x03"), "");
  EXPECT_EQ(k.wire, "\x03\x03\x03");
}

TEST(keyboard_modes, vt_keys_go_to_the_wire_as_typed_unless_the_program_reads_a_name) {
  keyboard k;
  k.modes.set_keys(host::key_mode::vt);
  const std::string typed = "a\033[A\033[1;5D\033[3~\033x\x7f\x03\033[24;80R\033[<0;1;1M\xc3\xa9";
  EXPECT_EQ(k.type(typed), "");
  EXPECT_EQ(k.wire, typed);
  k.wire.clear();
  k.modes.given_to_program(0x5000);  // Ctrl+T n: the name typed after it is the program's
  k.queued = true;
  EXPECT_EQ(k.type("f\r"), "f\r");
  k.queued = false;
  k.modes.program_reading(true);
  EXPECT_EQ(k.type("\033[A"
                   "g\x03"),
            "g\x03");  // an arrow is no text of a name
  k.modes.program_reading(false);
  EXPECT_EQ(k.type("\033[B"), "");
  EXPECT_EQ(k.wire, "\033[B");
}

TEST(keyboard_modes, line_input_sends_the_edited_line_with_its_enter_and_takes_it_off_the_screen) {
  keyboard k;
  k.modes.set_input(host::input_mode::line);
  EXPECT_EQ(k.type("lx\x7fs -l"), "");
  EXPECT_EQ(k.wire, "");
  EXPECT_EQ(k.type("\r"), "");
  EXPECT_EQ(k.wire, "ls -l\r");
  EXPECT_EQ(k.screen, "lx\b \bs -l\b\b\b\b\b     \b\b\b\b\b");
  EXPECT_EQ(k.type("\033[A\n"), "");  // the line before, ended by Ctrl+J
  EXPECT_EQ(k.wire, "ls -l\rls -l\n");
  EXPECT_EQ(k.type("half\x03"), "");  // dropped; Ctrl+C goes
  EXPECT_EQ(k.wire, "ls -l\rls -l\n\x03");
  // A line being typed is dropped when the mode changes.
  k.type("gone");
  k.modes.set_input(host::input_mode::normal);
  EXPECT_EQ(k.type("z"), "z");
  EXPECT_EQ(k.wire, "ls -l\rls -l\n\x03");
}

TEST(keyboard_modes, hex_input_sends_a_byte_for_each_pair_of_digits) {
  const struct {
    std::string typed, sent;
    int bells;
  } cases[] = {
      {"41", "A", 0},       {"4 1 42", "AB", 0}, {"fF00", "\xff\x00"s, 0},
      {"4g1", "A", 1},  // g rings, the digit before it waits for its pair
      {"zz\r", "", 3},      {"\033[A", "", 1},   {"4", "", 0},  // half a byte: nothing yet
      {"0\x03", "\x03", 0},
  };
  for (const auto& c : cases) {
    keyboard k;
    k.modes.set_input(host::input_mode::hex);
    EXPECT_EQ(k.type(c.typed), "") << c.typed;
    EXPECT_EQ(k.wire, c.sent) << c.typed;
    EXPECT_EQ(k.bells, c.bells) << c.typed;
  }
  keyboard k;
  k.modes.set_input(host::input_mode::hex);
  k.type("4");
  k.modes.set_input(host::input_mode::normal);  // the odd digit is dropped, with the bell
  EXPECT_EQ(k.bells, 1);
  k.modes.set_input(host::input_mode::hex);
  k.type("1");
  EXPECT_EQ(k.wire, "");
}

// A pipe on standard input types faster than any line takes it: what the
// wire has no room for is dropped a whole key at a time, with one bell for
// the run; a line input's line is bounded too.
TEST(keyboard_modes, keys_the_wire_has_no_room_for_are_dropped_whole_with_one_bell) {
  keyboard k;
  k.modes.set_keys(host::key_mode::vt);
  k.room = 2;
  k.type("ab\033[Acd");
  EXPECT_EQ(k.wire, "ab");
  EXPECT_EQ(k.bells, 1);
  k.room = 3;
  k.type("\033[A");
  EXPECT_EQ(k.wire, "ab\033[A");
  k.room = SIZE_MAX;
  k.modes.set_keys(host::key_mode::pc);
  k.modes.set_input(host::input_mode::line);
  k.type(std::string(host::keyboard_modes::longest_line + 10, 'x') + "\xc3\xa9\r");
  EXPECT_EQ(k.wire, "ab\033[A" + std::string(host::keyboard_modes::longest_line, 'x') + "\r");
  EXPECT_EQ(k.bells, 1);
}

}  // namespace
