/*
 * Takes a Telnet stream apart one byte at a time with a state machine. The state, the pending
 * command and the partly read subnegotiation are members, so a sequence may be cut anywhere
 * between two calls of feed(). Finished pieces are appended to the public members and stay there,
 * so negotiated() searches everything since the start.
 */
#include "tests/support/telnet_reader.h"

#include <algorithm>

namespace test_support {

namespace {

constexpr uint8_t iac = 0xff, sb = 0xfa, se = 0xf0, will = 0xfb, comport_option = 44;

}  // namespace

void telnet_reader::feed(const std::string& bytes) {
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    switch (state_) {
      case state::data:
        if (b == iac) {
          state_ = state::iac;
        } else {
          data += ch;
        }
        break;
      case state::iac:
        if (b == iac) {
          data += ch;
          // 0xff was taken by the branch above, so this holds for just 0xfb to 0xfe, the commands
          // followed by an option byte.
          state_ = state::data;
        } else if (b >= will) {  // WILL, WONT, DO, DONT
          command_ = ch;
          state_ = state::negotiation;
        } else if (b == sb) {
          state_ = state::sb_option;
        } else {
          state_ = state::data;  // a command of its own, such as NOP
        }
        break;
      case state::negotiation:
        negotiations.push_back(std::string{command_, ch});
        state_ = state::data;
        break;
      case state::sb_option:
        option_ = b;
        body_.clear();
        state_ = state::sb;
        break;
      case state::sb:
        if (b == iac) {
          state_ = state::sb_iac;
        } else {
          body_ += ch;
        }
        break;
      case state::sb_iac:
        if (b == iac) {
          body_ += ch;
          state_ = state::sb;
        } else {
          // Any byte but SE sets the error, yet the subnegotiation is closed and kept all the
          // same. The bytes ff fa 2c 6a 04 ff f0 add "\x6a\x04" to comport.
          if (b != se) error = true;
          if (option_ == comport_option) comport.push_back(body_);
          state_ = state::data;
        }
        break;
    }
  }
}

bool telnet_reader::negotiated(const std::string& command_and_option) const {
  return std::find(negotiations.begin(), negotiations.end(), command_and_option) !=
         negotiations.end();
}

}  // namespace test_support
