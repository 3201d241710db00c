#!/usr/bin/env bash
# The processor time the real server spends per step with N players on real
# UDP sockets: starts the release server in a temporary folder (its own
# config/ with the shipped tuning, a port the system picks), joins N load_bots
# players over 127.0.0.1, and over S seconds of play reads the process's
# processor time (/proc/<pid>/schedstat; user and kernel apart from
# /proc/<pid>/stat), divided by the steps of the window at 60 a second.
#
#   scripts/measure-server.sh [PLAYERS] [SECONDS]      (defaults: 100 and 10)
#
# The step loop sleeps until 1 ms before each deadline and busy-waits the
# rest, so the process's time holds that wait too. When perf is installed it
# samples the server over a second window as long as the first and counts
# the samples in the loop's waiting (the wait loop, the clock reads, the
# pause; the step itself reads no clock): that share is taken out as "spin".
# The bots run in one other process, which takes about as much processor time
# as the server: the machine's load is printed beside the figures, since a
# busy machine inflates them.
set -euo pipefail

players=${1:-100}
seconds=${2:-10}
if ! [[ $players =~ ^[0-9]+$ ]] || ((players < 1 || players > 1000)); then
  echo "measure-server: PLAYERS takes 1 to 1000" >&2
  exit 2
fi
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1 || seconds > 300)); then
  echo "measure-server: SECONDS takes 1 to 300" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
if [[ ! -x $build/server || ! -x $build/load_bots ]]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target server load_bots)
fi

work=$(mktemp -d)
server_pid=
bots_pid=
cleanup() {
  if [[ -n $bots_pid ]]; then kill "$bots_pid" 2>/dev/null || true; fi
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/config"
for f in "$root"/config/*.toml; do
  [[ $(basename "$f") == server.toml ]] || cp "$f" "$work/config/"
done
cat >"$work/config/server.toml" <<EOF
port = 0
max_players = $players
EOF

(cd "$work" && exec "$build/server" >"$work/server.log" 2>"$work/server.err") &
server_pid=$!

# Waits up to $2 seconds for the server's log to match $1.
wait_for_log() {
  local deadline=$((SECONDS + $2))
  until grep -qsE "$1" "$work/server.log"; do
    if ((SECONDS >= deadline)) || ! kill -0 "$server_pid" 2>/dev/null; then
      echo "measure-server: the server never logged \"$1\"" >&2
      cat "$work/server.err" >&2
      exit 1
    fi
    sleep 0.1
  done
}
wait_for_log 'on UDP port [0-9]+' 10
port=$(grep -oE 'on UDP port [0-9]+' "$work/server.log" | grep -oE '[0-9]+$')

# Join, two seconds to settle, the two windows, and time to spare for perf
# starting and stopping.
"$build/load_bots" --bots "$players" --seconds $((2 * seconds + 6)) --address "127.0.0.1:$port" \
  >"$work/bots.log" 2>&1 &
bots_pid=$!
wait_for_log "\($players playing\)" 30
sleep 2

ticks=$(getconf CLK_TCK)
# Nanoseconds on a processor (schedstat), then user and kernel ticks (stat).
read_times() {
  local run stat
  run=$(cut -d' ' -f1 "/proc/$server_pid/schedstat")
  stat=$(sed 's/.*) //' "/proc/$server_pid/stat")
  echo "$run $(echo "$stat" | cut -d' ' -f12) $(echo "$stat" | cut -d' ' -f13)"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_ns=$(date +%s%N)
read -r run0 user0 sys0 < <(read_times)
sleep "$seconds"
read -r run1 user1 sys1 < <(read_times)
end_ns=$(date +%s%N)
if ! kill -0 "$server_pid" 2>/dev/null; then
  echo "measure-server: the server stopped during the measurement" >&2
  cat "$work/server.err" >&2
  exit 1
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
# A second window of the same play for perf, so its sampling weighs on none
# of the times above.
if command -v perf >/dev/null; then
  perf record -q -F 4999 -e cpu-clock -p "$server_pid" -o "$work/perf.data" -- sleep "$seconds" \
    >/dev/null 2>&1 || true
fi
wait "$bots_pid" || true
bots_pid=

spin=
kernel=
if [[ -s $work/perf.data ]]; then
  # Shares of the samples by symbol: the loop's waiting is run_loop itself,
  # the clock read and the pause it calls (through std::function) and the
  # vDSO clock; the kernel's symbols are marked [k].
  read -r spin kernel < <(perf report -i "$work/perf.data" --stdio --sort sym 2>/dev/null | awk '
    /^ *[0-9.]+%/ {
      share = $1; sub("%", "", share)
      if ($0 ~ /run_loop|monotonic_ns|spin_pause|_Function_handler<void \(\), void \(\*\)\(\)>|_Function_handler<unsigned long \(\), unsigned long \(\*\)\(\)>|clock_gettime|\[vdso\]|__vdso/) spin += share
      if ($2 == "[k]") kernel += share
    }
    END { printf "%.1f %.1f\n", spin, kernel }')
fi

awk -v players="$players" -v run="$((run1 - run0))" -v user="$((user1 - user0))" -v sys="$((sys1 - sys0))" \
  -v ticks="$ticks" -v wall="$((end_ns - start_ns))" -v spin="$spin" -v kernel="$kernel" \
  -v before="$load_before" -v after="$load_after" 'BEGIN {
  steps = wall / 1e9 * 60
  per_step = run / 1e6 / steps
  printf "players %d, %.1f s window (%.0f steps at 60 Hz), load average %s -> %s\n", players, wall / 1e9, steps, before, after
  printf "process CPU per step: %.2f ms (%.0f %% of the 16.7 ms step)\n", per_step, 100 * per_step / 16.6667
  if (user + sys > 0) printf "  /proc stat, by the tick: user %.2f s, kernel %.2f s\n", user / ticks, sys / ticks
  if (spin != "") {
    work = per_step * (1 - spin / 100)
    printf "  spinning before the deadline (perf samples): %.1f %%, %.2f ms a step\n", spin, per_step - work
    printf "CPU per step without the spin: %.2f ms (%.0f %% of the step), %.0f %% of it in the kernel\n", work,
           100 * work / 16.6667, 100 * kernel / (100 - spin)
  }
}'
grep -E '^joined|^snapshots' "$work/bots.log" | sed 's/^/load_bots: /'
