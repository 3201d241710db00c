#!/usr/bin/env bash
# Set-up, build and start the server with the shipped configuration (config/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target server
exec build/dev/server
