/*
 * Translates between a serial frame's settings and the flag words of a termios2 that the caller
 * owns; the struct is edited in place and no device call is made. One table of rates and codes
 * serves both directions, put_frame searching it by rate and speed_of by code. put_frame and
 * put_flow clear their own bits before setting them, so both can be repeated on a struct in use.
 * make_raw clears flow control too, so put_flow has to come after it.
 */
#include <asm/termbits.h>

#include "platform/host/lines/termios_frame.h"

namespace host {

namespace {

struct speed_code {
  uint32_t baud;
  tcflag_t code;
};
constexpr speed_code speed_codes[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

uint32_t speed_of(const termios2& t) {
  tcflag_t code = t.c_cflag & CBAUD;
  for (const auto& s : speed_codes) {
    if (s.code == code) return s.baud;
  }
  return t.c_ospeed;  // BOTHER, or a code above the table
}

void make_raw(termios2& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY |
                 IXOFF | IMAXBEL | IUTF8);
  // With IGNPAR and ISTRIP cleared, a bad byte arrives as FF 00 and the byte, a break as FF 00 00,
  // and a real FF doubled; the reader has to undo this.
  t.c_iflag |= INPCK | PARMRK;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ISIG | ICANON | XCASE | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                 ECHOKE | FLUSHO | IEXTEN | TOSTOP | EXTPROC);
  t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

void put_flow(termios2& t, flow f) {
  t.c_cflag &= ~CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF);
  if (f == flow::hard) t.c_cflag |= CRTSCTS;
  if (f == flow::soft) t.c_iflag |= IXON | IXOFF;
}

void put_frame(termios2& t, const pc::frame& f) {
  uint32_t baud = f.baud();
  t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  // BOTHER stands unless the table has the exact rate: 9600 becomes B9600, while 250000 matches no
  // row.
  tcflag_t code = BOTHER;
  for (const auto& s : speed_codes) {
    if (s.baud == baud) code = s.code;
  }
  t.c_cflag |= code;  // input speed: CIBAUD 0, the same as output
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  switch (f.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  // termios has no one and a half: CSTOPB with CS5 is what makes it on the
  // device's UART, as LCR bit 2 does here.
  if (f.stop_bits != pc::stop_bits::one) t.c_cflag |= CSTOPB;
  switch (f.parity) {
    case pc::parity::none:
      break;
    case pc::parity::odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case pc::parity::even:
      t.c_cflag |= PARENB;
      break;
    case pc::parity::mark:
      // With CMSPAR the parity bit is fixed, and PARODD picks its level: set for mark, clear for
      // space.
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case pc::parity::space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
}

}  // namespace host
