// What an adding run without host attributes (the DOS view) left out of
// its files that extraction will not give back: permission bits other
// than those extraction makes, links (left out, or stored as the files
// they lead to), names without a DOS form or taken by another file, and
// times a DOS stamp cannot hold; besides them the special files, which
// no archive keeps. The main thread counts them in the run's order, so
// the figures do not depend on the workers; the run ends with one line
// of them. Relies on the standard library alone; the counts are the
// run's own.
#pragma once
#include <cstddef>
#include <string>

struct DosViewLosses {
    std::size_t modes = 0;           // files whose permission bits come back otherwise
    std::size_t directory_modes = 0; // the same of stored directories
    std::size_t links_left_out = 0;  // links to directories or to nothing
    std::size_t links_followed = 0;  // links to files, stored as those files
    std::size_t unnamed = 0;         // names without a DOS form, not stored
    std::size_t collisions = 0;      // names whose stored form another file took
    std::size_t times = 0;           // modification times outside 1980-2107
    std::size_t special_files = 0;   // FIFOs, sockets and devices
};

// The line that ends the run, "" when nothing was lost: the counts that
// are not zero, each in its own words (singular or plural), "-k" named as
// what keeps them, the special files after that:
// "vak: 50 files lose their Linux modes and 72 links are not stored; add
// -k to keep them\n".
std::string dos_view_losses_line(const DosViewLosses& losses);
