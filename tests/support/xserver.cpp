/*
 * Starts and stops an Xvfb child process and shares one per program. The child picks a free
 * display number and writes it to a pipe; the parent reads it, and only then counts the server as
 * started. The shared server is held in file-level variables and stopped at exit.
 */
#include "tests/support/xserver.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

bool running_under_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

bool xvfb_start(XvfbServer& server, std::string& error, const char* screen)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        int wfd = dup(fds[1]);  // without O_CLOEXEC, so Xvfb inherits it
        std::string fd = std::to_string(wfd);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // A process group of its own keeps signals sent to the test's group, such as a terminal's
        // Ctrl-C, from the server.
        setpgid(0, 0);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a child that dies, for instance because Xvfb is not
    // found, ends the read with 0 instead of leaving the parent to wait for the timeout.
    close(fds[1]);
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 15000) <= 0) break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, size_t(n));
        // The number can arrive in pieces; the newline marks its end.
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        error = "Xvfb did not report a display (is the xvfb package installed?)";
        return false;
    }
    server.pid = pid;
    server.display_number = std::atoi(number.c_str());
    server.display_name = ":" + number;
    return true;
}

void xvfb_stop(XvfbServer& server)
{
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        int status;
        // Up to 200 waits of 10 ms give SIGTERM about two seconds before SIGKILL.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
                server.pid = -1;
                return;
            }
            usleep(10000);
        }
        kill(server.pid, SIGKILL);
        waitpid(server.pid, &status, 0);
    }
    server.pid = -1;
}

namespace {
XvfbServer g_server;
bool g_tried = false;
std::string g_error;

void stop_shared_server() { xvfb_stop(g_server); }
}  // namespace

const char* test_display(std::string* error)
{
    if (!g_tried) {
        // Set before the attempt, so a failed start is not repeated and later calls report the
        // same error.
        g_tried = true;
        if (xvfb_start(g_server, g_error)) {
            setenv("DISPLAY", g_server.display_name.c_str(), 1);
            std::atexit(stop_shared_server);
        }
    }
    if (g_server.pid <= 0) {
        if (error) *error = g_error;
        return nullptr;
    }
    return g_server.display_name.c_str();
}
