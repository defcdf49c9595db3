// The self-extracting stub's own operations: the program entry, the walk
// over the archive appended to its own program file, the extraction of one
// entry, and the exit routine that closes the archive stream.
#pragma once

// Program entry: banner, checksums, break handler, then the walk. Returns
// the exit status (0) when the walk ends sound; fatal conditions, and CRC
// errors once the walk is over, end the program instead.
int run_stub(int argc, char** argv);

#include "dos/OutputTree.h"

// Opens own_path, finds the archive behind the stub and extracts every
// entry into the current directory; ends with "Errors found" (status 28)
// when any entry was written with a CRC mismatch, refused or not written.
void extract_all_from_self(const char* own_path);

// Writes the current entry (its header just read) to the file its stored
// path names, below the current directory, through tree.
void stub_extract_entry(dos::OutputTree& tree);

// Closes the archive stream; safe to call more than once. Registered as
// an exit routine so that fatal errors close it too.
void close_self();
