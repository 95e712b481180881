#include "platform/host/session/line_vcd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/host/base/deadline.h"
#include "platform/host/base/notice.h"
#include "platform/host/base/write_some.h"
#include "platform/host/files.h"

namespace host {

namespace {

constexpr pc::clock::time_point never = pc::clock::time_point::max();
constexpr int64_t ns_never = INT64_MAX;
// COM2's interrupt line, and the vector the PC's 8259 gives it.
constexpr int com2_irq = 3;
constexpr uint8_t com2_vector = 0x08 + com2_irq;
// A received byte is dated as far back as the UART lets a line catch up
// (two burst waits, 48 ms at the most, and 32 characters) or the line's
// transit (16 ms); edges wait that long and more before they are final.
constexpr int64_t holding_base = 100'000'000;
constexpr int holding_chars = 40;
// As the trace's: one write for a block, and what a file that takes
// nothing may hold up before blocks are lost.
constexpr size_t block_size = 32 * 1024;
constexpr size_t keep_limit = 4 * 1024 * 1024;

// The signals' identifier codes and names, in the order of line_vcd::signal.
constexpr char codes[line_vcd::signal_count] = {'!', '"', '#', '$', '%', '&', '\'', '(', ')', '*'};
constexpr const char* names[line_vcd::signal_count] = {"TX",  "RX",  "DTR", "RTS",  "CTS",
                                                       "DSR", "DCD", "RI",  "INTR", "ISR"};

void append_number(std::string& out, int64_t n) {
  char digits[24];
  // (A pointer and a length: the append of two pointers is a replace.)
  out.append(digits,
             static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// The parity bit for `value` in `f`.
int parity_bit(const pc::frame& f, uint8_t value) {
  unsigned mask = (1u << f.data_bits) - 1;
  int ones = __builtin_popcount(value & mask);
  switch (f.parity) {
    case pc::parity::odd:
      return ones % 2 == 0;
    case pc::parity::even:
      return ones % 2;
    case pc::parity::mark:
      return 1;
    case pc::parity::space:
    case pc::parity::none:
      break;
  }
  return 0;
}

}  // namespace

pc::clock::duration line_vcd::unit_for(uint32_t baud) {
  int64_t bit_ns = 1'000'000'000 / std::max<uint32_t>(baud, 1);
  int64_t unit = 1;
  while (unit < 1000 && unit * 10 * 50 <= bit_ns) unit *= 10;
  return std::chrono::nanoseconds(unit);
}

line_vcd::line_vcd(int fd, pc::clock::time_point start, pc::clock::duration unit, const header& h)
    : fd_(fd),
      start_(start),
      unit_(
          std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(unit).count(), 1)),
      block_since_(never),
      retry_at_(pc::clock::time_point::min()) {
  // Idle lines mark; the box raises DTR and RTS at the open, as the kernel
  // did; the inputs are unknown until the line reports them.
  queued_ = {'1', '1', '1', '1', 'x', 'x', 'x', 'x', '0', '0'};
  shown_ = queued_;
  block_ = "$date " + h.date + " $end\n$version " + h.version + " $end\n";
  if (!h.comment.empty()) block_ += "$comment " + h.comment + " $end\n";
  block_ += "$timescale ";
  append_number(block_, unit_);
  block_ += " ns $end\n$scope module com2 $end\n";
  for (int s = 0; s < signal_count; ++s) {
    block_ += "$var wire 1 ";
    block_ += codes[s];
    block_ += ' ';
    block_ += names[s];
    block_ += " $end\n";
  }
  block_ += "$upscope $end\n$enddefinitions $end\n#0\n";
  dump_values();
  last_stamp_ = 0;
  block_since_ = start;
}

std::unique_ptr<line_vcd> line_vcd::open(const std::string& path, pc::clock::time_point start,
                                         pc::clock::duration unit, const header& h) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<line_vcd>(fd, start, unit, h);
}

line_vcd::~line_vcd() {
  finish();
}

void line_vcd::set_frame(const pc::frame& wire) {
  frame_ = wire;
}

void line_vcd::sent(uint8_t byte, pc::clock::time_point t) {
  if (!tx_break_) character(tx, byte, 0, since_start(t));
}

void line_vcd::received(pc::rx_byte byte, pc::clock::time_point t) {
  character(rx, byte.value, byte.marks, since_start(t));
}

void line_vcd::controls(bool dtr_on, bool rts_on, bool break_on, pc::clock::time_point t) {
  int64_t at = since_start(t);
  level(dtr, dtr_on ? '1' : '0', at);
  level(rts, rts_on ? '1' : '0', at);
  if (break_on != tx_break_) {
    tx_break_ = break_on;
    // A break starts once the character on the wire has gone.
    int64_t from = std::max(at, line_free_at_[tx]);
    level(tx, break_on ? '0' : '1', from);
    line_free_at_[tx] = from;
  }
}

void line_vcd::modem_inputs(const modem_lines& m, bool known, pc::clock::time_point t) {
  int64_t at = since_start(t);
  auto value = [known](bool on) { return !known ? 'x' : on ? '1' : '0'; };
  level(cts, value(m.cts), at);
  level(dsr, value(m.dsr), at);
  level(dcd, value(m.dcd), at);
  level(ri, value(m.ri), at);
}

void line_vcd::irq_output(int irq, bool high, pc::clock::time_point t) {
  if (irq != com2_irq) return;
  int64_t at = since_start(t);
  if (in_handler_) at = handler_at_ + ns(pc::clock::now() - handler_real_);
  level(intr, high ? '1' : '0', at);
}

void line_vcd::handler_entered(uint8_t vector, pc::clock::time_point t) {
  if (vector != com2_vector) return;
  in_handler_ = true;
  handler_at_ = std::max(since_start(t), last_[isr]);
  handler_real_ = pc::clock::now();
  level(isr, '1', handler_at_);
}

void line_vcd::handler_returned(uint8_t vector) {
  if (vector != com2_vector || !in_handler_) return;
  in_handler_ = false;
  // At least a step long, so that every entry shows.
  int64_t ran = std::max(ns(pc::clock::now() - handler_real_), unit_);
  level(isr, '0', handler_at_ + ran);
}

// A value from `at` on. Each signal's edges stay in order, and none goes
// before what the file already has.
void line_vcd::level(signal s, char value, int64_t at) {
  if (stopped_ || value == queued_[s]) return;
  if (at < last_[s]) at = last_[s];
  if (at < written_to_) at = written_to_;
  edges_[s].push_back({at, value});
  waiting_ |= 1u << s;
  queued_[s] = value;
  last_[s] = at;
}

void line_vcd::character(signal s, uint8_t value, uint8_t marks, int64_t at) {
  if (stopped_) return;
  // A character starts once the one before it on the same wire has ended.
  at = std::max(at, line_free_at_[s]);
  // A half bit lasts 8 cycles of the divisor's count: each edge is worked
  // out from the character's start, so no rounding adds up.
  const uint64_t half_bit_cycles = uint64_t{8} * frame_.divisor();
  auto edge_at = [&](uint32_t half_bits) {
    return at +
           static_cast<int64_t>(half_bits * half_bit_cycles * 1'000'000'000ULL / frame_.crystal_hz);
  };
  const bool all_low = marks & pc::rx_break;
  uint32_t half = 0;
  level(s, '0', edge_at(half));  // the start bit
  half += 2;
  for (int i = 0; i < frame_.data_bits; ++i, half += 2) {
    level(s, !all_low && (value >> i) & 1 ? '1' : '0', edge_at(half));
  }
  if (frame_.parity != pc::parity::none) {
    int bit = parity_bit(frame_, value) ^ ((marks & pc::rx_parity) != 0);
    level(s, !all_low && bit ? '1' : '0', edge_at(half));
    half += 2;
  }
  bool stop_low = all_low || (marks & pc::rx_framing);
  level(s, stop_low ? '0' : '1', edge_at(half));
  // A break is low for longer than a character: a character and a bit.
  uint32_t low_to = frame_.half_bits() + (all_low ? 2 : 0);
  level(s, '1', edge_at(low_to));  // idle again (after a framing error or a break, here)
  // After a low stop bit the wire marks a bit's time before the next start
  // bit can be told from it.
  line_free_at_[s] = edge_at(low_to + (stop_low ? 2 : 0));
}

int64_t line_vcd::holding() const {
  return holding_base + holding_chars * ns(frame_.char_time());
}

void line_vcd::stamp(int64_t at) {
  char text[24];
  block_.append(text, static_cast<size_t>(stamp_text(at, text) - text));
}

// "#time\n" into `text` when `at` is a step past the last stamp; returns
// the end of what it wrote. The digits are written from the right, two at a
// time: a stream makes ten stamps a character, and std::to_chars cost a
// received byte 230 instructions more at 115200.
char* line_vcd::stamp_text(int64_t at, char* text) {
  int64_t units = (at + unit_ / 2) / unit_;
  if (units <= last_stamp_) return text;
  last_stamp_ = units;
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[20];
  char* d = digits + sizeof digits;
  auto v = static_cast<uint64_t>(units);
  while (v >= 100) {
    d -= 2;
    std::memcpy(d, pairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    d -= 2;
    std::memcpy(d, pairs + 2 * v, 2);
  } else {
    *--d = static_cast<char>('0' + v);
  }
  *text++ = '#';
  size_t n = static_cast<size_t>(digits + sizeof digits - d);
  std::memcpy(text, d, n);
  text += n;
  *text++ = '\n';
  return text;
}

// After blocks were lost: where, and every value as it stands, so that
// what follows reads right.
void line_vcd::values_now() {
  block_ += "$comment ";
  append_number(block_, static_cast<int64_t>(lost_since_));
  block_ += lost_since_ == 1 ? " block" : " blocks";
  block_ += " lost: the file took no more $end\n";
  dump_values();
  lost_since_ = 0;
}

// Every signal's value as the file has it.
void line_vcd::dump_values() {
  block_ += "$dumpvars\n";
  for (int s = 0; s < signal_count; ++s) {
    block_ += shown_[s];
    block_ += codes[s];
    block_ += '\n';
  }
  block_ += "$end\n";
}

// Every edge up to `horizon`, of all signals in the order of their times.
void line_vcd::format_until(int64_t horizon) {
  for (;;) {
    int best = -1;
    int64_t best_at = horizon;
    // Only the signals with edges waiting: in a stream, RX and the
    // handler's two.
    for (unsigned left = waiting_; left; left &= left - 1) {
      int s = __builtin_ctz(left);
      int64_t at = edges_[s].front().at;
      if (at <= best_at && (best < 0 || at < best_at)) {
        best = s;
        best_at = at;
      }
    }
    if (best < 0) break;
    if (block_.empty()) {
      block_since_ = pc::clock::now();
      if (lost_since_) {
        stamp(best_at);
        values_now();
      }
    }
    edge e = edges_[best].front();
    edges_[best].pop_front();
    if (edges_[best].empty()) waiting_ &= ~(1u << best);
    char text[32];
    char* end = stamp_text(e.at, text);
    *end++ = e.value;
    *end++ = codes[best];
    *end++ = '\n';
    block_.append(text, static_cast<size_t>(end - text));
    shown_[best] = e.value;
    if (block_.size() >= block_size) hand_block();
  }
  if (horizon != ns_never) written_to_ = std::max(written_to_, horizon);
}

// The block made goes with what waits for the file, or is lost whole.
void line_vcd::hand_block() {
  if (block_.empty()) return;
  if (held_.size() + block_.size() > keep_limit) {
    ++lost_;
    ++lost_since_;
  } else {
    held_ += block_;
  }
  block_.clear();
  block_since_ = never;
}

void line_vcd::write_held(pc::clock::time_point now) {
  int error;
  size_t done = write_some(fd_, held_.data(), held_.size(), error);
  if (error) return fail(error);
  if (done < held_.size()) retry_at_ = now + file_flush_interval;
  held_.erase(0, done);
}

void line_vcd::fail(int error) {
  notice("vcd: %s", strerror(error));
  stopped_ = true;
  for (auto& q : edges_) q.clear();
  waiting_ = 0;
  block_.clear();
  held_.clear();
  held_.shrink_to_fit();
}

pc::clock::time_point line_vcd::flush_due(pc::clock::time_point now) {
  if (stopped_) return never;
  format_until(since_start(now) - holding());
  if (!block_.empty() && now - block_since_ >= file_flush_interval) hand_block();
  if (!held_.empty() && now >= retry_at_) write_held(now);
  if (stopped_) return never;
  // Edges are taken at most every file_flush_interval: a stream of them
  // costs a wake-up a block, not one a character.
  pc::clock::time_point next = never;
  for (const auto& q : edges_) {
    if (!q.empty())
      next = std::min(next, start_ + std::chrono::nanoseconds(q.front().at + holding()));
  }
  if (next != never) next = std::max(next, now + file_flush_interval);
  if (!block_.empty()) next = std::min(next, block_since_ + file_flush_interval);
  if (!held_.empty()) next = std::min(next, std::max(retry_at_, now + file_flush_interval));
  return next;
}

void line_vcd::finish() {
  if (fd_ < 0) return;
  if (!stopped_) {
    pc::clock::time_point end = pc::clock::now();
    for (int s = 0; s < signal_count; ++s) {
      if (!edges_[s].empty()) end = std::max(end, start_ + std::chrono::nanoseconds(last_[s]));
    }
    format_until(ns_never);
    stamp(since_start(end));  // the last values last until the end
    hand_block();
    if (lost_since_) {
      block_.clear();
      values_now();
      held_ += block_;
      block_.clear();
    }
    stopped_ = true;
    pc::clock::time_point give_up = pc::clock::now() + file_closing_grace;
    for (;;) {
      write_held(pc::clock::now());
      if (held_.empty()) break;
      pollfd p{fd_, POLLOUT, 0};
      timespec left = time_left_until(give_up);
      if (ppoll(&p, 1, &left, nullptr) == 0) {
        notice("vcd: %zu bytes could not be written: the file took no more", held_.size());
        break;
      }
    }
    if (lost_) notice("vcd: %zu blocks lost: the file took no more", lost_);
  }
  close(fd_);
  fd_ = -1;
}

}  // namespace host
