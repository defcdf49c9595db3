// Proves that x -r gives back every intact entry of a damaged archive with
// its bytes and never a wrong one, for the damage that really happens:
// 512-byte sectors zeroed or filled with 0xF6, a cut at every record
// boundary and inside every record, a run of flipped bits, bytes inserted
// (every LF turned into CR LF) or deleted, the start cut off, two archives
// one after the other, and an archive stored inside the archive (whose
// records are never taken for the outer one's). An entry is intact when
// none of its header's or data's bytes was touched; an entry that comes
// back otherwise must be reported with a CRC error. Also: the summary
// line and status 28, and that without -r the damage still ends the run;
// d -r with no names writes the archive again with exactly its intact
// records, byte for byte, keeping the damaged one as NAME.BAK.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/Recovery.h"
#include "format/archive_format.h"
#include "tests/faults/FaultHelpers.h"

namespace {

struct Entry {
    std::string name;
    std::size_t start = 0, end = 0;  // header and data in the archive
};

// The file entries of a sound archive, in order.
std::vector<Entry> entries_of(const std::string& archive) {
    MemoryRecordBytes bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    std::vector<Entry> entries;
    for (std::uint64_t pos = ARCHIVE_HEADER_SIZE;;) {
        const auto r = sound_record_at(bytes, pos);
        EXPECT_TRUE(r);
        if (!r || r->kind == RecordKind::end) break;
        if (r->kind == RecordKind::file) {
            const std::size_t name_length = std::uint8_t(archive[pos]) - FILE_HEADER_FIELDS_SIZE;
            entries.push_back({archive.substr(pos + 20, name_length), std::size_t(pos), std::size_t(r->end())});
        }
        pos = r->end();
    }
    return entries;
}

// An archive of a dozen packed files of several sizes and one stored
// archive of three more (files named .VAK are stored).
struct Fixture {
    ScratchDir dir;
    std::map<std::string, std::string> files;        // stored name -> bytes
    std::map<std::string, std::string> inner_files;  // the inner archive's
    std::string archive, inner;

    Fixture() {
        std::filesystem::create_directories(dir / "in");
        for (int i = 0; i < 3; ++i) {
            const std::string name = "I" + std::to_string(i) + ".TXT";
            inner_files[name] = sample_bytes(400 + 300 * i, 100 + i);
            write_dated_file(dir / ("in/" + name), inner_files[name]);
        }
        EXPECT_EQ(run_vak({"a", "INNER", "*.TXT"}, in_dir(dir / "in")).status, 0);
        inner = read_file(dir / "in/INNER.VAK");
        std::filesystem::create_directories(dir / "out");
        for (int i = 0; i < 12; ++i) {
            const std::string name = "F" + std::to_string(10 + i) + ".TXT";
            files[name] = sample_bytes(200 + 450 * i, i);
            write_dated_file(dir / ("out/" + name), files[name]);
        }
        files["INNER.VAK"] = inner;
        write_dated_file(dir / "out/INNER.VAK", inner);
        EXPECT_EQ(run_vak({"a", "ARC", "F1*.TXT", "INNER.VAK", "F2*.TXT"}, in_dir(dir / "out")).status, 0);
        archive = read_file(dir / "out/ARC.VAK");
    }
};

// Damaged bytes, and which bytes of the original were touched.
struct Damaged {
    std::string bytes;
    std::vector<bool> touched;
};

Damaged sectors(const std::string& a, unsigned seed, char fill) {
    Damaged d{a, std::vector<bool>(a.size())};
    std::mt19937 rng(seed);
    for (int k = 0; k < 3; ++k) {
        const std::size_t at = rng() % (a.size() / 512) * 512;
        for (std::size_t i = at; i < std::min(a.size(), at + 512); ++i) {
            d.bytes[i] = fill;
            d.touched[i] = true;
        }
    }
    return d;
}

Damaged flipped_bits(const std::string& a, unsigned seed) {
    Damaged d{a, std::vector<bool>(a.size())};
    std::mt19937 rng(seed);
    const std::size_t at = ARCHIVE_HEADER_SIZE + rng() % (a.size() - 64);
    for (std::size_t i = at; i < at + 3; ++i) {
        d.bytes[i] = char(d.bytes[i] ^ 0x5A);
        d.touched[i] = true;
    }
    return d;
}

Damaged text_mode(const std::string& a) {
    Damaged d{"", std::vector<bool>(a.size())};
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == '\n') {
            d.bytes += '\r';
            d.touched[i] = true;
        }
        d.bytes += a[i];
    }
    return d;
}

