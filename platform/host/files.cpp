// The DOS file open on Linux. Three things a DOS program could take for
// granted do not hold here: an open always came back at once (there were no
// FIFOs and no devices waiting for carrier); a read or write went at the
// disk's pace, never at another program's (a FIFO whose other end stalls);
// and what was written to a file was on the disk soon (a write either
// worked or failed loudly).
//
// So every file is opened and used without blocking: a write that the file
// cannot take now is kept and goes in the machine's sleeps, and a read that
// finds nothing yet waits in one, with the line served and Ctrl+] taken at
// once all the while. What the program asked is still done in order.
#include "platform/host/files.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/base/deadline.h"
#include "platform/host/base/notice.h"
#include "platform/host/base/write_some.h"
#include "platform/host/console/console_terminal.h"
#include "platform/pc/machine.h"
#include "platform/platform.h"

namespace host {

namespace {

constexpr pc::clock::time_point never = pc::clock::time_point::max();
// Bytes kept for a file that does not take them; beyond, the program waits
// for it, as it would for a slow disk.
constexpr size_t keep_limit = 64 * 1024;

// A file open for writing: its descriptor behind a stdio stream, and its
// place on the list the chore goes through.
struct written_file {
  int fd = -1;
  const char* label = "capture";  // in its notices
  std::string name;               // for the events of the program's files; empty: a host file
  FILE* stream = nullptr;
  std::string kept;       // written, not yet taken by the file
  bool failed = false;    // a write failed: told of, the rest let go
  bool in_write = false;  // its stream is in a call of ours
  // How long its bytes may wait before any wake-up writes them.
  pc::clock::duration flush_after = file_flush_interval;
  pc::clock::time_point holding_since = never;  // first seen with unwritten bytes
  written_file* next = nullptr;
  written_file* prev = nullptr;
};

// A plain pointer, not a container: the C library flushes the streams after
// the program's static objects are gone.
written_file* written_files;
// The chore is flushing a stream: in a sleep nothing waits, what a file does
// not take is kept.
bool in_chore = false;

std::function<void(const std::string&)>& program_file_events() {
  static std::function<void(const std::string&)> told;
  return told;
}

void tell_event(const std::string& what) {
  if (program_file_events()) program_file_events()(what);
}

void fail(written_file& file, int error) {
  if (!file.failed) notice("%s: %s", file.label, strerror(error));
  file.failed = true;
  file.kept.clear();
}

// Writes what the file takes now of `data`; returns how much it took.
size_t write_now(written_file& file, const char* data, size_t size) {
  if (file.failed) return 0;
  int error;
  size_t done = write_some(file.fd, data, size, error);
  if (error) fail(file, error);
  return done;
}

void write_kept(written_file& file) {
  size_t n = write_now(file, file.kept.data(), file.kept.size());
  file.kept.erase(0, n);
}

// Waits until the file has taken all but `left` of what is kept, for the
// program: in the machine's sleeps while it runs, and once it is ending
// (or gone) for the closing grace at most, in a wait of its own.
void wait_until_kept_below(written_file& file, size_t left) {
  pc::clock::time_point give_up = never;
  while (file.kept.size() > left && !file.failed && !in_chore) {
    pc::machine* m = pc::installed();
    if (m && !m->stop_requested()) {
      m->wait_for(file.fd, pc::io_out);
    } else {
      if (give_up == never) give_up = pc::clock::now() + file_closing_grace;
      pollfd p{file.fd, POLLOUT, 0};
      timespec t = time_left_until(give_up);
      if (ppoll(&p, 1, &t, nullptr) == 0) {
        notice("%s: %zu bytes could not be written: the file took no more", file.label,
               file.kept.size());
        file.kept.clear();
        return;
      }
    }
    write_kept(file);
  }
}

// The stream's buffer going out. The C library drops what a write function
// does not take, so all of it is taken: what the file does not take now is
// kept, and the program waits only once too much is.
ssize_t write_file(void* cookie, const char* data, size_t size) {
  auto* file = static_cast<written_file*>(cookie);
  if (file->failed) return static_cast<ssize_t>(size);
  file->in_write = true;
  if (!file->kept.empty()) write_kept(*file);
  size_t done = file->kept.empty() ? write_now(*file, data, size) : 0;
  if (!file->failed) file->kept.append(data + done, size - done);
  wait_until_kept_below(*file, keep_limit);
  file->in_write = false;
  return static_cast<ssize_t>(size);  // never negative: the C library counts on it
}

int close_file(void* cookie) {
  auto* file = static_cast<written_file*>(cookie);
  wait_until_kept_below(*file, 0);
  if (!file->name.empty()) tell_event("capture closed: " + file->name);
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

// A file open for reading: a read that finds nothing yet (a FIFO whose
// writer is slow) waits in the machine's sleeps.
struct read_file_state {
  int fd;
  std::string name;
  read_file_state* next = nullptr;  // on the list of open ones, as the written files are
};

// The files open for reading. Only so that one the C library still holds at
// the end is known, not taken for a leak (the stream's cookie is not seen).
read_file_state* read_files;

ssize_t read_file(void* cookie, char* buffer, size_t size) {
  int fd = static_cast<read_file_state*>(cookie)->fd;
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    pc::machine* m = pc::installed();
    if (errno != EAGAIN || !m || m->stop_requested()) return -1;  // ends the send as its end does
    m->wait_for(fd, pc::io_in);
  }
}

int close_read_file(void* cookie) {
  auto* file = static_cast<read_file_state*>(cookie);
  tell_event("send closed: " + file->name);
  for (read_file_state** at = &read_files; *at; at = &(*at)->next) {
    if (*at == file) {
      *at = file->next;
      break;
    }
  }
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

class files_chore final : public pc::chore {
 public:
  bool idle() const override { return !written_files; }
  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override {
    pc::clock::time_point now = pc::clock::now();
    pc::clock::time_point next = never;
    for (written_file* file = written_files; file; file = file->next) {
      if (!file->kept.empty() && !file->in_write) slots.push_back({file->fd, pc::io_out, 0});
      if (file->in_write || __fpending(file->stream) == 0) {
        file->holding_since = never;
        continue;
      }
      if (file->holding_since == never) file->holding_since = now;
      next = std::min(next, file->holding_since + file_flush_interval);
    }
    return next;
  }

  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override {
    size_t slot = 0;
    for (written_file* file = written_files; file; file = file->next) {
      if (file->in_write) continue;
      if (!file->kept.empty() && slot < n && slots[slot++].revents) write_kept(*file);
      if (file->holding_since != never && now - file->holding_since >= file->flush_after) {
        in_chore = true;
        fflush(file->stream);
        in_chore = false;
        file->holding_since = never;
      }
    }
  }
};

}  // namespace

pc::chore& file_chore() {
  static files_chore chore;
  return chore;
}

void on_program_files(std::function<void(const std::string& what)> told) {
  program_file_events() = std::move(told);
}

namespace {

// The open flags for a stdio mode: reading, or writing from the start or at
// the end; -1 for any other (the program reads a file or writes one, never
// both).
int open_flags(const char* mode) {
  if (strchr(mode, '+')) return -1;
  switch (mode[0]) {
    case 'r':
      return O_RDONLY;
    case 'w':
      return O_WRONLY | O_CREAT | O_TRUNC;
    case 'a':
      return O_WRONLY | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

// Why a file just opened is not the program's to read (an errno), or 0. A
// FIFO's first byte, read to learn whether it has a writer, is handed back
// in `first_byte`.
int refusal(int fd, int flags, int& first_byte) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (flags != O_RDONLY) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;  // opens for reading, as on DOS it would not
  // The console's own keys are not the file's bytes.
  if (S_ISCHR(st.st_mode) && host::is_console_device(st.st_rdev)) return EBUSY;
  if (S_ISFIFO(st.st_mode) && !host::fifo_has_writer(fd, first_byte)) return ENXIO;
  return 0;
}

// The stream over `cookie`; on failure, the descriptor is closed and errno
// kept, and the caller frees its cookie.
FILE* cookie_stream(void* cookie, int fd, const char* mode, cookie_io_functions_t functions) {
  FILE* stream = fopencookie(cookie, mode, functions);
  if (!stream) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  __fsetlocking(stream, FSETLOCKING_BYCALLER);  // one thread: no lock a byte
  return stream;
}

FILE* read_stream(int fd, const char* name, const char* mode, int first_byte, bool programs) {
  auto* state = new read_file_state{fd, name, read_files};
  FILE* stream = cookie_stream(state, fd, mode, {read_file, nullptr, nullptr, close_read_file});
  if (!stream) {
    delete state;
    return nullptr;
  }
  read_files = state;
  if (programs) tell_event(std::string("send opened: ") + name);
  if (first_byte >= 0) ungetc(first_byte, stream);
  return stream;
}

FILE* write_stream(int fd, const char* name, const char* mode, const char* label, bool programs) {
  auto* file = new written_file;
  file->fd = fd;
  file->label = label;
  file->flush_after = flush_early_after(fd);
  if (programs) file->name = name;
  FILE* stream = cookie_stream(file, fd, mode, {nullptr, write_file, nullptr, close_file});
  if (!stream) {
    delete file;
    return nullptr;
  }
  file->stream = stream;
  file->next = written_files;
  if (file->next) file->next->prev = file;
  written_files = file;
  if (programs) tell_event(std::string("capture opened: ") + name);
  return stream;
}

FILE* open_file(const char* name, const char* mode, const char* label, bool programs) {
  int flags = open_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Without O_NONBLOCK, opening a FIFO waits for its other end, and a serial
  // device for carrier. A FIFO nobody reads fails here with ENXIO. The
  // descriptor stays non-blocking: reads and writes wait in the machine.
  int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  int first_byte = -1;
  if (int refused = refusal(fd, flags, first_byte)) {
    close(fd);
    errno = refused;
    return nullptr;
  }
  return flags == O_RDONLY ? read_stream(fd, name, mode, first_byte, programs)
                           : write_stream(fd, name, mode, label, programs);
}

}  // namespace

FILE* open_host_file(const char* path, const char* mode, const char* label) {
  return open_file(path, mode, label, false);
}

pc::clock::duration flush_early_after(int fd) {
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return regular ? file_flush_interval / 2 : pc::clock::duration(file_flush_interval);
}

}  // namespace host

FILE* file_open(const char* name, const char* mode) {
  return host::open_file(name, mode, "capture", true);
}
