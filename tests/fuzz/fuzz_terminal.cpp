// Masking of names and foreign lines before they reach a terminal, on random bytes: no C0
// control, DEL or C1 control (as UTF-8 or as a stray byte) survives; masking again changes
// nothing; text without controls comes back byte for byte.
#include <cstdint>
#include <string>

#include "posix/terminal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool has_control(const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = terminal_safe(in);
    FUZZ_CHECK(out.size() <= in.size(), "grew from %zu to %zu bytes", in.size(), out.size());
    FUZZ_CHECK(!has_control(out), "a control survived in '%s'", out.c_str());
    FUZZ_CHECK(terminal_safe(out) == out, "masking twice changed '%s'", out.c_str());
    bool plain = true;
    for (unsigned char c : in) plain = plain && c >= 0x20 && c < 0x7f;
    if (plain) FUZZ_CHECK(out == in, "plain text changed: '%s'", in.c_str());
    return 0;
}
