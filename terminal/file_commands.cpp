// The two commands that tie the line to a file: capture and paced send.
#include <cstring>

#include "serial/com.h"
#include "terminal/terminal.h"

namespace {

// Shows `prompt`, reads a line into file_name and ends the screen line.
// Returns 0 when the prompt was cancelled (Ctrl+C, or the program is being
// ended): nothing is to be opened and nothing more shown. A name too long for
// file_name is refused here, with the message and the whole name as typed.
int read_file_name(const char* prompt) {
  fputs(prompt, stdout);
  fflush(stdout);

  // At the end of input no line comes: the name is empty, never the name an
  // earlier prompt left in the buffer.
  file_name[0] = '\0';
  bool got = fgets(file_name, sizeof file_name, stdin) != nullptr;
  bool cancelled = !got && ferror(stdin);
  size_t length = strlen(file_name);
  int next = EOF;  // the first character past a full buffer
  if (length > 0 && file_name[length - 1] == '\n') {
    file_name[--length] = '\0';
  } else if (got) {
    next = getc(stdin);
  }
  bool too_long = next != EOF && next != '\n';
  putchar('\n');

  if (too_long) {
    // Show the whole name, and consume the rest of the line so that none of
    // it reaches the keys.
    fputs("Cannot find ", stdout);
    fputs(file_name, stdout);
    for (; next != EOF && next != '\n'; next = getc(stdin)) putchar(next);
    fputs(".\n", stdout);
  }
  clearerr(stdin);
  return !cancelled && !too_long;
}

void cannot_find() {
  printf("Cannot find %s.\n", file_name);
}

}  // namespace

void ascii_dump() {
  // The prompt is spelt as the program always spelt it; users and scripts
  // that answer it look for these very bytes.
  if (!read_file_name("Acsii Dump.  Filename: ")) return;
  xfer_file = file_open(file_name, "w");
  if (!xfer_file) cannot_find();
}

void binary_load() {
  if (!read_file_name("Binary Load.  Filename: ")) return;
  xfer_file = file_open(file_name, "rb");
  if (!xfer_file) {
    cannot_find();
    return;
  }
  int c;
  while ((c = getc(xfer_file)) != EOF) {
    com_send(c);
    // The line's answer paces the send: the next byte goes once it is quiet.
    int byte;
    while ((byte = com_receive()) != -1) putchar(byte);
  }
  fclose(xfer_file);
  xfer_file = nullptr;
}
