// Small text files of the kernel's (sysfs attributes, /proc entries), read
// with plain system calls: no stream machinery for a few bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace host {

// The whole of the file at `path` (up to `limit` bytes); false when it
// cannot be read.
inline bool read_text_file(const std::string& path, std::string& text, size_t limit = 1 << 20) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  for (ssize_t n; text.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ::close(fd);
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Its first line, without the line end.
inline bool read_first_line(const std::string& path, std::string& line) {
  if (!read_text_file(path, line, 4096)) return false;
  size_t end = line.find('\n');
  if (end != std::string::npos) line.erase(end);
  return true;
}

}  // namespace host
