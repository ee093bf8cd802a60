// Shared by the libFuzzer targets: a broken invariant is a crash, so libFuzzer keeps the input.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#define FUZZ_CHECK(cond, ...)                                                  \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "%s:%d: invariant broken: %s: ", __FILE__,    \
                         __LINE__, #cond);                                     \
            std::fprintf(stderr, __VA_ARGS__);                                 \
            std::fputc('\n', stderr);                                          \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

// A double that reaches a target's edge cases: one of `special` (its thresholds and the values
// a format must spell out), any bit pattern, or an ordinary reading.
inline double fuzz_double(FuzzedDataProvider& in, std::span<const double> special)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return special[in.ConsumeIntegralInRange<size_t>(0, special.size() - 1)];
    case 1: {
        double d;
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: return in.ConsumeFloatingPointInRange(-200.0, 200.0);
    }
}

// libFuzzer flags a target brings itself (such as a -max_len past which its inputs only repeat
// what shorter ones reach), placed before those of the command line, which still win. Call
// from LLVMFuzzerInitialize, which may replace the arguments libFuzzer then parses.
inline void fuzz_default_flags(int* argc, char*** argv, std::initializer_list<const char*> flags)
{
    static std::vector<char*> args;
    args.assign(*argv, *argv + 1);
    for (const char* f : flags) args.push_back(const_cast<char*>(f));
    args.insert(args.end(), *argv + 1, *argv + *argc);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
}

// A buffer an input fills, kept from input to input so that no input allocates it. Only the
// first n elements taken are addressable, as if allocated for that input alone: ASan still
// reports any access past them.
template <class T>
class FuzzBuffer {
public:
    std::span<T> take(size_t n)
    {
        ASAN_UNPOISON_MEMORY_REGION(store_.data(), store_.capacity() * sizeof(T));
        store_.resize(n);
        ASAN_POISON_MEMORY_REGION(store_.data() + n, (store_.capacity() - n) * sizeof(T));
        return {store_.data(), n};
    }
    ~FuzzBuffer() { ASAN_UNPOISON_MEMORY_REGION(store_.data(), store_.capacity() * sizeof(T)); }

private:
    std::vector<T> store_;
};
