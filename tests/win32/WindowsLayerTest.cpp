// Proves the Windows platform layer against the system itself: names in
// code page 437 reach the file system as the right UTF-16 names and come
// back from directory search; the DOS attributes are the file's own
// Windows attributes; stamps survive in local time; paths longer than 260
// characters work; a directory is read by its host path with or without
// a trailing separator; an archive held open is replaced by rename; run files
// are new names only; a file's version changes when it is written, the
// read-only attribute bars writing and a failed open tells why; and
// extraction never writes to a device name, a stream or through a
// directory link.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/DirectoryIndex.h"
#include "dos/Dos.h"
#include "dos/HostFiles.h"
#include "dos/OutputTree.h"

namespace {

// Runs each test in a new empty directory of its own.
class WindowsLayer : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        dir_ = std::wstring(temp) + L"vakwin" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::to_wstring(GetTickCount64());
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
        GetCurrentDirectoryW(MAX_PATH + 1, temp);
        previous_ = temp;
        ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryW(previous_.c_str());
        // The directory is left for the system's temporary-file cleanup:
        // removing a tree needs more than the layer under test offers.
    }
    static void write_file(const char* dos_name, const std::string& text) {
        dos::File f;
        ASSERT_TRUE(f.open(dos_name, dos::File::Mode::create)) << dos_name;
        ASSERT_EQ(f.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), text.size());
        ASSERT_TRUE(f.close());
    }
    static std::string read_file(const char* dos_name) {
        dos::File f;
        if (!f.open(dos_name, dos::File::Mode::read)) return "(missing)";
        std::string text;
        for (int c; (c = f.read_byte()) >= 0;) text += static_cast<char>(c);
        return text;
    }
    static bool wide_exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::wstring dir_, previous_;
};

struct NameCase {
    const char* dos_name;      // code page 437, as typed
    const wchar_t* host_name;  // what Windows must store
    const char* found;         // what directory search shows
};

