// The BIOS keyboard of the model and the terminal's key reader on top of it,
// with a console the test feeds keystroke words into.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "serial/com.h"
#include "terminal/terminal.h"
#include "tests/support/machine_fixture.h"

namespace {

using std::chrono::steady_clock;

class scripted_console final : public pc::console {
 public:
  scripted_console() : bell_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~scripted_console() override { close(bell_); }

  void press(uint16_t word) {
    {
      std::lock_guard g(lock_);
      typed_.push_back(word);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(bell_, &one, sizeof one);
  }

  pc::io_wait wait() const override { return {bell_, pc::io_in, pc::clock::time_point::max()}; }
  bool ended() const override { return false; }
  bool service(short) override {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(bell_, &count, sizeof count);
    return true;
  }
  bool next_key(uint16_t& word) override {
    std::lock_guard g(lock_);
    if (typed_.empty()) return false;
    word = typed_.front();
    typed_.pop_front();
    return true;
  }

 private:
  int bell_;
  std::mutex lock_;
  std::deque<uint16_t> typed_;
};

// The program reads a word of 0 as 0xFFFF, so that 0 stays a peek's "no
// keystroke"; the console's own line input takes words as typed.
TEST(bios_keyboard, the_program_reads_a_word_of_0_as_ffff_the_console_as_typed) {
  pc::bios_keyboard queue;
  EXPECT_EQ(queue.peek(), 0);  // nothing waits
  const struct {
    uint16_t typed;
    uint16_t read;
  } cases[] = {
      {0x1E61, 0x1E61},
      {0x4800, 0x4800},
      {0x0000, 0xFFFF},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(queue.offer(c.typed), pc::bios_keyboard::offered::queued);
    EXPECT_EQ(queue.peek(), c.read) << std::hex << c.typed;
    EXPECT_EQ(queue.take(), c.read) << std::hex << c.typed;
    ASSERT_EQ(queue.offer(c.typed), pc::bios_keyboard::offered::queued);
    EXPECT_EQ(queue.take_as_typed(), c.typed) << std::hex << c.typed;
  }
  EXPECT_TRUE(queue.empty());
}

class keyboard : public test_support::machine_fixture {
 protected:
  keyboard() : machine_fixture(&keys) {}  // the machine keeps the pointer only

  scripted_console keys;
};

TEST_F(keyboard, keystroke_words_become_key_codes) {
  const struct {
    uint16_t word;
    int16_t key;
  } cases[] = {
      {0x1E61, 0x61},   // 'a': the character code
      {0x1C0D, 0x0D},   // Enter
      {0x011B, 0x1B},   // Esc
      {0x1A1B, 0x1B},   // Ctrl+[ has Esc's character code
      {0x4800, 0x148},  // Up: no character, 0x100 | scan code
      {0x4D00, 0x14D},  // Right
      {0x0300, 0x103},  // Ctrl+@: scan code 3
      {0x0000, 0xFF},   // a word of 0 reads as 0xFFFF
  };
  for (const auto& c : cases) keys.press(c.word);
  for (const auto& c : cases) {
    ASSERT_TRUE(key_ready());
    EXPECT_EQ(key_read(), c.key) << std::hex << c.word;
  }
}

TEST_F(keyboard, a_key_that_is_no_command_goes_out_as_its_low_byte) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  for (uint16_t word : std::initializer_list<uint16_t>{0x0000, 0x0300, 0x4D00, 0x1E41}) {
    keys.press(word);
    ASSERT_TRUE(key_ready());
    act_on(key_read());
  }
  EXPECT_EQ(wire.sent(), (std::vector<uint8_t>{0xFF, 0x03, 0x4D, 0x41}));
}

TEST_F(keyboard, peek_idles_until_a_key_or_an_interrupt) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  EXPECT_EQ(com_receive(), -1);  // a wait ends: nothing came since

  // Nothing waiting and nothing arriving: the peek sleeps until a key.
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    keys.press(0x1E61);
  });
  auto start = steady_clock::now();
  EXPECT_EQ(kbd_peek(), 0x1E61);
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(45));
  typist.join();
  EXPECT_EQ(kbd_get(), 0x1E61);
  EXPECT_EQ(com_receive(), -1);

  // A byte from the line ends the idle with no key.
  std::thread far([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wire.push(0x42);
  });
  EXPECT_EQ(kbd_peek(), 0);
  far.join();
  EXPECT_EQ(com_receive(), 0x42);

  // An interrupt taken since the last wait ended (at a port access, an
  // instruction boundary like any other): the peek answers at once.
  EXPECT_EQ(com_receive(), -1);
  wire.push(0x43);
  port_in(0x2F8 + 5);
  ASSERT_NE(com_state.free, com_state.size);
  start = steady_clock::now();
  EXPECT_EQ(kbd_peek(), 0);
  EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(com_receive(), 0x43);
}

}  // namespace
