// Proves the process services: country settings derived from locale
// formats (a table of formats, and the real C locale), break signals
// counted and restored, keys on a real pseudo-terminal (an escape
// sequence is one extended key), no terminal giving no keys, standard
// output surviving exit(), the tick rate and the program's own path.
#include <gtest/gtest.h>
#include <locale.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/Dos.h"
#include "dos/HostNames.h"
#include "tests/support/InChild.h"

namespace {

int in_child(auto body) { return run_in_child(body).status; }

TEST(Country, FromLocaleFormats) {
    struct Case { const char *date, *time, *radix; std::uint16_t order; char ds, ts, dec; bool h24; };
    const Case cases[] = {
        {"%m/%d/%y", "%H:%M:%S", ".", 0, '/', ':', '.', true},     // C, POSIX
        {"%d.%m.%Y", "%T", ",", 1, '.', ':', ',', true},           // German style
        {"%m/%d/%Y", "%r", ".", 0, '/', ':', '.', false},          // US style, 12-hour
        {"%d/%m/%y", "%I:%M:%S %p", ".", 1, '/', ':', '.', false},
        {"%F", "%R", ".", 2, '-', ':', '.', true},
        {"%Y-%m-%d", "%H.%M.%S", ",", 2, '-', '.', ',', true},
        {"%D", "%l:%M %P", ".", 0, '/', ':', '.', false},
        {"%e %B %Y", "%H:%M", ".", 1, ' ', ':', '.', true},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82", ".", 2, '-', ':', '.', true},
        {"%Od-%Om-%Ey", "%H:%M", "\xD9\xAB", 1, '-', ':', '.', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        dos::CountryInfo info = dos::detail::country_from_formats(c.date, c.time, c.radix);
        EXPECT_EQ(info.date_format, c.order);
        EXPECT_EQ(info.date_separator, c.ds);
        EXPECT_EQ(info.time_separator, c.ts);
        EXPECT_EQ(info.decimal_separator, c.dec);
        EXPECT_EQ(info.clock_24h, c.h24);
    }
}

// country_info() reads the locale once per process: each locale is tried
// in a child of its own, which reports whether it saw the expected data.
bool country_matches(const char* locale, dos::CountryInfo want) {
    return in_child([locale, want] {
        setenv("LC_ALL", locale, 1);
        dos::CountryInfo c = dos::country_info();
        return c.date_format == want.date_format && c.date_separator == want.date_separator &&
                       c.time_separator == want.time_separator &&
                       c.decimal_separator == want.decimal_separator &&
                       c.clock_24h == want.clock_24h
                   ? 0 : 1;
    }) == 0;
}

bool locale_installed(const char* name) {
    locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
    if (loc) freelocale(loc);
    return loc != nullptr;
}

TEST(Country, CAndPosixLocales) {
    const dos::CountryInfo c_locale{0, '/', ':', '.', true};
    EXPECT_TRUE(country_matches("C", c_locale));
    EXPECT_TRUE(country_matches("POSIX", c_locale));
    EXPECT_TRUE(country_matches("no_SUCH.locale", c_locale));  // falls back to C
    if (locale_installed("C.UTF-8")) {
        EXPECT_TRUE(country_matches("C.UTF-8", c_locale));
    }
}

TEST(Country, InstalledNationalLocales) {
    struct Case { const char* name; dos::CountryInfo want; };
    const Case cases[] = {
        {"de_DE.UTF-8", {1, '.', ':', ',', true}},
        {"en_US.UTF-8", {0, '/', ':', '.', false}},
    };
    int tried = 0;
    for (const Case& c : cases) {
        if (!locale_installed(c.name)) continue;
        ++tried;
        EXPECT_TRUE(country_matches(c.name, c.want)) << c.name;
    }
    if (tried == 0) GTEST_SKIP() << "no national locale installed";
}

TEST(Country, SwitchCharacterIsDash) { EXPECT_EQ(dos::switch_character(), '-'); }

TEST(BreakSignals, CountedWhileInstalledAndRestoredAfter) {
    int status = in_child([] {
        static volatile std::uint32_t counter = 0;
        dos::install_break_signals(&counter);
        dos::install_break_signals(&counter);  // a second install changes nothing
        raise(SIGINT);
        raise(SIGTERM);
        raise(SIGQUIT);
        raise(SIGHUP);
        if (counter != 4) return 1;
        dos::restore_break_signals();
        dos::restore_break_signals();
        raise(SIGTERM);  // the default action again: the child ends here
        return 2;
    });
    EXPECT_EQ(status, -1) << "SIGTERM did not end the child after restoring";
}

TEST(Keys, NoTerminalMeansNoKeys) {
    int status = in_child([] {
        if (setsid() < 0) return 1;
        if (dos::console_is_terminal() && isatty(2) != 1) return 2;
        if (dos::key_waiting()) return 3;
        return dos::read_key() == -1 ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

// The console is chosen once per process, so the terminal side runs in a
// fresh copy of this program started on a pseudo-terminal; it is this
// test, told apart by an environment variable.
TEST(Keys, EscapeSequenceIsOneKeyOnATerminal) {
    if (std::getenv("VAK_KEY_CHILD")) {
        if (!dos::console_is_terminal()) _exit(1);
        while (!dos::key_waiting()) dos::sleep_ms(10);
        int first = dos::read_key();   // cursor up: ESC [ A
        int second = dos::read_key();  // F5: ESC [ 1 5 ~
        int third = dos::read_key();
        _exit(first == 0x100 && second == 0x100 && third == 'y' ? 0 : 2);
    }
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VAK_KEY_CHILD", "1", 1);
        execl("/proc/self/exe", "test_dos", "--gtest_filter=Keys.EscapeSequenceIsOneKeyOnATerminal",
              static_cast<char*>(nullptr));
        _exit(3);
    }
    const char keys[] = "\x1b[A\x1b[15~y";
    ASSERT_EQ(write(master, keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
    int status = 0;
    char drain[256];
    // Keep reading the terminal so the child never blocks on its output.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (read(master, drain, sizeof drain) < 0) dos::sleep_ms(10);
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StandardOutput, PendingBytesSurviveExit) {
    const ChildResult r = run_in_child(
        [] {
            dos::write_stdout("buffered ", 9);
            dos::write_stdout("text", 4);
            std::exit(0);
            return 1;
        },
        1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "buffered text");
}

TEST(Clock, TicksAtAboutEighteenPerSecond) {
    std::uint32_t start = dos::tick_count();
    dos::sleep_ms(550);
    std::uint32_t elapsed = dos::tick_count() - start;
    EXPECT_GE(elapsed, 9u);   // 10 ticks in 0.55 s, give or take one
    EXPECT_LE(elapsed, 40u);  // generous: a loaded machine may oversleep
    dos::LocalTime now = dos::local_time();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
}

TEST(Process, OwnPathAndEnvironment) {
    EXPECT_EQ(dos::own_program_path("./some/prog"), "./some/prog");
    EXPECT_EQ(dos::own_program_path("./M\xC3\xBCller/prog"), "./M\x81ller/prog");  // a DOS name
    std::string self = dos::own_program_path("test_dos");
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '/');
    EXPECT_NE(self.find("test_dos"), std::string::npos);
    setenv("VAK_TEST_VARIABLE", "x y", 1);
    EXPECT_STREQ(dos::environment("VAK_TEST_VARIABLE"), "x y");
    setenv("VAK_TEST_DIRECTORY", "/tmp/\xC3\xA9t\xC3\xA9", 1);
    EXPECT_STREQ(dos::environment("VAK_TEST_DIRECTORY"), "/tmp/\x82t\x82");
    EXPECT_EQ(dos::environment("vak_test_variable"), nullptr);
}

TEST(Volume, LinuxDrivesHaveNoLabel) {
    std::string label;
    dos::DosDateTime when;
    std::uint32_t serial;
    EXPECT_FALSE(dos::volume_label(label, when, serial));
}

}  // namespace
