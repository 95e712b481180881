// What draws the eye when the line is lost and when it is back, besides
// the notice (--alert): the terminal's bell, or the screen flashed (reverse
// video, DECSCNM, on for a moment and off again).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/pc/chore.h"

namespace host {

enum class alert_kind { none, bell, blink };

// Whether a line's notice says that it was lost (or gone) or is back.
inline bool tells_line_lost_or_back(const std::string& text) {
  for (const char* words : {": line lost", ": line gone", ": line is back"}) {
    if (text.find(words) != std::string::npos) return true;
  }
  return false;
}

// "bell" into its kind; false for a word that names none.
bool parse_alert(const std::string& word, alert_kind& kind);

class line_alert final : public pc::chore {
 public:
  // Long enough to be seen, short enough not to get in the way.
  static constexpr std::chrono::milliseconds flash_length{150};
  // The escape sequences that turn reverse video on and off.
  static constexpr const char* flash_on = "\x1b[?5h";
  static constexpr const char* flash_off = "\x1b[?5l";

  // `write` puts control bytes on the console, where they move no cursor.
  line_alert(alert_kind kind, std::function<void(const char* bytes)> write)
      : kind_(kind), write_(std::move(write)) {}

  // The line was lost, or is back.
  void line_changed();
  // At the end: a flash that is still on goes off.
  void finish();

  bool idle() const override { return !flashing_; }
  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

 private:
  alert_kind kind_;
  std::function<void(const char*)> write_;
  bool flashing_ = false;
  pc::clock::time_point flash_ends_{};
};

}  // namespace host
