#include "platform/host/lines/breakout_box.h"

#include <algorithm>
#include <utility>

#include "platform/host/base/byte_maps.h"

namespace host {

breakout_box::breakout_box(std::unique_ptr<host_line> wired) : line_(std::move(wired)) {
  lend();
}

bool breakout_box::send_break(pc::clock::duration length) {
  if (!line_->has_break()) return false;
  // A second call during a break replaces its end, so the later call decides when it stops.
  break_until_ = pc::clock::now() + length;
  apply_break();
  return true;
}

bool breakout_box::hold_dtr_low(bool low) {
  if (!line_->has_modem_control()) return false;
  dtr_low_ = low;
  apply_modem_control();
  return true;
}

bool breakout_box::hold_rts_low(bool low) {
  if (!line_->has_modem_control()) return false;
  rts_low_ = low;
  apply_modem_control();
  return true;
}

bool breakout_box::pulse_dtr(pc::clock::duration length) {
  if (!line_->has_modem_control()) return false;
  pulse_until_ = pc::clock::now() + length;
  apply_modem_control();
  return true;
}

void breakout_box::send_now(uint8_t byte) {
  // Ahead of what the program's last byte left waiting.
  waiting_.push_front((byte & data_mask_) | at_once);
  send_waiting();
}

void breakout_box::send_for_user(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) queue_for_user(bytes[i], at_wire_pace);
  send_waiting();
}

void breakout_box::forget_user_bytes() {
  std::erase_if(waiting_, [](uint16_t b) { return (b & for_user) != 0; });
  user_waiting_ = 0;
}

bool breakout_box::send_typed(const uint8_t* bytes, size_t n) {
  if (waiting_.size() + n > typed_capacity) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t wire[2] = {bytes[i], 0};
    size_t mapped = omap_ ? map_byte(omap_, bytes[i], wire) : 1;
    for (size_t k = 0; k < mapped; ++k) queue_for_user(wire[k], 0);
  }
  send_waiting();
  return true;
}

void breakout_box::apply_modem_control() {
  line_->set_modem_control(wire_dtr(), wire_rts());
  if (controls_) controls_();
}

void breakout_box::apply_break() {
  line_->set_break(wire_break());
  if (controls_) controls_();
}

// What waits goes once the line takes it and no break of the box's is on,
// in order. The user's bytes wait out the output delays; those of a send
// (not typed) also go a character time apart, as the UART's would, with a
// millisecond's worth let go at once.
void breakout_box::send_waiting() {
  pc::clock::time_point now{};
  bool clock_read = false;
  user_later_ = false;
  while (!waiting_.empty() && !sending_held() && !run_ && line_->ready_to_send()) {
    uint16_t next = waiting_.front();
    bool timed =
        (next & for_user) && ((next & at_wire_pace) || char_delay_ != pc::clock::duration{} ||
                              line_delay_ != pc::clock::duration{});
    if (timed) {
      if (!clock_read) {
        clock_read = true;
        now = pc::clock::now();
        next_user_at_ = std::max(next_user_at_, now - wire_burst);
      }
      if (next_user_at_ > now) {
        user_later_ = true;  // the pace holds it, not the line: its time wakes the machine
        return;
      }
    }
    waiting_.pop_front();
    uint8_t byte = static_cast<uint8_t>(next);
    line_->transmit(byte);
    if (sent_) sent_(&byte, 1);
    if (next & (for_user | at_once)) {
      ++own_sent_count_;
      if (own_sent_) own_sent_(&byte, 1);
    }
    if (!(next & for_user)) continue;
    --user_waiting_;
    if (!timed) continue;
    // The delays count from this byte, whatever the burst let go before it.
    if (next & at_wire_pace) next_user_at_ += char_time_;
    bool line_end =
        byte == '\n' || (byte == '\r' && (waiting_.empty() || (waiting_.front() & 0xFF) != '\n'));
    pc::clock::duration delay = char_delay_ + (line_end ? line_delay_ : pc::clock::duration{});
    if (delay != pc::clock::duration{}) next_user_at_ = std::max(next_user_at_, now) + delay;
  }
}

void breakout_box::hand_over(line_taker* taker) {
  run_ = taker;
  lend();
  run_cancelled_ = false;
  pump();
}

void breakout_box::pump() {
  if (!run_) return;
  if (!line_->up() && !run_cancelled_) {
    run_cancelled_ = true;  // a transfer on a line that is gone can only fail
    run_->cancel();
  }
  std::string& out = run_->output();
  pc::clock::time_point now = pc::clock::now();
  next_send_at_ = std::max(next_send_at_, now - wire_burst);
  next_take_at_ = std::max(next_take_at_, now - wire_burst);
  size_t sent = 0;
  while (sent < out.size() && next_send_at_ <= now && !sending_held() && line_->ready_to_send()) {
    line_->transmit(static_cast<uint8_t>(out[sent++]));
    next_send_at_ += char_time_;
  }
  out.erase(0, sent);
  take_later_ = false;
  for (pc::rx_byte b; run_->has_room();) {
    if (next_take_at_ > now) {
      take_later_ = true;  // the line may hold more: its pace says when
      break;
    }
    if (!take(b)) break;
    next_take_at_ += char_time_;
    if (b.marks & pc::rx_break) continue;  // a break is no byte of the protocol's
    tell_received(b.value);
    run_->give(b.value);
  }
}

