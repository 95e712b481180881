// The terminal: its one file slot, the file-name buffer and the two file commands.
#pragma once

#include <cstdint>
#include <cstdio>

// The one open-file slot: the capture file, or the file being sent, or none.
extern FILE* xfer_file;
// The name typed at a prompt: up to 79 characters and the NUL.
extern char file_name[80];

int key_ready();
int16_t key_read();

void ascii_dump();   // Up arrow: start capturing what is received into a file
void binary_load();  // Down arrow: send a file's bytes, one per quiet line
