#include "posix/terminal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/posix_io.h"

namespace {

bool continuation(std::string_view s, size_t i, unsigned char lo = 0x80, unsigned char hi = 0xbf)
{
    if (i >= s.size()) return false;
    unsigned char c = static_cast<unsigned char>(s[i]);
    return c >= lo && c <= hi;
}

// Length of the well-formed UTF-8 sequence starting at s[i] (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
size_t utf8_length(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xc2 && c <= 0xdf) return continuation(s, i + 1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        return continuation(s, i + 1, lo, hi) && continuation(s, i + 2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        return continuation(s, i + 1, lo, hi) && continuation(s, i + 2) && continuation(s, i + 3) ? 4 : 0;
    }
    return 0;
}

// The file the console writes to, and what is left of a text it took only in part.
struct ConsoleTarget {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int private_fd = -1;  // own O_NONBLOCK open file description of the same file, or -1
    std::string pending;
};
ConsoleTarget g_target;

ConsoleTarget& target_for(int fd, const struct stat& st)
{
    ConsoleTarget& c = g_target;
    if (c.fd == fd && c.dev == st.st_dev && c.ino == st.st_ino) return c;
    if (c.private_fd >= 0) close(c.private_fd);
    c = ConsoleTarget{};
    c.fd = fd;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    // Reopening through /proc gives a description of our own: O_NONBLOCK set on it is not seen
    // by the shell or the other processes that share the inherited one. Sockets cannot be
    // reopened this way; they get MSG_DONTWAIT instead.
    if (!S_ISSOCK(st.st_mode)) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        c.private_fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    return c;
}

// Bytes written without waiting; 0 when the target takes nothing now.
size_t write_now(const ConsoleTarget& c, bool socket, std::string_view text)
{
    for (;;) {
        ssize_t n;
        if (c.private_fd >= 0) {
            n = write(c.private_fd, text.data(), text.size());
        } else if (socket) {
            n = send(c.fd, text.data(), text.size(), MSG_DONTWAIT);
        } else {
            // No /proc: the shared descriptor itself, only when the kernel says it is writable.
            struct pollfd p = {c.fd, POLLOUT, 0};
            if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return 0;
            n = write(c.fd, text.data(), text.size());
        }
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? size_t(n) : 0;
    }
}

// A pipe takes the text at once when its free space holds all of it; an empty pipe is written
// even when the text is larger than the pipe, the rest following as the reader drains it.
bool pipe_takes(int fd, size_t size)
{
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    int queued = 0;
    if (capacity < 0 || ioctl(fd, FIONREAD, &queued) != 0) return true;
    return queued == 0 || size <= size_t(capacity - queued);
}

}  // namespace

std::string format_text(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), size_t(n) + 1, format, again);
    va_end(again);
    return text;
}

namespace {

// What one step through a text meets: text a terminal shows as it is, a control it would act
// on, or a byte that is no UTF-8.
enum class Unit { Shown, Control, Invalid };

// The unit at text[i] and its length in bytes.
Unit unit_at(std::string_view text, size_t i, size_t& length)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    length = 1;
    if (c < 0x20 || c == 0x7f) return Unit::Control;
    if (c < 0x80) return Unit::Shown;
    if (size_t n = utf8_length(text, i); n > 0) {
        length = n;
        bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        return c1 ? Unit::Control : Unit::Shown;
    }
    // A stray 0x80..0x9f is a C1 control to a terminal that reads 8-bit controls.
    return c <= 0x9f ? Unit::Control : Unit::Invalid;
}

}  // namespace

std::string terminal_safe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0, n = 0; i < text.size(); i += n) {
        // A run of printable ASCII, all of the usual name, goes in at once.
        for (n = 0; i + n < text.size(); ++n) {
            const unsigned char c = static_cast<unsigned char>(text[i + n]);
            if (c < 0x20 || c >= 0x7f) break;
        }
        if (n > 0) {
            out.append(text.substr(i, n));
            continue;
        }
        if (unit_at(text, i, n) == Unit::Control)
            out += '?';
        else
            out.append(text.substr(i, n));
    }
    return out;
}

size_t text_columns(std::string_view text)
{
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++columns;
        } else {
            size_t n = utf8_length(text, i);
            if (n > 0) i += n - 1;
            ++columns;
        }
    }
    return columns;
}

void pad_columns(std::string& out, std::string_view text, size_t columns)
{
    out.append(text);
    const size_t shown = text_columns(text);
    if (shown < columns) out.append(columns - shown, ' ');
}

std::string terminal_escaped(std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0, n = 0; i < text.size(); i += n) {
        if (unit_at(text, i, n) == Unit::Shown) {
            out.append(text.substr(i, n));
            continue;
        }
        for (size_t k = i; k < i + n; ++k) {
            unsigned char c = static_cast<unsigned char>(text[k]);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool console_write(int fd, std::string_view text)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return fd_write_all(fd, text.data(), text.size());
    ConsoleTarget& c = target_for(fd, st);
    const bool socket = S_ISSOCK(st.st_mode);
    if (!c.pending.empty()) {
        c.pending.erase(0, write_now(c, socket, c.pending));
        if (!c.pending.empty()) return false;
    }
    if (text.empty()) return true;
    if (S_ISFIFO(st.st_mode) && !pipe_takes(fd, text.size())) return false;
    size_t n = write_now(c, socket, text);
    if (n == 0) return false;
    c.pending.assign(text.substr(n));
    return true;
}
