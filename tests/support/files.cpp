/*
 * Copies bytes between strings and files in binary mode, so none is translated; spit replaces what
 * was there before.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace test_support
