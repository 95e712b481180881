// The UART's frame as termios2 flags, as a table: every branch, including
// the data bits and parities a pty would not keep.
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include "platform/host/lines/termios_frame.h"

namespace {

using pc::parity;
using pc::stop_bits;

TEST(termios_frame, every_frame_maps_to_its_flags_and_speed) {
  // BOTHER lies within CBAUD, so this mask covers the speed code as well as the character format.
  const tcflag_t frame_bits = CBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  // The rate is clock / (16 * divisor), fraction dropped. The default clock gives 115200 at
  // divisor 1, so 12 gives 9600 and 7 gives 16457. A fifth value replaces the clock: 250000 * 192
  // over 16 * 12 is 250000. One and a half stop bits share CSTOPB with two; mark and space parity
  // differ only in PARODD.
  const struct {
    pc::frame frame;
    tcflag_t flags;
    uint32_t speed;
  } cases[] = {
      {{12, 8, stop_bits::one, parity::none}, B9600 | CS8, 9600},
      {{12, 7, stop_bits::one, parity::even}, B9600 | CS7 | PARENB, 9600},
      {{12, 6, stop_bits::two, parity::odd}, B9600 | CS6 | CSTOPB | PARENB | PARODD, 9600},
      {{12, 5, stop_bits::one_and_a_half, parity::mark},
       B9600 | CS5 | CSTOPB | PARENB | PARODD | CMSPAR,
       9600},
      {{12, 8, stop_bits::one, parity::space}, B9600 | CS8 | PARENB | CMSPAR, 9600},
      {{1, 8, stop_bits::one, parity::none}, B115200 | CS8, 115200},
      {{7, 8, stop_bits::one, parity::none}, BOTHER | CS8, 16457},  // no standard code
      {{12, 8, stop_bits::one, parity::none, 250000 * 192},
       BOTHER | CS8,
       250000},  // a faster crystal
      {{12, 8, stop_bits::one, parity::none, 921600 * 192}, B921600 | CS8, 921600},
      {{12, 8, stop_bits::one, parity::none, 3000000 * 192}, BOTHER | CS8, 3000000},
      {{0, 8, stop_bits::one, parity::none}, BOTHER | CS8, 1},  // a latch of 0: 65536
  };
  for (const auto& c : cases) {
    termios2 t{};
    // Every frame bit starts set, so one that put_frame fails to clear shows up in the comparison.
    t.c_cflag = CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
    t.c_iflag = ICRNL | IXON;
    host::put_frame(t, c.frame);
    EXPECT_EQ(t.c_cflag & frame_bits, c.flags) << c.frame.baud();
    EXPECT_EQ(t.c_cflag & CIBAUD, 0u) << "input speed as output";
    EXPECT_EQ(t.c_ospeed, c.speed);
    EXPECT_EQ(t.c_ispeed, c.speed);
    EXPECT_EQ(host::speed_of(t), c.speed);
    EXPECT_TRUE(t.c_cflag & CRTSCTS) << "only the frame changes";
    EXPECT_EQ(t.c_iflag, tcflag_t{ICRNL | IXON}) << "only the frame changes";
  }
}

TEST(termios_frame, raw_marks_errors_and_leaves_the_frame) {
  termios2 t{};
  t.c_iflag = IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL | IXON | IXOFF;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | IEXTEN;
  t.c_cflag = B9600 | CS7 | PARENB | CRTSCTS;
  host::make_raw(t);
  // IGNPAR has to go, or bytes with errors would be discarded instead of marked. With PARMRK such
  // a byte X arrives as 0xFF 0x00 X, and with ISTRIP off a real 0xFF arrives doubled.
  EXPECT_EQ(t.c_iflag, tcflag_t{INPCK | PARMRK});
  // ONLCR is not checked: it has no effect once OPOST is off.
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u);
  // Speed, size and parity stay; hardware flow control goes, the receiver is enabled and the modem
  // control lines are ignored.
  EXPECT_EQ(t.c_cflag, tcflag_t{B9600 | CS7 | PARENB | CREAD | CLOCAL});
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

}  // namespace
