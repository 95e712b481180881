// The session around a program that does not do what serterm expects of it.
#include "platform/host/session/session.h"

#include <gtest/gtest.h>

#include "platform/host/lines/loopback.h"
#include "platform/host/options.h"
#include "platform/host/poll_waiter.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "tests/support/stderr_capture.h"

namespace {

// No keys: the console of a program that runs unattended.
class no_keys final : public host::key_source {
 public:
  pc::io_wait wait() const override { return {}; }
  bool service(short) override { return true; }
  bool next_typed(uint16_t&, std::string&) override { return false; }
  bool ended() const override { return false; }
};

// -b fits the crystal to the divisor the program loads for 9600; one that
// loads another would run the line at a multiple of the rate asked.
TEST(session, says_when_the_program_sets_a_divisor_the_rate_was_not_fitted_to) {
  test_support::stderr_capture notices;
  std::string error;
  host::breakout_box box(host::open_loopback(error));
  no_keys console;
  host::menu_console keys(console);
  host::poll_waiter sleeper;
  pc::machine_settings at_115200;
  at_115200.crystal_hz = 115200 * 16 * host::program_divisor;
  pc::machine m({.sleeper = sleeper, .keys = &keys}, at_115200);
  m.plug_com2(&box);
  host::session s({nullptr, box, keys, m, "loop://", true, nullptr, nullptr, nullptr});
  const uint16_t lcr = 0x2FB, dll = 0x2F8, dlm = 0x2F9;
  for (uint8_t divisor : {uint8_t{12}, uint8_t{6}, uint8_t{3}}) {
    m.port_out(lcr, 0x80);
    m.port_out(dll, divisor);
    m.port_out(dlm, 0);
    m.port_out(lcr, 0x03);
  }
  EXPECT_EQ(notices.text(),
            "serterm: the program set divisor 6: the line runs at 230400 baud, not the rate of "
            "-b\n");
}

}  // namespace
