// Runs a piece of test code in a forked child process, for what must not
// touch the test process itself (a resource limit, a lock held by another
// process, process-wide state read once, output written at exit): the
// child's exit status and, optionally, what it wrote to one descriptor.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct ChildResult {
    int status = -1;   // the child's exit status, -1 when a signal ended it
    std::string output;  // what it wrote to the captured descriptor
};

// Runs body (returning the exit status) in a child. With capture_fd >= 0
// that descriptor of the child goes to a pipe whose bytes are returned.
template <typename Body>
ChildResult run_in_child(Body body, int capture_fd = -1) {
    int fds[2] = {-1, -1};
    if (capture_fd >= 0 && pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        if (capture_fd >= 0) {
            dup2(fds[1], capture_fd);
            close(fds[0]);
            close(fds[1]);
        }
        _exit(body());
    }
    ChildResult result;
    if (capture_fd >= 0) {
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}
