// The DOS file open on Linux. Two things a DOS program could take for granted
// do not hold here: an open always came back at once (there were no FIFOs
// and no devices waiting for carrier), and what was written to a file was on
// the disk soon (a write either worked or failed loudly).
#include "platform/host/files.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/notice.h"
#include "platform/platform.h"

namespace host {

namespace {

constexpr pc::clock::time_point never = pc::clock::time_point::max();

// A file open for writing: its descriptor behind a stdio stream, and its
// place on the list that flush_due_files goes through.
struct written_file {
  int fd;
  FILE* stream = nullptr;
  bool told = false;                            // its first failed write was told of
  pc::clock::time_point holding_since = never;  // first seen with unwritten bytes
  written_file* next = nullptr;
  written_file* prev = nullptr;
};

// A plain pointer, not a container: the C library flushes the streams after
// the program's static objects are gone.
written_file* written_files;

// The stream's buffer going out. The C library drops what a write function
// does not take, so all of it is tried here, and the first failure is told.
ssize_t write_file(void* cookie, const char* data, size_t size) {
  auto* file = static_cast<written_file*>(cookie);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(file->fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (!file->told) {
      // The program has one file it writes: the capture.
      notice("capture: %s", strerror(n < 0 ? errno : EIO));
      file->told = true;
    }
    break;
  }
  return static_cast<ssize_t>(done);  // never negative: the C library counts on it
}

int close_file(void* cookie) {
  auto* file = static_cast<written_file*>(cookie);
  if (file->prev) {
    file->prev->next = file->next;
  } else {
    written_files = file->next;
  }
  if (file->next) file->next->prev = file->prev;
  int result = close(file->fd);
  delete file;
  return result;
}

// A FIFO opened for reading without waiting has a writer if a read either
// finds a byte or would wait for one; with none, it reads as the end. A byte
// found is handed back in `byte`.
bool fifo_has_writer(int fd, int& byte) {
  unsigned char c;
  ssize_t n;
  do {
    n = read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) byte = c;
  return n != 0;
}

}  // namespace

pc::clock::time_point flush_due_files(pc::clock::time_point now) {
  pc::clock::time_point next = never;
  for (written_file* file = written_files; file; file = file->next) {
    if (__fpending(file->stream) == 0) {
      file->holding_since = never;
      continue;
    }
    if (file->holding_since == never) file->holding_since = now;
    if (now - file->holding_since >= file_flush_interval) {
      fflush(file->stream);
      file->holding_since = __fpending(file->stream) == 0 ? never : now;
    }
    if (file->holding_since != never) {
      next = std::min(next, file->holding_since + file_flush_interval);
    }
  }
  return next;
}

}  // namespace host

FILE* file_open(const char* name, const char* mode) {
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (strchr(mode, '+')) {  // the program reads a file or writes one, never both
    errno = EINVAL;
    return nullptr;
  }

  // Without O_NONBLOCK, opening a FIFO waits for its other end, and a serial
  // device for carrier. A FIFO nobody reads fails here with ENXIO.
  int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  int first_byte = -1;
  struct stat st;
  if (flags == O_RDONLY && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
      !host::fifo_has_writer(fd, first_byte)) {
    close(fd);
    errno = ENXIO;
    return nullptr;
  }
  // Open now: from here on reads and writes wait as a file's do.
  // Blocking from here on, as a file is read and written.
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  if (flags == O_RDONLY) {
    // A plain stream: the program looks at the file behind it (fstat).
    FILE* stream = fdopen(fd, mode);
    if (!stream) {
      close(fd);
      return nullptr;
    }
    if (first_byte >= 0) ungetc(first_byte, stream);
    __fsetlocking(stream, FSETLOCKING_BYCALLER);  // one thread: no lock a byte
    return stream;
  }

  auto* file = new host::written_file{fd};
  cookie_io_functions_t functions{nullptr, host::write_file, nullptr, host::close_file};
  FILE* stream = fopencookie(file, mode, functions);
  if (!stream) {
    int error = errno;
    close(fd);
    delete file;
    errno = error;
    return nullptr;
  }
  __fsetlocking(stream, FSETLOCKING_BYCALLER);  // one thread: no lock a byte
  file->stream = stream;
  file->next = host::written_files;
  if (file->next) file->next->prev = file;
  host::written_files = file;
  return stream;
}
