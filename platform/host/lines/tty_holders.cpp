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

#include "platform/host/lines/text_file.h"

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

}  // namespace

std::vector<tty_holder> tty_openers(const host_roots& roots, const std::string& device) {
  std::vector<tty_holder> holders;
  DIR* procs = opendir(roots.proc.c_str());
  if (!procs) return holders;
  const pid_t self = getpid();
  while (dirent* p = readdir(procs)) {
    if (!is_number(p->d_name)) continue;
    pid_t pid = static_cast<pid_t>(atol(p->d_name));
    if (pid == self) continue;
    std::string fd_dir = roots.proc + "/" + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's, for anyone but root
    bool holds = false;
    while (dirent* f = readdir(fds)) {
      if (!is_number(f->d_name)) continue;
      char target[PATH_MAX];
      ssize_t n = readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof target);
      if (n > 0 && static_cast<size_t>(n) == device.size() &&
          std::memcmp(target, device.data(), device.size()) == 0) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (holds) holders.push_back({pid, command_of(roots, pid)});
  }
  closedir(procs);
  std::sort(holders.begin(), holders.end(),
            [](const tty_holder& a, const tty_holder& b) { return a.pid < b.pid; });
  return holders;
}

std::string tty_holder_text(const host_roots& roots, const std::string& path) {
  char real[PATH_MAX];
  struct stat st;
  if (!realpath(path.c_str(), real) || stat(real, &st) != 0) return "";
  pid_t locker = lock_holder(roots, st.st_dev, st.st_ino);
  if (locker == getpid()) return "";
  if (locker > 0) return holder_list({{locker, command_of(roots, locker)}});
  return holder_list(tty_openers(roots, real));
}

std::string holder_list(const std::vector<tty_holder>& holders) {
  std::string text;
  for (const tty_holder& h : holders) {
    if (!text.empty()) text += ", ";
    text += "PID " + std::to_string(h.pid);
    if (!h.command.empty()) text += " (" + h.command + ")";
  }
  return text;
}

}  // namespace host
