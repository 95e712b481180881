// ser2net serving a device as an RFC 2217 port on 127.0.0.1, for tests.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class ser2net_server {
 public:
  static bool installed();
  // Serves `device`, started at `settings` (ser2net's form, e.g. "115200n81"),
  // on a free port. Connections may be refused until it is up.
  ser2net_server(const std::string& device, const std::string& settings);
  ~ser2net_server();
  ser2net_server(const ser2net_server&) = delete;
  ser2net_server& operator=(const ser2net_server&) = delete;

  const std::string& port() const { return port_; }

 private:
  std::string port_;
  pid_t pid_ = -1;
};

}  // namespace test_support
