#!/usr/bin/env bash
# Installs the missing Debian packages (tools/debian-packages.txt, and with
# --tests tools/debian-test-packages.txt too), then configures and builds into
# build/. Works as root or as a user with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(tools/debian-packages.txt)
[ "${1:-}" = "--tests" ] && lists+=(tools/debian-test-packages.txt)

mapfile -t wanted < <(grep -hv '^\s*\(#\|$\)' "${lists[@]}")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
