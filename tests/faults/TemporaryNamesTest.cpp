// Proves that the temporary names of extraction cannot be foreseen: a
// local user who sees one of them (in a directory being extracted into)
// and plants the names that would follow cannot make the replacement of
// the next file fail, and the replacement leaves no temporary file behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "dos/OutputTree.h"
#include "tests/dos/InScratchDir.h"

namespace {

// The names in the current directory that have the form of extraction's
// temporary files.
std::vector<std::string> temporary_names() {
    std::vector<std::string> found;
    DIR* d = opendir(".");
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name.size() == 14 && name.compare(0, 4, ".VAK") == 0 && name.compare(10, 4, ".$$$") == 0)
            found.push_back(name);
    }
    if (d) closedir(d);
    return found;
}

// The names a generator that steps its state by the usual linear
// congruence would draw after the one seen: the six hexadecimal digits,
// lowest first, are the low 24 bits of the state, and the low bits of the
// next state follow from them alone.
std::vector<std::string> names_following(const std::string& seen, int count) {
    unsigned w = 0;
    for (int k = 5; k >= 0; --k) w = w << 4 | static_cast<unsigned>(std::stoi(seen.substr(4 + k, 1), nullptr, 16));
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        w = w * 1103515245u + 12345u;
        std::string name = ".VAK??????.$$$";
        for (unsigned k = 0, v = w; k < 6; ++k, v >>= 4) name[4 + k] = "0123456789ABCDEF"[v & 15];
        out.push_back(name);
    }
    return out;
}

class TemporaryNames : public InScratchDir {};

TEST_F(TemporaryNames, NamesPlantedAfterOneSeenDoNotBlockTheNextReplacement) {
    write_file("F.TXT", "old f");
    write_file("G.TXT", "old g");
    dos::OutputTree tree("", nullptr);
    dos::TargetInfo there;
    // Replacing a file goes through a named temporary file beside it.
    ASSERT_EQ(tree.look("F.TXT", there), dos::OutputFailure::none);
    ASSERT_EQ(tree.begin("F.TXT"), dos::OutputFailure::none);
    const std::vector<std::string> seen = temporary_names();
    ASSERT_EQ(seen.size(), 1u);
    tree.discard();
    // Every later draw of such a generator, and then some, planted.
    for (const std::string& name : names_following(seen[0], 256)) write_file(name, "planted");
    const std::size_t planted = temporary_names().size();

    ASSERT_EQ(tree.look("G.TXT", there), dos::OutputFailure::none);
    ASSERT_EQ(tree.begin("G.TXT"), dos::OutputFailure::none) << tree.error_text();
    const std::string data = "new g";
    ASSERT_EQ(tree.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), data.size());
    ASSERT_EQ(tree.commit(0x20, dos::DosDateTime{0x6000, 0x5A21}), dos::OutputFailure::none);
    EXPECT_EQ(read_file("G.TXT"), "new g");
    EXPECT_EQ(read_file("F.TXT"), "old f");
    EXPECT_EQ(temporary_names().size(), planted) << "no temporary file is left, none planted is taken";
}

}  // namespace
