// The UART's settings as the kernel's termios2 has them: pure functions, no
// device. Include <asm/termbits.h> before this (glibc's <termios.h> defines
// the same names differently and must stay out).
#pragma once

#include <cstdint>

#include "platform/host/lines/host_line.h"
#include "platform/pc/line.h"

namespace host {

// Raw: no input or output processing, no flow control, CREAD and CLOCAL;
// INPCK with PARMRK, so that errors and breaks come marked in the stream.
void make_raw(termios2& t);
// The frame's speed (a standard code where there is one, BOTHER with the
// exact rate otherwise), data bits, stop bits and parity; CMSPAR for mark
// and space. Nothing else changes.
void put_frame(termios2& t, const pc::frame& f);
// Flow control: CRTSCTS for hard, IXON and IXOFF for soft, neither for none.
void put_flow(termios2& t, flow f);
// The speed a termios2 names, whether by code or by BOTHER.
uint32_t speed_of(const termios2& t);

}  // namespace host
