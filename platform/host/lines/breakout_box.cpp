#include "platform/host/lines/breakout_box.h"

#include <algorithm>
#include <utility>

#include "platform/host/base/byte_maps.h"

namespace host {

breakout_box::breakout_box(std::unique_ptr<host_line> wired) : line_(std::move(wired)) {}

bool breakout_box::send_break(pc::clock::duration length) {
  if (!line_->has_break()) return false;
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
  waiting_.push_front(byte);  // ahead of what the program's last byte left waiting
  send_waiting();
}

bool breakout_box::send_typed(const uint8_t* bytes, size_t n) {
  if (waiting_.size() + n > typed_capacity) return false;
  for (size_t i = 0; i < n; ++i) queue_mapped(bytes[i]);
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

// What waits goes once the line takes it and no break of the box's is on.
void breakout_box::send_waiting() {
  while (!waiting_.empty() && !breaking() && !run_ && line_->ready_to_send()) {
    uint8_t byte = waiting_.front();
    waiting_.pop_front();
    line_->transmit(byte);
    if (sent_) sent_(&byte, 1);
  }
}

void breakout_box::hand_over(line_taker* taker) {
  run_ = taker;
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
  while (sent < out.size() && next_send_at_ <= now && !breaking() && line_->ready_to_send()) {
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
    if (!line_->receive(b)) break;
    next_take_at_ += char_time_;
    if (b.marks & pc::rx_break) continue;  // a break is no byte of the protocol's
    if (received_) received_(&b.value, 1);
    run_->give(b.value);
  }
}

pc::io_wait breakout_box::wait() {
  pc::io_wait w = line_->wait();
  w.deadline = std::min({w.deadline, break_until_, pulse_until_});
  if (run_ && !run_->output().empty()) w.deadline = std::min(w.deadline, next_send_at_);
  if (run_ && take_later_) w.deadline = std::min(w.deadline, next_take_at_);
  return w;
}

void breakout_box::service(short revents) {
  line_->service(revents);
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
  if (run_ || !line_->receive(out)) return false;
  if (received_) received_(&out.value, 1);
  return true;
}

bool breakout_box::ready_to_send() const {
  return !run_ && waiting_.empty() && !breaking() && line_->ready_to_send();
}

void breakout_box::transmit(uint8_t byte) {
  queue_mapped(byte);
  send_waiting();
}

void breakout_box::queue_mapped(uint8_t byte) {
  uint8_t wire[2] = {byte, 0};
  size_t n = omap_ ? map_byte(omap_, byte, wire) : 1;
  waiting_.insert(waiting_.end(), wire, wire + n);
}

void breakout_box::set_frame(const pc::frame& f) {
  line_->set_frame(f);
  char_time_ = f.char_time();
  if (frame_) frame_(f);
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
