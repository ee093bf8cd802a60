// What the tests read as text: a call's standard output, lines, how often a needle occurs.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Runs fn with file descriptor 1 redirected to a temporary file and returns what it printed.
// A file rather than a pipe: a long print cannot fill a buffer nobody reads yet.
std::string capture_stdout(const std::function<void()>& fn);

// Runs fn with standard output discarded.
void discard_stdout(const std::function<void()>& fn);

// The lines of text without their line ends; a last line without one still counts.
std::vector<std::string> split_lines(const std::string& text);

// Non-overlapping occurrences of needle in text at or after `from`.
size_t count_of(const std::string& text, const std::string& needle, size_t from = 0);
