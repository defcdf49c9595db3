// A writable argument vector for the parsers under test, which empty the
// arguments they consume.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

class CommandLine {
public:
    CommandLine(std::initializer_list<std::string> args) : texts_(args) {
        texts_.insert(texts_.begin(), "vak");
        for (std::string& t : texts_) pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
    int argc() const { return int(texts_.size()); }
    char** argv() { return pointers_.data(); }
    std::string arg(int i) const { return pointers_[std::size_t(i)]; }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};
