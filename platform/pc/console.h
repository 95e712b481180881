// What stands behind the BIOS keyboard and the video memory: the user's
// console on the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/line.h"

namespace pc {

// Keys in. The machine polls wait() in every wait and calls service() when
// the fd is ready or the deadline has passed; keys then come out of
// next_key() as PC keystroke words (scan code high, character code low).
class console {
 public:
  virtual ~console() = default;

  virtual io_wait wait() const = 0;  // fd -1 once the console has ended
  // Reads what is waiting without blocking (revents from poll, or 0).
  // Returns false when the console has hung up.
  virtual bool service(short revents) = 0;
  virtual bool next_key(uint16_t& word) = 0;
  // True once a console that is not a terminal has reached its end.
  virtual bool ended() const = 0;
  // A key found the BIOS queue full and was dropped: the BIOS beeped.
  virtual void keyboard_full() {}
};

// Characters out. Never blocks: what the console cannot take now waits in a
// bounded queue and goes in later waits, when wait() reports it can.
class screen {
 public:
  virtual ~screen() = default;

  virtual io_wait wait() const = 0;  // events 0 while nothing waits
  virtual void service(short revents) = 0;
  // First in every sleep, before the machine gathers what it waits on: a
  // screen whose bytes come through a buffered stream hands them over now.
  virtual void before_sleep() {}
  // Takes up to n bytes (the console's writes first, then the queue's room)
  // and returns how many it took.
  virtual size_t put(const uint8_t* bytes, size_t n) = 0;
  // What the console has not taken yet, if anything, is let go.
  virtual void abandon() = 0;
  // The PC's speaker, heard on the console (the BIOS beeps on a full
  // keyboard queue): never part of what the screen shows.
  virtual void beep() {
    static const uint8_t bell = 0x07;
    put(&bell, 1);
  }
};

}  // namespace pc
