// A test with serterm on one end of a socat pty pair and the test as the far
// end: started, and known to be running once a key typed came through.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace test_support {

class device_fixture : public ::testing::Test {
 protected:
  // Call from SetUp through ASSERT_NO_FATAL_FAILURE; `cwd` empty: the test's own.
  void start(const std::string& cwd = "");
  void TearDown() override;
  void quit();  // the Left arrow, and the program ends with status 0

  socat_pair pair;
  int far = -1;
  std::unique_ptr<terminal_session> s;
};

}  // namespace test_support
