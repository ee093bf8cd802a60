#!/usr/bin/env bash
# Resident memory of the running pyrolark-exporter at 64 fake zones (bind-mounted over /sys/class
# in a private mount namespace) at the default window, for the given seconds at each interval.
# The zones' files are rewritten while it runs (steps, ramps, bursts, whole-degree noise), so
# every path of the forecast runs as on a busy host. Prints VmRSS and VmHWM and the high-water
# mark as a share of the 4 MiB budget. Run by hand (needs root or user namespaces):
#   bench/exporter_rss.sh [build-dir] [seconds]
#   interval="0.1 0.5 2 60" bench/exporter_rss.sh    # one line per interval (default 0.1)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-20}
bin=$(realpath "$build/pyrolark-exporter")
[ -x "$bin" ] || { echo "no $bin: build it first" >&2; exit 1; }

source bench/process_util.sh
bench_scratch pyro-exporter-rss
fake_zones "$tmp" 64 500
mkdir -p "$tmp/out"
fake_sys_wrap "$tmp"

# Zone i follows pattern i % 4 from 40 + i/2 C: a step up at 10 s, a ramp of 1 C per 2 s, 30 s
# bursts, or a reading that jumps by a degree; millidegrees, 5 times a second.
drive_zones() {
  local k=0 i base v
  while :; do
    for i in $(seq 0 63); do
      base=$((40000 + i * 500))
      case $((i % 4)) in
        0) v=$((k < 50 ? base : base + 15000)) ;;
        1) v=$((base + (k % 300) * 100)) ;;
        2) v=$(((k / 150) % 2 ? base + 8000 : base)) ;;
        3) v=$((base + (RANDOM % 3 - 1) * 1000)) ;;
      esac
      echo "$v" >"$tmp/class/thermal/thermal_zone$i/temp"
    done
    k=$((k + 1))
    sleep 0.2
  done
}
drive_zones &
bench_pids+=("$!")

for every in ${interval:-0.1}; do
  out="$tmp/out/pyrolark-$every.prom"
  "${fake_sys[@]}" "$bin" --metrics-file "$out" --interval "$every" >/dev/null 2>&1 &
  pid=$!
  bench_pids+=("$pid")
  sleep "$seconds"
  grep -q '^pyrolark_tracked_zones 64$' "$out" || { echo "exporter did not see 64 zones" >&2; exit 1; }
  hwm=$(awk '/^VmHWM/ {print $2}' /proc/$pid/status)
  echo "pyrolark-exporter, 64 zones, ${seconds} s at ${every} s: $(grep -E '^Vm(RSS|HWM)' /proc/$pid/status | tr -s ' \t' ' ' | tr '\n' ' ')($(awk -v k="$hwm" 'BEGIN {printf "%.2f", k / 4096}') of 4 MiB)"
  grep -E "^(Rss|Anonymous|Shared_Clean|Private_Clean)" /proc/$pid/smaps_rollup | tr -s " " | tr "\n" " "; echo
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
