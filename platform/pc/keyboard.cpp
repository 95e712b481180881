/*
 * Queues keystroke words in order, and turns a word of 0 into 0xFFFF for the program's reads only.
 */
#include "platform/pc/keyboard.h"

namespace pc {

namespace {

uint16_t as_read(uint16_t word) {
  return word ? word : 0xFFFF;
}

}  // namespace

bios_keyboard::offered bios_keyboard::offer(uint16_t word) {
  // Tested before the room, so the break key gets through a full queue.
  if ((word & 0xFF) == break_char) return offered::break_key;
  if (words_.size() == capacity) return offered::dropped;
  words_.push_back(word);
  return offered::queued;
}

uint16_t bios_keyboard::peek() const {
  return words_.empty() ? 0 : as_read(words_.front());
}

uint16_t bios_keyboard::take() {
  return as_read(take_as_typed());
}

uint16_t bios_keyboard::take_as_typed() {
  // front() needs a queued word: callers check empty() first.
  uint16_t word = words_.front();
  words_.pop_front();
  return word;
}

}  // namespace pc
