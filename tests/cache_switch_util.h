// FERNKIT_NO_CACHE is decided once per process: a probe runs in a forked child with the
// variable set as asked. The parent must never have touched the caches itself, so the tests
// that use this live in programs of their own.
// Header-only.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/process.h"

// Runs probe in a child with FERNKIT_NO_CACHE set to value (unset for nullptr); returns what
// the probe returned, or a description of how the child failed.
inline std::string in_fresh_process(const char* value, const std::function<std::string()>& probe)
{
    RunResult r = child_run([&] {
        if (value) setenv("FERNKIT_NO_CACHE", value, 1);
        else unsetenv("FERNKIT_NO_CACHE");
        const std::string out = probe();
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    });
    if (r.exit_status != 0) return "<child failed>";
    return r.out;
}
