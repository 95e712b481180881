#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace test_support {

scratch_dir::scratch_dir(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  if (!mkdtemp(tmpl.data())) {
    throw std::runtime_error("mkdtemp " + name + ": " + std::strerror(errno));
  }
  path_ = tmpl.data();
}

scratch_dir::~scratch_dir() {
  std::error_code ec;  // a destructor must not throw; what is left is left in /tmp
  std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
