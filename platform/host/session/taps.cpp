#include "platform/host/session/taps.h"

#include <cerrno>
#include <cstring>

#include "platform/host/files.h"

namespace host {

bool taps::open(const std::string& trace_path, const std::string& log_path, bool stamped,
                std::string& error) {
  if (!trace_path.empty()) {
    trace_ = line_trace::open(trace_path, pc::clock::now());
    if (!trace_) {
      error = trace_path + ": " + strerror(errno) + " (the trace file)";
      return false;
    }
  }
  if (!log_path.empty()) {
    log_ = open_host_file(log_path.c_str(), "ab", "log");
    if (!log_) {
      error = log_path + ": " + strerror(errno) + " (the log file)";
      return false;
    }
  }
  stamped_ = stamped;
  log_stamps_.settings().timestamps = true;
  return true;
}

void taps::attach(pc::machine& m, breakout_box& box) {
  if (trace_) {
    if (pc::uart* com2 = m.uart_at_base(0x2F8)) com2->set_tap(trace_.get());
  }
  if (log_) box.on_received([this](const uint8_t* bytes, size_t n) { log(bytes, n); });
}

void taps::log(const uint8_t* bytes, size_t n) {
  if (!stamped_) {
    fwrite(bytes, 1, n, log_);
    return;
  }
  stamped_text_.clear();
  log_stamps_.render(bytes, n, std::chrono::system_clock::now(), stamped_text_);
  fwrite(stamped_text_.data(), 1, stamped_text_.size(), log_);
}

void taps::event(const std::string& text) {
  if (trace_) trace_->event(text, pc::clock::now());
}

void taps::setting(const std::string& text) {
  if (trace_) trace_->setting(text, pc::clock::now());
}

void taps::finish() {
  if (trace_) trace_->finish();
}

pc::clock::time_point taps::before_sleep(std::vector<pc::wait_slot>&) {
  return trace_ ? trace_->flush_due(pc::clock::now()) : pc::clock::time_point::max();
}

void taps::after_sleep(const pc::wait_slot*, size_t, pc::clock::time_point now) {
  if (trace_) trace_->flush_due(now);
}

}  // namespace host
