/*
 * Keeps one repaint mode for the process, settled by the first read or by an explicit set, which
 * also replaces an earlier choice.
 */
#include "toolkit/render/render_mode.h"

#include <cstdlib>
#include <cstring>

namespace {
bool g_decided = false;
RenderMode g_mode = RenderMode::Retained;
}  // namespace

// Writes mode only on a match, so render_mode can pass an uninitialised variable and read it only
// after true.
bool render_mode_from_word(const char* word, RenderMode& mode)
{
    if (!word) return false;
    if (std::strcmp(word, "immediate") == 0) mode = RenderMode::Immediate;
    else if (std::strcmp(word, "dirty") == 0) mode = RenderMode::Dirty;
    else if (std::strcmp(word, "retained") == 0 || std::strcmp(word, "prerender") == 0)
        mode = RenderMode::Retained;
    else return false;
    return true;
}

RenderMode render_mode()
{
    if (!g_decided) {
        g_decided = true;
        RenderMode m;
        g_mode = render_mode_from_word(std::getenv("FERNKIT_RENDER_MODE"), m) ? m : RenderMode::Retained;
    }
    return g_mode;
}

void set_render_mode(RenderMode mode)
{
    // Without this, the first render_mode call would overwrite the mode from the environment.
    g_decided = true;
    g_mode = mode;
}
