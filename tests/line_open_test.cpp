/*
 * Feeds host::open_line names that differ in their port and checks that a bad port is refused as a
 * usage error, with a message that quotes the whole name.
 */
#include "platform/host/lines/line_open.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(line_open, a_port_that_is_not_a_number_from_1_to_65535_is_a_usage_error) {
  // Besides numbers out of range, these are forms a lenient number parser could let through: a
  // sign, a space on either side, hex, an exponent, a service name.
  const char* const not_ports[] = {
      "socket://127.0.0.1:99999",  // would have been taken modulo 65536, as 34463
      "rfc2217://127.0.0.1:65536",
      "socket://127.0.0.1:0",
      "socket://127.0.0.1:123456789012345678901234567890",
      "socket://[::1]:70000",
      "socket://127.0.0.1:telnet",
      "rfc2217://127.0.0.1:-23",
      "socket://127.0.0.1:+23",
      "socket://127.0.0.1: 23",
      "socket://127.0.0.1:23 ",
      "socket://127.0.0.1:0x17",
      "socket://127.0.0.1:2e3",
  };
  for (const char* name : not_ports) {
    host::line_error kind;
    std::string error;
    EXPECT_FALSE(host::open_line(name, kind, error)) << name;
    EXPECT_EQ(kind, host::line_error::usage) << name;
    EXPECT_EQ(error, std::string(name) + ": the port must be a number from 1 to 65535");
  }
  // The ends of the range are ports: whether anything listens there is another matter.
  for (const char* name : {"socket://127.0.0.1:1", "rfc2217://127.0.0.1:65535"}) {
    host::line_error kind;
    std::string error;
    // The result is dropped, since only the kind of failure tells whether the port was refused.
    host::open_line(name, kind, error);
    EXPECT_NE(kind, host::line_error::usage) << name << ": " << error;
  }
}

}  // namespace
