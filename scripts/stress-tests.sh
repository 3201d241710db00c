#!/usr/bin/env bash
# Runs test programs many times at once while every core is kept busy, to
# show their outcome does not depend on how fast the machine runs.
# Usage: scripts/stress-tests.sh [preset] [copies] [program...]
#   preset    build whose test programs run (default asan; built beforehand)
#   copies    copies of each program started at once (default 6)
#   program   test programs (default client_tests engine_tests)
# Prints each program's passing copies; exits 1 when any copy failed, its
# output kept under the printed folder.
set -uo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
copies="${2:-6}"
shift $(( $# < 2 ? $# : 2 ))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(client_tests engine_tests)

root="$PWD"
out="$(mktemp -d /tmp/keelbrand-stress.XXXXXX)"
busy=()
cleanup() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null; }
trap cleanup EXIT
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  busy+=($!)
done

declare -A pids
for program in "${programs[@]}"; do
  for n in $(seq "$copies"); do
    mkdir -p "$out/$program.$n"
    # The leak check at a whole program's end reports blocks of GL and window
    # modules already unloaded; ctest runs it per test, where it holds.
    ( cd "$out/$program.$n" && KEELBRAND_SOURCE_DIR="$root" SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null \
        ASAN_OPTIONS=detect_leaks=0 \
        "$root/build/$preset/$program" > ../"$program.$n.log" 2>&1 ) &
    pids["$program.$n"]=$!
  done
done

failed=0
for program in "${programs[@]}"; do
  passed=0
  for n in $(seq "$copies"); do
    if wait "${pids[$program.$n]}"; then
      passed=$((passed + 1))
    else
      failed=1
      grep -h "^\[  FAILED  \]" "$out/$program.$n.log" | sort -u | sed "s/^/  copy $n: /"
    fi
  done
  echo "$program: $passed of $copies copies passed, $(nproc) busy loops beside them"
done
[ "$failed" -eq 0 ] && rm -rf "$out" || echo "logs: $out"
exit "$failed"
