// Turns what a terminal emulator sends on a raw-mode console into PC BIOS
// keystroke words (scan code high, character code low).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/pc/line.h"

namespace host {

// Pure decoding, no I/O. Feed bytes as they are read; when no more bytes are
// waiting and deadline() has passed, call expire() so that a lone Esc (or an
// escape sequence cut short) is resolved. A sequence split across feeds is
// continued: feed() never expires anything itself, because bytes that waited
// in the kernel while the reader was late still arrived in time.
//
// CSI (ESC [) and SS3 (ESC O) sequences are parsed whole, per ECMA-48, and
// those naming no PC key are dropped whole. Each byte of a sequence moves the
// deadline to esc_timeout after it.
//
// Each key also carries the bytes the terminal sent for it, for a keyboard
// that sends them on as they came; a sequence dropped whole is a key of word
// 0 with its bytes. The bytes of all keys, in order, are the bytes fed.
class key_decoder {
 public:
  static constexpr std::chrono::milliseconds esc_timeout{25};
  // The longest run of parameter and intermediate bytes kept; a sequence
  // longer than that is dropped up to its final byte.
  static constexpr size_t max_sequence = 32;

  // erase_char is the console's VERASE: that byte is the PC Backspace key.
  // 0 (the disabled value), ESC, or a byte that is not a control character
  // means no byte is taken as erase.
  explicit key_decoder(uint8_t erase_char = 0x7F);

  void feed(const uint8_t* bytes, size_t n, pc::clock::time_point now);
  // Resolves what is pending if now has reached deadline(); else does nothing.
  void expire(pc::clock::time_point now);
  // When expire() must be called; time_point::max() if nothing is pending.
  pc::clock::time_point deadline() const { return deadline_; }
  // Takes the next decoded keystroke word, in order.
  bool pop(uint16_t& word);
  // Takes the next key with its bytes: word 0 for a sequence of no PC key.
  bool pop(uint16_t& word, std::string& bytes);

  // The far end asked the terminal where its cursor is (ESC [ 6 n went to
  // the screen): the terminal's answer, CSI row ; col R, is on its way and
  // is no key. On the top row it reads like xterm's Shift, Alt or Ctrl+F3
  // (CSI 1 ; 2 R), so while an answer is due a CSI r ; c R is dropped whole;
  // with none due it is F3. A terminal that never answers makes an answer
  // due for report_timeout at most.
  static constexpr std::chrono::seconds report_timeout{2};
  void expect_position_report(pc::clock::time_point now);

 private:
  enum class state : uint8_t {
    ground,
    escape,      // ESC seen
    csi,         // ESC [ and parameter/intermediate bytes
    ss3,         // ESC O and parameter/intermediate bytes
    linux_fkey,  // ESC [ [ : one more byte names F1..F5
    x10_mouse,   // ESC [ M : three raw bytes follow
  };

  void step(uint8_t b);
  void plain(uint8_t b);
  void after_escape(uint8_t b);
  void in_sequence(uint8_t b);
  void dispatch(uint8_t final_byte);
  void begin_sequence(state s);
  void emit(uint16_t word);
  void drop() { emit(0); }
  // `b` belongs to no key before it: what came before ends as `before` (0:
  // dropped), and b is decoded on its own.
  void anew(uint8_t b, uint16_t before);

  uint8_t erase_;
  state state_ = state::ground;
  std::array<uint8_t, max_sequence> seq_{};  // parameter and intermediate bytes
  size_t seq_len_ = 0;
  bool seq_bad_ = false;  // too long: dropped at the final byte
  int mouse_left_ = 0;
  unsigned reports_due_ = 0;  // position answers the terminal owes
  pc::clock::time_point reports_due_until_{};
  pc::clock::time_point now_{};  // of the bytes being fed
  pc::clock::time_point deadline_ = pc::clock::time_point::max();
  std::string bytes_;  // fed since the last key ended
  struct key_bytes {
    uint16_t word;
    std::string bytes;
  };
  std::deque<key_bytes> out_;
};

}  // namespace host
