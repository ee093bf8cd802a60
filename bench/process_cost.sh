#!/usr/bin/env bash
# What the running program costs, measured from outside on a private Xvfb with 8 fake sensors
# bind-mounted over /sys/class in a private mount namespace, no input, the default interval:
#   - CPU time per minute of the program (utime+stime from /proc/<pid>/stat, and the precise
#     on-CPU time from /proc/<pid>/schedstat) and of the X server beside it, over the whole run
#     and over the steady part after the first 10 s;
#   - peak resident memory (VmHWM) 30 s after start;
#   - time from exec to the first full frame: a probe forks, execs the program and replies one
#     pixel of the last rounded control it draws until it leaves the window background;
#   - per steady tick, with strace when there is one: what the program reads from the server
#     (recvmsg with data: replies, so at least its round trips, with no input and no exposures)
#     and its writes to it (writev: flushes);
#   - a pointer storm: the pointer warped over the zone list at 250 Hz for 10 s, the program's and
#     the server's CPU meanwhile as a share of one core, beside the same storm over the bare root
#     window (the server's cost of the warps alone).
# Each look twice, drawing only what changed and with FERNKIT_FULL_REDRAW=1 (every frame whole),
# and the ratio of the two. Run by hand (needs root or user namespaces):
#   bench/process_cost.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-60}
[ "$seconds" -ge 31 ] || { echo "seconds: at least 31" >&2; exit 1; }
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

cat >"$tmp/storm.cpp" <<'EOF'
// storm X0 Y0 X1 Y1 SECONDS RATE: warps the pointer over the root rectangle [X0, X1) x [Y0, Y1)
// in a zig-zag of small steps, RATE warps a second, for SECONDS.
#include <cstdlib>
#include <ctime>
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const int x0 = atoi(argv[1]), y0 = atoi(argv[2]), x1 = atoi(argv[3]), y1 = atoi(argv[4]);
  const double seconds = atof(argv[5]), rate = atof(argv[6]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const Window root = DefaultRootWindow(d);
  const long n = long(seconds * rate);
  const timespec step{0, long(1e9 / rate)};
  int x = x0, y = y0, dx = 7, dy = 3;
  for (long i = 0; i < n; ++i) {
    XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);
    XFlush(d);
    if (x + dx < x0 || x + dx >= x1) dx = -dx;
    if (y + dy < y0 || y + dy >= y1) dy = -dy;
    x += dx;
    y += dy;
    nanosleep(&step, nullptr);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
EOF
c++ -O2 -o "$tmp/storm" "$tmp/storm.cpp" -lX11

bench_xvfb

fake_sys_wrap "$tmp"
wrap=("${fake_sys[@]}")

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }

# The namespace wrapper alone, so its share of the start-up time can be told apart.
w0=$(date +%s%N)
"${wrap[@]}" /bin/true
wrapper_ms=$(( ($(date +%s%N) - w0) / 1000000 ))

have_strace=0
command -v strace >/dev/null && have_strace=1

# storm_share X0 Y0 X1 Y1 [pid]: the pointer storm over that root rectangle; prints the
# program's CPU (0 without a pid) and the server's over it, in per cent of one core.
storm_share() {
  local pid=${5:-} c0=0 c1=0 s0 s1
  [ -n "$pid" ] && c0=$(cpu_ns "$pid")
  s0=$(cpu_ns "$xpid")
  "$tmp/storm" "$1" "$2" "$3" "$4" 10 250
  sleep 0.5
  [ -n "$pid" ] && c1=$(cpu_ns "$pid")
  s1=$(cpu_ns "$xpid")
  awk -v c=$((c1 - c0)) -v s=$((s1 - s0)) 'BEGIN { printf "%.2f %.2f", c / 1e8, s / 1e8 }'
}

