#!/usr/bin/env bash
# Resident memory of the running pyrolark-exporter at 64 fake zones (bind-mounted over /sys/class
# in a private mount namespace), its windows full: default window at a 0.1 s interval
# for the given seconds. Prints VmRSS and VmHWM. Run by hand (needs root or user namespaces):
#   bench/exporter_rss.sh [build-dir] [seconds]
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
"${fake_sys[@]}" "$bin" --metrics-file "$tmp/out/pyrolark.prom" --interval "${interval:-0.1}" >/dev/null &
pid=$!
bench_pids+=("$pid")
sleep "$seconds"
grep -q '^pyrolark_tracked_zones 64$' "$tmp/out/pyrolark.prom" || { echo "exporter did not see 64 zones" >&2; exit 1; }
echo "pyrolark-exporter, 64 zones, ${seconds} s at ${interval:-0.1} s: $(grep -E '^Vm(RSS|HWM)' /proc/$pid/status | tr -s ' \t' ' ' | tr '\n' ' ')"
grep -E "^(Rss|Anonymous|Shared_Clean|Private_Clean)" /proc/$pid/smaps_rollup | tr -s " " | tr "\n" " "; echo
