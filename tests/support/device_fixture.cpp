#include "tests/support/device_fixture.h"

#include <unistd.h>

#include "tests/support/fd_io.h"
#include "tests/support/keys.h"

namespace test_support {

void device_fixture::start(const std::string& cwd) {
  far = pair.open_far();
  ASSERT_GE(far, 0);
  // Quiet: the screen shows the program's bytes and nothing of serterm's own.
  s = std::make_unique<terminal_session>(std::vector<std::string>{"-q", pair.device()}, true, cwd);
  ASSERT_TRUE(s->wait_ready());
  s->type("!");
  ASSERT_EQ(read_for(far, 1, 10000), "!");
}

void device_fixture::TearDown() {
  s.reset();
  if (far >= 0) close(far);
  far = -1;
}

void device_fixture::quit() {
  s->type(keys::left);
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace test_support
