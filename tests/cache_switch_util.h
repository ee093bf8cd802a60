// FERNKIT_NO_CACHE is decided once per process: a probe runs in a forked child with the
// variable set as asked. The parent must never have touched the caches itself, so the tests
// that use this live in programs of their own.
// Header-only.
#pragma once
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs probe in a child with FERNKIT_NO_CACHE set to value (unset for nullptr); returns what
// the probe returned, or a description of how the child failed.
inline std::string in_fresh_process(const char* value, const std::function<std::string()>& probe)
{
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (value) setenv("FERNKIT_NO_CACHE", value, 1);
        else unsetenv("FERNKIT_NO_CACHE");
        const std::string out = probe();
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
    return out;
}
