// How the machine reads one line across its sleeps. A line is read when it
// has something for a receiver that wants it; a stream of small writes is
// gathered, and read a burst wait at a time: once two reads in a row
// brought bytes within a burst wait of the read before, the line is read
// only when a burst wait has passed since the last, for as long as each
// such read brings more. What came in meanwhile is then read in the visit
// that finds it due (the held read), rather than in a visit of its own.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/uart.h"
#include "platform/pc/waiter.h"

namespace pc {

class line_reader {
 public:
  // `longest_burst_wait`: the machine's, which reads count as a burst
  // within 3/4 of.
  line_reader(uart& chip, line& wire, clock::duration longest_burst_wait)
      : chip_(chip), wire_(wire), longest_burst_wait_(longest_burst_wait) {}

  // Before a sleep: what to wait on for the line, with `deadline` brought
  // nearer to what the line and its receiver ask.
  wait_slot before_sleep(clock::time_point& deadline);
  // After it: the line served when it was ready (`revents`) or its
  // deadline has passed.
  void after_sleep(short revents, clock::time_point now);
  // After the devices caught up: a line that was not listened to for input
  // is read when its receiver took what it held, and has gathered long
  // enough or the program waits no longer (`wait_over`). True when it read.
  bool read_held(clock::time_point now, bool wait_over);
  // Once this visit's reads are done: whether they brought bytes, and so
  // whether the line streams in small writes that are better taken together.
  void note_reads(clock::time_point now);

 private:
  bool gathered(clock::time_point now) const {
    return !gathering_ || now >= input_at_ + chip_.burst_wait();
  }

  uart& chip_;
  line& wire_;
  const clock::duration longest_burst_wait_;
  // In this sleep: whether the line was not listened to for input, was
  // read, and when it asked to be served.
  bool held_ = false;
  bool read_ = false;
  clock::time_point wire_deadline_{};
  // Across sleeps: the gathering of a stream.
  clock::time_point input_at_{};  // when a read last brought bytes
  int close_reads_ = 0;
  bool gathering_ = false;
  uint64_t taken_seen_ = 0;  // the receiver's bytes taken, before this sleep's reads
};

}  // namespace pc
