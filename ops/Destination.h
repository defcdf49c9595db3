// x and e: a last argument that names an existing directory is the
// destination, unless it selects an entry of the archive.
// Relies on the name table and the archive's records; the records are
// untrusted and only their names are read.
#pragma once

#include "ops/ArchiveRun.h"

// When no destination was given and the last argument (argv, as the
// switch parser and the entry point left it) holds no wildcard, names an
// existing directory and selects no file entry of the open archive
// (positioned at its first record, where it is left again), that
// argument becomes the destination and leaves the selection.
void take_directory_destination(ArchiveRun& run, int argc, char** argv);
