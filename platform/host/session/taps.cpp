#include "platform/host/session/taps.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/host/base/notice.h"
#include "platform/host/base/printable.h"
#include "platform/host/files.h"
#include "platform/host/lines/frame_words.h"

namespace host {

namespace {

// How often the VCD looks at the line's modem inputs, at most: when the
// machine wakes anyway, so that an idle serterm still sleeps.
constexpr pc::clock::duration modem_look = std::chrono::milliseconds(1);

// "2027-01-03 09:04:18.123456 +0000 UTC": the wall-clock time of `t`, in
// the local zone.
std::string wall_clock_text(pc::clock::time_point t) {
  auto wall = std::chrono::system_clock::now() -
              std::chrono::duration_cast<std::chrono::system_clock::duration>(pc::clock::now() - t);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(us / 1'000'000);
  tm local{};
  localtime_r(&seconds, &local);
  char text[96];
  size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  n += static_cast<size_t>(
      snprintf(text + n, sizeof text - n, ".%06lld", static_cast<long long>(us % 1'000'000)));
  strftime(text + n, sizeof text - n, " %z %Z", &local);
  return text;
}

// "serterm 0.1.0, line /dev/ttyUSB0, 115200 baud, 8N1": what ran, on what.
std::string start_words(const std::string& line_name, const pc::frame& f) {
  return std::string("serterm " SERTERM_VERSION ", line ") + line_name + ", " +
         baud_words(f.baud()) + ", " + frame_short(f);
}

constexpr uint8_t esc = 0x1B, bel = 0x07, can = 0x18, sub = 0x1A, del = 0x7F;

bool kept_control(uint8_t b) {
  return b == '\t' || b == '\n' || b == '\r';
}

}  // namespace

void escape_stripper::strip(const uint8_t* bytes, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (state_ == state::text) {
      if (b == esc) {
        state_ = state::escape;
      } else if ((b >= 0x20 && b != del) || kept_control(b)) {
        out += static_cast<char>(b);
      }
      continue;
    }
    // Inside a sequence: CAN and SUB cancel it, ESC starts another.
    if (b == can || b == sub) {
      state_ = state::text;
      continue;
    }
    if (b == del) continue;  // a terminal ignores it there too
    switch (state_) {
      case state::text:
        break;
      case state::escape:
        if (b == esc || b < 0x20) break;  // a control inside a sequence is no part of it
        if (b == '[') {
          state_ = state::control_sequence;
        } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
          state_ = state::string;
          bell_ends_string_ = b == ']';
        } else if (b >= 0x20 && b <= 0x2F) {
          state_ = state::intermediate;
        } else {
          state_ = state::text;  // the final byte, or one that ends the sequence unfinished
        }
        break;
      case state::intermediate:
        if (b == esc) {
          state_ = state::escape;
        } else if (b > 0x2F) {
          state_ = state::text;
        }
        break;
      case state::control_sequence:
        if (b == esc) {
          state_ = state::escape;
        } else if (b >= 0x40) {
          state_ = state::text;  // the final byte (or a byte no sequence has)
        }
        break;
      case state::string:
        if (b == esc) {
          state_ = state::string_escape;
        } else if (b == bel && bell_ends_string_) {
          state_ = state::text;
        }
        break;
      case state::string_escape:
        if (b == '\\') {
          state_ = state::text;
        } else {
          state_ = state::escape;  // not ST: the string ended, and a sequence begins
          --i;
        }
        break;
    }
  }
}

std::string log_file_name(const std::string& line, std::chrono::system_clock::time_point when) {
  constexpr size_t longest_line_part = 64;
  std::string name = line.rfind("/dev/", 0) == 0 ? line.substr(5) : line;
  std::string safe;
  for (char c : name) {
    bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-';
    if (fits) {
      safe += c;
    } else if (!safe.empty() && safe.back() != '_') {
      safe += '_';
    }
    if (safe.size() == longest_line_part) break;
  }
  while (!safe.empty() && safe.back() == '_') safe.pop_back();
  if (safe.empty()) safe = "line";
  time_t t = std::chrono::system_clock::to_time_t(when);
  struct tm local;
  localtime_r(&t, &local);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%dT%H-%M-%S", &local);
  return "serterm_" + safe + "_" + date + ".log";
}

