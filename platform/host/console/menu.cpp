#include "platform/host/console/menu.h"

#include <utility>

#include "platform/host/console/keyboard_modes.h"

namespace host {

namespace {
constexpr uint8_t ctrl_c = 0x03;
}  // namespace

bool menu_console::for_program(uint16_t word) {
  if (modes_) modes_->given_to_program(word);
  return true;
}

bool menu_console::next_key(uint16_t& word) {
  std::string bytes;
  for (;;) {
    if (!pressed_.empty()) {
      word = pressed_.front();
      pressed_.pop_front();
      return for_program(word);
    }
    if (!hold_ && !held_.empty()) {
      word = held_.front().first;
      bytes = std::move(held_.front().second);
      held_.pop_front();
    } else if (!keys_.next_typed(word, bytes)) {
      return false;
    }
    uint8_t c = static_cast<uint8_t>(word & 0xFF);
    if (hold_ && c != break_key) {
      if (c == ctrl_c) {
        auto told = hold_;  // it may let the keys go
        told();
      } else {
        held_.emplace_back(word, bytes);
      }
      continue;
    }
    if (word == 0) {  // a sequence of no PC key: only the far end's keys send it on
      if (modes_ && !taker_) modes_->take(word, bytes);
      continue;
    }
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
      if (c == menu_key) {  // Ctrl+T Ctrl+T: one goes out
        if (modes_ && modes_->take_literal(word, bytes)) continue;
        return for_program(word);
      }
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
    if (modes_ && modes_->take(word, bytes)) continue;
    return for_program(word);
  }
}

}  // namespace host
