# Sourced by the process benchmarks, which measure a running program over fake sensors.

# bench_scratch NAME: a fresh directory in $tmp, removed at exit together with the processes
# whose pids the caller adds to bench_pids.
bench_pids=()
bench_scratch() {
  tmp=$(mktemp -d "/tmp/$1-XXXXXX")
  trap 'for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT
}

# bench_xvfb: a private X server on a display it picks itself, its pid in xpid and DISPLAY set,
# with the looks' settings cleared so every run starts from the defaults.
bench_xvfb() {
  exec 3>"$tmp/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  bench_pids+=($xpid)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$tmp/display")"
  unset FERNKIT_THEME FERNKIT_RENDER_MODE FERNKIT_ROUNDED FERNKIT_NO_CACHE
}

# fake_zones DIR COUNT STEP makes DIR/class with COUNT thermal zones named zone-<i>, each STEP
# millidegrees above the last from 40 C, and an empty hwmon class.
fake_zones() {
  local dir=$1 count=$2 step=$3 i
  for i in $(seq 0 $((count - 1))); do
    mkdir -p "$dir/class/thermal/thermal_zone$i"
    echo "zone-$i" >"$dir/class/thermal/thermal_zone$i/type"
    echo $((40000 + i * step)) >"$dir/class/thermal/thermal_zone$i/temp"
  done
  mkdir -p "$dir/class/hwmon"
}

# fake_sys_wrap DIR: sets fake_sys to the command prefix that runs a program with DIR/class
# bind-mounted over /sys/class in a private mount namespace (a user namespace when not root).
fake_sys_wrap() {
  local ns=(unshare --mount --propagation private --)
  [ "$(id -u)" -ne 0 ] && ns=(unshare --user --map-root-user --mount --propagation private --)
  fake_sys=("${ns[@]}" sh -c 'mount --bind "$0" /sys/class && exec "$@"' "$1/class")
}
