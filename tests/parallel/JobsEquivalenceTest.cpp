// Proves that the number of workers changes nothing a run shows or leaves:
// for one table of small trees and archives (names made absolute or
// climbing out, refused names, a damaged entry, a file and then a path
// under it and the reverse, names that differ only in case, links, a
// skipped entry, entries with host blocks, a link and a later entry of
// the same path, many links made at the end, an archive cut short, new folders that later entries
// name in another case or where a file of the run already stands, with
// DOS names, exact names and both in one archive) each command line of a, u, m, x, e, t and p runs with
// -j1 and with -j4, with standard output and standard error in one pipe so
// that the order of their lines is compared too, and the exit status, the
// lines and the whole directory afterwards (names, bytes, modes, times,
// link targets, the archive's bytes) must be the same.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

// Stamps of the fixtures: far older than any file a run makes.
constexpr std::int64_t STAMP_2020 = 1583064000;  // 2020-03-01 12:00 UTC
constexpr std::int64_t STAMP_2026 = 1767268800;  // 2026-01-01 12:00 UTC
constexpr std::uint16_t DAY_2025 = 0x5A21;        // 2025-01-01 as a DOS date

void set_stamp(const std::string& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void put(const std::string& path, const std::string& bytes, std::int64_t stamp = STAMP_2020, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, bytes);
    chmod(path.c_str(), mode);
    set_stamp(path, stamp);
}

void put_link(const std::string& path, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (symlink(target.c_str(), path.c_str()) == 0) set_stamp(path, STAMP_2020);
}

std::string text_of(std::size_t size, unsigned seed) {
    static const char* words[] = {"entry ", "worker ", "target ", "turn ", "line\n", "order "};
    std::string out;
    for (unsigned k = seed; out.size() < size; k = k * 1103515245u + 12345u) out += words[(k >> 16) % 6];
    out.resize(size);
    return out;
}

std::string filler(unsigned i) {
    std::string name = "F";
    name += std::to_string(i);
    name += ".TXT";
    return name;
}

TestEntry stored(const std::string& name, const std::string& data) {
    TestEntry e;
    e.name = name;
    e.data = data;
    e.date = DAY_2025;
    return e;
}

HostAttributes host(const std::string& path, HostKind kind, std::uint16_t mode = 0) {
    HostAttributes h;
    h.path = path;
    h.kind = kind;
    h.has_mode = mode != 0;
    h.mode = mode;
    h.has_time = true;
    h.seconds = STAMP_2020;
    h.nanoseconds = 250000000;
    return h;
}

// A few entries that keep the workers busy between the ones that matter.
void fillers(ArchiveBuilder& b, unsigned& next, unsigned count) {
    for (unsigned k = 0; k < count; ++k, ++next) b.entry(stored(filler(next), text_of(3000 + 701 * next, next)));
}

// Entries whose names a reader refuses or trims, whose targets meet, one
// whose host block does not belong to it, damaged and unreadable ones, and
// one that an existing newer file makes skip.
std::string names_archive() {
    ArchiveBuilder b;
    unsigned next = 0;
    const std::vector<TestEntry> entries = {
        stored("/ABS/ONE.TXT", "absolute"),   stored("../UP.TXT", "climbs out"),
        stored("A.TXT", "upper A"),           stored("a.txt", "lower a, later"),
        stored("SUB/../../OUT.TXT", "climbs out inside"), stored("KEEP.TXT", "older than the file there"),
        stored("P/Q.TXT", "a path"),          stored("P", "a file where P is a directory"),
        stored("/", "no name"),               stored("C:/DRIVE.TXT", "with a drive"),
    };
    for (const TestEntry& e : entries) {
        b.entry(e);
        fillers(b, next, 3);
    }
    // A host block whose path is not its entry's name: the main thread's
    // note comes before the worker's line of the same entry.
    b.host_entry(stored("ODD.TXT", "a host path of another name"), host("other.txt", HostKind::regular, 0600));
    fillers(b, next, 3);
    TestEntry damaged = stored("BAD.TXT", "damaged data");
    damaged.wrong_crc = true;
    TestEntry unknown = stored("NEWER.TXT", "a method of a later version");
    unknown.method = 7;
    TestEntry short_data = stored("SHORT.TXT", "fewer bytes than its size");
    short_data.claimed_size = 4000;
    for (const TestEntry& e : {damaged, unknown, short_data}) {
        b.entry(e);
        fillers(b, next, 3);
    }
    return b.finish();
}

