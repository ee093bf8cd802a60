#include "posix/number.h"

#include <cctype>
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
