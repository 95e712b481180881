// ZMODEM's hex headers picked out of a byte stream: `**`, ZDLE, `B` and
// the frame type as two hex digits, as a receiver's every header and a
// sender's request and end (ZRQINIT, ZFIN) are sent. What the session
// needs of them: a far end that asks for a receive (ZRQINIT), and whether
// a receive ended with every file taken (the sender's ZFIN, and no skip,
// error or abort from the receiver).
#pragma once

#include <cstdint>

namespace host {

enum zmodem_frame : int {
  zrqinit = 0,
  zskip = 5,
  zabort = 7,
  zfin = 8,
  zferr = 12,
};

class zmodem_watch {
 public:
  // The frame type of the hex header this byte completes, else -1.
  int feed(uint8_t byte);
  void reset() { state_ = 0; }

 private:
  int state_ = 0;  // how much of `**` ZDLE `B` X X has come
  int high_ = 0;   // the type's first digit
};

// What a receive saw: the sender's end, and the receiver's refusals.
class receive_outcome {
 public:
  void from_line(uint8_t byte) {
    if (far_.feed(byte) == zfin) sender_finished_ = true;
  }
  void from_receiver(uint8_t byte) {
    int type = near_.feed(byte);
    if (type == zskip || type == zferr || type == zabort) refused_ = true;
  }
  // The sender said it had sent all, and the receiver took each file.
  bool every_file_whole() const { return sender_finished_ && !refused_; }

 private:
  zmodem_watch far_, near_;
  bool sender_finished_ = false, refused_ = false;
};

}  // namespace host
