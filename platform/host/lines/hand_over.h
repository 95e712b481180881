// What the breakout box hands the line to for a while (a file protocol's
// program, and any other taker of the session's): the line's bytes go to it
// while it has room, its bytes go to the line at the line's pace, and a line
// lost under it cancels it. The box knows it by this face alone.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class line_taker {
 public:
  virtual ~line_taker() = default;
  // Whether it takes another byte from the line now.
  virtual bool has_room() const = 0;
  virtual void give(uint8_t byte) = 0;
  // What it has for the line; the box erases what it sent.
  virtual std::string& output() = 0;
  // The line is gone: it is to stop.
  virtual void cancel() = 0;
};

}  // namespace host
