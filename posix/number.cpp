#include "posix/number.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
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

namespace {

// "%.*f" of a temperature-sized value with up to three decimals, or false. The product
// v * 10^d is off the exact one by half an ulp at most; unless it lies that close to a half,
// the integer nearest to it is the one printf rounds the exact value to, and only the digits
// are left to write. Ties and near-ties go to the exact path.
bool append_fixed_small(std::string& out, double value, int decimals)
{
    static constexpr double kScale[] = {1, 10, 100, 1000};
    if (decimals > 3) return false;
    const double scaled = std::fabs(value) * kScale[decimals];
    if (!(scaled < 4503599627370496.0)) return false;  // also NaN and infinities
    const double whole = std::floor(scaled);
    const double frac = scaled - whole;  // exact below 2^52
    if (std::fabs(frac - 0.5) <= scaled * 0x1p-51 + 0x1p-60) return false;
    uint64_t q = uint64_t(whole) + (frac > 0.5 ? 1 : 0);
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + q % 10);
        q /= 10;
    } while (q > 0 || n <= decimals);  // at least one digit before the point
    // Written out here and appended once: a string's append per character checks its room each time.
    char text[28];
    int m = 0;
    if (std::signbit(value)) text[m++] = '-';
    for (int k = n - 1; k >= decimals; --k) text[m++] = digits[k];
    if (decimals > 0) {
        text[m++] = '.';
        for (int k = decimals - 1; k >= 0; --k) text[m++] = digits[k];
    }
    out.append(text, size_t(m));
    return true;
}

}  // namespace

void number_append_fixed(std::string& out, double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 17);
    if (append_fixed_small(out, value, decimals)) return;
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
