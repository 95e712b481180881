// The terminal: its one file slot, the file-name buffer and the two file commands.
#pragma once

#include <cstdint>
#include <cstdio>

// The one open-file slot: the capture file, or the file being sent, or none.
extern FILE* xfer_file;
// The name typed at a prompt: up to 79 characters and the NUL.
extern char file_name[80];

// The command keys. Any other key is sent.
struct key_binding {
  int16_t key;
  const char* name;
  void (*action)();
};
constexpr int key_binding_count = 4;
extern const key_binding key_bindings[key_binding_count];

// A command key does its command; every other key goes out on the line.
void act_on(int16_t key);

int key_ready();
int16_t key_read();

void ascii_dump();   // Up arrow: start capturing what is received into a file
void binary_load();  // Down arrow: send a file's bytes, one per quiet line