// Entries with host blocks: modes, a link and a later file of its path,
// names that differ only in case, a directory with its own mode.
std::string host_archive() {
    ArchiveBuilder b;
    unsigned next = 0;
    b.host_directory("DIR", host("Dir", HostKind::directory, 0750));
    fillers(b, next, 3);
    b.host_entry(stored("DIR/MODE.SH", "#!/bin/sh\n"), host("Dir/mode.sh", HostKind::regular, 0755));
    b.host_entry(stored("CASE.TXT", "mixed case"), host("Case.txt", HostKind::regular, 0600));
    fillers(b, next, 3);
    b.host_entry(stored("CASE~2.TXT", "upper case"), host("CASE.TXT", HostKind::regular, 0640));
    b.host_entry(stored("LINK", "Case.txt"), host("link", HostKind::symlink));
    fillers(b, next, 3);
    b.host_entry(stored("LINK", "a file where the link was"), host("link", HostKind::regular, 0644));
    b.host_entry(stored("DANGLE", "nowhere/at/all"), host("dangle", HostKind::symlink));
    fillers(b, next, 3);
    return b.finish();
}

// The same with host blocks: for an archive where every entry has one.
void host_fillers(ArchiveBuilder& b, unsigned& next, unsigned count) {
    for (unsigned k = 0; k < count; ++k, ++next) {
        std::string name = "f";
        name += std::to_string(next);
        name += ".txt";
        b.host_entry(stored(filler(next), text_of(3000 + 701 * next, next)), host(name, HostKind::regular, 0644));
    }
}

// Links, made once every file is written: more than one job's worth, in
// three folders among files, one dropped for a later file of its path,
// one where a later entry puts a folder, one below another link's name.
std::string links_archive(bool nested) {
    ArchiveBuilder b;
    unsigned next = 0;
    for (unsigned i = 0; i < 24; ++i) {
        const std::string n = std::to_string(i);
        std::string folder = "L";
        folder += std::to_string(i % 3);
        std::string text = "../f";
        text += n;
        text += ".txt";
        b.host_entry(stored(folder + "/LINK" + n, text), host(folder + "/link" + n, HostKind::symlink));
        if (i % 5 == 0) host_fillers(b, next, 1);
    }
    b.host_entry(stored("L1/LINK4", "a file where the link was"), host("L1/link4", HostKind::regular, 0644));
    b.host_entry(stored("L2/LINK5/IN", "a folder where the link was"), host("L2/link5/in", HostKind::regular, 0644));
    if (nested) b.host_entry(stored("L0/LINK0/DEEP", "../../f1.txt"), host("L0/link0/deep", HostKind::symlink));
    host_fillers(b, next, 2);
    return b.finish();
}

