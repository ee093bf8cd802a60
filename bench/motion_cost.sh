#!/usr/bin/env bash
# What a moving pointer costs the running program and the X server: pointer storms made with
# XTest (real motion events through the server's input path, as a mouse makes them) over the
# zone list, over the graph's plot (where the read-out follows the pointer) and over the button
# row, each for a few seconds at a steady rate, with the window idle at its default 2 s tick over
# 8 fake sensors on a private Xvfb. Prints the program's and the server's CPU (schedstat) during
# each storm as a share of one core, beside the same storm over the bare root window (the
# server's cost of the motion alone), drawing only what changed and with FERNKIT_FULL_REDRAW=1,
# and the ratio of the two. Run by hand (needs root or user namespaces):
#   bench/motion_cost.sh [build-dir] [seconds per storm] [motions per second] [looks...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-10}
rate=${3:-250}
shift $(($# < 3 ? $# : 3))
looks=("$@")
[ ${#looks[@]} -gt 0 ] || looks=(plain nord github-light)
bin=$(realpath "$build/pyrolark")
[ -x "$bin" ] || { echo "no $bin: build it first" >&2; exit 1; }

source bench/process_util.sh
bench_scratch pyro-motion
fake_zones "$tmp" 8 1500

cat >"$tmp/storm.cpp" <<'EOF'
// storm X0 Y0 X1 Y1 SECONDS RATE: XTest motions over the root rectangle [X0, X1) x [Y0, Y1) in
// a zig-zag of small steps, RATE a second, for SECONDS.
#include <cstdlib>
#include <ctime>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const int x0 = atoi(argv[1]), y0 = atoi(argv[2]), x1 = atoi(argv[3]), y1 = atoi(argv[4]);
  const double seconds = atof(argv[5]), rate = atof(argv[6]);
  Display* d = XOpenDisplay(nullptr);
  int ev, er, major, minor;
  if (!d || !XTestQueryExtension(d, &ev, &er, &major, &minor)) return 1;
  const long n = long(seconds * rate);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  int x = x0, y = y0, dx = 7, dy = 3;
  for (long i = 0; i < n; ++i) {
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XFlush(d);
    if (x + dx < x0 || x + dx >= x1) dx = -dx;
    if (y + dy < y0 || y + dy >= y1) dy = -dy;
    x += dx;
    y += dy;
    next.tv_nsec += long(1e9 / rate);
    if (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
EOF
c++ -O2 -o "$tmp/storm" "$tmp/storm.cpp" -lXtst -lX11

bench_xvfb
fake_sys_wrap "$tmp"

cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }

# share X0 Y0 X1 Y1 [pid]: a storm over that root rectangle; prints the program's CPU (0
# without a pid) and the server's over it, in per cent of one core.
share() {
  local pid=${5:-} c0=0 c1=0 s0 s1 t0 t1
  [ -n "$pid" ] && c0=$(cpu_ns "$pid")
  s0=$(cpu_ns "$xpid")
  t0=$(date +%s%N)
  "$tmp/storm" "$1" "$2" "$3" "$4" "$seconds" "$rate"
  sleep 0.3
  t1=$(date +%s%N)
  [ -n "$pid" ] && c1=$(cpu_ns "$pid")
  s1=$(cpu_ns "$xpid")
  awk -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.2f %.2f", c * 100 / t, s * 100 / t }'
}

# The window sits at (20, 20) with a 1-pixel border: window (x, y) is root (x + 21, y + 21).
# In the window: the list (40..900, 320..520), the graph's plot (80..690, 110..260), the
# button row (385..930, 548..576).
regions=("list 61 341 921 541" "graph 101 131 711 281" "buttons 406 569 951 597")

# run LOOK MODE: one program, a storm over each region in turn, the idle tick between them.
run() {
  local look=$1 mode=$2 args=() pid
  [ "$look" = plain ] || args=(--theme "$look")
  env FERNKIT_FULL_REDRAW="$mode" "${fake_sys[@]}" "$bin" "${args[@]}" >/dev/null 2>&1 &
  pid=$!
  bench_pids+=($pid)
  sleep 4
  for r in "${regions[@]}"; do
    set -- $r
    echo "$1 $(share "$2" "$3" "$4" "$5" "$pid")"
    sleep 1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

echo "XTest pointer storms, ${rate} motions/s for ${seconds} s each, the window idle beside them"
echo "the storm alone, over the bare root window beside it: X server $(share 1100 100 1270 1000 | cut -d' ' -f2) % of a core"
echo
for look in "${looks[@]}"; do
  run "$look" 0 >"$tmp/part"
  run "$look" 1 >"$tmp/full"
  paste -d' ' "$tmp/part" "$tmp/full" | while read -r region pc ps _ fc fs; do
    awk -v l="$look" -v r="$region" -v pc="$pc" -v ps="$ps" -v fc="$fc" -v fs="$fs" 'BEGIN {
      printf "%-13s over the %-8s client %5.2f %% + X server %5.2f %% = %5.2f %% of a core | full frames %5.2f %% + %5.2f %% = %5.2f %%, ratio %.3f\n",
        l, r, pc, ps, pc + ps, fc, fs, fc + fs, (fc + fs > 0 ? (pc + ps) / (fc + fs) : 0)
    }'
  done
done
