// replay://TRACE: a --trace file played back as the far end. Each byte the
// trace says the line brought (`<`) comes at its time from the trace's
// first event (N times sooner with --replay-speed N), with the line errors
// its `!` line gave it; a `#` line that says the line was lost, or came
// back, makes this line go and come back. What the program sends (what
// the UART shifts out, as the trace's `>` bytes are) is kept and held
// against the trace's: the verdict says whether it matched, and where it
// first differed.
#pragma once

#include <memory>
#include <string>

#include "platform/host/base/notice.h"
#include "platform/host/lines/host_line.h"

namespace host {

class replay_line : public host_line {
 public:
  // A byte the UART sent, as the trace would have it: what reaches the line
  // besides (the box's maps, keys past the program) is no part of the trace.
  virtual void program_sent(uint8_t byte) = 0;
  // Once the trace is played and the program has sent what it would: one
  // line saying that what was sent matched the trace, or where it first
  // differed.
  virtual bool matched() const = 0;
  virtual std::string verdict() const = 0;
};

// Reads `path` whole; nullptr with one line in `error` when it cannot. A
// file that is not a trace (a line not of its grammar, one cut short, times
// going back) sets `not_a_trace`, with "PATH:LINE: what is wrong".
std::unique_ptr<replay_line> open_replay(const std::string& path, double speed, std::string& error,
                                         bool& not_a_trace, const notice_sink& tell);

}  // namespace host
