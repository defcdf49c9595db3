// Proves that two entries of one target follow one rule whatever their
// kinds, although links are made only after every file: the later entry
// wins as between two files, under the overwrite mode (-o1 always, -o0
// only when newer, -o2 as the answer says), a link waiting to be made standing for what the
// later entry meets; a link whose name a later entry took (a file, a
// link, or a directory for a path below it) is not made over it, and a
// clash the rule refuses is reported and counted. One thread and four
// give the same tree and the same lines.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

constexpr std::uint16_t OLDER = (44 << 9) | (1 << 5) | 1;  // 2024-01-01
constexpr std::uint16_t NEWER = (45 << 9) | (1 << 5) | 1;  // 2025-01-01

TestEntry entry(const std::string& stored, const std::string& data, std::uint16_t date) {
    TestEntry e;
    e.name = stored;
    e.data = data;
    e.date = date;
    return e;
}

HostAttributes host(const std::string& path, HostKind kind) {
    HostAttributes h;
    h.path = path;
    h.kind = kind;
    return h;
}

// One record of a case: a link to text, an exact file, a plain DOS entry
// or a stored directory with its exact name.
struct Step {
    enum { link, exact_file, dos_file, directory } kind;
    const char* name;  // the exact path (a DOS entry: its stored name)
    const char* data;  // a link's target text
    std::uint16_t date;
};

std::string archive_of_steps(const std::vector<Step>& steps) {
    ArchiveBuilder a;
    for (const Step& s : steps) {
        std::string stored = s.name;
        for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        switch (s.kind) {
        case Step::link: a.host_entry(entry(stored, s.data, s.date), host(s.name, HostKind::symlink)); break;
        case Step::exact_file: a.host_entry(entry(stored, s.data, s.date), host(s.name, HostKind::regular)); break;
        case Step::dos_file: a.entry(entry(s.name, s.data, s.date)); break;
        case Step::directory: a.host_directory(stored, host(s.name, HostKind::directory)); break;
        }
    }
    return a.finish();
}

// What the tree holds: each path with "-> text" for a link, "directory"
// for a directory, else the file's bytes.
std::map<std::string, std::string> tree_of(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* d = opendir((root + "/" + rel).c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || (rel.empty() && name == "ARC.VAK")) continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        lstat((root + "/" + path).c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char text[256];
            const ssize_t n = readlink((root + "/" + path).c_str(), text, sizeof text);
            out[path] = "-> " + std::string(text, n > 0 ? n : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out.insert_or_assign(path, std::string("directory"));
            for (const auto& [inner, what] : tree_of(root, path)) out[inner] = what;
        } else {
            out[path] = read_file(root + "/" + path);
        }
    }
    if (d) closedir(d);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SameTarget, TheLaterEntryWinsWhateverTheKinds) {
    const Step link_old{Step::link, "v", "/etc/passwd", OLDER}, link_new{Step::link, "v", "/etc/passwd", NEWER};
    const Step file_old{Step::exact_file, "v", "file data", OLDER}, file_new{Step::exact_file, "v", "file data", NEWER};
    const Step dos_new{Step::dos_file, "v", "dos data", NEWER};
    const Step other_link{Step::link, "v", "/etc/shadow", NEWER};
    const Step below{Step::exact_file, "v/inner", "inner data", NEWER};
    const Step dos_below{Step::dos_file, "v/inner", "inner data", NEWER};
    const Step directory{Step::directory, "v", "", NEWER};
    const struct Case {
        const char* what;
        const char* mode;
        std::vector<Step> steps;
        std::map<std::string, std::string> tree;
        int status;
        const char* line;  // a line the run must show, when not empty
    } cases[] = {
        {"link then file, always", "-o1", {link_new, file_old}, {{"v", "file data"}}, 0, ""},
        {"link then DOS file, always", "-o1", {link_new, dos_new}, {{"v", "dos data"}}, 0, ""},
        {"link then newer file", "-o0", {link_old, file_new}, {{"v", "file data"}}, 0, ""},
        {"link then older file", "-o0", {link_new, file_old}, {{"v", "-> /etc/passwd"}}, 28,
         "Can't create v: not a regular file, and not older than the entry\n"},
        {"file then link, always", "-o1", {file_new, link_old}, {{"v", "-> /etc/passwd"}}, 0, ""},
        {"file then older link", "-o0", {file_new, link_old}, {{"v", "file data"}}, 0, "Skipped V\n"},
        {"link then link, always", "-o1", {link_new, other_link}, {{"v", "-> /etc/shadow"}}, 0, ""},
        {"link then older link", "-o0", {other_link, link_old}, {{"v", "-> /etc/shadow"}}, 28,
         "Can't create v: not a regular file, and not older than the entry\n"},
        {"link then a path below it", "-o1", {link_new, below}, {{"v", "directory"}, {"v/inner", "inner data"}}, 28,
         "Can't create v: a directory stands at its name\n"},
        {"link then a DOS path below it", "-o1", {link_new, dos_below}, {{"v", "directory"}, {"v/inner", "inner data"}}, 28,
         "Can't create v: a directory stands at its name\n"},
        {"link then a directory", "-o1", {link_new, directory}, {{"v", "directory"}}, 28,
         "Can't create v: a directory stands at its name\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = archive_of_steps(c.steps);
        std::string lines[2];
        std::map<std::string, std::string> trees[2];
        for (int i = 0; i < 2; ++i) {
            ScratchDir dir;
            write_file(dir / "ARC.VAK", archive);
            const RunResult x = run_vak({"x", c.mode, i == 0 ? "-j1" : "-j4", "ARC"}, in_dir(dir.path()));
            EXPECT_EQ(x.status, c.status) << x.err;
            if (*c.line) {
                EXPECT_TRUE(contains(x.err, c.line)) << x.err;
            }
            lines[i] = x.out + x.err;
            trees[i] = tree_of(dir.path());
        }
        EXPECT_EQ(trees[0], c.tree);
        EXPECT_EQ(trees[1], trees[0]);
        EXPECT_EQ(lines[1], lines[0]);
    }
}

TEST(SameTarget, TheOverwritePromptDecidesBetweenALinkAndALaterFile) {
    const std::string archive = archive_of_steps(
        {{Step::link, "v", "/etc/passwd", NEWER}, {Step::exact_file, "v", "file data", NEWER}});
    for (const auto& [key, kept] : {std::pair<const char*, const char*>{"y", "file data"}, {"n", "-> /etc/passwd"}}) {
        SCOPED_TRACE(key);
        ScratchDir dir;
        write_file(dir / "ARC.VAK", archive);
        RunOptions options = in_dir(dir.path());
        options.use_pty = true;
        options.keys = key;
        const RunResult x = run_vak({"x", "-o2", "ARC"}, options);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_TRUE(contains(x.console, "Overwrite V (y/N/all)? ")) << x.console;
        EXPECT_EQ(tree_of(dir.path()), (std::map<std::string, std::string>{{"v", kept}}));
    }
}

}  // namespace
