// Telnet as a port server reads it: what the RFC 2217 client sends, taken
// apart into its data, its option negotiations and its COM-PORT-OPTION
// subnegotiations. Written apart from libtelnet, which the client is built
// on, so that the client's stream is checked by a reader that does not share
// its code. Fed in any fragments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class telnet_reader {
 public:
  void feed(const std::string& bytes);
  // The negotiation `command_and_option` (e.g. "\xfb\x2c", WILL COM-PORT-OPTION) came.
  bool negotiated(const std::string& command_and_option) const;

  std::string data;                       // the bytes of data, IAC undoubled
  std::vector<std::string> comport;       // COM-PORT-OPTION subnegotiations, option byte left off
  std::vector<std::string> negotiations;  // command and option, e.g. "\xfb\x2c"
  // Something that is not Telnet came: inside a subnegotiation, IAC followed
  // by neither IAC nor SE.
  bool error = false;

 private:
  enum class state { data, iac, negotiation, sb_option, sb, sb_iac };
  state state_ = state::data;
  char command_ = 0;
  uint8_t option_ = 0;
  std::string body_;
};

}  // namespace test_support
