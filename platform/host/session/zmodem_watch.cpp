/*
 * Finds hex headers one byte at a time, keeping the state and first digit between calls, so a
 * header may be split across reads.
 */
#include "platform/host/session/zmodem_watch.h"

namespace host {

namespace {

constexpr uint8_t zpad = '*', zdle = 0x18, zhex = 'B';

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int zmodem_watch::feed(uint8_t byte) {
  switch (state_) {
    case 0:
      state_ = byte == zpad ? 1 : 0;
      return -1;
    case 1:
      state_ = byte == zpad ? 2 : 0;
      return -1;
    case 2:  // more pads may come before ZDLE
      state_ = byte == zdle ? 3 : byte == zpad ? 2 : 0;
      return -1;
    case 3:
      state_ = byte == zhex ? 4 : byte == zpad ? 1 : 0;
      return -1;
    case 4:
      high_ = hex_digit(byte);
      // A pad that breaks a header off may itself begin the next one.
      state_ = high_ >= 0 ? 5 : byte == zpad ? 1 : 0;
      return -1;
    default: {
      int low = hex_digit(byte);
      state_ = byte == zpad ? 1 : 0;
      // `0` then `8` gives 0 * 16 + 8 = 8, zfin; a bad second digit gives -1.
      return low >= 0 ? high_ * 16 + low : -1;
    }
  }
}

}  // namespace host
