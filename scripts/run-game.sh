#!/usr/bin/env bash
# Set-up, build and start the game with the shipped configuration (config/).
# Until the client can join a server on its own, it starts offline: the local
# player walks the level without a server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target client
KEELBRAND_OFFLINE=1 exec build/dev/client
