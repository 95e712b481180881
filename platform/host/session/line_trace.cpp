#include "platform/host/session/line_trace.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/host/base/deadline.h"
#include "platform/host/base/notice.h"
#include "platform/host/base/printable.h"
#include "platform/host/base/write_some.h"
#include "platform/host/files.h"
#include "platform/host/lines/frame_words.h"

namespace host {

namespace {

constexpr pc::clock::time_point never = pc::clock::time_point::max();
// The UART tells of a byte it took in a burst when the machine comes for it:
// up to the line's transit (16 ms for a line of the host's) and a burst
// wait (24 ms at most) after the byte's own time. A line of bytes is held
// open that much longer than its two character times, so that one still on
// its way can join it.
constexpr pc::clock::duration report_lag = std::chrono::milliseconds(50);
// What is held goes to the file as soon as this much is, between the
// flushes: one write for some 400 lines.
constexpr size_t block_size = 32 * 1024;
// What a file that does not take the trace (a pipe to a slow reader) may
// hold up; lines beyond it are dropped, and the trace says how many.
constexpr size_t keep_limit = 1024 * 1024;
// A time ("12.345678 "), with room for any; a line of bytes: "> ", the
// pairs, two spaces, the quoted text, the line end.
constexpr size_t stamp_room = 32;
constexpr size_t hex_width = 3 * line_trace::bytes_per_line - 1;
constexpr size_t bytes_line_room = 2 + hex_width + 2 + line_trace::bytes_per_line + 2 + 1;
// The line that says how many were lost, at most.
constexpr size_t lost_line_room = stamp_room + 64;

size_t stamp(pc::clock::duration since_start, char* out) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_start).count();
  if (us < 0) us = 0;  // an event the caller timed before the start
  char* end = std::to_chars(out, out + 20, us / 1'000'000).ptr;
  *end++ = '.';
  int64_t fraction = us % 1'000'000;
  for (int i = 5; i >= 0; --i, fraction /= 10) end[i] = static_cast<char>('0' + fraction % 10);
  end += 6;
  *end++ = ' ';
  return static_cast<size_t>(end - out);
}

const char* on_off(bool on) {
  return on ? "on" : "off";
}

}  // namespace

line_trace::line_trace(int fd, pc::clock::time_point start)
    : fd_(fd),
      write_early_(flush_early_after(fd)),
      start_(start),
      gap_(2 * pc::frame{}.char_time()),  // 9600 8N1 until the program sets a frame
      held_since_(never),
      retry_at_(pc::clock::time_point::min()) {
  held_.reserve(block_size + 4096);
}

std::unique_ptr<line_trace> line_trace::open(const std::string& path, pc::clock::time_point start) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<line_trace>(fd, start);
}

line_trace::~line_trace() {
  finish();
}

void line_trace::sent(uint8_t value, pc::clock::time_point t) {
  byte('>', value, t);
}

void line_trace::received(pc::rx_byte b, pc::clock::time_point t) {
  if (b.marks && !stopped_) {
    // The byte's own errors, then the overrun that came with it, then the
    // break it stands for.
    static const struct {
      uint8_t mark;
      const char* name;
    } names[] = {{pc::rx_parity, "parity"},
                 {pc::rx_framing, "framing"},
                 {pc::rx_overrun, "overrun"},
                 {pc::rx_break, "break"}};
    std::string line = "!";
    for (const auto& name : names) {
      if (!(b.marks & name.mark)) continue;
      line += line.size() > 1 ? ", " : " ";
      line += name.name;
    }
    line += '\n';
    end_bytes();
    put(line, t);
  }
  byte('<', b.value, t);
}

void line_trace::frame_set(const pc::frame& f, pc::clock::time_point t) {
  text_line('=', baud_words(f.baud()) + ", " + frame_short(f), t);
  gap_ = 2 * f.char_time();
}

void line_trace::modem_control_set(uint8_t mcr, pc::clock::time_point t) {
  std::string text = std::string("DTR ") + on_off(mcr & 0x01) + ", RTS " + on_off(mcr & 0x02) +
                     ", OUT1 " + on_off(mcr & 0x04) + ", OUT2 " + on_off(mcr & 0x08);
  if (mcr & 0x10) text += ", LOOP on";
  text_line('=', text, t);
}

void line_trace::break_set(bool on, pc::clock::time_point t) {
  text_line('=', std::string("break ") + on_off(on), t);
}

void line_trace::setting(std::string_view text, pc::clock::time_point t) {
  text_line('=', printable(text), t);
}

void line_trace::event(std::string_view text, pc::clock::time_point t) {
  text_line('#', printable(text), t);
}

void line_trace::byte(char mark, uint8_t value, pc::clock::time_point t) {
  if (stopped_) return;
  if (count_ && (mark != mark_ || t - last_at_ >= gap_)) end_bytes();
  if (!count_) {
    mark_ = mark;
    first_at_ = t;
  }
  bytes_[count_++] = value;
  last_at_ = t;
  if (count_ == bytes_per_line) end_bytes();
}

