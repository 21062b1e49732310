#!/usr/bin/env bash
# Installs the missing Debian packages, then configures and builds.
#   setup.sh                   the client only (tools/debian-packages.txt), into build/
#   setup.sh --tests           also the tests and benchmarks (and
#                              tools/debian-test-packages.txt), into build/
#   setup.sh --tests --sanitize=address|thread
#                              the tests built with AddressSanitizer+UBSan or
#                              ThreadSanitizer, into build-address/ or build-thread/
# ZEV_WERROR=ON in the environment builds with warnings as errors (as CI does).
# Prints the build folder on its last line. Works as root or with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
sanitize=""
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

lists=(tools/debian-packages.txt)
[ "$tests" = 1 ] && lists+=(tools/debian-test-packages.txt)

mapfile -t wanted < <(grep -hv '^\s*\(#\|$\)' "${lists[@]}")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

build=build
[ -n "$sanitize" ] && build="build-$sanitize"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ "$tests" = 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEV_BUILD_TESTS=ON -DZEV_BUILD_BENCH=ON \
    -DZEV_SANITIZE="$sanitize" -DZEV_WERROR="${ZEV_WERROR:-OFF}" "${launcher[@]}" >&2
  cmake --build "$build" --parallel "$(nproc)" >&2
elif [ -f "$build/CMakeCache.txt" ]; then
  # A folder the tests were built in keeps them: only the client is brought up to date.
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target KTR-810 >&2
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEV_BUILD_TESTS=OFF -DZEV_BUILD_BENCH=OFF \
    -DZEV_WERROR="${ZEV_WERROR:-OFF}" "${launcher[@]}" >&2
  cmake --build "$build" --parallel "$(nproc)" --target KTR-810 >&2
fi
echo "$build"
