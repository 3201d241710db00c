#!/usr/bin/env bash
# Set-up, build and play a local match: a server on this machine in the
# background (UDP port 5000, the shipped config/) and the client, whose join
# form points at it (127.0.0.1 unless config/join.local.toml names another
# server). The server stops when the client exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target client server
build/dev/server &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
# A server that cannot open its port says why and ends at once.
sleep 0.5
if ! kill -0 "$server_pid" 2>/dev/null; then
  echo "run-game: the local server did not start (see its line above)" >&2
  exit 1
fi
build/dev/client
