// TCP on 127.0.0.1: the far end of a network line.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// A listening socket on 127.0.0.1, on `port` or (0) on one the system picks.
class listener {
 public:
  explicit listener(uint16_t port = 0, int receive_buffer = 0);
  ~listener();
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  std::string port() const { return std::to_string(port_); }
  uint16_t number() const { return port_; }
  // The next connection, non-blocking, or -1 when none came within 10 s.
  int accept_one() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nobody listens on.
std::string free_port();
// Some socket of this machine listens on TCP `port`: connections to it are
// taken, without the test making one to find out.
bool listened_on(uint16_t port);

}  // namespace test_support
