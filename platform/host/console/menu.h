// The menu key: Ctrl+T and a key, served by the console in every wait, as
// Ctrl+] is, whatever the program is doing; never queued for the program,
// never sent. Ctrl+T Ctrl+T sends one Ctrl+T. The menu is one table: each
// entry a key, the words that say what it does, and the action.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/console/key_source.h"

namespace host {

class keyboard_modes;

struct menu_entry {
  uint8_t key;           // the character typed after Ctrl+T (Ctrl+C: 0x03)
  const char* key_name;  // as the menu's list names it: "q", "Ctrl+C"
  const char* words;     // what it does
  std::function<void()> action;
};

class menu_console final : public pc::console {
 public:
  static constexpr uint8_t menu_key = 0x14;   // Ctrl+T
  static constexpr uint8_t break_key = 0x1D;  // Ctrl+], the BIOS's own

  explicit menu_console(key_source& keys) : keys_(keys) {}

  // The table; a key after Ctrl+T with no entry calls `no_entry`.
  void set_entries(std::vector<menu_entry> entries, std::function<void()> no_entry) {
    entries_ = std::move(entries);
    no_entry_ = std::move(no_entry);
  }
  const std::vector<menu_entry>& entries() const { return entries_; }
  // While a taker is set, the keys are the console's own (a prompt of the
  // host's, a transfer): they go to it, not to the program, and Ctrl+T is
  // no menu key. Ctrl+] still reaches the BIOS.
  void take_keys(std::function<void(uint16_t word)> taker) { taker_ = std::move(taker); }
  // While held (a text send runs), what is typed waits, and is read as
  // typed once the keys are let go: by the menu, the modes, the program.
  // Ctrl+C is not held: `on_ctrl_c` is told. Ctrl+] still ends at once.
  void hold_keys(std::function<void()> on_ctrl_c) { hold_ = std::move(on_ctrl_c); }
  void let_keys_go() { hold_ = nullptr; }
  // A keystroke for the BIOS, ahead of what is typed next.
  void press(uint16_t word) { pressed_.push_back(word); }
  // Where the keys that are neither the console's nor the menu's go: the
  // program's queue, or the wire (nullptr: always the program's).
  void set_modes(keyboard_modes* modes) { modes_ = modes; }

  // Keys pressed for the BIOS, or let go, are served at once (a deadline
  // of now: the machine counts a sleep past its deadline as late by the
  // difference).
  pc::io_wait wait() const override {
    pc::io_wait w = keys_.wait();
    if (!pressed_.empty() || (!hold_ && !held_.empty())) w.deadline = pc::clock::now();
    return w;
  }
  bool service(short revents) override { return keys_.service(revents); }
  bool next_key(uint16_t& word) override;
  bool ended() const override { return keys_.ended() && pressed_.empty() && held_.empty(); }
  void keyboard_full() override { keys_.keyboard_full(); }

 private:
  bool for_program(uint16_t word);

  key_source& keys_;
  keyboard_modes* modes_ = nullptr;
  std::function<void()> no_entry_;
  std::vector<menu_entry> entries_;
  std::function<void(uint16_t)> taker_;
  std::deque<uint16_t> pressed_;
  std::function<void()> hold_;
  std::deque<std::pair<uint16_t, std::string>> held_;  // each key's word and bytes
  bool armed_ = false;                                 // Ctrl+T came: the next key is the menu's
};

}  // namespace host
