// What reaches standard output and standard error: bytes taken from sensor names or foreign
// files are masked so that they cannot drive the terminal, and the console writer never makes
// its caller (the GUI thread) wait for a stopped terminal or a pipe nobody reads.
#pragma once
#include <string>
#include <string_view>

// printf into a string, for the texts of the console's lines.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// C0 controls, DEL and C1 controls (U+0080..U+009F in UTF-8, and the single bytes 0x80..0x9F
// outside a valid UTF-8 sequence) each become one "?"; everything else is kept byte for byte.
std::string terminal_safe(std::string_view text);

// Columns a terminal gives `text`: one per UTF-8 code point and one per byte outside a valid
// sequence (shown as a replacement character). Wide and combining characters are not told
// apart: sensor names are short Latin texts.
size_t text_columns(std::string_view text);
// Appends `text`, then blanks up to `columns` display columns; a wider text is appended whole.
void pad_columns(std::string& out, std::string_view text, size_t columns);

// `text` for echoing in a message: control bytes (C0, DEL, C1 in either form) and bytes outside
// valid UTF-8 become "\xHH", everything else is kept byte for byte. Unlike terminal_safe it
// tells the user which bytes were there.
std::string terminal_escaped(std::string_view text);

// Writes `text` to file descriptor fd whole or not at all, without blocking: a regular file is
// written as always; a pipe only when it has room for all of it (or is empty); a terminal,
// socket or device through a private non-blocking open file description, so the descriptor's
// own flags, shared with other processes, stay as they are. When such a target takes only part
// of a text, the rest goes out first on later calls, and texts offered meanwhile are dropped.
// True when the text was written or its rest queued.
bool console_write(int fd, std::string_view text);
