// A test on the machine model: a scripted line behind COM2 (0x2F8, IRQ 3),
// the machine installed for platform.h with the test's thread as its CPU,
// and the driver's port closed again at the end whatever the test left.
#pragma once

#include <gtest/gtest.h>

#include "platform/host/poll_waiter.h"
#include "platform/pc/machine.h"
#include "serial/com.h"
#include "tests/support/scripted_line.h"

namespace test_support {

class machine_fixture : public ::testing::Test {
 protected:
  explicit machine_fixture(pc::console* keys = nullptr) : m({.sleeper = sleeper, .keys = keys}) {}

  void SetUp() override {
    m.plug_com2(&wire);
    pc::install(&m);
  }
  void TearDown() override {
    com_close();
    pc::install(nullptr);
  }

  // Lets the machine run, as a program that waits does, until `done` holds
  // (bounded).
  template <class F>
  bool eventually(F done, int timeout_ms = 30000) {
    auto end = pc::clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (pc::clock::now() > end) return false;
      poll_wait(50);
    }
    return true;
  }

  scripted_line wire;
  host::poll_waiter sleeper;
  pc::machine m;
};

}  // namespace test_support
