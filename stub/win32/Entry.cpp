// The self-extractor's process entry on Windows, in place of the C
// runtime's start-up code: it takes the arguments from the wide command
// line, runs the static objects' constructors and main, and ends the
// process through exit, so that the exit routines run. The start-up code
// it replaces (argument globbing, pseudo relocations, thread-local
// support, floating-point and math error set-up) serves nothing the stub
// does and costs more than a self-extractor can spare.
//
// Relies on GetCommandLineW, CommandLineToArgvW, the constructor list the
// linker script lays out and the C runtime's malloc, _onexit and exit. The
// arguments come from whoever started the program; the stub only compares
// them with its help switches, so each character outside ASCII becomes
// '?'.
#include <cstdlib>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

int main(int argc, char** argv);

// The constructors of the static objects, between a -1 and a null entry
// (cmake/stub-pe.ld). Their destructors go on the exit routines' list as
// each object is made.
extern "C" void (*__CTOR_LIST__[])();

// Runs those constructors, last first as the compiler's own runner does,
// and only once. The compiler calls __main at the start of main, but not
// when main is inlined into its caller, as whole-program optimisation does
// here; so the entry calls it too, and this one takes the place of the
// compiler library's.
extern "C" [[gnu::used]] void __main() {
    static bool done = false;
    if (done) return;
    done = true;
    std::size_t n = 0;
    while (__CTOR_LIST__[n + 1]) ++n;
    for (; n > 0; --n) __CTOR_LIST__[n]();
}

// The exit routines, the program's and those of static objects, go on the
// C runtime's own list, which its exit runs.
extern "C" int atexit(void (*routine)()) { return _onexit(reinterpret_cast<_onexit_t>(routine)) ? 0 : -1; }

extern "C" [[noreturn]] void stub_entry() {
    __main();
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide) argc = 0;
    char** argv = static_cast<char**>(std::malloc(sizeof(char*) * (argc + 1)));
    if (!argv) std::abort();
    for (int i = 0; i < argc; ++i) {
        std::size_t n = 0;
        while (wide[i][n]) ++n;
        char* arg = static_cast<char*>(std::malloc(n + 1));
        if (!arg) std::abort();
        for (std::size_t k = 0; k <= n; ++k) arg[k] = wide[i][k] < 0x80 ? char(wide[i][k]) : '?';
        argv[i] = arg;
    }
    argv[argc] = nullptr;
    std::exit(main(argc, argv));
}
