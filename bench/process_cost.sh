#!/usr/bin/env bash
# What the running program costs, measured from outside on a private Xvfb with 8 fake sensors
# bind-mounted over /sys/class in a private mount namespace, no input, the default interval:
#   - CPU time per minute (utime+stime from /proc/<pid>/stat, and the precise on-CPU time from
#     /proc/<pid>/schedstat), over the whole run and over the steady part after the first 10 s;
#   - peak resident memory (VmHWM) 30 s after start;
#   - time from exec to the first full frame: a probe forks, execs the program and polls one
#     pixel of the last rounded control it draws until it leaves the window background.
# Once without a theme and once with one. Run by hand (needs root or user namespaces):
#   bench/process_cost.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-60}
bin=$(realpath "$build/pyrolark")
[ -x "$bin" ] || { echo "no $bin: build it first" >&2; exit 1; }

source bench/process_util.sh
bench_scratch pyro-cost
fake_zones "$tmp" 8 1500

cat >"$tmp/probe.cpp" <<'EOF'
// probe X Y command...: forks and execs the command (its output to /dev/null), then reports the
// milliseconds from the fork until pixel (X, Y) of the window that names the child's pid
// differs from the window's background, read at its bottom right corner, where nothing is drawn.
// Prints "<pid> <ms>" and leaves the child running.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

static double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static bool pixel(Display* d, Window w, int x, int y, unsigned long& out) {
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  out = XGetPixel(img, 0, 0) & 0xffffff;
  XDestroyImage(img);
  return true;
}

static Window find(Display* d, Atom pid_atom, long pid) {
  Window root, parent, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type; int fmt; unsigned long items, after; unsigned char* data = nullptr;
    if (XGetWindowProperty(d, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &fmt, &items,
                           &after, &data) == Success && data && items == 1 &&
        *reinterpret_cast<long*>(data) == pid)
      found = kids[i];
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the window may not be mapped yet
  const double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  Window w = 0;
  while (now_ms() - t0 < 10000) {
    if (!w) w = find(d, pid_atom, long(pid));
    unsigned long bg, p;
    if (w && pixel(d, w, 950, 670, bg) && pixel(d, w, x, y, p) && p != bg) {
      printf("%d %.1f\n", int(pid), now_ms() - t0);
      return 0;
    }
    usleep(200);
  }
  printf("%d -1\n", int(pid));
  return 0;
}
EOF
c++ -O2 -o "$tmp/probe" "$tmp/probe.cpp" -lX11

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
bench_pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$tmp/display")"
unset FERNKIT_THEME FERNKIT_RENDER_MODE FERNKIT_ROUNDED FERNKIT_NO_CACHE

fake_sys_wrap "$tmp"
wrap=("${fake_sys[@]}")

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }

# The namespace wrapper alone, so its share of the start-up time can be told apart.
w0=$(date +%s%N)
"${wrap[@]}" /bin/true
wrapper_ms=$(( ($(date +%s%N) - w0) / 1000000 ))

measure() {
  local label=$1; shift
  local out pid ms
  # (817, 549): inside the Run selftest face, above its caption: the last rounded box drawn.
  out=$("$tmp/probe" 817 549 "${wrap[@]}" "$bin" "$@")
  pid=${out% *}
  ms=${out#* }
  sleep 10
  local t10=$(cpu_ticks "$pid") n10=$(cpu_ns "$pid")
  sleep 20
  local hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  sleep $((seconds - 30))
  local t_end=$(cpu_ticks "$pid") n_end=$(cpu_ns "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local steady=$((seconds - 10))
  awk -v label="$label" -v ms="$ms" -v ticks="$t_end" -v hz="$hz" -v s="$seconds" -v st="$steady" \
      -v n10="$n10" -v n="$n_end" -v hwm="$hwm" 'BEGIN {
    printf "%-9s first frame %6.1f ms | CPU per minute: %4d ms (stat, whole run), %6.1f ms (schedstat, whole run), %6.1f ms (schedstat, after 10 s) | VmHWM at 30 s %d KiB (%.2f MiB)\n",
      label, ms, ticks * 1000 / hz * 60 / s, n / 1e6 * 60 / s, (n - n10) / 1e6 * 60 / st, hwm, hwm / 1024
  }'
}

echo "8 fake zones, default 2 s interval, no input, ${seconds} s per run; namespace wrapper alone: ${wrapper_ms} ms"
measure "no theme"
measure "nord" --theme nord
