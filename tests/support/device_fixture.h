// serterm on one end of a socat pty pair, run in a scratch directory of its
// own, and the test as the far end at the other: the set-up most end-to-end
// tests share. Each test says what it sets up that differs: the options
// (before the device), whether the far end comes from a command, and
// whether it waits for the program to have set its line up.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace test_support {

class pty_far_end {
 public:
  // `far_command`: a socat address run at the far end instead of the test
  // (then `far` stays -1); empty: the test is the far end.
  explicit pty_far_end(const std::string& far_command = "", const std::string& prefix = "serterm");
  ~pty_far_end();
  pty_far_end(const pty_far_end&) = delete;
  pty_far_end& operator=(const pty_far_end&) = delete;

  // Starts serterm with `args` and the device after them, in the scratch
  // directory, and waits until it runs.
  ::testing::AssertionResult start(std::vector<std::string> args = {"-q"});
  // Types "!" and waits for it at the far end: the program has set its line
  // up, and what the test does next reaches a program that is ready.
  ::testing::AssertionResult line_up();
  // Both: what most tests want.
  ::testing::AssertionResult start_and_wait_for_line(std::vector<std::string> args = {"-q"});
  void quit();  // the Left arrow, and the program ends with status 0

  bool far_is_test() const { return far_is_test_; }

  scratch_dir dir;
  socat_pair pair;
  int far = -1;
  std::unique_ptr<terminal_session> s;

 private:
  bool far_is_test_;
};

// The same, as a test fixture.
class device_fixture : public ::testing::Test {
 protected:
  // Call from SetUp or a test through ASSERT_NO_FATAL_FAILURE.
  void start(std::vector<std::string> args = {"-q"}) {
    ASSERT_TRUE(far_end.start_and_wait_for_line(std::move(args)));
  }
  void TearDown() override { far_end.s.reset(); }
  void quit() { far_end.quit(); }

  pty_far_end far_end;
  scratch_dir& dir = far_end.dir;
  socat_pair& pair = far_end.pair;
  int& far = far_end.far;
  std::unique_ptr<terminal_session>& s = far_end.s;
};

}  // namespace test_support
