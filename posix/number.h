// The one reader of the numbers people give both programs: entries, options and environment
// variables. strtod's syntax in the C locale (the programs never set another): leading white
// space, a sign, decimal or hexadecimal digits, an exponent, "inf" and "nan".
#pragma once
#include <string>

struct NumberRead {
    bool found = false;        // a number starts the text; value is then what it says
    double value = 0;          // may be infinite or NaN
    bool whole = false;        // found, and nothing follows it
    bool blank_after = false;  // found, and nothing but white space follows it
};
NumberRead number_read(const char* text);

// What printf's "%.*f" makes of `value` with `decimals` (0 to 17) digits after the point, byte
// for byte, appended to `out`: std::to_chars rounds the exact binary value as printf does, at a
// fraction of the cost of parsing a format (the tick formats some 700 numbers).
void number_append_fixed(std::string& out, double value, int decimals);
std::string number_fixed(double value, int decimals);
