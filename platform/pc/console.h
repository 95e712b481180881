// What stands behind the BIOS keyboard: the user's console on the host.
#pragma once

#include <cstdint>

#include "platform/pc/line.h"

namespace pc {

// The machine's foreground polls fd() and calls service() when it is ready or
// when deadline() has passed; keys then come out of next_key() as PC keystroke
// words (scan code high, character code low). Only the foreground calls these.
class console {
 public:
  virtual ~console() = default;

  virtual int fd() const = 0;  // -1 once the console has ended
  virtual clock::time_point deadline() const = 0;
  // Reads what is waiting without blocking (revents from poll, or 0).
  // Returns false when the console has gone away (a hangup).
  virtual bool service(short revents) = 0;
  virtual bool next_key(uint16_t& word) = 0;
};

}  // namespace pc
