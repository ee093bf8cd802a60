// A private Xvfb per test program, started with -displayfd so it never races for a display number.
#pragma once
#include <string>
#include <sys/types.h>

struct XvfbServer {
    pid_t pid = -1;
    int display_number = -1;
    std::string display_name;  // ":N"
};

// screen: the -screen 0 argument, e.g. "1280x1024x24" or "1280x1024x16".
bool xvfb_start(XvfbServer& server, std::string& error, const char* screen = "1280x1024x24");
void xvfb_stop(XvfbServer& server);

// The program's shared 24-bit server, started on first use and stopped at exit; sets DISPLAY.
// nullptr when Xvfb cannot start (the reason goes to *error when given).
const char* test_display(std::string* error = nullptr);

// True when the run is CI's (CI=true): tests that need X must then fail, not skip.
bool running_under_ci();

// Gives DISPLAY or ends the test: a failure under CI, a skip with the reason elsewhere.
#define REQUIRE_X_DISPLAY()                                                        \
    do {                                                                           \
        std::string x_error_;                                                      \
        if (!test_display(&x_error_)) {                                            \
            if (running_under_ci()) FAIL() << "no private X server: " << x_error_; \
            GTEST_SKIP() << "no private X server: " << x_error_;                   \
        }                                                                          \
    } while (0)
