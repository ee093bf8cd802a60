/*
 * Swaps file descriptor 1 under a running call to keep or drop its output, and cuts or counts in
 * plain strings. Working on the descriptor rather than on stdio also catches direct writes to it.
 */
#include "tests/support/text.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace {

// Runs fn with file descriptor 1 on fd, then puts the old one back.
void run_with_stdout_on(int fd, const std::function<void()>& fn)
{
    // Output buffered before the swap belongs to the old target, so it is flushed first; fn's own
    // is flushed before the old descriptor returns.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(fd, 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

}  // namespace

std::string capture_stdout(const std::function<void()>& fn)
{
    char path[] = "/tmp/pyro-stdout-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "<mkstemp failed>";
    run_with_stdout_on(fd, fn);
    close(fd);
    std::string out = read_file(path);
    unlink(path);
    return out;
}

void discard_stdout(const std::function<void()>& fn)
{
    const int null_fd = open("/dev/null", O_WRONLY);
    run_with_stdout_on(null_fd, fn);
    close(null_fd);
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

size_t count_of(const std::string& text, const std::string& needle, size_t from)
{
    // An empty needle would match at p again and again, since p would never advance.
    if (needle.empty()) return 0;
    size_t n = 0;
    for (size_t p = text.find(needle, from); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
    return n;
}
