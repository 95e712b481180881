// Whole files read and written in one call.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// The bytes of the file at `path`; "" when it cannot be read.
std::string slurp(const std::filesystem::path& path);
// Makes the file at `path` hold exactly `bytes`.
void spit(const std::filesystem::path& path, const std::string& bytes);

}  // namespace test_support