TEST_F(WindowsLayer, CodePageNamesReachTheFileSystemAsUtf16AndComeBack) {
    const NameCase cases[] = {
        {"Caf\x82.txt", L"Caf\u00e9.txt", "CAF\x90.TXT"},
        {"\xE1lpha", L"\u00dflpha", "\xE1LPHA"},
        {"\x8E\x99\x9A.DAT", L"\u00c4\u00d6\u00dc.DAT", "\x8E\x99\x9A.DAT"},
        {"a b.c.d", L"a b.c.d", "A B.C.D"},
        {"\xC9\xCD\xBB.box", L"\u2554\u2550\u2557.box", "\xC9\xCD\xBB.BOX"},
    };
    for (const NameCase& c : cases) {
        write_file(c.dos_name, c.dos_name);
        EXPECT_TRUE(wide_exists(c.host_name)) << c.dos_name;
        EXPECT_EQ(read_file(c.dos_name), c.dos_name);
    }
    dos::DirectorySearch search;
    dos::FindResult r;
    std::vector<std::string> names, exact;
    for (bool more = search.first("*.*", 0, r); more; more = search.next(r)) {
        names.push_back(r.name);
        exact.push_back(r.exact_name);
    }
    for (const NameCase& c : cases) {
        EXPECT_NE(std::find(names.begin(), names.end(), std::string(c.found)), names.end()) << c.found;
        EXPECT_NE(std::find(exact.begin(), exact.end(), std::string(c.dos_name)), exact.end()) << c.dos_name;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(WindowsLayer, DosAttributesAreTheFilesOwnAttributes) {
    struct Case {
        std::uint8_t dos;
        DWORD windows;
    };
    const Case cases[] = {
        {dos::ATTR_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
        // (Some systems keep the archive bit on every file; it stays set here.)
        {dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        {dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
    };
    write_file("ATTR.TXT", "x");
    for (const Case& c : cases) {
        ASSERT_TRUE(dos::set_attributes("ATTR.TXT", c.dos));
        const DWORD mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
        EXPECT_EQ(GetFileAttributesW(L"ATTR.TXT") & mask, c.windows);
        std::uint8_t back = 0;
        ASSERT_TRUE(dos::get_attributes("attr.txt", back));
        EXPECT_EQ(back, c.dos);
    }
    // Read-only as on DOS: neither overwritten nor removed.
    ASSERT_TRUE(dos::set_attributes("ATTR.TXT", dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE));
    dos::File f;
    EXPECT_FALSE(f.open("ATTR.TXT", dos::File::Mode::create));
    EXPECT_FALSE(dos::remove_file("ATTR.TXT"));
    ASSERT_TRUE(dos::set_attributes("ATTR.TXT", dos::ATTR_ARCHIVE));
    EXPECT_TRUE(dos::remove_file("ATTR.TXT"));
}

TEST_F(WindowsLayer, AFileVersionChangesWithAWriteAndTheReadOnlyAttributeBarsWriting) {
    write_file("LOG.TXT", "line 1\n");
    dos::File f;
    ASSERT_TRUE(f.open("LOG.TXT", dos::File::Mode::read));
    dos::FileVersion opened, named;
    ASSERT_TRUE(f.version(opened));
    ASSERT_TRUE(dos::file_version("log.txt", named));
    EXPECT_EQ(named, opened);
    EXPECT_EQ(opened.size, 7u);
    f.close();
    dos::File more;
    ASSERT_TRUE(more.open("LOG.TXT", dos::File::Mode::update));
    ASSERT_TRUE(more.seek(7));
    ASSERT_EQ(more.write(reinterpret_cast<const std::uint8_t*>("more\n"), 5), 5u);
    ASSERT_TRUE(more.close());
    ASSERT_TRUE(dos::file_version("LOG.TXT", named));
    EXPECT_NE(named, opened);
    EXPECT_EQ(named.identity, opened.identity);

    EXPECT_TRUE(dos::file_writable("LOG.TXT"));
    ASSERT_TRUE(dos::set_attributes("LOG.TXT", dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE));
    EXPECT_FALSE(dos::file_writable("LOG.TXT"));
    EXPECT_FALSE(f.open("LOG.TXT", dos::File::Mode::update));
    EXPECT_EQ(f.open_failure(), "Permission denied");
    ASSERT_TRUE(dos::set_attributes("LOG.TXT", dos::ATTR_ARCHIVE));
    EXPECT_FALSE(f.open("MISSING.TXT", dos::File::Mode::read));
    EXPECT_EQ(f.open_failure(), "No such file or directory");
}

TEST_F(WindowsLayer, StampsRoundTripInLocalTime) {
    write_file("STAMP.TXT", "x");
    const dos::DosDateTime stamps[] = {
        {(13 << 11) | (45 << 5) | 15, ((2024 - 1980) << 9) | (7 << 5) | 15},  // summer
        {(0 << 11) | (0 << 5) | 0, ((1999 - 1980) << 9) | (12 << 5) | 31},    // winter midnight
        {(23 << 11) | (59 << 5) | 29, ((1980 - 1980) << 9) | (1 << 5) | 1},   // the earliest day
    };
    for (const dos::DosDateTime& when : stamps) {
        ASSERT_TRUE(dos::set_file_time("STAMP.TXT", when));
        dos::DosDateTime back;
        ASSERT_TRUE(dos::get_file_time("STAMP.TXT", back));
        EXPECT_EQ(back.date, when.date);
        EXPECT_EQ(back.time, when.time);
        // The file's own time, in local time, is the stamp.
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(L"STAMP.TXT", GetFileExInfoStandard, &data));
        SYSTEMTIME utc, local;
        FileTimeToSystemTime(&data.ftLastWriteTime, &utc);
        SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
        EXPECT_EQ(local.wYear, 1980 + (when.date >> 9));
        EXPECT_EQ(local.wHour, when.time >> 11);
    }
}

TEST_F(WindowsLayer, PathsLongerThanTheOldLimitWork) {
    std::string path;
    for (int i = 0; i < 12; ++i) {
        path += std::string(30, char('A' + i));
        ASSERT_TRUE(dos::make_directory(path.c_str())) << path.size();
        path += '\\';
    }
    path += "DEEP.TXT";
    ASSERT_GT(path.size(), 300u);
    write_file(path.c_str(), "deep");
    EXPECT_EQ(read_file(path.c_str()), "deep");
    dos::DirectorySearch search;
    dos::FindResult r;
    ASSERT_TRUE(search.first(path.c_str(), 0, r));
    EXPECT_EQ(r.name, "DEEP.TXT");
    EXPECT_EQ(r.size, 4u);
}

// The search of host names (-k) enters each directory by its path with a
// trailing separator.
TEST_F(WindowsLayer, ADirectoryIsReadByItsHostPathWithOrWithoutATrailingSeparator) {
    ASSERT_TRUE(dos::make_directory("TREE"));
    write_file("TREE\\ONE.TXT", "one");
    for (const char* dir : {"TREE", "TREE/", "TREE\\", "./TREE/"}) {
        std::vector<std::string> names;
        std::string why;
        EXPECT_TRUE(dos::host_directory_names(dir, names, &why)) << dir << ": " << why;
        EXPECT_EQ(names, std::vector<std::string>{"ONE.TXT"}) << dir;
    }
}

TEST_F(WindowsLayer, RenameReplacesAFileThatIsStillOpen) {
    write_file("ARC.VAK", "old");
    write_file("NEW.$$$", "new");
    dos::File held;
    ASSERT_EQ(held.open_locked("ARC.VAK"), dos::File::LockResult::locked);
    ASSERT_TRUE(dos::rename_file("NEW.$$$", "ARC.VAK"));
    EXPECT_EQ(read_file("ARC.VAK"), "new");
    EXPECT_FALSE(dos::exists("NEW.$$$"));
    held.close();
    dos::DirectorySearch search;
    dos::FindResult r;
    std::vector<std::string> left;
    for (bool more = search.first("*.*", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM, r); more; more = search.next(r))
        left.push_back(r.name);
    EXPECT_EQ(left, std::vector<std::string>{"ARC.VAK"});
}

TEST_F(WindowsLayer, RunFilesAreNewNamesUnderLock) {
    dos::File a, b;
    std::string name_a, name_b;
    ASSERT_TRUE(a.create_unique("", "$AK", ".TMP", name_a));
    ASSERT_TRUE(b.create_unique("", "$AK", ".TMP", name_b));
    EXPECT_NE(name_a, name_b);
    EXPECT_TRUE(dos::exists(name_a.c_str()));
    // A locked placeholder is only ever a new file.
    dos::File placeholder;
    EXPECT_TRUE(placeholder.create_locked("PLACE.VAK"));
    dos::File again;
    EXPECT_FALSE(again.create_locked("PLACE.VAK"));
    // The lock leaves reading the file alone.
    write_file("DATA.VAK", "data");
    dos::File lock;
    ASSERT_EQ(lock.open_locked("DATA.VAK"), dos::File::LockResult::locked);
    EXPECT_EQ(read_file("DATA.VAK"), "data");
    EXPECT_EQ(lock.open_locked("NONE.VAK"), dos::File::LockResult::missing);
}

TEST_F(WindowsLayer, ExtractionNeverWritesToDevicesOrStreams) {
    const char* refused[] = {"CON", "nul.txt", "COM1", "aux", "LPT9.DAT", "Prn.", "conin$",
                             "A.TXT:HIDDEN", "DOT.", "SPACE "};
    dos::OutputTree tree("OUT", std::make_unique<dos::DirectoryIndex>());
    for (const char* name : refused) {
        EXPECT_EQ(tree.begin(name), dos::OutputFailure::host_refused) << name;
        tree.discard();
    }
    EXPECT_FALSE(dos::output_failure_text(dos::OutputFailure::none, tree).empty());
    const std::string sub = std::string("SUB\\") + "CON.TXT";
    EXPECT_EQ(tree.begin(sub.c_str()), dos::OutputFailure::host_refused);
    EXPECT_NE(std::string(tree.error_text()).find("device"), std::string::npos);
    // An ordinary name beside them is written, with its stamp.
    ASSERT_EQ(tree.begin("SUB\\CONSOLE.TXT"), dos::OutputFailure::none);
    ASSERT_EQ(tree.write(reinterpret_cast<const std::uint8_t*>("ok"), 2), 2u);
    const dos::DosDateTime when{(12 << 11), ((2020 - 1980) << 9) | (2 << 5) | 29};
    ASSERT_EQ(tree.commit(dos::ATTR_ARCHIVE | dos::ATTR_HIDDEN, when), dos::OutputFailure::none);
    EXPECT_EQ(read_file("OUT\\SUB\\CONSOLE.TXT"), "ok");
    std::uint8_t attributes = 0;
    ASSERT_TRUE(dos::get_attributes("OUT\\SUB\\CONSOLE.TXT", attributes));
    EXPECT_EQ(attributes, dos::ATTR_ARCHIVE | dos::ATTR_HIDDEN);
    dos::DosDateTime back;
    ASSERT_TRUE(dos::get_file_time("OUT\\SUB\\CONSOLE.TXT", back));
    EXPECT_EQ(back.date, when.date);
    // Only the one file and its directory were made: no temporary file left.
    dos::DirectorySearch search;
    dos::FindResult r;
    std::vector<std::string> made;
    for (bool more = search.first("OUT\\SUB\\*.*", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM, r); more; more = search.next(r))
        if (r.name != "." && r.name != "..") made.push_back(r.name);
    EXPECT_EQ(made, std::vector<std::string>{"CONSOLE.TXT"});
}

TEST_F(WindowsLayer, ExtractionNeverCrossesADirectoryLink) {
    ASSERT_TRUE(CreateDirectoryW(L"ELSEWHERE", nullptr));
    ASSERT_TRUE(CreateDirectoryW(L"OUT", nullptr));
    if (!CreateSymbolicLinkW(L"OUT\\LINK", (dir_ + L"\\ELSEWHERE").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(L"OUT\\LINK") == INVALID_FILE_ATTRIBUTES ||
        !(GetFileAttributesW(L"OUT\\LINK") & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system makes no directory links for this user";
    dos::OutputTree tree("OUT", nullptr);
    EXPECT_EQ(tree.begin("LINK\\EVIL.TXT"), dos::OutputFailure::link_in_path);
    EXPECT_FALSE(wide_exists(L"ELSEWHERE\\EVIL.TXT"));
    // Directory search never reports the link as a directory to descend.
    dos::DirectorySearch search;
    dos::FindResult r;
    for (bool more = search.first("OUT\\*.*", dos::ATTR_DIRECTORY, r); more; more = search.next(r))
        EXPECT_NE(r.name, "LINK");
}

TEST_F(WindowsLayer, CurrentDirectoryIsShownWithoutItsDrive) {
    ASSERT_TRUE(dos::make_directory("Sub Dir"));
    ASSERT_TRUE(SetCurrentDirectoryW(L"Sub Dir"));
    std::string cwd;
    ASSERT_TRUE(dos::current_directory(cwd, '\\'));
    EXPECT_EQ(cwd.find(':'), std::string::npos);
    EXPECT_EQ(cwd.substr(cwd.size() - 8), "\\SUB DIR");
}

}  // namespace