void line_trace::end_bytes() {
  if (!count_) return;
  static const char digits[] = "0123456789abcdef";
  char line[bytes_line_room];
  char* hex = line + 2;
  char* text = hex + hex_width + 2;
  // A full line writes up to the buffer's last character: the mark and a
  // space, the pairs, two spaces, the text in quotes, the line end.
  static_assert(sizeof line == 2 + hex_width + 2 + (1 + bytes_per_line + 1) + 1,
                "a full line of bytes fits its buffer exactly");
  line[0] = mark_;
  line[1] = ' ';
  std::fill(hex, text, ' ');  // the pairs padded, so that the text lines up
  *text++ = '"';
  for (size_t i = 0; i < count_; ++i) {
    uint8_t b = bytes_[i];
    hex[3 * i] = digits[b >> 4];
    hex[3 * i + 1] = digits[b & 0x0F];
    *text++ = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
  }
  *text++ = '"';
  *text++ = '\n';
  count_ = 0;
  put({line, static_cast<size_t>(text - line)}, first_at_);
}

void line_trace::text_line(char mark, std::string_view text, pc::clock::time_point t) {
  if (stopped_) return;
  end_bytes();
  std::string line;
  line.reserve(text.size() + 3);
  line += mark;
  line += ' ';
  line += text;
  line += '\n';
  put(line, t);
}

void line_trace::put(std::string_view line, pc::clock::time_point t) {
  // Nearly always the latest: from the back, and after lines of the same time.
  auto at = ordering_.end();
  while (at != ordering_.begin() && std::prev(at)->first > t) --at;
  ordering_.emplace(at, t, std::string(line));
  newest_ = std::max(newest_, t);
  release(newest_ - report_lag);
}

void line_trace::release(pc::clock::time_point up_to) {
  while (!ordering_.empty() && ordering_.front().first <= up_to) {
    auto [t, line] = std::move(ordering_.front());
    ordering_.pop_front();
    hold(line, t);
    if (stopped_) return;  // the file failed: nothing more is traced
  }
}

void line_trace::hold(std::string_view line, pc::clock::time_point t) {
  char time[stamp_room];
  size_t stamp_size = stamp(t - start_, time);
  // After a loss, the line that says so goes first, or this one is lost too.
  size_t room = stamp_size + line.size() + (lost_ ? lost_line_room : 0);
  if (held_.size() + room > keep_limit) {
    if (!lost_++) lost_since_ = t;
    return;
  }
  if (lost_) put_lost();
  if (held_.empty()) held_since_ = t;
  held_.append(time, stamp_size);
  held_.append(line);
  if (held_.size() >= block_size && t >= retry_at_) write_held(t);
}

// Where lines were dropped: how many, at the time of the first.
void line_trace::put_lost() {
  std::string line = "# trace: " + std::to_string(lost_) + (lost_ == 1 ? " line" : " lines") +
                     " lost: the file took no more\n";
  char time[stamp_room];
  size_t stamp_size = stamp(lost_since_ - start_, time);
  if (held_.empty()) held_since_ = lost_since_;
  held_.append(time, stamp_size);
  held_.append(line);
  lost_ = 0;
}

void line_trace::write_held(pc::clock::time_point now) {
  int error;
  size_t done = write_some(fd_, held_.data(), held_.size(), error);
  if (error) return fail(error);
  if (done < held_.size()) retry_at_ = now + file_flush_interval;
  held_.erase(0, done);
  held_since_ = held_.empty() ? never : now;
}

void line_trace::fail(int error) {
  notice("trace: %s", strerror(error));
  stopped_ = true;
  count_ = 0;
  lost_ = 0;
  ordering_.clear();
  held_.clear();
  held_.shrink_to_fit();
}

pc::clock::time_point line_trace::flush_due(pc::clock::time_point now) {
  if (stopped_) return never;
  if (count_ && now - last_at_ >= gap_ + report_lag) end_bytes();
  release(now - report_lag);
  if (!held_.empty() && now - held_since_ >= write_early_ && now >= retry_at_) {
    write_held(now);
  }
  if (stopped_) return never;
  pc::clock::time_point next = never;
  if (!held_.empty()) next = std::max(held_since_ + file_flush_interval, retry_at_);
  // A line waiting for its order is held with its own time, and written
  // file_flush_interval after it: releasing it any sooner would wake the
  // machine for nothing, every line of a stream, as the lines come.
  static_assert(report_lag <= file_flush_interval);
  if (!ordering_.empty()) next = std::min(next, ordering_.front().first + file_flush_interval);
  if (count_) {
    next = std::min(next, std::max(last_at_ + gap_ + report_lag, first_at_ + file_flush_interval));
  }
  return next;
}

void line_trace::finish() {
  if (fd_ < 0) return;
  if (!stopped_) {
    end_bytes();
    release(never);
    if (lost_) put_lost();
    stopped_ = true;
    pc::clock::time_point give_up = pc::clock::now() + file_closing_grace;
    for (;;) {
      write_held(pc::clock::now());
      if (held_.empty()) break;  // all written, or a write failed and was told
      pollfd p{fd_, POLLOUT, 0};
      timespec left = time_left_until(give_up);
      if (ppoll(&p, 1, &left, nullptr) == 0) {
        notice("trace: %zu bytes could not be written: the file took no more", held_.size());
        break;
      }
    }
  }
  close(fd_);
  fd_ = -1;
}

}  // namespace host
