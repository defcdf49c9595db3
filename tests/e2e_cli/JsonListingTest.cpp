// Proves with the real program that l and v --json write one JSON document
// on standard output and nothing else: Python's json module reads it and
// its entries agree field by field with the table of v (sizes, method,
// attributes, CRC, date and time, exact names of -k) under the same
// selection (patterns, -x, -s); links give their targets, directories and
// labels their kinds, the comment its text; hostile names (control bytes,
// quotes, backslashes, bytes that are not UTF-8) still give valid UTF-8
// JSON with the exact bytes in hex; that a damaged archive leaves no
// half document: a fatal stop writes nothing, an archive cut short closes
// its document with its errors and fails; and that a document too long to
// keep in memory waits in the work directory and still comes out whole,
// or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "format/HostBlock.h"
#include "ops/JsonListing.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

// Reads the document strictly (UTF-8, one JSON value) and prints, per
// entry, the fields in the order of a v line: the name shown, then
// original, packed, MM/DD/YYYY hh:mm:ss, method, attributes and CRC
// (files and links), or the date and time alone (directories).
constexpr const char* AS_TABLE = R"(
import json, sys
d = json.loads(sys.stdin.buffer.read().decode('utf-8'))
for e in d['entries']:
    t = e['time_local']
    when = t[5:7] + '/' + t[8:10] + '/' + t[0:4] + ' ' + str(int(t[11:13])) + t[13:]  # v pads the hour with a space
    name = e['host_name'] if e['host_name'] is not None else e['name']
    if e['kind'] == 'directory':
        print(name, when)
    else:
        print(name, e['original_size'], e['packed_size'], when, e['method'], e['attributes'], e['crc'])
)";

// Prints ascii() of the keys asked for, one line each: path.key, or
// entries.N.key.
constexpr const char* FIELDS = R"(
import json, sys
d = json.loads(sys.stdin.buffer.read().decode('utf-8'))
for path in sys.argv[1:]:
    v = d
    for part in path.split('.'):
        v = v[int(part)] if part.isdigit() else v[part]
    print(path, ascii(v))
)";

bool have_python() { return access(PYTHON, X_OK) == 0; }

RunResult python(const char* script, const std::string& input, const std::vector<std::string>& args = {}) {
    RunOptions options;
    options.stdin_data = input;
    std::vector<std::string> all = {"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(PYTHON, all, options);
}

// The entry lines of a v table as AS_TABLE prints them: the name line,
// then its details without the ratio and with MPASHR split into the method
// and the attributes.
std::string v_as_table(const std::string& listing) {
    std::istringstream in(listing);
    std::string line, name, out;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.find("----------") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (!in_table || line.rfind("=====", 0) == 0) {
            if (line.rfind("=====", 0) == 0) in_table = false;
            continue;
        }
        if (line.empty() || line[0] != ' ') {
            name = line;
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() == 3) out += name + " " + f[0] + " " + f[1] + "\n";  // a directory: date, time, //....
        else if (f.size() == 7)
            out += name + " " + f[0] + " " + f[1] + " " + f[3] + " " + f[4] + " " + f[5].substr(0, 1) + " " +
                   f[5].substr(2) + " " + f[6] + "\n";
        else
            out += "unexpected line: " + line + "\n";
    }
    return out;
}

RunOptions plain_in(const std::string& dir) {
    RunOptions options = in_dir(dir);
    options.env = {"LC_ALL=C", "LANG=C"};
    return options;
}

// K.VAK, with -k -S: a.txt, b.log, sub/c.txt (packed), sub/d.txt, a link
// lnk -> a.txt, the directory sub, and a comment.
void make_tree_archive(const ScratchDir& dir) {
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "in/sub").c_str(), 0750), 0);
    write_file(dir / "in/a.txt", "alpha\n");
    write_file(dir / "in/b.log", "b");
    write_file(dir / "in/sub/c.txt", std::string(3000, 'c'));
    write_file(dir / "in/sub/d.txt", "d");
    ASSERT_EQ(chmod((dir / "in/b.log").c_str(), 0600), 0);
    ASSERT_EQ(symlink("a.txt", (dir / "in/lnk").c_str()), 0);
    const RunResult added = run_vak({"a", "-k", "-S", "../K", "a.txt", "b.log", "lnk", "sub"}, plain_in(dir / "in"));
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    write_file(dir / "note", "quote \" backslash \\ caf\xc3\xa9\n");
    ASSERT_EQ(run_vak({"c", "K", "note"}, plain_in(dir.path())).status, 0);
}

}  // namespace

