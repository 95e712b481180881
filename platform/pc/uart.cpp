#include "platform/pc/uart.h"

#include <algorithm>

namespace pc {

uart::uart(line* l, uint32_t crystal_hz)
    : line_(l), crystal_hz_(crystal_hz), transit_(l->transit()) {
  char_time_ = line_->on_wire(current_frame()).char_time();
  timing_changed();
}

void uart::timing_changed() {
  burst_wait_ = std::min(longest_burst_wait_, most_gathered * char_time_);
  catch_up_ = std::max(2 * burst_wait_ + catch_up_chars * char_time_, transit_);
}

frame uart::current_frame() const {
  frame f;
  f.crystal_hz = crystal_hz_;
  f.latch = static_cast<uint16_t>(dlm_ << 8 | dll_);
  f.data_bits = static_cast<uint8_t>(5 + (lcr_ & lcr_word_length));
  // LCR bit 2: more than one stop bit, which with 5 data bits is one and a half.
  if (!(lcr_ & lcr_stop_bits)) {
    f.stop_bits = stop_bits::one;
  } else {
    f.stop_bits = f.data_bits == 5 ? stop_bits::one_and_a_half : stop_bits::two;
  }
  if (!(lcr_ & lcr_parity)) {
    f.parity = parity::none;
  } else if (lcr_ & lcr_stick_parity) {  // even select gives a 0 bit, odd a 1 bit
    f.parity = (lcr_ & lcr_even_parity) ? parity::space : parity::mark;
  } else {
    f.parity = (lcr_ & lcr_even_parity) ? parity::even : parity::odd;
  }
  return f;
}

void uart::frame_may_have_changed() {
  if (lcr_ & lcr_dlab) return;  // the divisor latch is open: a half-written state
  frame f = current_frame();
  char_time_ = line_->on_wire(f).char_time();
  timing_changed();
  if (!frame_sent_ || !(*frame_sent_ == f)) {
    frame_sent_ = f;
    line_->set_frame(f);
    if (tap_) tap_->frame_set(f, clock::now());
  }
}

void uart::start_shift(uint8_t byte, clock::time_point now) {
  shifting_ = true;
  sent_at_ = now;
  shift_done_at_ = now + char_time_;
  if (loopback()) {
    loop_byte_ = byte;  // the transmitter feeds the receiver; the line stays marking
  } else {
    line_->transmit(byte);
    ++counts_.sent;
    if (tap_) tap_->sent(byte, now);
  }
}

void uart::load_shift_register(uint8_t byte, clock::time_point now) {
  lsr_ &= static_cast<uint8_t>(~lsr_temt);
  if (loopback() || line_->ready_to_send()) {
    start_shift(byte, now);
  } else {
    tsr_ = byte;
    tsr_waiting_ = true;
  }
}

// The line takes bytes again: what waited in the shift register goes.
bool uart::restart_shift(clock::time_point now) {
  tsr_waiting_ = false;
  start_shift(tsr_, now);
  return true;
}

uint8_t uart::read_register(uint8_t offset, clock::time_point now) {
  resume_transmit(now);
  shift_out(now);
  bool dlab = lcr_ & lcr_dlab;
  switch (offset & 7) {
    case rbr_thr:
      return dlab ? dll_ : read_rbr(now);
    case ier:
      return dlab ? dlm_ : ier_;
    case iir:
      return read_iir();
    case lcr:
      return lcr_;
    case mcr:
      return mcr_;
    case lsr: {
      uint8_t value = lsr_;
      lsr_ &= static_cast<uint8_t>(~lsr_errors);
      return value;
    }
    case msr: {
      uint8_t value = msr_;
      if (loopback()) {  // outputs wired back to inputs: RTS-CTS, DTR-DSR, OUT1-RI, OUT2-DCD
        value =
            static_cast<uint8_t>((mcr_ & mcr_rts ? msr_cts : 0) | (mcr_ & mcr_dtr ? msr_dsr : 0) |
                                 (mcr_ & mcr_out1 ? msr_ri : 0) | (mcr_ & mcr_out2 ? msr_dcd : 0));
      }
      msr_ &= static_cast<uint8_t>(~msr_changes);
      return value;
    }
    default:
      return scr_;
  }
}

void uart::write(uint8_t offset, uint8_t value, clock::time_point now) {
  resume_transmit(now);
  shift_out(now);
  bool dlab = lcr_ & lcr_dlab;
  switch (offset & 7) {
    case rbr_thr:
      if (dlab) {
        dll_ = value;
        return;
      }
      thre_pending_ = false;
      if (!shifting_ && !tsr_waiting_) {
        load_shift_register(value, now);
        thre_pending_ = true;  // the byte moved on at once: THR is empty again
      } else {
        thr_ = value;  // a byte still waiting in THR is overwritten, as on the part
        thr_full_ = true;
        thr_held_ = tsr_waiting_;
        lsr_ &= static_cast<uint8_t>(~lsr_thre);
      }
      return;
    case ier:
      if (dlab) {
        dlm_ = value;
        return;
      }
      // Enabling the THR-empty interrupt while THR is empty raises it at once.
      if ((value & ier_thre) && !(ier_ & ier_thre) && (lsr_ & lsr_thre)) thre_pending_ = true;
      ier_ = value & ier_bits;
      return;
    case iir:
      return;  // no FIFO control register on this part
    case lcr: {
      lcr_ = value;
      bool brk = lcr_ & lcr_break;
      if (brk != break_sent_) {
        break_sent_ = brk;
        line_->set_break(brk);
        if (tap_) tap_->break_set(brk, now);
      }
      frame_may_have_changed();
      return;
    }
    case mcr: {
      if (tap_ && (value & mcr_bits) != mcr_) tap_->modem_control_set(value & mcr_bits, now);
      mcr_ = value & mcr_bits;
      uint8_t modem = mcr_ & (mcr_dtr | mcr_rts);
      if (modem != modem_sent_) {
        modem_sent_ = modem;
        line_->set_modem_control(modem & mcr_dtr, modem & mcr_rts);
      }
      return;
    }
    case lsr:
    case msr:
      return;  // factory test registers: writes are ignored
    default:
      scr_ = value;
      return;
  }
}

// A character has left the shift register: the next one in THR follows it
// at once, back to back, as it would on the wire.
bool uart::shift_done(clock::time_point now) {
  bool changed = false;
  while (shifting_ && now >= shift_done_at_) {
    changed = true;
    shifting_ = false;
    if (thr_full_) {
      thr_full_ = false;
      thr_held_ = false;
      lsr_ |= lsr_thre;
      thre_pending_ = true;
      load_shift_register(thr_, shift_done_at_);
    } else {
      lsr_ |= lsr_temt;
    }
  }

  return changed;
}

bool uart::advance(clock::time_point now) {
  bool shifted = resume_transmit(now);
  shifted = shift_out(now) || shifted;
  return receive(now) || shifted;
}

// The receiver: takes the next byte from the line, and moves it into RBR
// once its character time has come and RBR is free (or was left unread a
// whole character time: an overrun).
bool uart::receive(clock::time_point now) {
  if (!rx_next_) {
    if (loop_byte_) {
      rx_next_ = rx_byte{*loop_byte_, 0};
      loop_byte_.reset();
    } else if (!loopback()) {
      rx_byte b;
      if (line_->take_received(b)) {
        rx_next_ = b;
        ++taken_;
      }
    }
  }
  if (rx_next_ && now >= rx_ready_at_) {
    clock::duration ct = char_time_;
    uint8_t marks = static_cast<uint8_t>(rx_next_->marks & lsr_errors);
    if (lsr_ & lsr_dr) {
      // RBR is still full. Only a byte left unread for a whole character
      // time is overwritten: that is an overrun.
      if (now - last_load_at_ < ct) return false;
      marks |= lsr_oe;
    }
    rbr_ = rx_next_->value;
    lsr_ |= static_cast<uint8_t>(lsr_dr | marks);
    ++counts_.received;
    if (marks) {
      counts_.overrun += (marks & lsr_oe) != 0;
      counts_.parity += (marks & lsr_pe) != 0;
      counts_.framing += (marks & lsr_fe) != 0;
      counts_.breaks += (marks & lsr_bi) != 0;
    }
    rx_next_.reset();
    last_load_at_ = now;
    // Keep the wire's pace through a burst, catching up when the machine
    // was late by up to a visit. After a quiet gap the byte came off the
    // wire as early as the line may have held it, so that what a line
    // delivers in one chunk is due at once. Either way not before the last
    // character sent started: an answer does not come before its question,
    // however close it follows a burst, and what the part reports runs in
    // time order.
    // (Compared by value: std::max and std::min of time points go through
    // memory, and this is every byte's way.)
    clock::time_point came = rx_ready_at_;
    if (now - rx_ready_at_ > catch_up_ && now - transit_ > came) came = now - transit_;
    clock::time_point asked = sent_at_ < now ? sent_at_ : now;
    if (asked > came) came = asked;
    // The tap is told when the byte came off the wire, not when the machine
    // came for it.
    if (tap_) tap_->received({rbr_, marks}, came);
    rx_ready_at_ = came + ct;
    return true;
  }
  return false;
}

clock::time_point uart::next_deadline() const {
  clock::time_point next = clock::time_point::max();
  if (shifting_) next = shift_done_at_;
  if (rx_next_ || loop_byte_) {
    clock::duration ct = char_time_;
    clock::time_point take = rx_ready_at_;
    // Within a burst the machine comes back for what gathered over a while
    // and takes it at once, catching up: a stream costs the host a fraction
    // of the wake-ups, and the program still sees the wire's rate.
    if (rx_ready_at_ - last_load_at_ <= ct) take += burst_wait_;
    if ((lsr_ & lsr_dr) && last_load_at_ + ct > take) take = last_load_at_ + ct;
    next = std::min(next, take);
  }
  return next;
}

}  // namespace pc
