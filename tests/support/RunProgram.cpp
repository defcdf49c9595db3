// Process runner for end-to-end tests (see RunProgram.h).
#include "tests/support/RunProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Starts a program in a child process, with its standard streams on pipes and, on request, a
// pseudo-terminal as its console, and gathers what it writes until it ends. run_program forks; the
// child redirects its descriptors and leaves through exec_child, while the parent loops over poll,
// feeding input, draining output, typing keys and checking for the exit. The parent's descriptors
// must be non-blocking before that loop, since one blocked read or write would stall the others.
// The remaining functions prepare and inspect files on disk for the tests and share no state with
// the runner.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads until the descriptor has nothing more for now. True means it is still open and worth
// polling again, false that the caller should stop polling it.
bool drain(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) { into.append(buf, static_cast<size_t>(n)); continue; }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;  // end of file or error (EIO on a closed pty)
    }
}

// Runs in the forked child, so failures leave through _exit, which skips the exit handlers and
// stream buffers copied from the test process. Status 126 means the directory could not be
// entered, 127 that the program could not be started.
[[noreturn]] void exec_child(const std::string& exe, const std::vector<std::string>& args,
                             const RunOptions& options) {
    // Comes before execv, so a relative exe path is resolved against the new directory.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // putenv keeps the pointer it is given, so each entry needs a copy of its own; execv then
    // replaces the whole memory image.
    for (const auto& e : options.env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across execv, and run_program ignores SIGPIPE in the parent,
    // so from the second run on the program would inherit that.
    signal(SIGPIPE, SIG_DFL);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

}  // namespace

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    int master = -1;
    pid_t pid;
    if (options.use_pty) {
        struct termios tio {};
        cfmakeraw(&tio);
        // The terminal starts in line mode with echo, and ISIG with VINTR 3 turns a typed byte 3
        // into SIGINT. ONLCR makes a newline show up in console as "\r\n" unless the program
        // changes the settings.
        tio.c_lflag |= ICANON | ECHO | ISIG;
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_cc[VINTR] = 3;
        tio.c_cc[VMIN] = 1;
        pid = forkpty(&master, nullptr, &tio, nullptr);
    } else {
        pid = fork();
        if (pid == 0) setsid();  // no controlling terminal: the console falls back
    }
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (!(options.use_pty && options.stdin_is_pty)) dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        if (!(options.use_pty && options.stderr_is_pty)) dup2(options.one_pipe ? out_pipe[1] : err_pipe[1], 2);
        // The child must drop its copy of in_pipe[1], or it would never see end of file on its own
        // standard input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        exec_child(exe, args, options);
    }
    // With the parent's copies of the child's ends closed, the output pipes report end of file
    // once the last writer is gone.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Writing to a program that no longer reads then fails with an error, which the feeding loop
    // handles, instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    // Standard input is fed as the program takes it, while its output is
    // read: a program that writes as it reads (an archive read from a
    // pipe) never waits on a full pipe of the runner's.
    std::size_t fed = 0;
    bool in_open = !options.stdin_data.empty();
    if (in_open) set_nonblocking(in_pipe[1]);
    else close(in_pipe[1]);
    set_nonblocking(out_pipe[0]);
    set_nonblocking(err_pipe[0]);
    if (master >= 0) set_nonblocking(master);

    RunResult result;
    auto start = std::chrono::steady_clock::now();
    auto last_key = start;
    size_t keys_sent = 0;
    bool out_open = true, err_open = true, pty_open = master >= 0;
    int status = 0;
    bool exited = false;
    // Output can still sit in the pipes after the exit, so the loop also waits for both to reach
    // end of file.
    while (!exited || out_open || err_open) {
        struct pollfd fds[4];
        int n = 0;
        if (in_open) fds[n++] = {in_pipe[1], POLLOUT, 0};
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (pty_open) fds[n++] = {master, POLLIN, 0};
        // The 20 ms limit keeps keys, exit and timeout checked while the program is silent. The
        // returned events are not needed, as every open descriptor is simply tried.
        poll(fds, static_cast<nfds_t>(n), 20);
        while (in_open) {
            const ssize_t put = write(in_pipe[1], options.stdin_data.data() + fed, options.stdin_data.size() - fed);
            if (put < 0 && (errno == EAGAIN || errno == EINTR)) break;
            if (put > 0) fed += static_cast<std::size_t>(put);
            if (put <= 0 || fed == options.stdin_data.size()) {
                close(in_pipe[1]);  // all fed, or the program stopped reading
                in_open = false;
            }
        }
        if (out_open) out_open = drain(out_pipe[0], result.out);
        if (err_open) err_open = drain(err_pipe[0], result.err);
        if (pty_open) pty_open = drain(master, result.console);
        auto now = std::chrono::steady_clock::now();
        // One key per pass, the first counted from the start: with a delay of 300, "ab" is typed
        // at about 300 and 600 ms.
        if (master >= 0 && keys_sent < options.keys.size() &&
            now - last_key >= std::chrono::milliseconds(options.key_delay_ms)) {
            ssize_t ignored = write(master, &options.keys[keys_sent++], 1);
            (void)ignored;
            last_key = now;
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (!exited && now - start > std::chrono::seconds(options.timeout_seconds)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            exited = true;
            result.err += "\n[test runner: killed after timeout]\n";
        }
        if (exited && master >= 0 && !out_open && !err_open) break;
    }
    if (in_open) close(in_pipe[1]);
    if (master >= 0) {
        // Picks up console text that arrived after the last pass.
        drain(master, result.console);
        close(master);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    // A program ended by SIGKILL (9), as after a timeout, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_vak(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(VAK_BINARY, args, options);
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so templ then
    // holds the real name.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vak-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
}

// Each entry gets its new mode before the iterator steps into it, so a locked directory can be
// listed. Errors go to ec because an exception must not leave a destructor.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Read-only files and directories made by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// A missing file reads as an empty string, just like an empty one.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> run_files_in(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    auto ends = [](const std::string& n, const char* e) {
        const std::size_t k = std::strlen(e);
        // The size test comes first, so the subtraction cannot wrap for names shorter than the
        // ending.
        return n.size() >= k && n.compare(n.size() - k, k, e) == 0;
    };
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("$AK", 0) == 0 || ends(name, ".LCK") || ends(name, ".$$$")) found.push_back(name);
    }
    closedir(d);
    return found;
}

// lstat does not follow links, so a dangling link counts as existing.
bool file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

unsigned file_mode(const std::string& path) {
    struct stat st;
    // Drops the file type but keeps the set-id and sticky bits: 0100644 becomes 0644. Links are
    // followed here.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
