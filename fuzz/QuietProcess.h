// What a fuzz target that runs whole commands does once at its start: the
// process lets go of its controlling terminal (so that no prompt or
// countdown waits for a key), sends standard output to /dev/null (the
// commands' listings and printed entries are not wanted), and sets up the
// tables the commands read. POSIX only, like the fuzzing build.
#pragma once
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/Country.h"
#include "format/Crc32.h"

inline void quiet_process_for_fuzzing() {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty >= 0) {
        ioctl(tty, TIOCNOTTY);
        close(tty);
    }
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    read_country_settings();
}
