// Everything the command word and the switches decide for a run: the
// command front end (cli/) fills the record, the commands read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "pack/Pack.h"

enum class ArchiveBitFilter : std::uint8_t { any, only_set, only_clear };
enum class ArchiveBitUpdate : std::uint8_t { leave, raise, sink };

constexpr int SPEED_LEVEL_DEFAULT = 6;
constexpr const char* DEFAULT_COPY_EXTENSIONS = ".ARC.ARJ.LZH.PAK.VAK.ZIP.ZOO";

class ListingObserver;
class RunObserver;
class EntryChooser;

struct DateBound {
    bool given = false;
    dos::DosDateTime when;
};

struct RunSettings {
    char command = 0;               // upper-case command letter
    char switch_char = '-';
    char path_separator = '/';
    char foreign_separator = '\\';
    // The index of the argument "--" that ended the switches (emptied once
    // found): every argument after it is a name, never a switch group; 0
    // when the command line has none.
    int switches_end = 0;
    bool move_files = false;
    bool brief_listing = false;
    bool brief_totals = false;
    bool include_subdirs = false;
    bool store_directories = false;
    ArchiveBitFilter archive_bit_filter = ArchiveBitFilter::any;
    ArchiveBitUpdate archive_bit_update = ArchiveBitUpdate::leave;
    DateBound date_after;           // absent: (0, 0)
    DateBound date_before{false, {0xFFFF, 0xFFFF}};
    std::uint8_t overwrite_mode = 0;  // 0 if newer, 1 always, 2 ask
    std::uint8_t path_mode = 0;       // 0 as given, 1 skip first dir, 2 full, 3 name only
    bool keep_drive = false;
    bool show_time = false;
    bool terse = false;
    bool small_stub = false;
    bool list_file_mode = false;
    bool volume_label = false;
    char volume_drive = '@';
    // k: a and u write a host-attributes block after each entry; l and v
    // show the exact names such blocks hold.
    bool keep_host_attributes = false;
    // k0: the DOS view asked for: the run keeps no host attributes even on
    // an archive that holds them (which otherwise turns them on by itself).
    bool dos_view = false;
    // r: t, x, e, p, l and v go on past damage: a damaged entry is
    // reported and counted, a record that cannot be trusted is passed over
    // to the next one that stands, and a summary ends the run.
    bool recover = false;
    // --json: l and v write one JSON document of the listing on standard
    // output, and every line for people goes to the console.
    bool json_listing = false;
    // With json_listing: also told every entry, the comment and the
    // envelope as the listing walks them (a program that keeps the
    // listing instead of reading the document); null for none.
    ListingObserver* listing_observer = nullptr;
    // Told each entry acted on (ops/RunObserver.h); null for none.
    RunObserver* observer = nullptr;
    // a and u: a file the new archive is to replace once complete (the
    // library's writer builds under another name), never taken as a file
    // to add, as the archive itself is not; "" for none.
    std::string replaced_archive;
    // t, x, e, p: the entries to act on, in place of names; null for none.
    const EntryChooser* entry_chooser = nullptr;
    // Worker threads: 0 one per available core, 1 the single-threaded path.
    unsigned workers = 0;
    bool q_variant = false;
    // Set by the first q or Q: every archive of a wildcard run then keeps
    // the chosen speed instead of returning to the default.
    bool speed_chosen = false;
    int speed_level = SPEED_LEVEL_DEFAULT;
    std::uint16_t search_limit = SEARCH_LIMIT_BEFORE_SWITCHES;
    int pack_method = 4;
    // q+: the optimal parse; without an m switch it picks each file's method.
    bool optimal_parse = false;
    bool method_chosen = false;     // an m switch was given
    std::uint32_t io_buffer_size = 8192;
    std::string copy_extensions = DEFAULT_COPY_EXTENSIONS;
    std::string work_dir;           // empty: the current directory; ends in a separator when set
    std::string dest_dir;           // x and e
    // Every x switch of the program run, given again to the name table of
    // each later archive of a wildcard run (the switch groups are consumed
    // by the first parse).
    std::vector<std::string> skip_pattern_switches;
};

// The packer's settings of a run: method, candidate limit, lazy depth and
// the text threshold of the small stub.
PackSettings pack_settings_of(const RunSettings& s);