// New folders, decided in order and made by whichever worker needs them
// first: a folder named again in another case, folders inside new
// folders, a finished file where a later entry needs a folder (its name in
// another case too), exact names beside DOS names.
void directory_entries(ArchiveBuilder& b, unsigned& next, bool dos, bool exact) {
    if (dos) {
        b.entry(stored("Docs/A.TXT", "in a mixed-case folder"));
        fillers(b, next, 2);
        b.entry(stored("DOCS/B.TXT", "the same folder in upper case"));
        b.entry(stored("docs/Sub/Deep/C.TXT", "two new folders inside it"));
        b.entry(stored("X/readme", "a file"));
        fillers(b, next, 3);
        b.entry(stored("X/README/Z.TXT", "a folder where the file stands, in another case"));
        b.entry(stored("DOCS/SUB/DEEP/D.TXT", "beside C.TXT"));
        // A name given out twice in a new folder: the second meets the first.
        b.entry(stored("DOCS/TWICE.TXT", "first"));
        fillers(b, next, 2);
        b.entry(stored("docs/twice.txt", "second, the same date"));
    }
    if (exact) {
        b.host_entry(stored("NEW/DEEP/TREE/F", "three new folders"), host("new/deep/tree/f", HostKind::regular, 0600));
        host_fillers(b, next, 2);
        b.host_entry(stored("NEW/DEEP/G", "one of them again"), host("new/deep/g", HostKind::regular, 0644));
        b.host_entry(stored("NEW/FILE", "a file"), host("new/file", HostKind::regular, 0644));
        host_fillers(b, next, 3);
        b.host_entry(stored("NEW/FILE/X", "a folder where the file stands"), host("new/file/x", HostKind::regular));
        b.host_entry(stored("DOCS/E", "into a folder of DOS names"), host("Docs/e", HostKind::regular, 0640));
        // A damaged copy goes beside the file an earlier entry left; an
        // entry of that name comes later.
        b.host_entry(stored("NEW/BAD", "sound"), host("new/bad", HostKind::regular, 0644));
        host_fillers(b, next, 2);
        TestEntry damaged = stored("NEW/BAD", "damaged data");
        damaged.wrong_crc = true;
        damaged.date = DAY_2025 + 1;
        b.host_entry(damaged, host("new/bad", HostKind::regular, 0644));
        TestEntry older = stored("NEW/BAD.BAD", "older than the damaged copy");
        older.date = 0x4E21;  // 2019-01-01
        b.host_entry(older, host("new/bad.BAD", HostKind::regular));
        // Its host path is not its name: the tree of DOS names writes it.
        b.host_entry(stored("NEW/DEEP~2/H", "a folder that differs in case"), host("new/Deep/h", HostKind::regular));
    }
}

std::string directories_archive(bool dos, bool exact) {
    ArchiveBuilder b;
    unsigned next = 0;
    directory_entries(b, next, dos, exact);
    if (dos) fillers(b, next, 2);
    else host_fillers(b, next, 2);
    if (dos && exact) directory_entries(b, next, true, false);
    return b.finish();
}

// What a directory holds afterwards: each path with its kind, mode, time
// (or "recent" for what the run itself made or touched) and bytes or link
// target. Large files are described by size and CRC.
std::map<std::string, std::string> snapshot(const std::string& root, std::int64_t recent, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* d = opendir((root + "/" + rel).c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        const std::string full = root + "/" + path;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
        std::string what = mode;
        what += st.st_mtime >= recent ? std::string("recent")
                                      : std::to_string(st.st_mtime) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) {
            char text[512];
            const ssize_t n = readlink(full.c_str(), text, sizeof text);
            out[path] = "link " + what + " -> " + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[path] = "dir " + what;
            for (auto& [inner, description] : snapshot(root, recent, path)) out[inner] = description;
        } else {
            const std::string bytes = read_file(full);
            out[path] = "file " + what + " " +
                        (bytes.size() <= 4096 ? bytes
                                              : std::to_string(bytes.size()) + " bytes, crc " +
                                                    std::to_string(crc_of(bytes)));
        }
    }
    if (d) closedir(d);
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

// The sources that a, u and m take: names made absolute and climbing out
// of the folder the run works in, names that differ only in case, a link
// and one to nothing (which only -k can store), and enough files that the
// workers have several in hand.
void source_tree(const std::string& run) {
    put(run + "/UP.TXT", "from the folder above");
    put(run + "/IN/ABS.TXT", "named by its absolute path");
    put(run + "/IN/a.txt", "lower a");
    put(run + "/IN/A.TXT", "upper A");
    put(run + "/IN/Mixed.Txt", "mixed case");
    put(run + "/IN/SUB/DEEP.TXT", text_of(20000, 7));
    put(run + "/IN/run.sh", "#!/bin/sh\n", STAMP_2020, 0755);
    put(run + "/IN/SUB/INNER/\xC3\x9Cn\xC3\xAF.txt", "a name beyond ASCII");
    put_link(run + "/IN/link", "a.txt");
    put_link(run + "/IN/GONE.TXT", "nowhere");
    for (unsigned i = 0; i < 8; ++i) put(run + "/IN/" + filler(i), text_of(2000 + 1500 * i, i));
    chmod((run + "/IN/SUB").c_str(), 0750);
    set_stamp(run + "/IN/SUB/INNER", STAMP_2020);
    set_stamp(run + "/IN/SUB", STAMP_2020);
}

