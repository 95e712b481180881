// ser2net serving a device as an RFC 2217 port on 127.0.0.1, for tests.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace test_support {

class ser2net_server {
 public:
  static bool installed();
  // Serves `device`, started at `settings` (ser2net's form, e.g. "115200n81"),
  // on a free port, and waits (bounded) until it listens there.
  ser2net_server(const std::string& device, const std::string& settings);
  ser2net_server(const ser2net_server&) = delete;
  ser2net_server& operator=(const ser2net_server&) = delete;

  const std::string& port() const { return port_; }
  // It listens on port(): a connection made now is taken.
  bool up() const { return up_; }

 private:
  std::string port_;
  std::unique_ptr<child_process> process_;
  bool up_ = false;
};

}  // namespace test_support
