// A directory of a test's own under /tmp, removed with all it holds when the
// test is done with it.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class scratch_dir {
 public:
  // Makes /tmp/PREFIX-XXXXXX (mkdtemp); throws std::runtime_error if it cannot.
  explicit scratch_dir(const std::string& prefix = "serterm");
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A name in the directory: dir / "cap.txt".
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
