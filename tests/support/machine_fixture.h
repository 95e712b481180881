// A test on the machine model: a scripted line behind COM2 (0x2F8, IRQ 3),
// the machine installed for platform.h and running, and the driver's port
// closed again at the end whatever the test left.
#pragma once

#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "serial/com.h"
#include "tests/support/scripted_line.h"

namespace test_support {

class machine_fixture : public ::testing::Test {
 protected:
  explicit machine_fixture(pc::console* keys = nullptr) : m(keys) {}

  void SetUp() override {
    m.attach_uart(0x2F8, 3, &wire);
    pc::install(&m);
    m.start();
  }
  void TearDown() override {
    com_close();
    m.stop();
    pc::install(nullptr);
  }

  scripted_line wire;
  pc::machine m;
};

}  // namespace test_support
