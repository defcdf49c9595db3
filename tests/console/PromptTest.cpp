// Proves the y/N/all prompt on a real terminal: which keys answer yes,
// that "all" switches the overwrite mode for the rest of the run, that an
// arrow key is one press answering no, that the prompt is blanked again,
// and that without a terminal the answer is no at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "console/Console.h"

namespace {

struct PromptResult {
    bool yes;
    int mode;
    std::string screen;
};

// Child exit status: bit 0 the answer, bits 1-2 the overwrite mode after it.
[[noreturn]] void prompt_and_exit(std::uint8_t mode) {
    const bool yes = ask_yes_no_all("Overwrite ", "FILE.TXT", mode);
    _exit((yes ? 1 : 0) | mode << 1);
}

void read_available(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        struct pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) return;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, std::size_t(n));
    }
}

// Runs the prompt in a child whose terminal is a pseudo-terminal, types
// keys once the prompt shows, and returns the answer and what was shown.
PromptResult prompt_on_terminal(const std::string& keys, std::uint8_t mode) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) prompt_and_exit(mode);
    PromptResult result{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result.screen.find("? ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        read_available(master, result.screen);
    EXPECT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        read_available(master, result.screen);
    read_available(master, result.screen);
    close(master);
    EXPECT_TRUE(WIFEXITED(status));
    result.yes = WEXITSTATUS(status) & 1;
    result.mode = WEXITSTATUS(status) >> 1;
    return result;
}

}  // namespace

TEST(Prompt, KeysOnATerminal) {
    struct Case {
        const char* keys;
        std::uint8_t mode_before;
        bool yes;
        int mode_after;
    };
    const Case cases[] = {
        {"y", 2, true, 2},   {"Y", 2, true, 2},  {"n", 2, false, 2}, {"\r", 2, false, 2},
        {"\x1b", 2, false, 2}, {"a", 2, true, 1}, {"A", 0, true, 1},  {"n", 1, true, 1},
        {"\x1b[A", 2, false, 2},
    };
    for (const Case& c : cases) {
        const PromptResult r = prompt_on_terminal(c.keys, c.mode_before);
        EXPECT_EQ(r.yes, c.yes) << "key " << int(c.keys[0]) << " mode " << int(c.mode_before);
        EXPECT_EQ(r.mode, c.mode_after) << "key " << int(c.keys[0]);
    }
}

TEST(Prompt, ShownThenBlanked) {
    const PromptResult r = prompt_on_terminal("n", 2);
    const std::string prompt = "\rOverwrite FILE.TXT (y/N/all)? ";
    ASSERT_EQ(r.screen.rfind(prompt, 0), 0u) << r.screen;
    // question 10 + name 8 + 11 = 29 blanks, between two carriage returns.
    EXPECT_EQ(r.screen.substr(prompt.size()), "\r" + std::string(29, ' ') + "\r");
}

TEST(Prompt, NoTerminalAnswersNo) {
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal from here on
        prompt_and_exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no, and the mode unchanged";
}
