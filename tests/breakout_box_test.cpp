// The breakout box's way for typed bytes, past the program.
#include "platform/host/lines/breakout_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/base/byte_maps.h"
#include "platform/host/lines/loopback.h"

namespace {

std::string sent_back(host::breakout_box& box) {
  std::string got;
  for (pc::rx_byte b; box.receive(b);) got += static_cast<char>(b.value);
  return got;
}

TEST(breakout_box, typed_bytes_go_after_the_uarts_in_order_mapped_as_its_are) {
  std::string error;
  host::breakout_box box(host::open_loopback(error));
  box.set_omap(host::map_crcrlf);
  std::string echoed;
  box.on_sent([&](const uint8_t* b, size_t n) { echoed.append(b, b + n); });
  box.transmit('a');
  const uint8_t typed[] = {'\r', 'b'};
  EXPECT_TRUE(box.send_typed(typed, sizeof typed));
  box.transmit('c');
  EXPECT_EQ(sent_back(box), "a\r\nbc");
  EXPECT_EQ(echoed, "a\r\nbc");
  // A key longer than there is room for is refused whole.
  std::string huge(host::breakout_box::typed_capacity + 1, 'x');
  EXPECT_FALSE(box.send_typed(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()));
  EXPECT_EQ(sent_back(box), "");
}

// The output delays hold the user's next byte, typed or sent, and the
// machine is woken when it is due: never before.
TEST(breakout_box, output_delays_hold_the_users_next_byte_until_due) {
  std::string error;
  host::breakout_box box(host::open_loopback(error));
  box.set_output_delays(std::chrono::milliseconds(5), std::chrono::milliseconds(20));
  const uint8_t typed[] = {'a', '\r', 'b'};
  auto start = pc::clock::now();
  EXPECT_TRUE(box.send_typed(typed, sizeof typed));
  EXPECT_EQ(sent_back(box), "a");
  EXPECT_EQ(box.user_bytes_waiting(), 2u);
  EXPECT_FALSE(box.ready_to_send()) << "the UART's next would pass the user's";
  std::string got;
  std::vector<pc::clock::duration> due;
  while (got.size() < 2) {
    pc::io_wait w = box.wait();
    ASSERT_NE(w.deadline, pc::clock::time_point::max());
    std::this_thread::sleep_until(w.deadline);
    box.service(0);
    std::string now = sent_back(box);
    if (!now.empty()) due.push_back(pc::clock::now() - start);
    got += now;
  }
  EXPECT_EQ(got, "\rb");
  ASSERT_EQ(due.size(), 2u);
  EXPECT_GE(due[0], std::chrono::milliseconds(5));
  EXPECT_GE(due[1], std::chrono::milliseconds(5 + 5 + 20));  // after the line end, both
  EXPECT_TRUE(box.ready_to_send());
}

}  // namespace
