#include "platform/host/console/views.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/base/byte_maps.h"

namespace host {

namespace {

using std::chrono::system_clock;

// "12:34:56.789 " for hours (two digits or more), minutes, seconds and
// milliseconds, as "%02lld:%02d:%02d.%03d " writes it: a stamp starts each
// line shown, and printf's parsing cost more than the rest of the line.
std::string clock_text(long long hours, int minutes, int seconds, int ms) {
  char text[40];
  char* const hours_end = text + 20;  // room for more hours than a stamp will see
  char* p = hours_end;
  long long h = hours;
  do {
    *--p = static_cast<char>('0' + h % 10);
    h /= 10;
  } while (h > 0 || hours_end - p < 2);
  char* end = hours_end;
  auto two = [&end](int v) {
    *end++ = static_cast<char>('0' + v / 10);
    *end++ = static_cast<char>('0' + v % 10);
  };
  *end++ = ':';
  two(minutes);
  *end++ = ':';
  two(seconds);
  *end++ = '.';
  *end++ = static_cast<char>('0' + ms / 100);
  two(ms % 100);
  *end++ = ' ';
  return std::string(p, end);
}

// "01:02:03.456 ": a length of time, never less than nothing.
std::string elapsed_text(system_clock::duration d) {
  using namespace std::chrono;
  long long ms = std::max<long long>(0, duration_cast<milliseconds>(d).count());
  return clock_text(ms / 3'600'000, static_cast<int>(ms / 60'000 % 60),
                    static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

}  // namespace

bool parse_stamp_format(const std::string& word, stamp_format& format) {
  static const struct {
    const char* word;
    stamp_format format;
  } names[] = {{"time", stamp_format::time},
               {"time-start", stamp_format::time_start},
               {"time-delta", stamp_format::time_delta},
               {"iso8601", stamp_format::iso8601},
               {"epoch", stamp_format::epoch}};
  for (const auto& n : names) {
    if (word == n.word) return format = n.format, true;
  }
  return false;
}

std::string stamp_text(stamp_format format, system_clock::time_point when,
                       system_clock::time_point start, system_clock::time_point previous) {
  using namespace std::chrono;
  if (format == stamp_format::time_start) return elapsed_text(when - start);
  if (format == stamp_format::time_delta) return elapsed_text(when - previous);
  auto since = when.time_since_epoch();
  long long us = duration_cast<microseconds>(since).count();
  // Whole seconds rounded down, so that a time before 1970 has its fraction too.
  long long seconds = us / 1'000'000 - (us % 1'000'000 < 0 ? 1 : 0);
  long long fraction_us = us - seconds * 1'000'000;
  char text[64];
  if (format == stamp_format::epoch) {
    snprintf(text, sizeof text, "%lld.%06lld ", seconds, fraction_us);
    return text;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  localtime_r(&t, &local);
  int ms = static_cast<int>(fraction_us / 1000);
  if (format == stamp_format::time)
    return clock_text(local.tm_hour, local.tm_min, local.tm_sec, ms);
  long zone_minutes = local.tm_gmtoff / 60;
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld ",
           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
           local.tm_sec, ms, zone_minutes < 0 ? '-' : '+', std::labs(zone_minutes) / 60,
           std::labs(zone_minutes) % 60);
  return text;
}

void views::set_hex(bool on) {
  if (on == settings_.hex) return;
  settings_.hex = on;
  // The break waits for the next render, so at_line_start can cancel it and switching twice in
  // between breaks once.
  if (hex_column_ > 0 || !line_start_) pending_break_ = true;
  hex_column_ = 0;
}

void views::at_line_start() {
  line_start_ = true;
  hex_column_ = 0;
  pending_break_ = false;
}

// Text for the terminal; a stamp first wherever a line begins. A line at a
// time: the text up to and with its line feed in one append.
void views::shown(std::string& out, const char* text, size_t n, system_clock::time_point when) {
  while (n > 0) {
    if (line_start_ && settings_.timestamps) {
      if (!start_) start_ = when;
      out += stamp_text(settings_.stamps, when, *start_, previous_stamp_.value_or(*start_));
      previous_stamp_ = when;
    }
    const char* end = static_cast<const char*>(memchr(text, '\n', n));
    size_t run = end ? static_cast<size_t>(end - text) + 1 : n;
    out.append(text, run);
    line_start_ = end != nullptr;
    text += run;
    n -= run;
  }
}

void views::render_mapped(unsigned maps, const uint8_t* bytes, size_t n,
                          system_clock::time_point when, std::string& out) {
  if (pending_break_) {
    pending_break_ = false;
    shown(out, "\n", 1, when);
  }
  if (!maps && !settings_.hex) {  // text as it came: no byte is looked at alone
    shown(out, reinterpret_cast<const char*>(bytes), n, when);
    return;
  }
  // Mapped or in hex, the text is made first and shown in one go.
  static const char digits[] = "0123456789abcdef";
  made_.clear();
  for (size_t i = 0; i < n; ++i) {
    uint8_t mapped[2];
    size_t count = map_byte(maps, bytes[i], mapped);
    for (size_t j = 0; j < count; ++j) {
      uint8_t b = mapped[j];
      if (!settings_.hex) {
        made_ += static_cast<char>(b);
        continue;
      }
      const char pair[3] = {digits[b >> 4], digits[b & 0x0F], ' '};
      made_.append(pair, sizeof pair);
      if (++hex_column_ == hex_per_line) {
        hex_column_ = 0;
        made_ += '\n';
      }
    }
  }
  shown(out, made_.data(), made_.size(), when);
}

}  // namespace host
