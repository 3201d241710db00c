#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed first only when there is something to install.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libtomlplusplus-dev libbullet-dev libglm-dev libfmt-dev libexpected-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsodium-dev libicu-dev
  clang libclang-rt-14-dev
  libsdl2-dev libepoxy-dev libimgui-dev libfreetype-dev libharfbuzz-dev libpng-dev
  libopenal-dev libsndfile1-dev libmpg123-dev
  libgl1-mesa-dri libegl1 xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The HUD's fonts come from npm packages pinned by package-lock.json; they are
# installed again whenever the lock file is newer than the installed tree.
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends nodejs npm
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing the font packages"
  npm ci --no-audit --no-fund --ignore-scripts
fi
