// Serving a pc::line from a test the way the machine serves it in its sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc/line.h"

namespace test_support {

// Runs `line` as the machine does in its sleeps until `done` holds, or false when
// `timeout` passes first; `done` is asked at least every 20 ms. With `ready`,
// counts the polls that found the line's fd ready.
bool drive(pc::line& line, const std::function<bool()>& done,
           std::chrono::milliseconds timeout = std::chrono::seconds(10), int* ready = nullptr);

// Hands each of `bytes` to the line.
void transmit(pc::line& line, const std::string& bytes);
// Takes every byte the line has received so far: their values, and with
// `marked` the bytes with their marks as well.
std::string take_all(pc::line& line, std::vector<pc::rx_byte>* marked = nullptr);

}  // namespace test_support