// The sources added with their host attributes and folders, to be
// extracted into OUT.
void added_tree(const std::string& run) {
    source_tree(run);
    run_vak({"a", "-j1", "-k", "-S", "ARC", "*.*"}, in_dir(run + "/IN"));
    std::filesystem::create_directories(run + "/OUT");
}

// The sources with an archive made of some of them before, and some files
// changed since, so that u replaces some entries and passes over others.
void archived_tree(const std::string& run, bool keep_host) {
    source_tree(run);
    std::vector<std::string> args = {"a", "-j1", "ARC", "F*.TXT", "a.txt", "link"};
    if (keep_host) args.insert(args.begin() + 1, "-k");
    run_vak(args, in_dir(run + "/IN"));
    for (unsigned i = 0; i < 8; i += 3) put(run + "/IN/" + filler(i), "changed " + filler(i), STAMP_2026);
}

// Many small files in three folders, a large one among them, and two
// files that cannot be added (one whose stored name another took, one
// link to nothing): enough that a, u and m hand several runs of small
// files to each worker, ended by their count, their bytes and the large
// file. archived: an archive of them made before, with every third file
// changed since and the large one too, so that u replaces entries and
// keeps those between them.
void many_tree(const std::string& run, bool archived) {
    for (unsigned d = 0; d < 3; ++d)
        for (unsigned i = 0; i < 30; ++i)
            put(run + "/MANY/D" + std::to_string(d) + "/" + filler(i), text_of(100 + 211 * ((i * 7 + d) % 23), i + d));
    put(run + "/MANY/D1/LARGE.BIN", text_of(300000, 9));
    put(run + "/MANY/D2/f3.txt", "a case twin of F3.TXT");
    put_link(run + "/MANY/D0/GONE.TXT", "nowhere");
    // The folders' stamps are stored too (-S): the same for both runs.
    for (unsigned d = 0; d < 3; ++d) set_stamp(run + "/MANY/D" + std::to_string(d), STAMP_2020);
    if (!archived) return;
    run_vak({"a", "-j1", "-s", "ARC", "*.*"}, in_dir(run + "/MANY"));
    for (unsigned d = 0; d < 3; ++d)
        for (unsigned i = d; i < 30; i += 3)
            put(run + "/MANY/D" + std::to_string(d) + "/" + filler(i), "changed " + filler(i), STAMP_2026);
    put(run + "/MANY/D1/LARGE.BIN", text_of(200000, 10), STAMP_2026);
}

// A command line and what its run starts from. In args and cwd, {run} is
// the run's folder and {arcs} the folder of the shared archives; shows is
// a text that the one-worker run must show, so that the row is sure to
// reach what it is about.
struct Row {
    const char* what;
    std::function<void(const std::string& run)> prepare;
    std::vector<std::string> args;
    const char* cwd;
    const char* shows;
};

}  // namespace

