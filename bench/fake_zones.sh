# Sourced by the process benchmarks: fake_zones DIR COUNT STEP makes DIR/class with COUNT thermal
# zones named zone-<i>, each STEP millidegrees above the last from 40 C, and an empty hwmon class.
fake_zones() {
  local dir=$1 count=$2 step=$3 i
  for i in $(seq 0 $((count - 1))); do
    mkdir -p "$dir/class/thermal/thermal_zone$i"
    echo "zone-$i" >"$dir/class/thermal/thermal_zone$i/type"
    echo $((40000 + i * step)) >"$dir/class/thermal/thermal_zone$i/temp"
  done
  mkdir -p "$dir/class/hwmon"
}
