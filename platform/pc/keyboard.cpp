#include "platform/pc/keyboard.h"

namespace pc {

bios_keyboard::offered bios_keyboard::offer(uint16_t word) {
  if ((word & 0xFF) == break_char) return offered::break_key;
  if (words_.size() == capacity) return offered::dropped;
  words_.push_back(word);
  return offered::queued;
}

uint16_t bios_keyboard::take() {
  uint16_t word = words_.front();
  words_.pop_front();
  return word;
}

}  // namespace pc
