#include "platform/pc/line_reader.h"

#include <algorithm>

namespace pc {

// A receiver that already holds its next byte reads no more until it has
// taken that one, and one that gathers a stream reads once its burst wait
// is over: its next visit reads what came meanwhile.
wait_slot line_reader::before_sleep(clock::time_point& deadline) {
  io_wait w = wire_.wait();
  held_ = (!chip_.wants_input() || gathering_) && (w.events & io_in);
  if (held_) w.events = static_cast<short>(w.events & ~io_in);
  wire_deadline_ = w.deadline;
  deadline = std::min({deadline, w.deadline, chip_.next_deadline()});
  // The gather's end matters only to a receiver that would read: one that
  // holds its next byte (a far end faster than the wire's frame keeps it
  // behind) wakes at that byte's time, and reads what gathered then. Woken
  // at a gather's end it could do nothing about, the machine would spin.
  if (gathering_ && chip_.wants_input())
    deadline = std::min(deadline, input_at_ + chip_.burst_wait());
  return {w.fd, w.events, 0};
}

void line_reader::after_sleep(short revents, clock::time_point now) {
  taken_seen_ = chip_.bytes_taken();
  read_ = revents & io_in;
  if (revents || now >= wire_deadline_) wire_.service(revents);
}

bool line_reader::read_held(clock::time_point now, bool wait_over) {
  if (!held_ || !chip_.wants_input() || !(wait_over || gathered(now))) return false;
  wire_.service(io_in);
  read_ = true;
  return true;
}

void line_reader::note_reads(clock::time_point now) {
  if (!read_) return;
  if (chip_.bytes_taken() == taken_seen_) {
    close_reads_ = 0;
    gathering_ = false;  // the stream paused: the next byte is read as it comes
    return;
  }
  if (!gathering_) {
    clock::duration close = std::min(chip_.burst_wait(), longest_burst_wait_ * 3 / 4);
    close_reads_ = now - input_at_ < close ? close_reads_ + 1 : 0;
    gathering_ = close_reads_ >= 2;
  }
  input_at_ = now;
}

}  // namespace pc
