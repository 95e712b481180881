#include "platform/host/console/views.h"

#include <time.h>

#include <cstdio>

#include "platform/host/base/byte_maps.h"

namespace host {

std::string time_of_day(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  time_t seconds = static_cast<time_t>(duration_cast<std::chrono::seconds>(since).count());
  auto ms = duration_cast<milliseconds>(since).count() % 1000;
  struct tm local;
  localtime_r(&seconds, &local);
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(ms));
  return text;
}

void views::set_hex(bool on) {
  if (on == settings_.hex) return;
  settings_.hex = on;
  if (hex_column_ > 0 || !line_start_) pending_break_ = true;
  hex_column_ = 0;
}

void views::at_line_start() {
  line_start_ = true;
  hex_column_ = 0;
  pending_break_ = false;
}

// Text for the terminal; a time of day first wherever a line begins.
void views::shown(std::string& out, const char* text, size_t n,
                  std::chrono::system_clock::time_point when) {
  for (size_t i = 0; i < n; ++i) {
    if (line_start_ && settings_.timestamps) out += time_of_day(when);
    line_start_ = false;
    out += text[i];
    if (text[i] == '\n') line_start_ = true;
  }
}

void views::render(const uint8_t* bytes, size_t n, std::chrono::system_clock::time_point when,
                   std::string& out) {
  if (pending_break_) {
    pending_break_ = false;
    shown(out, "\n", 1, when);
  }
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    uint8_t mapped[2];
    size_t count = map_byte(settings_.imap, bytes[i], mapped);
    for (size_t j = 0; j < count; ++j) {
      uint8_t b = mapped[j];
      if (!settings_.hex) {
        shown(out, reinterpret_cast<const char*>(&b), 1, when);
        continue;
      }
      const char pair[3] = {digits[b >> 4], digits[b & 0x0F], ' '};
      shown(out, pair, 3, when);
      if (++hex_column_ == hex_per_line) {
        hex_column_ = 0;
        shown(out, "\n", 1, when);
      }
    }
  }
}

}  // namespace host
