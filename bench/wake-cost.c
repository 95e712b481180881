// What one wake-up costs this machine, in CPU time of the woken thread, by
// what woke it: a deadline (a stream's gather: the line left out of the
// sleep, as serterm does) or the far end's write (as a terminal that reads
// each write does), and with ppoll, epoll or a plain sleep at the deadline.
// A deadline as far apart as the far end's writes tells what woke it from
// how long it slept.
// Each wake-up reads what the line holds and writes it to a console, as a
// terminal does. The kinds take turns, ten wake-ups at a time, so that a
// change in the machine's load falls on all of them.
//
//   cc -O2 -o wake-cost bench/wake-cost.c -lutil && ./wake-cost [CYCLES]
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kinds = 5, turn = 10 };
static const char* const names[kinds] = {
    "deadline, ppoll (the line left out)",
    "deadline, epoll_pwait2",
    "deadline, clock_nanosleep (no descriptor)",
    "the far end's write, ppoll",
    "deadline as far apart as the far end's writes (10 ms), ppoll",
};

static double thread_cpu_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static void make_raw(int fd) {
  struct termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

int main(int argc, char** argv) {
  int cycles = argc > 1 ? atoi(argv[1]) : 100;
  int far, line, screen, console;
  if (openpty(&far, &line, NULL, NULL, NULL) < 0 ||
      openpty(&screen, &console, NULL, NULL, NULL) < 0) {
    perror("wake-cost: openpty");
    return 2;
  }
  make_raw(line);
  fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
  make_raw(console);
  pid_t writer = fork();
  if (writer == 0) {  // the far end: 10 bytes every 10 ms
    char chunk[10];
    memset(chunk, 'a', sizeof chunk);
    for (;;) {
      if (write(far, chunk, sizeof chunk) < 0) _exit(0);
      usleep(10000);
    }
  }
  pid_t reader = fork();
  if (reader == 0) {  // the terminal the console shows on
    char b[4096];
    while (read(screen, b, sizeof b) > 0) {
    }
    _exit(0);
  }
  sigset_t stops, sleep_mask;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &sleep_mask);
  int ep = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = console};
  epoll_ctl(ep, EPOLL_CTL_ADD, console, &ev);

  double cpu[kinds] = {0};
  long woken[kinds] = {0};
  char buf[16384];
  const struct timespec gather = {0, 20480000};  // a quiet time
  const struct timespec writes_apart = {0, 10000000};
  usleep(100000);
  for (int c = 0; c < cycles; ++c) {
    for (int k = 0; k < kinds; ++k) {
      for (int i = 0; i < turn; ++i) {
        double t0 = thread_cpu_us();
        if (k == 0) {
          struct pollfd f[2] = {{console, POLLIN, 0}, {-1, 0, 0}};
          ppoll(f, 2, &gather, &sleep_mask);
        } else if (k == 1) {
          struct epoll_event out[2];
          epoll_pwait2(ep, out, 2, &gather, &sleep_mask);
        } else if (k == 2) {
          nanosleep(&gather, NULL);
        } else if (k == 3) {
          struct pollfd f[2] = {{console, POLLIN, 0}, {line, POLLIN, 0}};
          ppoll(f, 2, NULL, &sleep_mask);
        } else {
          struct pollfd f[2] = {{console, POLLIN, 0}, {-1, 0, 0}};
          ppoll(f, 2, &writes_apart, &sleep_mask);
        }
        ssize_t n = read(line, buf, sizeof buf);
        if (n > 0 && write(console, buf, (size_t)n) < 0) perror("wake-cost: write");
        cpu[k] += thread_cpu_us() - t0;
        ++woken[k];
      }
    }
  }
  printf("CPU a wake-up (µs), %d turns of %d each:\n", cycles, turn);
  for (int k = 0; k < kinds; ++k) printf("  %6.1f  %s\n", cpu[k] / woken[k], names[k]);
  kill(writer, SIGKILL);
  kill(reader, SIGKILL);
  waitpid(writer, NULL, 0);
  waitpid(reader, NULL, 0);
  return 0;
}
