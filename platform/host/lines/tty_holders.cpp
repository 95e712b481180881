#include "platform/host/lines/tty_holders.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/host/lines/text_file.h"
#include "platform/host/base/printable.h"

namespace host {
namespace {

bool is_number(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

std::string command_of(const host_roots& roots, pid_t pid) {
  std::string comm;
  read_first_line(roots.proc + "/" + std::to_string(pid) + "/comm", comm);
  return comm;
}

// The process that holds a lock (flock or fcntl) on the file with this
// filesystem and inode, from /proc/locks; 0 when none does.
pid_t lock_holder(const host_roots& roots, dev_t fs, ino_t inode) {
  std::string locks;
  if (!read_text_file(roots.proc + "/locks", locks)) return 0;
  // "1: FLOCK  ADVISORY  WRITE 2262 00:05:431 0 EOF"; waiters are marked "->".
  for (size_t at = 0, end; at < locks.size(); at = end + 1) {
    end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(at, end - at);
    if (line.find("->") != std::string::npos) continue;
    char kind[16], mode[16], access[16];
    long pid;
    unsigned fs_major, fs_minor;
    unsigned long ino;
    if (sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid,
               &fs_major, &fs_minor, &ino) != 7) {
      continue;
    }
    if (fs_major == major(fs) && fs_minor == minor(fs) && ino == inode && pid > 0) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

// Every process but this one with a descriptor for which `holds(fd_dir,
// fd name, link target)` is true, by PID.
template <class Holds>
std::vector<tty_holder> holders_of(const host_roots& roots, Holds holds) {
  std::vector<tty_holder> holders;
  DIR* procs = opendir(roots.proc.c_str());
  if (!procs) return holders;
  const pid_t self = getpid();
  while (dirent* p = readdir(procs)) {
    if (!is_number(p->d_name)) continue;
    pid_t pid = static_cast<pid_t>(atol(p->d_name));
    if (pid == self) continue;
    std::string pid_dir = roots.proc + "/" + p->d_name;
    DIR* fds = opendir((pid_dir + "/fd").c_str());
    if (!fds) continue;  // another user's, for anyone but root
    bool found = false;
    while (dirent* f = readdir(fds)) {
      if (!is_number(f->d_name)) continue;
      char target[PATH_MAX];
      ssize_t n = readlink((pid_dir + "/fd/" + f->d_name).c_str(), target, sizeof target);
      if (n > 0 && holds(pid_dir, f->d_name, std::string_view(target, static_cast<size_t>(n)))) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (found) holders.push_back({pid, command_of(roots, pid)});
  }
  closedir(procs);
  std::sort(holders.begin(), holders.end(),
            [](const tty_holder& a, const tty_holder& b) { return a.pid < b.pid; });
  return holders;
}

// The pty number of a /dev/pts/N path, or -1.
long pty_number(const std::string& device) {
  const std::string pts = "/dev/pts/";
  if (device.rfind(pts, 0) != 0 || !is_number(device.c_str() + pts.size())) return -1;
  return device.size() - pts.size() < 10 ? atol(device.c_str() + pts.size()) : -1;
}

// The processes that hold the master side of pty `number`: a descriptor of
// /dev/ptmx whose fdinfo names that tty.
std::vector<tty_holder> pty_master_holders(const host_roots& roots, long number) {
  const std::string index = "tty-index:\t" + std::to_string(number) + "\n";
  return holders_of(roots, [&](const std::string& pid_dir, const char* fd, std::string_view to) {
    if (to != "/dev/ptmx" && to != "/dev/pts/ptmx") return false;
    std::string info;
    return read_text_file(pid_dir + "/fdinfo/" + fd, info, 4096) &&
           info.find(index) != std::string::npos;
  });
}

bool alive(const host_roots& roots, pid_t pid) {
  struct stat st;
  return stat((roots.proc + "/" + std::to_string(pid)).c_str(), &st) == 0;
}

}  // namespace

std::vector<tty_holder> tty_openers(const host_roots& roots, const std::string& device) {
  return holders_of(
      roots, [&](const std::string&, const char*, std::string_view to) { return to == device; });
}

std::string tty_busy_detail(const host_roots& roots, const std::string& path) {
  const std::string nobody_known = "in use by another program";
  char real[PATH_MAX];
  struct stat st;
  if (!realpath(path.c_str(), real) || stat(real, &st) != 0) return nobody_known;
  pid_t locker = lock_holder(roots, st.st_dev, st.st_ino);
  if (locker == getpid()) return nobody_known;
  if (locker > 0 && alive(roots, locker)) {
    return "in use by " + holder_list({{locker, command_of(roots, locker)}});
  }
  std::vector<tty_holder> openers = tty_openers(roots, real);
  // A pty's other end is held by whoever made it (socat, an emulator): that
  // is not the program that has this end.
  long pty = pty_number(real);
  std::vector<tty_holder> masters;
  if (pty >= 0) {
    masters = pty_master_holders(roots, pty);
    std::erase_if(openers, [&](const tty_holder& h) {
      return std::any_of(masters.begin(), masters.end(),
                         [&](const tty_holder& m) { return m.pid == h.pid; });
    });
  }
  if (!openers.empty()) return "in use by " + holder_list(openers);
  if (locker > 0) {
    return "locked by PID " + std::to_string(locker) +
           ", which has ended; nobody /proc shows has it open";
  }
  if (pty >= 0 && !masters.empty()) {
    // The exclusive flag of a pty lives as long as its other end, past the
    // end of the program that set it: one killed, never to clear it.
    return "left exclusive by a program that did not end in order, and open in no other "
           "program now: restart the program that holds its other end, " +
           holder_list(masters) + ", or as root clear the flag with the TIOCNXCL ioctl";
  }
  return nobody_known;
}

std::string holder_list(const std::vector<tty_holder>& holders) {
  std::string text;
  for (const tty_holder& h : holders) {
    if (!text.empty()) text += ", ";
    text += "PID " + std::to_string(h.pid);
    if (!h.command.empty()) text += " (" + printable(h.command) + ")";
  }
  return text;
}

}  // namespace host