TEST(JobsEquivalence, OneWorkerAndFourShowAndLeaveTheSame) {
    ScratchDir base;
    const std::string arcs = base / "arcs";
    std::filesystem::create_directories(arcs);
    write_file(arcs + "/NAMES.VAK", names_archive());
    write_file(arcs + "/HOST.VAK", host_archive());
    write_file(arcs + "/DIRS.VAK", directories_archive(true, false));
    write_file(arcs + "/EXACTDIRS.VAK", directories_archive(false, true));
    write_file(arcs + "/MIXEDDIRS.VAK", directories_archive(true, true));
    write_file(arcs + "/LINKS.VAK", links_archive(false));
    write_file(arcs + "/NESTED.VAK", links_archive(true));
    // The names archive cut short inside a late entry's data: a fatal
    // error after the lines of every entry before it.
    const std::string names = names_archive();
    write_file(arcs + "/CUT.VAK", names.substr(0, names.size() - 1500));
    // Two archives that one run takes in turn, by a wildcard.
    std::filesystem::create_directories(arcs + "/TWO");
    write_file(arcs + "/TWO/HOST.VAK", host_archive());
    write_file(arcs + "/TWO/NAMES.VAK", names);
    // A large file D, then D/F: the second entry needs a directory where
    // the first is still being written. Then the reverse: a file E/G, then
    // a file E where the folder E stands.
    {
        const std::string big = base / "big";
        // Large enough that a worker is still writing it when the main
        // thread reads the next entry; smaller under a thread checker,
        // where every byte costs ten times as much.
        const std::size_t size = std::getenv("VAK_TESTS_UNDER_CHECKER") != nullptr ? 4u << 20 : 24u << 20;
        put(big + "/one/D", text_of(size, 3));
        put(big + "/two/D/F", "below the file D");
        put(big + "/two/E/G", text_of(size / 8, 4));
        put(big + "/one/E", "a file where E is a folder");
        ASSERT_EQ(run_vak({"a", "-j1", "-q9", arcs + "/BIG.VAK", "D"}, in_dir(big + "/one")).status, 0);
        ASSERT_EQ(run_vak({"a", "-j1", arcs + "/BIG.VAK", "D/F", "E/G"}, in_dir(big + "/two")).status, 0);
        ASSERT_EQ(run_vak({"a", "-j1", arcs + "/BIG.VAK", "E"}, in_dir(big + "/one")).status, 0);
        // The same with exact names.
        put(big + "/one/Big", text_of(size / 2, 5));
        put(big + "/two/Big/inner", "below the file Big");
        ASSERT_EQ(run_vak({"a", "-j1", "-k", "-q9", arcs + "/EXACT.VAK", "Big"}, in_dir(big + "/one")).status, 0);
        ASSERT_EQ(run_vak({"a", "-j1", "-k", arcs + "/EXACT.VAK", "Big/inner"}, in_dir(big + "/two")).status, 0);
        std::filesystem::remove_all(big);
    }
    const auto nothing = [](const std::string&) {};
    const auto newer_keep = [](const std::string& run) { put(run + "/KEEP.TXT", "newer, kept", STAMP_2026); };
    // What an older copy left: files older than the entries, a file where
    // a link comes and a link where a file comes.
    const auto older_copy = [](const std::string& run) {
        put(run + "/Case.txt", "an older Case.txt");
        put(run + "/dangle", "a file where a link comes");
        put_link(run + "/CASE.TXT", "Case.txt");
        put(run + "/Dir/mode.sh", "an older mode.sh", STAMP_2020, 0600);
        set_stamp(run + "/Dir", STAMP_2020);
    };
    // Files older than the links' entries at some of their names: each
    // link replaces its file at the end.
    const auto older_links = [](const std::string& run) {
        for (unsigned i = 0; i < 24; i += 4) {
            std::string path = run;
            path += "/DEST/L";
            path += std::to_string(i % 3);
            path += "/link";
            path += std::to_string(i);
            put(path, "an older file");
        }
    };
    const auto plain_sources = [](const std::string& run) { source_tree(run); };
    const auto added = [](const std::string& run) { added_tree(run); };
    const auto archived = [](const std::string& run) { archived_tree(run, false); };
    const auto archived_host = [](const std::string& run) { archived_tree(run, true); };
    const Row rows[] = {
        // Adding: the trimmed names' notes and the refused case twin come
        // between the right entries' lines.
        {"a, names trimmed and taken", plain_sources,
         {"a", "ARC", "../UP.TXT", "{run}/IN/ABS.TXT", "*.TXT", "SUB/DEEP.TXT", "F*.TXT", "run.sh"}, "{run}/IN",
         "Removing leading ../ from stored names"},
        {"a -k, exact names and a link", plain_sources,
         {"a", "-k", "ARC", "../UP.TXT", "*.*", "SUB/*.*", "link"}, "{run}/IN", "Stored link"},
        {"u, some newer", archived, {"u", "ARC", "*.TXT", "{run}/IN/SUB/DEEP.TXT"}, "{run}/IN",
         "Removing leading / from stored names"},
        {"u -k, some newer", archived_host, {"u", "-k", "ARC", "*.*", "../UP.TXT"}, "{run}/IN", "Stored ../UP.TXT"},
        {"m, the files go", plain_sources, {"m", "ARC", "../UP.TXT", "*.TXT", "SUB/DEEP.TXT"}, "{run}/IN",
         "Removing leading ../ from stored names"},
        {"m -k, the files and the link go", plain_sources, {"m", "-k", "ARC", "*.*", "link"}, "{run}/IN",
         "Stored link"},
        {"a -k -S, a tree with its folders", plain_sources, {"a", "-k", "-S", "ARC", "*.*"}, "{run}/IN",
         "Stored run.sh"},
        // Runs of small files handed on together, with the entries that
        // come between them.
        {"a -s -S, many small files", [](const std::string& run) { many_tree(run, false); },
         {"a", "-s", "-S", "ARC", "*.*"}, "{run}/MANY", "ADD: Can't store D2/f3.txt: its stored name D2/F3.TXT is taken"},
        {"u -s, every third file changed", [](const std::string& run) { many_tree(run, true); },
         {"u", "-s", "ARC", "*.*"}, "{run}/MANY", "vakmured from D1/LARGE.BIN"},
        {"m -s -k, many small files", [](const std::string& run) { many_tree(run, false); },
         {"m", "-s", "-k", "ARC", "*.*"}, "{run}/MANY", "Stored D0/GONE.TXT"},
        // Extracting, testing and printing the names archive.
        {"x, names", newer_keep, {"x", "{arcs}/NAMES.VAK"}, "{run}",
         "Ignoring the host attributes of ODD.TXT: their path other.txt is not its name\nCRC ok for ODD.TXT"},
        {"x -o1, names", newer_keep, {"x", "-o1", "{arcs}/NAMES.VAK"}, "{run}", "CRC-error in BAD.TXT"},
        {"e, names", newer_keep, {"e", "{arcs}/NAMES.VAK"}, "{run}", "Skipped KEEP.TXT"},
        {"x -o2 with no terminal to ask", newer_keep, {"x", "-o2", "{arcs}/NAMES.VAK"}, "{run}",
         "KEEP.TXT exists; not replaced (no terminal to ask; use -o1)"},
        {"x -o1, two archives by a wildcard", newer_keep, {"x", "-o1", "{arcs}/TWO/*.VAK"}, "{run}",
         "TWO/NAMES.VAK."},
        {"x, names into a destination", nothing, {"x", "{arcs}/NAMES.VAK", "DEST/"}, "{run}",
         "CRC ok for DEST/A.TXT"},
        {"e -z1, names", nothing, {"e", "-z1", "{arcs}/NAMES.VAK"}, "{run}", "Unknown method: 7"},
        {"t, names", nothing, {"t", "{arcs}/NAMES.VAK"}, "{run}", "CRC-error in SHORT.TXT"},
        {"x, cut short", nothing, {"x", "{arcs}/CUT.VAK"}, "{run}", "CRC ok for F38.TXT"},
        {"t, cut short", nothing, {"t", "{arcs}/CUT.VAK"}, "{run}", "CRC ok for F38.TXT"},
        {"p, names", nothing, {"p", "{arcs}/NAMES.VAK"}, "{run}", "lower a, later"},
        // Host blocks: exact names, modes, times and links.
        {"x -k, host entries", nothing, {"x", "-k", "{arcs}/HOST.VAK"}, "{run}",
         "Can't create link: not a regular file"},
        {"x -k -o1, host entries", nothing, {"x", "-k", "-o1", "{arcs}/HOST.VAK"}, "{run}", "CRC ok for CASE.TXT"},
        {"x -k, over an older copy", older_copy, {"x", "-k", "{arcs}/HOST.VAK"}, "{run}", "CRC ok for dangle"},
        {"x -k into a destination", nothing, {"x", "-k", "{arcs}/HOST.VAK", "DEST/"}, "{run}",
         "CRC ok for DEST/Case.txt"},
        {"e -k, host entries", nothing, {"e", "-k", "{arcs}/HOST.VAK"}, "{run}", "CRC ok for"},
        {"t -k, host entries", nothing, {"t", "-k", "{arcs}/HOST.VAK"}, "{run}", "CRC ok for"},
        {"x -k, many links", nothing, {"x", "-k", "{arcs}/LINKS.VAK"}, "{run}",
         "Can't create L2/link5: a directory stands at its name"},
        {"x -k, many links over older files", older_links, {"x", "-k", "{arcs}/LINKS.VAK", "DEST/"}, "{run}",
         "CRC ok for DEST/L0/link9"},
        {"x -k, a link below another's name", nothing, {"x", "-k", "{arcs}/NESTED.VAK"}, "{run}",
         "Can't create L0/link0: a directory stands at its name"},
        {"x -k, a tree added with -k -S", added, {"x", "-k", "../IN/ARC"}, "{run}/OUT", "CRC ok for SUB/INNER/"},
        // A file still being written where the next entry needs a folder.
        {"x, a file and a path under it", nothing, {"x", "{arcs}/BIG.VAK"}, "{run}",
         "Can't create D/F: a file stands where a directory is needed\nCRC ok for E/G\nCan't create E: a directory"},
        {"e, a file and a file of its name", nothing, {"e", "-o1", "{arcs}/BIG.VAK"}, "{run}", "CRC ok for F"},
        {"t, a large entry", nothing, {"t", "{arcs}/BIG.VAK"}, "{run}", "CRC ok for D"},
        {"x -k, a file and a path under it", nothing, {"x", "-k", "{arcs}/EXACT.VAK"}, "{run}",
         "Can't create Big/inner: a file stands where a directory is needed"},
        // New folders: named again in another case, under a finished file.
        {"x, new folders", nothing, {"x", "{arcs}/DIRS.VAK"}, "{run}",
         "Can't create X/README/Z.TXT: a file stands where a directory is needed"},
        {"x, a name given twice in a new folder", nothing, {"x", "{arcs}/DIRS.VAK"}, "{run}",
         "Skipped docs/twice.txt"},
        {"x -k, a damaged copy beside its target", nothing, {"x", "-k", "{arcs}/EXACTDIRS.VAK"}, "{run}",
         "Old file kept; damaged copy written to new/bad.BAD\nSkipped NEW/BAD.BAD"},
        {"x, new folders into a destination", nothing, {"x", "{arcs}/DIRS.VAK", "DEST/"}, "{run}",
         "CRC ok for DEST/DOCS/SUB/DEEP/D.TXT"},
        {"x -k, new folders of exact names", nothing, {"x", "-k", "{arcs}/EXACTDIRS.VAK"}, "{run}",
         "Can't create new/file/x: a file stands where a directory is needed"},
        {"x -k, new folders of both kinds", nothing, {"x", "-k", "{arcs}/MIXEDDIRS.VAK"}, "{run}",
         "CRC ok for Docs/e"},
    };
    // The runs of a row share one folder name, so absolute names are the same.
    const std::string run_dir = base / "run";
    for (const Row& row : rows) {
        RunResult result[2];
        std::map<std::string, std::string> after[2];
        for (int i = 0; i < 2; ++i) {
            std::filesystem::remove_all(run_dir);
            std::filesystem::create_directories(run_dir);
            row.prepare(run_dir);
            const std::int64_t recent = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
            std::vector<std::string> args;
            for (const std::string& a : row.args)
                args.push_back(replaced(replaced(a, "{run}", run_dir), "{arcs}", arcs));
            args.insert(args.begin() + 1, i == 0 ? "-j1" : "-j4");
            RunOptions options = in_dir(replaced(row.cwd, "{run}", run_dir));
            options.one_pipe = true;
            result[i] = run_vak(args, options);
            after[i] = snapshot(run_dir, recent);
        }
        const std::string& one = result[0].out;
        EXPECT_NE(one.find(row.shows), std::string::npos)
            << row.what << " does not show \"" << row.shows << "\":\n" << one;
        EXPECT_EQ(result[0].status, result[1].status) << row.what;
        EXPECT_EQ(one, result[1].out) << row.what << ": the lines differ";
        EXPECT_TRUE(after[0] == after[1]) << row.what << ": the folder differs";
        if (after[0] != after[1])
            for (int i = 0; i < 2; ++i)
                for (const auto& [path, description] : after[i])
                    if (after[1 - i].count(path) == 0 || after[1 - i].at(path) != description)
                        ADD_FAILURE() << row.what << (i == 0 ? " -j1: " : " -j4: ") << path << " "
                                      << description.substr(0, 120);
    }
}
