// The layers as the build sees them: each folder, and the headers its files
// may include. The program knows the platform's services and the C library,
// the driver its own header too, the model standard C++ and nothing of the
// host's system, and the host's lines nothing of the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The standard library's headers, C++ and C (no POSIX, no Linux).
const std::set<std::string> standard = {
    "algorithm", "array",    "atomic", "cassert",     "cctype",   "cerrno",
    "chrono",    "climits",  "cmath",  "cstddef",     "cstdint",  "cstdio",
    "cstdlib",   "cstring",  "deque",  "functional",  "iterator", "limits",
    "memory",    "optional", "string", "string_view", "utility",  "vector",
};
const std::set<std::string> c_library = {"cctype",  "cerrno", "climits", "cstddef",
                                         "cstdint", "cstdio", "cstdlib", "cstring"};

struct rule {
  std::string folder;                   // from the source tree's root
  std::vector<std::string> projects;    // project headers allowed, by prefix
  const std::set<std::string>* system;  // <...> headers allowed; nullptr: any
  std::vector<std::string> never;       // project headers refused, by prefix
  // One file of the folder that may also include one header more.
  std::string exception_file = {}, exception_header = {};
};

const rule rules[] = {
    {"terminal", {"terminal/", "serial/com.h", "platform/platform.h"}, &c_library, {}},
    {"serial", {"serial/", "platform/platform.h"}, &c_library, {}},
    {"platform/pc", {"platform/pc/", "platform/platform.h"}, &standard, {}},
    {"platform/host/base", {"platform/host/base/", "platform/pc/clock.h"}, nullptr, {}},
    {"platform/host/lines",
     {"platform/host/base/", "platform/host/lines/", "platform/pc/"},
     nullptr,
     {"platform/pc/machine.h"}},
    {"platform/host/console",
     {"platform/host/base/", "platform/host/console/", "platform/pc/"},
     nullptr,
     {}},
    {"platform/host/session", {"platform/host/", "platform/pc/"}, nullptr, {}},
    // The wiring and the host's services; start-up alone looks into the
    // program's memory (serial/com.h), to tell the ring's overflow.
    {"platform/host",
     {"platform/host/", "platform/pc/", "platform/platform.h"},
     nullptr,
     {},
     "startup.cpp",
     "serial/com.h"},
};

TEST(layers, each_folder_includes_only_what_it_may) {
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  size_t files = 0;
  for (const rule& r : rules) {
    for (const auto& entry : fs::directory_iterator(fs::path(SERTERM_SOURCE_DIR) / r.folder)) {
      const std::string ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string name = m[2];
        const std::string where = r.folder + "/" + entry.path().filename().string() + ": " + name;
        if (m[1] == "<") {
          EXPECT_TRUE(!r.system || r.system->count(name)) << where;
          continue;
        }
        bool allowed = false;
        for (const std::string& p : r.projects) allowed |= name.rfind(p, 0) == 0;
        for (const std::string& p : r.never) allowed &= name.rfind(p, 0) != 0;
        allowed |= entry.path().filename() == r.exception_file && name == r.exception_header;
        EXPECT_TRUE(allowed) << where;
      }
    }
  }
  EXPECT_GT(files, 20u) << "the source tree was not found";
}

}  // namespace
