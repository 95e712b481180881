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

void breakout_box::send_for_user(const uint8_t* bytes, size_t n) {
  user_.insert(user_.end(), bytes, bytes + n);
  send_waiting();
}

void breakout_box::apply_modem_control() {
  line_->set_modem_control(program_dtr_ && !dtr_low_ && !pulsing(), program_rts_ && !rts_low_);
}

void breakout_box::apply_break() {
  line_->set_break(program_break_ || breaking());
}

// What waits goes once the line takes it and no break of the box's is on:
// the user's first, the program's once the user's are out.
void breakout_box::send_waiting() {
  if (!user_.empty() && !send_for_user_now(pc::clock::now())) return;
  while (!waiting_.empty() && !breaking() && !run_ && line_->ready_to_send()) {
    uint8_t byte = waiting_.front();
    waiting_.pop_front();
    line_->transmit(byte);
    if (sent_) sent_(&byte, 1);
  }
}

// The user's bytes go a character time apart, as the UART's would, with a
// millisecond's worth let go at once; true once none waits.
bool breakout_box::send_for_user_now(pc::clock::time_point now) {
  next_user_at_ = std::max(next_user_at_, now - wire_burst);
  user_later_ = false;
  while (!user_.empty() && !breaking() && !run_ && line_->ready_to_send()) {
    if (next_user_at_ > now) {
      user_later_ = true;  // the pace holds it, not the line: its time wakes the machine
      break;
    }
    uint8_t byte = user_.front();
    user_.pop_front();
    line_->transmit(byte);
    if (sent_) sent_(&byte, 1);
    next_user_at_ += char_time_ + char_delay_;
    bool line_end = byte == '\n' || (byte == '\r' && (user_.empty() || user_.front() != '\n'));
    if (line_end) next_user_at_ += line_delay_;
  }
  return user_.empty();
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
    tell_received(b.value);
    run_->give(b.value);
  }
}

pc::io_wait breakout_box::wait() {
  pc::io_wait w = line_->wait();
  w.deadline = std::min({w.deadline, break_until_, pulse_until_});
  if (run_ && !run_->output().empty()) w.deadline = std::min(w.deadline, next_send_at_);
  if (run_ && take_later_) w.deadline = std::min(w.deadline, next_take_at_);
  if (user_later_) w.deadline = std::min(w.deadline, next_user_at_);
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
  if (!waiting_.empty() || !user_.empty()) send_waiting();
}

bool breakout_box::receive(pc::rx_byte& out) {
  if (run_ || !line_->receive(out)) return false;
  tell_received(out.value);
  return true;
}

bool breakout_box::ready_to_send() const {
  return !run_ && waiting_.empty() && user_.empty() && !breaking() && line_->ready_to_send();
}

void breakout_box::transmit(uint8_t byte) {
  uint8_t wire[2] = {byte, 0};
  size_t n = omap_ ? map_byte(omap_, byte, wire) : 1;
  waiting_.insert(waiting_.end(), wire, wire + n);
  send_waiting();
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
