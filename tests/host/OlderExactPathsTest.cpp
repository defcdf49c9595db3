// Proves, with the real archiver, that u -k -p2 recognises the entries of
// an archive written while the full-path mode stored the directories of
// the current directory in their DOS forms ("/TMP/WORK/src/Notes.txt" as
// the exact path of /tmp/work/src/Notes.txt): each file replaces its own
// entry (the case pair of one name included), keeps the entry's DOS name
// and gets its exact path as adding now writes it, and no "~N" copy is
// added; a block whose last component differs from a file's in case
// stays another file's.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(OlderExactPaths, UpdateInTheFullPathModeReplacesTheEntriesOfTheOlderForm) {
    ScratchDir dir;
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    const std::string cwd = real;  // as the host names it; ASCII
    const std::string older = upper(cwd) + "/src/";
    const std::string stored = upper(cwd) + "/SRC/";
    ASSERT_EQ(system(("mkdir '" + cwd + "/src'").c_str()), 0);
    for (const char* name : {"Notes.txt", "notes.txt", "run.sh", "readme"})
        write_file(cwd + "/src/" + name, std::string("new ") + name);

    ArchiveBuilder old;
    struct Old {
        const char* stored;
        const char* exact;
    };
    for (const Old& o : {Old{"NOTES.TXT", "Notes.txt"}, Old{"NOTES~2.TXT", "notes.txt"}, Old{"RUN.SH", "run.sh"},
                         Old{"README", "README"}}) {
        TestEntry e;
        e.name = stored + o.stored;
        e.data = std::string("old ") + o.exact;
        HostAttributes h;
        h.path = older + o.exact;
        h.kind = HostKind::regular;
        h.has_mode = true;
        h.mode = 0644;
        old.host_entry(e, h);
    }
    write_file(cwd + "/old.vak", old.finish());

    RunOptions options = in_dir(cwd);
    const RunResult u = run_vak({"u", "-k", "-p2", "old.vak", "src/*.*"}, options);
    ASSERT_EQ(u.status, 0) << u.out << u.err;

    const std::string dos = run_vak({"v", "-k0", "old.vak"}, options).out;
    for (const char* name : {"SRC/NOTES.TXT\n", "SRC/NOTES~2.TXT\n", "SRC/RUN.SH\n", "SRC/README\n", "SRC/README~2\n"})
        EXPECT_EQ(count_of(dos, stored.substr(0, stored.size() - 4) + name), 1u) << name << dos;
    EXPECT_EQ(count_of(dos, "~3"), 0u) << dos;
    EXPECT_EQ(count_of(dos, "\n/"), 5u) << dos;

    // Each entry holds its own file's data now, under the exact path of today.
    const struct {
        const char* stored;
        const char* data;
    } now[] = {{"NOTES.TXT", "new Notes.txt"}, {"NOTES~2.TXT", "new notes.txt"}, {"RUN.SH", "new run.sh"},
               {"README", "old README"}, {"README~2", "new readme"}};
    for (const auto& n : now)
        EXPECT_EQ(run_vak({"p", "-k0", "old.vak", stored + n.stored}, options).out, n.data) << n.stored;
    const std::string exact = run_vak({"lb", "old.vak"}, options).out;
    for (const char* name : {"Notes.txt", "notes.txt", "run.sh", "readme"})
        EXPECT_EQ(count_of(exact, cwd + "/src/" + name + "\n"), 1u) << name << exact;
}

}  // namespace