TEST(JsonListing, AgreesWithTheVerboseTableUnderEverySelection) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    const ScratchDir dir;
    make_tree_archive(dir);
    const std::vector<std::vector<std::string>> selections = {
        {"-s"}, {}, {"*.TXT"}, {"-s", "-xSUB/*"}, {"-s", "SUB/C.TXT", "LNK"}, {"NOTHING"},
    };
    for (const auto& selection : selections) {
        std::vector<std::string> v_args = {"v", "-k", "K"}, json_args = {"v", "--json", "K"};
        v_args.insert(v_args.end(), selection.begin(), selection.end());
        json_args.insert(json_args.end(), selection.begin(), selection.end());
        const RunResult table = run_vak(v_args, plain_in(dir.path()));
        const RunResult json = run_vak(json_args, plain_in(dir.path()));
        std::string what;
        for (const auto& a : selection) what += a + " ";
        EXPECT_EQ(json.status, table.status) << what << json.err;
        const RunResult parsed = python(AS_TABLE, json.out);
        ASSERT_EQ(parsed.status, 0) << what << parsed.err << json.out;
        EXPECT_EQ(parsed.out, v_as_table(table.out)) << what << "\n" << table.out;
        EXPECT_NE(json.err.find("Processing K.VAK."), std::string::npos) << "the lines for people go elsewhere";
    }
    // The table shows what the document holds besides: kinds, modes,
    // link targets, host times, the comment and the totals.
    const RunResult json = run_vak({"l", "-s", "--json", "K"}, plain_in(dir.path()));
    const RunResult fields =
        python(FIELDS, json.out,
               {"archive", "comment", "label", "envelope", "count", "errors", "entries.0.kind", "entries.0.name",
                "entries.0.host_name", "entries.0.mode", "entries.0.crc", "entries.1.kind", "entries.1.name",
                "entries.1.mode", "entries.2.mode", "entries.3.kind", "entries.3.link_target", "entries.3.mode",
                "entries.4.name", "entries.4.method"});
    ASSERT_EQ(fields.status, 0) << fields.err << json.out;
    EXPECT_EQ(fields.out,
              "archive 'K.VAK'\n"
              "comment 'quote \" backslash \\\\ caf\\xe9\\n'\n"
              "label None\n"
              "envelope 'none'\n"
              "count 5\n"
              "errors 0\n"
              "entries.0.kind 'directory'\n"
              "entries.0.name 'SUB'\n"
              "entries.0.host_name 'sub'\n"
              "entries.0.mode '0750'\n"
              "entries.0.crc None\n"
              "entries.1.kind 'file'\n"
              "entries.1.name 'A.TXT'\n"
              "entries.1.mode '0644'\n"
              "entries.2.mode '0600'\n"
              "entries.3.kind 'link'\n"
              "entries.3.link_target 'a.txt'\n"
              "entries.3.mode '0777'\n"
              "entries.4.name 'SUB/C.TXT'\n"
              "entries.4.method 4\n");
    struct stat st;
    ASSERT_EQ(lstat((dir / "in/a.txt").c_str(), &st), 0);
    const RunResult time = python(FIELDS, json.out, {"entries.1.time_utc"});
    char expected[64];
    struct tm utc;
    gmtime_r(&st.st_mtim.tv_sec, &utc);
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &utc);
    char nanos[16];
    std::snprintf(nanos, sizeof nanos, ".%09ldZ", static_cast<long>(st.st_mtim.tv_nsec));
    EXPECT_EQ(time.out, std::string("entries.1.time_utc '") + expected + nanos + "'\n");
}

TEST(JsonListing, HostileNamesGiveValidJsonAndTheirExactBytes) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    const ScratchDir dir;
    TestEntry quoted{"Q\"\x01\x82.TXT", "q"};
    TestEntry bad{"B_\"_.TXT", "b"};
    HostAttributes bad_host;
    bad_host.path = "b\xff\"\x1b.txt";
    TestEntry link{"L", "t\xc3\xa9\"\\\x7f"};
    HostAttributes link_host;
    link_host.path = "l";
    link_host.kind = HostKind::symlink;
    link_host.has_mode = true;
    link_host.mode = 0777;
    link_host.has_time = true;
    link_host.seconds = -1;
    link_host.nanoseconds = 5;
    VolumeLabelRecord label;
    label.label = "LAB\x01\x82";
    label.serial = 0x1234ABCD;
    const std::string comment = "c\\\"\x02\x82";
    const std::string comment_fields = le16(std::uint16_t(comment.size())) + std::string(1, '\0') + le32(crc_of(comment));
    const std::vector<std::uint8_t> label_data = make_volume_label_block(label).data;
    write_file(dir / "H.VAK", ArchiveBuilder()
                                  .block(BLOCK_COMMENT, comment_fields + comment)
                                  .block(BLOCK_VOLUME_LABEL, std::string(label_data.begin(), label_data.end()))
                                  .entry(quoted)
                                  .host_entry(bad, bad_host)
                                  .host_entry(link, link_host)
                                  .block(BLOCK_ENVELOPE, std::string(24, '\0'))  // shown, not checked
                                  .finish());
    const RunResult json = run_vak({"l", "--json", "H"}, plain_in(dir.path()));
    ASSERT_EQ(json.status, 0) << json.err << json.out;
    const RunResult fields = python(
        FIELDS, json.out,
        {"comment", "label", "envelope", "entries.0.kind", "entries.0.serial", "entries.0.time_local", "entries.1.name", "entries.1.host_name",
         "entries.2.name", "entries.2.host_name", "entries.2.host_name_bytes", "entries.3.link_target",
         "entries.3.link_target_bytes", "entries.3.time_utc", "entries.3.mode"});
    ASSERT_EQ(fields.status, 0) << fields.err << json.out;
    EXPECT_EQ(fields.out,
              "comment 'c\\\\\"\\x02\\xe9'\n"
              "label 'LAB_\\xe9'\n"  // the record reader shows a control byte of a name as _
              "envelope 'present'\n"
              "entries.0.kind 'label'\n"
              "entries.0.serial '1234ABCD'\n"
              "entries.0.time_local None\n"  // a zero stamp is no date
              "entries.1.name 'Q\"_\\xe9.TXT'\n"
              "entries.1.host_name None\n"
              "entries.2.name 'B_\"_.TXT'\n"
              "entries.2.host_name 'b\\ufffd\"\\x1b.txt'\n"
              "entries.2.host_name_bytes '62ff221b2e747874'\n"
              "entries.3.link_target 't\\xe9\"\\\\\\x7f'\n"
              "entries.3.link_target_bytes None\n"
              "entries.3.time_utc '1969-12-31T23:59:59.000000005Z'\n"
              "entries.3.mode '0777'\n");
}