bool taps::open(const std::string& trace_path, const log_settings& log, bool stamped,
                std::string& error) {
  start_ = pc::clock::now();
  if (!trace_path.empty()) {
    trace_ = line_trace::open(trace_path, start_);
    if (!trace_) {
      error = trace_path + ": " + strerror(errno) + " (the trace file)";
      return false;
    }
  }
  settings_ = log;
  stamp_logs_ = stamped;
  return log.path.empty() || open_log(log.path, stamped, error);
}

bool taps::open_log(const std::string& path, bool stamped, std::string& error) {
  log_ = open_host_file(path.c_str(), "ab", "log");
  if (!log_) {
    error = path + ": " + strerror(errno) + " (the log file)";
    return false;
  }
  log_path_ = path;
  stamped_ = stamped;
  // A file's lines are stamped alike from its first line on.
  log_stamps_ = views();
  log_stamps_.settings().timestamps = true;
  log_stamps_.settings().stamps = settings_.stamps;
  log_stamps_.set_start(settings_.start);
  stripper_ = escape_stripper();
  if (box_) box_->on_received([this](const uint8_t* bytes, size_t n) { log(bytes, n); });
  return true;
}

bool taps::open_vcd(const std::string& path, const std::string& line_name,
                    const pc::frame& at_start, std::string& error) {
  if (path.empty()) return true;
  line_vcd::header h;
  h.date = wall_clock_text(start_);
  h.version = "serterm " SERTERM_VERSION;
  // A `$` in a line's name could end the comment early.
  h.comment = start_words(printable(line_name), at_start);
  for (char& c : h.comment) {
    if (c == '$') c = '_';
  }
  vcd_ = line_vcd::open(path, start_, line_vcd::unit_for(at_start.baud()), h);
  if (!vcd_) {
    error = path + ": " + strerror(errno) + " (the VCD file)";
    return false;
  }
  vcd_->set_frame(at_start);
  return true;
}

void taps::start(const std::string& line_name, const pc::frame& at_start,
                 std::optional<flow> flow_at_start) {
  if (!trace_) return;
  std::string text = "start " + wall_clock_text(start_) + ", " + start_words(line_name, at_start);
  if (flow_at_start) text += ", " + flow_words(*flow_at_start);
  trace_->event(text, start_);
}

void taps::attach(pc::machine& m, breakout_box& box) {
  listeners_.trace = trace_.get();
  listeners_.vcd = vcd_.get();
  listeners_.box = &box;
  if (trace_ || vcd_ || listeners_.program_sent) {
    if (pc::uart* com2 = m.uart_at_base(0x2F8)) com2->set_tap(&listeners_);
    // What the box sends of its own goes on the same wire: the trace, the
    // VCD and a replay's record have it beside the UART's, as it goes.
    box.on_sent_past_uart([this](const uint8_t* bytes, size_t n) {
      pc::clock::time_point now = pc::clock::now();
      for (size_t i = 0; i < n; ++i) listeners_.sent(bytes[i], now);
    });
  }
  box_ = &box;
  if (vcd_) {
    m.set_interrupt_tap(vcd_.get());
    box.on_controls([this] {
      vcd_->controls(box_->wire_dtr(), box_->wire_rts(), box_->wire_break(), pc::clock::now());
    });
    pc::clock::time_point now = pc::clock::now();
    vcd_->controls(box.wire_dtr(), box.wire_rts(), box.wire_break(), now);
    read_modem_inputs(now);
  }
  if (log_) box.on_received([this](const uint8_t* bytes, size_t n) { log(bytes, n); });
}

