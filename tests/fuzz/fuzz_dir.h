// The one scratch directory of a fuzz target: in /dev/shm where it can be written (the targets
// rewrite files for every input), else /tmp; removed with all in it when the process exits.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"

// Call once, from LLVMFuzzerInitialize; `tag` names the directory: pyro-fuzz-<tag>-XXXXXX.
inline std::string fuzz_scratch_dir(const char* tag)
{
    static std::string dir;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/pyro-fuzz-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    FUZZ_CHECK(mkdtemp(buf.data()), "mkdtemp");
    dir = buf.data();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    return dir;
}
