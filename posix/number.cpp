#include "posix/number.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

NumberRead number_read(const char* text)
{
    NumberRead n;
    char* end = nullptr;
    n.value = std::strtod(text, &end);
    n.found = end != text;
    if (!n.found) {
        n.value = 0;
        return n;
    }
    n.whole = *end == '\0';
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    n.blank_after = *end == '\0';
    return n;
}

void number_append_fixed(std::string& out, double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 17);
    // Fixed notation reaches 309 integer digits for the largest doubles.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec == std::errc()) {
        out.append(buf, end);
        return;
    }
    char fallback[400];
    const int n = std::snprintf(fallback, sizeof fallback, "%.*f", decimals, value);
    if (n > 0) out.append(fallback, size_t(std::min(n, int(sizeof fallback) - 1)));
}

std::string number_fixed(double value, int decimals)
{
    std::string out;
    number_append_fixed(out, value, decimals);
    return out;
}
