#include "platform/host/lines/breakout_box.h"

#include <utility>

#include "platform/host/byte_maps.h"

namespace host {

breakout_box::breakout_box(std::unique_ptr<pc::line> wired) : line_(std::move(wired)) {}

void breakout_box::transmit(uint8_t byte) {
  uint8_t wire[2] = {byte, 0};
  size_t n = omap_ ? map_byte(omap_, byte, wire) : 1;
  for (size_t i = 0; i < n; ++i) line_->transmit(wire[i]);
  if (sent_ && n) sent_(wire, n);
}

void breakout_box::set_frame(const pc::frame& f) {
  line_->set_frame(f);
  if (first_frame_) {
    auto told = std::move(first_frame_);
    first_frame_ = nullptr;
    told(f);
  }
}

}  // namespace host