TEST(JsonListing, ADamagedArchiveLeavesNoHalfDocument) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    const ScratchDir dir;
    const std::string archive = ArchiveBuilder().entry({"A.TXT", "a"}).entry({"B.TXT", "b"}).finish();
    // Cut short: the entries read, closed, with the error counted.
    write_file(dir / "CUT.VAK", archive.substr(0, archive.size() - 6));
    const RunResult cut = run_vak({"l", "--json", "CUT"}, plain_in(dir.path()));
    EXPECT_EQ(cut.status, 28) << cut.err;
    const RunResult fields = python(FIELDS, cut.out, {"errors", "entries.0.name"});
    EXPECT_EQ(fields.out, "errors 1\nentries.0.name 'A.TXT'\n") << fields.err << cut.out;
    // A header that cannot be read: nothing at all on standard output.
    std::string damaged = archive;
    damaged[damaged.find("B.TXT")] ^= 0x40;
    write_file(dir / "BAD.VAK", damaged);
    const RunResult bad = run_vak({"l", "--json", "BAD"}, plain_in(dir.path()));
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(bad.out, "");
    // Only the listings take --json.
    const RunResult refused = run_vak({"t", "--json", "CUT"}, plain_in(dir.path()));
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.out, "");
}

TEST(JsonListing, ALongListingWaitsInTheWorkDirectoryAndComesOutWholeOrNotAtAll) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    const ScratchDir dir;
    // Enough entries that their text outgrows the memory it may take.
    constexpr int ENTRIES = 4000;
    ArchiveBuilder long_list;
    for (int k = 0; k < ENTRIES; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.TXT", k);
        long_list.entry({name, "x"});
    }
    const std::string archive = long_list.finish();
    write_file(dir / "LONG.VAK", archive);
    std::string damaged = archive;
    damaged[damaged.find("F3999.TXT")] ^= 0x40;  // the last header, read after the spill
    write_file(dir / "BAD.VAK", damaged);
    write_file(dir / "SHORT.VAK", ArchiveBuilder().entry({"A.TXT", "a"}).finish());

    const RunResult whole = run_vak({"l", "--json", "LONG"}, plain_in(dir.path()));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_GT(whole.out.size(), JSON_ENTRIES_MEMORY) << "the test must go past the memory kept";
    const RunResult fields = python(FIELDS, whole.out, {"count", "entries.0.name", "entries.3999.name"});
    EXPECT_EQ(fields.out, "count 4000\nentries.0.name 'F0000.TXT'\nentries.3999.name 'F3999.TXT'\n") << fields.err;
    EXPECT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 1) << "one document, one line";

    // Nothing on standard output, whatever stops the run: the archive
    // damaged after the spill point, or a work directory that cannot take
    // the spill (which a listing that fits in memory never needs).
    const struct {
        std::vector<std::string> args;
        int status;
    } stops[] = {
        {{"l", "--json", "BAD"}, -1},
        {{"v", "--json", "-w" + (dir / "missing/"), "LONG"}, 3},
        {{"l", "--json", "-w" + (dir / "missing/"), "SHORT"}, 0},
    };
    for (const auto& stop : stops) {
        const RunResult run = run_vak(stop.args, plain_in(dir.path()));
        if (stop.status == 0) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(python(FIELDS, run.out, {"count"}).out, "count 1\n") << run.out;
            continue;
        }
        if (stop.status > 0) {
            EXPECT_EQ(run.status, stop.status) << run.err;
        } else {
            EXPECT_NE(run.status, 0) << run.err;
        }
        EXPECT_TRUE(run.out.empty()) << stop.args.back() << ": " << run.out.substr(0, 200);
    }
}