void taps::read_modem_inputs(pc::clock::time_point now) {
  inputs_read_at_ = now;
  modem_lines m;
  bool known = box_->read_modem_lines(m) && m.inputs_known;
  vcd_->modem_inputs(m, known, now);
}

void taps::uart_listeners::sent(uint8_t byte, pc::clock::time_point t) {
  if (trace) trace->sent(byte, t);
  if (vcd) {
    frame_for_vcd();
    vcd->sent(byte, t);
  }
  if (program_sent) program_sent(byte);
}

void taps::uart_listeners::received(pc::rx_byte byte, pc::clock::time_point t) {
  if (trace) trace->received(byte, t);
  if (vcd) {
    frame_for_vcd();
    vcd->received(byte, t);
  }
}

void taps::uart_listeners::frame_set(const pc::frame& f, pc::clock::time_point t) {
  if (trace) trace->frame_set(f, t);
  program_frame = f;
}

void taps::uart_listeners::frame_for_vcd() {
  if (program_frame) vcd->set_frame(box ? box->on_wire(*program_frame) : *program_frame);
}

// The VCD draws DTR, RTS and the break as the box sets them on the wire.
void taps::uart_listeners::modem_control_set(uint8_t mcr, pc::clock::time_point t) {
  if (trace) trace->modem_control_set(mcr, t);
}

void taps::uart_listeners::break_set(bool on, pc::clock::time_point t) {
  if (trace) trace->break_set(on, t);
}

void taps::start_or_stop_log() {
  if (log_) {
    if (box_) box_->on_received(nullptr);
    fclose(log_);
    log_ = nullptr;
    notice("log stopped: %s", log_path_.c_str());
    event("log stopped: " + log_path_);
    return;
  }
  std::string path = settings_.path;
  if (path.empty()) {
    path = log_file_name(settings_.line_name, std::chrono::system_clock::now());
    if (!settings_.directory.empty()) path = settings_.directory + "/" + path;
  }
  std::string error;
  if (!open_log(path, stamp_logs_, error)) {
    notice("log not started: %s", error.c_str());
    return;
  }
  notice("log started: %s", path.c_str());
  event("log started: " + path);
}

void taps::log(const uint8_t* bytes, size_t n) {
  if (settings_.strip) {
    stripped_.clear();
    stripper_.strip(bytes, n, stripped_);
    bytes = reinterpret_cast<const uint8_t*>(stripped_.data());
    n = stripped_.size();
  }
  // A line the box cannot lend from (a socket, a line that reconnects) is
  // told of a byte at a time: the unlocked calls (serterm has one thread)
  // put it in the buffer without a lock or a call of their own.
  if (!stamped_) {
    if (n == 1) {
      putc_unlocked(bytes[0], log_);
    } else {
      fwrite_unlocked(bytes, 1, n, log_);
    }
    return;
  }
  stamped_text_.clear();
  log_stamps_.render(bytes, n, std::chrono::system_clock::now(), stamped_text_);
  fwrite_unlocked(stamped_text_.data(), 1, stamped_text_.size(), log_);
}

void taps::event(const std::string& text) {
  if (trace_) trace_->event(text, pc::clock::now());
}

void taps::setting(const std::string& text) {
  if (trace_) trace_->setting(text, pc::clock::now());
}

void taps::finish() {
  if (trace_) trace_->finish();
  if (vcd_) vcd_->finish();
}

pc::clock::time_point taps::before_sleep(std::vector<pc::wait_slot>&) {
  pc::clock::time_point now = pc::clock::now();
  pc::clock::time_point next = trace_ ? trace_->flush_due(now) : pc::clock::time_point::max();
  if (vcd_) next = std::min(next, vcd_->flush_due(now));
  return next;
}

void taps::after_sleep(const pc::wait_slot*, size_t, pc::clock::time_point now) {
  if (trace_) trace_->flush_due(now);
  if (vcd_) {
    if (now - inputs_read_at_ >= modem_look) read_modem_inputs(now);
    vcd_->flush_due(now);
  }
}

}  // namespace host
