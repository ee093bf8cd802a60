// The one reader of the numbers people give both programs: entries, options and environment
// variables. strtod's syntax in the C locale (the programs never set another): leading white
// space, a sign, decimal or hexadecimal digits, an exponent, "inf" and "nan".
#pragma once

struct NumberRead {
    bool found = false;        // a number starts the text; value is then what it says
    double value = 0;          // may be infinite or NaN
    bool whole = false;        // found, and nothing follows it
    bool blank_after = false;  // found, and nothing but white space follows it
};
NumberRead number_read(const char* text);
