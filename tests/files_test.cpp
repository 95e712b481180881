// The files the program and the host write: on disk within 100 ms, a
// regular file's at the machine's own wake-ups where they come often enough.
#include "platform/host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;

// What the far side of `path` has been given: the file's text, or what a
// read of the FIFO finds.
std::string given(const std::string& path, int fifo_reader) {
  std::string text;
  char buffer[256];
  int fd = fifo_reader >= 0 ? fifo_reader : open(path.c_str(), O_RDONLY);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  if (fifo_reader < 0) close(fd);
  return text;
}

// A stream's visits come some 20 ms apart: a regular file's bytes that have
// waited half the interval go at the next, and the chore asks for a wake-up
// of its own only at the interval. A FIFO's wait for the interval, so that
// each write is a full buffer (a pipe takes a page for each write).
TEST(files, a_regular_files_bytes_go_at_any_wakeup_once_they_waited_half_the_interval) {
  const struct {
    bool fifo;
    std::chrono::milliseconds written_after;
  } cases[] = {{false, host::file_flush_interval / 2}, {true, host::file_flush_interval}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo ? "FIFO" : "regular file");
    test_support::scratch_dir dir{"serterm-files"};
    const std::string path = dir / "log";
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    }
    FILE* f = host::open_host_file(path.c_str(), "w", "log");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(fputs("abc", f), 0);

    pc::chore& chore = host::file_chore();
    std::vector<pc::wait_slot> slots;
    pc::clock::time_point before = pc::clock::now();
    pc::clock::time_point due = chore.before_sleep(slots);
    EXPECT_GE(due, before + host::file_flush_interval);
    EXPECT_LE(due, pc::clock::now() + host::file_flush_interval);
    const pc::clock::time_point held_since = due - host::file_flush_interval;

    chore.after_sleep(slots.data(), slots.size(), held_since + c.written_after - 1ms);
    EXPECT_EQ(given(path, reader), "");
    chore.after_sleep(slots.data(), slots.size(), held_since + c.written_after);
    EXPECT_EQ(given(path, reader), "abc");
    EXPECT_EQ(fclose(f), 0);
    if (reader >= 0) close(reader);
  }
}

}  // namespace
