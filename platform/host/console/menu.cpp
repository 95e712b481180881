#include "platform/host/console/menu.h"

#include <utility>

namespace host {

bool menu_console::next_key(uint16_t& word) {
  for (;;) {
    if (!pressed_.empty()) {
      word = pressed_.front();
      pressed_.pop_front();
      return true;
    }
    if (!keys_.next_key(word)) return false;
    uint8_t c = static_cast<uint8_t>(word & 0xFF);
    if (c == break_key) {
      armed_ = false;
      return true;
    }
    if (taker_) {
      auto taker = taker_;  // it may hand the keys on to another taker
      taker(word);
      continue;
    }
    if (armed_) {
      armed_ = false;
      if (c == menu_key) return true;  // Ctrl+T Ctrl+T: one goes out
      const menu_entry* found = nullptr;
      // A key without a character (F1, an arrow) names no entry.
      for (const menu_entry& e : entries_) {
        if (c != 0 && e.key == c) found = &e;
      }
      if (found) {
        found->action();
      } else if (no_entry_) {
        no_entry_();
      }
      continue;
    }
    if (c == menu_key) {
      armed_ = true;
      continue;
    }
    return true;
  }
}

}  // namespace host
