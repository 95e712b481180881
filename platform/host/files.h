// The files the program opens through file_open (platform.h): how what it
// writes reaches them on time, and how neither a write nor a read ever
// holds the machine up.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/pc/chore.h"

namespace host {

// The longest that written bytes wait in a stream's buffer.
constexpr std::chrono::milliseconds file_flush_interval{100};
// How long bytes written to `fd` may wait before any wake-up of the machine
// that comes writes them. A regular file's go once they have waited half
// file_flush_interval: a stream's visits, some 20 ms apart, then do the
// writing, and the file takes no wake-up of its own. Anything else (a
// FIFO, a pipe, a tty) waits the interval, to be written a full buffer at a
// time: a pipe takes a page for each write, so part-full ones would fill it
// with less.
pc::clock::duration flush_early_after(int fd);
// How long the files' last bytes may take to go when the program ends.
constexpr std::chrono::seconds file_closing_grace{1};

// The machine's chore for them: every stream that has held unwritten bytes
// for file_flush_interval or more is handed to its file (a regular file's
// at any wake-up once they have waited half of it), and bytes a file
// could not take yet (a FIFO whose reader is slow) go when it can. Sleeps
// for nothing while no file holds any, so an idle program never wakes.
pc::chore& file_chore();

// A file of the host's own (the --log), written as the program's are:
// without blocking, on disk within file_flush_interval, its first failed
// write told once as "LABEL: reason". nullptr with errno when it cannot be
// opened.
FILE* open_host_file(const char* path, const char* mode, const char* label);

// Told of each file the program opens and closes: "capture opened: NAME",
// "send closed: NAME" (for the trace).
void on_program_files(std::function<void(const std::string& what)> told);

}  // namespace host
