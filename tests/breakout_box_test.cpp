// The breakout box's way for typed bytes, past the program.
#include "platform/host/lines/breakout_box.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
