// The BIOS keyboard: the queue of keystroke words the console fills, and
// the break key the BIOS itself serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pc {

class bios_keyboard {
 public:
  // Holds an ordinary paste; beyond, a key is dropped, as the BIOS beeped.
  static constexpr size_t capacity = 65536;
  // Ctrl+] (scan code 1Bh, character 1Dh): the break request of this
  // console, the PC's Ctrl+Break. It never enters the queue.
  static constexpr uint8_t break_char = 0x1D;

  enum class offered { queued, dropped, break_key };
  offered offer(uint16_t word);

  bool empty() const { return words_.empty(); }
  bool full() const { return words_.size() == capacity; }

  // The program's reads (INT 16h), where a word of 0 reads as 0xFFFF: 0 is
  // what function 01h says when no keystroke waits. peek() is function 01h,
  // the next word left queued, or 0; take() function 00h, which removes it
  // (one must wait).
  uint16_t peek() const;
  uint16_t take();
  // Removes the next word as it was typed, for the console's own line input.
  uint16_t take_as_typed();

 private:
  std::deque<uint16_t> words_;  // grows with what is typed, not to its capacity
};

}  // namespace pc