# measure LABEL [VAR=value...] -- [program arguments...]: prints the report, and last the
# steady client + server ms per minute alone.
measure() {
  local label=$1; shift
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  local out pid ms
  # (817, 549): inside the Run selftest face, above its caption: the last rounded box drawn.
  out=$(env "${envs[@]}" "$tmp/probe" 817 549 "${wrap[@]}" "$bin" "$@")
  pid=${out% *}
  ms=${out#* }
  local x0=$(cpu_ns "$xpid")
  sleep 10
  local t10=$(cpu_ticks "$pid") n10=$(cpu_ns "$pid") x10=$(cpu_ns "$xpid")
  sleep 20
  local hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  sleep $((seconds - 30))
  local t_end=$(cpu_ticks "$pid") n_end=$(cpu_ns "$pid") x_end=$(cpu_ns "$xpid")

  # 10 s, five steady ticks, under strace: data read is a reply, a writev a flush.
  local replies=- writes=-
  if [ "$have_strace" = 1 ]; then
    strace -f -qq -e trace=recvmsg,writev -o "$tmp/strace" -p "$pid" &
    local spid=$!
    sleep 10
    kill -INT "$spid" 2>/dev/null || true
    wait "$spid" 2>/dev/null || true
    replies=$(grep -cE '^([0-9]+ +)?recvmsg\(.*\) = [1-9]' "$tmp/strace" || true)
    writes=$(grep -cE '^([0-9]+ +)?writev\(' "$tmp/strace" || true)
  fi
  # The pointer over the zone list: the window's (40..900, 320..520) on the root.
  local storm
  storm=$(storm_share 61 341 921 541 "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local steady=$((seconds - 10))
  awk -v label="$label" -v ms="$ms" -v ticks="$t_end" -v hz="$hz" -v s="$seconds" -v st="$steady" \
      -v n10="$n10" -v n="$n_end" -v hwm="$hwm" -v x0="$x0" -v x10="$x10" -v x="$x_end" \
      -v replies="$replies" -v writes="$writes" -v storm="$storm" 'BEGIN {
    client = (n - n10) / 1e6 * 60 / st; server = (x - x10) / 1e6 * 60 / st
    split(storm, share, " ")
    printf "%-24s first frame %6.1f ms | whole run: client %4d ms/min (stat), %6.1f ms/min (schedstat), X server %6.1f ms/min\n",
      label, ms, ticks * 1000 / hz * 60 / s, n / 1e6 * 60 / s, (x - x0) / 1e6 * 60 / s
    printf "%-24s after 10 s: client %6.1f + X server %6.1f = %6.1f ms/min | VmHWM at 30 s %.2f MiB\n",
      "", client, server, client + server, hwm / 1024
    printf "%-24s per steady tick: %s replies read (recvmsg), %s flushes (writev) | storm over the list: client %s %% + X server %s %% of a core\n",
      "", replies == "-" ? "-" : sprintf("%.1f", replies / 5), writes == "-" ? "-" : sprintf("%.1f", writes / 5),
      share[1], share[2]
    printf "%.3f %.3f %.3f\n", client + server, share[1], share[2]
  }'
}

# compare LABEL [program arguments...]: both ways in one run, and their ratios.
compare() {
  local label=$1; shift
  measure "$label" FERNKIT_FULL_REDRAW=0 -- "$@" >"$tmp/part"
  head -n -1 "$tmp/part"
  measure "$label, full frames" FERNKIT_FULL_REDRAW=1 -- "$@" >"$tmp/full"
  head -n -1 "$tmp/full"
  awk -v p="$(tail -n1 "$tmp/part")" -v f="$(tail -n1 "$tmp/full")" -v l="$label" 'BEGIN {
    split(p, a, " "); split(f, b, " ")
    printf "%-24s ratio to full frames: idle %.3f, storm (client + X server) %.3f\n\n", l, a[1] / b[1], (a[2] + a[3]) / (b[2] + b[3])
  }'
}

echo "8 fake zones, default 2 s interval, no input, ${seconds} s per run; namespace wrapper alone: ${wrapper_ms} ms"
echo "the storm alone, over the bare root window: X server $(storm_share 1100 100 1270 1000 | cut -d' ' -f2) % of a core"
echo
compare "no theme"
compare "nord" --theme nord
compare "github-light" --theme github-light