Damaged deleted(const std::string& a, std::size_t at, std::size_t n) {
    Damaged d{a.substr(0, at) + a.substr(at + n), std::vector<bool>(a.size())};
    for (std::size_t i = at; i < at + n; ++i) d.touched[i] = true;
    return d;
}

Damaged cut(const std::string& a, std::size_t keep_from, std::size_t keep_to) {
    Damaged d{a.substr(keep_from, keep_to - keep_from), std::vector<bool>(a.size())};
    for (std::size_t i = 0; i < a.size(); ++i) d.touched[i] = i < keep_from || i >= keep_to;
    return d;
}

// x -r on damaged bytes in a fresh directory: what it wrote and said.
struct Recovered {
    RunResult run;
    std::map<std::string, std::string> files;
};

Recovered recover(const std::string& bytes, const std::vector<std::string>& more = {}) {
    ScratchDir dir;
    write_file(dir / "DAMAGED.VAK", bytes);
    std::vector<std::string> args = {"x", "-r"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("DAMAGED.VAK");
    RunOptions options = in_dir(dir.path());
    options.one_pipe = true;
    Recovered r{run_vak(args, options), snapshot(dir.path())};
    r.files.erase("DAMAGED.VAK");
    return r;
}

// Every intact entry back with its bytes; every file under an entry's
// name right; a damaged copy only as NAME.BAD, with its CRC error
// reported; nothing that is not an entry.
void expect_recovered(const Recovered& r, const std::map<std::string, std::string>& expected,
                      const std::set<std::string>& intact, const std::string& what) {
    EXPECT_TRUE(is_orderly_status(r.run.status)) << what;
    for (const std::string& name : intact) {
        const auto found = r.files.find(name);
        ASSERT_NE(found, r.files.end()) << what << ": " << name << "\n" << r.run.out;
        EXPECT_EQ(found->second, expected.at(name)) << what << ": " << name;
    }
    for (const auto& [name, data] : r.files) {
        const bool bad_copy = name.ends_with(".BAD");
        const std::string entry = bad_copy ? name.substr(0, name.size() - 4) : name;
        const auto known = expected.find(entry);
        ASSERT_NE(known, expected.end()) << what << ": not an entry: " << name << "\n" << r.run.out;
        if (bad_copy)
            EXPECT_NE(r.run.out.find("CRC-error in " + entry), std::string::npos) << what << ": " << name;
        else
            EXPECT_EQ(data, known->second) << what << ": " << name;
    }
}

std::set<std::string> intact_entries(const std::vector<Entry>& entries, const std::vector<bool>& touched) {
    std::set<std::string> intact;
    for (const Entry& e : entries) {
        bool hit = false;
        for (std::size_t i = e.start; i < e.end; ++i) hit = hit || touched[i];
        if (!hit) intact.insert(e.name);
    }
    return intact;
}

TEST(Recover, EveryIntactEntryComesBackAndNoneWrong) {
    Fixture f;
    const std::vector<Entry> entries = entries_of(f.archive);
    ASSERT_EQ(entries.size(), 13u);
    const std::size_t middle = (entries[5].start + entries[5].end) / 2;
    std::size_t inner_at = 0;
    for (const Entry& e : entries) inner_at = e.name == "INNER.VAK" ? e.start : inner_at;
    ASSERT_NE(inner_at, 0u);
    const auto header_filled = [&](std::size_t at, char fill) {
        Damaged d{f.archive, std::vector<bool>(f.archive.size())};
        for (std::size_t i = at; i < at + 2 + std::uint8_t(f.archive[at]); ++i) {
            d.bytes[i] = fill;
            d.touched[i] = true;
        }
        return d;
    };
    struct Case {
        const char* what;
        Damaged damage;
    };
    const Case cases[] = {
        {"zeroed sectors", sectors(f.archive, 1, '\0')},
        {"other zeroed sectors", sectors(f.archive, 7, '\0')},
        {"sectors of 0xF6", sectors(f.archive, 2, char(0xF6))},
        {"other sectors of 0xF6", sectors(f.archive, 9, char(0xF6))},
        {"flipped bits", flipped_bits(f.archive, 3)},
        {"flipped bits elsewhere", flipped_bits(f.archive, 4)},
        {"text-mode transfer", text_mode(f.archive)},
        {"bytes deleted in a header", deleted(f.archive, entries[3].start + 4, 5)},
        {"bytes deleted in data", deleted(f.archive, middle, 7)},
        {"start cut off", cut(f.archive, 100, f.archive.size())},
        {"start cut inside the first header", cut(f.archive, 3, f.archive.size())},
        {"no damage", cut(f.archive, 0, f.archive.size())},
        {"stored archive's header zeroed", header_filled(inner_at, '\0')},
        {"stored archive's header filled", header_filled(inner_at, char(0xF6))},
    };
    for (const Case& c : cases) {
        const Recovered r = recover(c.damage.bytes);
        const std::set<std::string> intact = intact_entries(entries, c.damage.touched);
        expect_recovered(r, f.files, intact, c.what);
        // The inner archive's entries are never taken for the outer's.
        for (const auto& [name, data] : f.inner_files) EXPECT_EQ(r.files.count(name), 0u) << c.what << name;
        const bool whole = intact.size() == entries.size() && c.damage.bytes == f.archive;
        EXPECT_EQ(r.run.status, whole ? 0 : 28) << c.what << "\n" << r.run.out;
        EXPECT_NE(r.run.out.find("Recovery: " + std::to_string(intact.size())), std::string::npos)
            << c.what << "\n" << r.run.out;
    }
}

TEST(Recover, ACutAnywhereKeepsWhatCameBefore) {
    Fixture f;
    const std::vector<Entry> entries = entries_of(f.archive);
    std::vector<std::size_t> cuts;
    for (const Entry& e : entries) {
        cuts.push_back(e.start);
        cuts.push_back(e.start + 10);
        cuts.push_back((e.start + e.end) / 2);
    }
    for (const std::size_t at : cuts) {
        const Damaged d = cut(f.archive, 0, at);
        const Recovered r = recover(d.bytes);
        expect_recovered(r, f.files, intact_entries(entries, d.touched), "cut at " + std::to_string(at));
        EXPECT_EQ(r.run.status, 28) << at;
    }
}

TEST(Recover, TwoArchivesOneAfterTheOther) {
    Fixture f;
    std::map<std::string, std::string> both = f.files;
    both.insert(f.inner_files.begin(), f.inner_files.end());
    std::set<std::string> all;
    for (const auto& [name, data] : both) all.insert(name);
    for (const std::vector<std::string>& threads : {std::vector<std::string>{}, {"-j1"}}) {
        const Recovered r = recover(f.archive + f.inner, threads);
        expect_recovered(r, both, all, "concatenated");
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        EXPECT_NE(r.run.out.find("Recovery: 16 entries sound, 0 damaged, 0 bytes"), std::string::npos) << r.run.out;
    }
}

TEST(Recover, WithoutTheSwitchDamageStillEndsTheRun) {
    Fixture f;
    const Damaged d = sectors(f.archive, 2, char(0xF6));
    ScratchDir dir;
    write_file(dir / "DAMAGED.VAK", d.bytes);
    const RunResult plain = run_vak({"t", "DAMAGED.VAK"}, in_dir(dir.path()));
    EXPECT_NE(plain.status, 0);
    EXPECT_EQ(plain.out.find("Recovery:"), std::string::npos);
    EXPECT_EQ(plain.err.find("Recovery:"), std::string::npos);
    // t, l and v with -r read to the end and sum it up.
    for (const char* command : {"t", "l", "v"}) {
        RunOptions options = in_dir(dir.path());
        options.one_pipe = true;
        const RunResult r = run_vak({command, "-r", "DAMAGED.VAK"}, options);
        EXPECT_EQ(r.status, 28) << command << "\n" << r.out;
        EXPECT_NE(r.out.find("passed over"), std::string::npos) << command << "\n" << r.out;
        EXPECT_NE(r.out.find("Recovery: "), std::string::npos) << command << "\n" << r.out;
    }
}

TEST(Recover, ACommentWhoseTextCannotBeDecodedIsOneErrorAmongOthers) {
    ScratchDir dir;
    write_dated_file(dir / "A.TXT", sample_bytes(900, 1));
    write_dated_file(dir / "NOTE.TXT", sample_bytes(2000, 2));
    ASSERT_EQ(run_vak({"a", "ARC", "A.TXT"}, in_dir(dir.path())).status, 0);
    ASSERT_EQ(run_vak({"c", "ARC", "NOTE.TXT"}, in_dir(dir.path())).status, 0);
    std::string archive = read_file(dir / "ARC.VAK");
    ASSERT_EQ(archive[ARCHIVE_HEADER_SIZE], char(BLOCK_COMMENT));
    ASSERT_NE(archive[ARCHIVE_HEADER_SIZE + 5], 0) << "the comment is packed";
    for (std::size_t i = ARCHIVE_HEADER_SIZE + 30; i < ARCHIVE_HEADER_SIZE + 70; ++i) archive[i] = char(~archive[i]);
    write_file(dir / "ARC.VAK", archive);
    EXPECT_EQ(run_vak({"t", "ARC"}, in_dir(dir.path())).status, 30);
    RunOptions options = in_dir(dir.path());
    options.one_pipe = true;
    const RunResult r = run_vak({"t", "-r", "ARC"}, options);
    EXPECT_EQ(r.status, 28) << r.out;
    EXPECT_NE(r.out.find("CRC-error in comment"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CRC ok for A.TXT"), std::string::npos) << r.out;
}

TEST(Recover, RepairWritesEverySoundRecordAndKeepsTheOriginal) {
    Fixture f;
    const std::vector<Entry> entries = entries_of(f.archive);
    struct Case {
        const char* what;
        Damaged damage;
    };
    const Case cases[] = {
        {"sectors of 0xF6", sectors(f.archive, 2, char(0xF6))},
        {"zeroed sectors", sectors(f.archive, 7, '\0')},
        {"text-mode transfer", text_mode(f.archive)},
        {"start cut off", cut(f.archive, 100, f.archive.size())},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir / "ARC.VAK", c.damage.bytes);
        RunOptions options = in_dir(dir.path());
        options.one_pipe = true;
        const RunResult r = run_vak({"d", "-r", "ARC"}, options);
        EXPECT_EQ(r.status, 28) << c.what << "\n" << r.out;
        EXPECT_EQ(read_file(dir / "ARC.BAK"), c.damage.bytes) << c.what;
        // The repaired archive holds the intact entries, each record as
        // it was, and reads without error.
        const std::string repaired = read_file(dir / "ARC.VAK");
        const std::set<std::string> intact = intact_entries(entries, c.damage.touched);
        std::set<std::string> kept;
        for (const Entry& e : entries_of(repaired)) {
            kept.insert(e.name);
            const Entry* was = nullptr;
            for (const Entry& o : entries) was = o.name == e.name ? &o : was;
            ASSERT_NE(was, nullptr) << c.what << ": " << e.name;
            EXPECT_EQ(repaired.substr(e.start, e.end - e.start), f.archive.substr(was->start, was->end - was->start))
                << c.what << ": " << e.name;
        }
        EXPECT_EQ(kept, intact) << c.what << "\n" << r.out;
        EXPECT_EQ(run_vak({"t", "ARC"}, in_dir(dir.path())).status, 0) << c.what;
    }
    // With names, d deletes as ever; on a sound archive a repair keeps
    // every entry.
    ScratchDir dir;
    write_file(dir / "ARC.VAK", f.archive);
    EXPECT_EQ(run_vak({"d", "-r", "ARC"}, in_dir(dir.path())).status, 0);
    EXPECT_EQ(entries_of(read_file(dir / "ARC.VAK")).size(), entries.size());
    EXPECT_EQ(read_file(dir / "ARC.BAK"), f.archive);
    EXPECT_EQ(run_vak({"d", "-r", "ARC", "F10.TXT"}, in_dir(dir.path())).status, 0);
    EXPECT_EQ(entries_of(read_file(dir / "ARC.VAK")).size(), entries.size() - 1);
}

}  // namespace