void breakout_box::tell_taken() {
  if (!told_from_ || told_from_ == lent_->next) return;
  // The line moves what it lends only in service(), which tells first; a
  // run that moved anyway is not read past its end.
  if (lent_->next < told_from_) {
    told_from_ = lent_->next;
    return;
  }
  told_run_.clear();
  for (const pc::rx_byte* b = told_from_; b != lent_->next; ++b) {
    told_run_ += static_cast<char>(b->value);
  }
  told_from_ = lent_->next;
  const auto* bytes = reinterpret_cast<const uint8_t*>(told_run_.data());
  if (received_) received_(bytes, told_run_.size());
  for (const also_told& also : also_received_) also.told(bytes, told_run_.size());
}

pc::io_wait breakout_box::wait() {
  tell_taken();
  pc::io_wait w = line_->wait();
  w.deadline = std::min({w.deadline, break_until_, pulse_until_});
  if (run_ && !run_->output().empty() && !sending_held())
    w.deadline = std::min(w.deadline, next_send_at_);
  if (run_ && take_later_) w.deadline = std::min(w.deadline, next_take_at_);
  if (user_later_) w.deadline = std::min(w.deadline, next_user_at_);
  return w;
}

void breakout_box::service(short revents) {
  // What the line lends moves when it reads: the listeners hear of what
  // was taken of it first.
  tell_taken();
  line_->service(revents);
  if (told_from_) told_from_ = lent_->next;
  if (flow_by_box_) take_flow_bytes();
  if (xoff_ && !line_->up()) {
    xoff_ = false;  // the far end that said stop is gone; a new one has said nothing
    send_waiting();
  }
  if (run_) pump();
  if (breaking() || pulsing()) {
    pc::clock::time_point now = pc::clock::now();
    if (breaking() && now >= break_until_) {
      break_until_ = pc::clock::time_point::max();
      apply_break();
    }
    if (pulsing() && now >= pulse_until_) {
      pulse_until_ = pc::clock::time_point::max();
      apply_modem_control();
    }
  }
  if (!waiting_.empty()) send_waiting();
}

bool breakout_box::receive(pc::rx_byte& out) {
  tell_taken();
  if (run_ || !take(out)) return false;
  if (told_from_) told_from_ = lent_->next;  // told here, as it is taken
  tell_received(out.value);
  return true;
}

bool breakout_box::take(pc::rx_byte& out) {
  if (received_ahead_.empty() && flow_by_box_) take_flow_bytes();
  if (!received_ahead_.empty()) {
    out = received_ahead_.front();
    received_ahead_.pop_front();
    if (received_ahead_.empty()) lend();
  } else if (flow_by_box_ || !line_->receive(out)) {
    return false;
  }
  out.value &= data_mask_;
  return true;
}

// XOFF holds what goes out, XON lets it go; neither reaches the UART. A
// byte with an error mark is no flow control.
void breakout_box::take_flow_bytes() {
  constexpr uint8_t xon = 0x11, xoff = 0x13;
  bool was_held = xoff_;
  for (pc::rx_byte b; received_ahead_.size() < flow_read_ahead && line_->receive(b);) {
    uint8_t value = b.value & data_mask_;
    if (!b.marks && (value == xon || value == xoff)) {
      xoff_ = value == xoff;
    } else {
      received_ahead_.push_back(b);
    }
  }
  if (was_held && !xoff_) send_waiting();
}

bool breakout_box::ready_to_send() const {
  // While the far end's XOFF holds the wire, the box keeps what the UART
  // sends, as a line converter's buffer would, up to what it holds.
  if (xoff_) return !run_ && !breaking() && waiting_.size() < held_for_far_end;
  return !run_ && waiting_.empty() && !breaking() && line_->ready_to_send();
}

void breakout_box::transmit(uint8_t byte) {
  queue_mapped(byte);
  send_waiting();
}

void breakout_box::queue_mapped(uint8_t byte) {
  byte &= data_mask_;
  uint8_t wire[2] = {byte, 0};
  size_t n = omap_ ? map_byte(omap_, byte, wire) : 1;
  waiting_.insert(waiting_.end(), wire, wire + n);
}

void breakout_box::set_frame(const pc::frame& f) {
  program_frame_ = f;
  program_framed_ = true;
  apply_frame();
  if (frame_) frame_(f);
}

pc::frame breakout_box::on_wire(const pc::frame& f) const {
  pc::frame wire = f;
  wire.data_bits = held_.data_bits.value_or(f.data_bits);
  wire.parity = held_.parity.value_or(f.parity);
  if (held_.stop_bits) {
    // Two stop bits with 5 data bits are one and a half, as on the UART.
    wire.stop_bits = *held_.stop_bits == pc::stop_bits::one ? pc::stop_bits::one
                     : wire.data_bits == 5                  ? pc::stop_bits::one_and_a_half
                                                            : pc::stop_bits::two;
  }
  return wire;
}

void breakout_box::hold_frame(const wire_frame& held) {
  held_ = held;
  apply_frame();
}

void breakout_box::apply_frame() {
  pc::frame wire = frame_on_wire();
  data_mask_ = static_cast<uint8_t>(0xFF >> (8 - wire.data_bits));
  lend();
  char_time_ = wire.char_time();
  // Until the program opens its port the line keeps the frame it opened with.
  if (program_framed_) line_->set_frame(wire);
}

bool breakout_box::set_flow(flow f) {
  bool by_line = line_->set_flow(f);
  if (!by_line && f == flow::hard) return false;
  flow_ = f;
  flow_by_box_ = !by_line && f == flow::soft;
  lend();
  if (!flow_by_box_ && xoff_) {
    xoff_ = false;  // nothing holds what goes out any more
    send_waiting();
  }
  return true;
}

void breakout_box::set_break(bool on) {
  program_break_ = on;
  apply_break();
}

void breakout_box::set_modem_control(bool dtr, bool rts) {
  program_dtr_ = dtr;
  program_rts_ = rts;
  apply_modem_control();
}

}  // namespace host
