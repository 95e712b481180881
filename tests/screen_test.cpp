// The screen at the program's end: what it wrote last is given a grace to
// reach a console that is slow to take it, and no more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/host/console/console_screen.h"
#include "platform/host/poll_waiter.h"
#include "platform/pc/machine.h"
#include "tests/support/fd_io.h"

namespace {

using namespace std::chrono_literals;

TEST(screen_at_the_end, gets_the_grace_to_take_the_last_output_and_no_more) {
  std::string last;
  for (int i = 0; i < 20000; ++i) last += static_cast<char>('a' + i % 26);
  const struct {
    std::chrono::milliseconds reads_after;
    bool shown;
  } cases[] = {{300ms, true}, {1600ms, false}};
  for (const auto& c : cases) {
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    fcntl(console[1], F_SETPIPE_SZ, 4096);  // takes little: most of it waits for the reader
    fcntl(console[1], F_SETFL, O_NONBLOCK);
    host::console_screen screen(console[1]);  // owns the write end
    host::poll_waiter sleeper;
    pc::machine m({.sleeper = sleeper, .out = &screen});
    std::string shown;
    std::thread reader([&] {
      std::this_thread::sleep_for(c.reads_after);
      shown = test_support::read_for(console[0], last.size(), 500);
    });
    auto start = pc::clock::now();
    m.closing(1s);
    m.screen_write(reinterpret_cast<const uint8_t*>(last.data()), last.size());
    m.drain_screen();
    auto took = pc::clock::now() - start;
    EXPECT_LT(took, 1500ms) << c.reads_after.count();
    reader.join();
    close(console[0]);
    if (c.shown) {
      EXPECT_TRUE(shown == last) << shown.size();
    } else {
      EXPECT_LT(shown.size(), last.size());
      EXPECT_GE(took, 1s);
    }
  }
}

}  // namespace
