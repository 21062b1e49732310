#!/usr/bin/env bash
# Builds the hostile-gateway test program once with AddressSanitizer and
# UndefinedBehaviorSanitizer (only that program, in build-asan-gateway/) and
# runs its table: a sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-asan-gateway -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEV_BUILD_TESTS=ON \
  -DZEV_BUILD_BENCH=OFF -DZEV_SANITIZE=address -DZEV_WERROR="${ZEV_WERROR:-OFF}" "${launcher[@]}" >/dev/null
cmake --build build-asan-gateway --parallel "$(nproc)" --target test_gateway
# The sanitizer options (leaks checked, libraries' own suppressed) come with each test.
export QT_QPA_PLATFORM=offscreen
cd build-asan-gateway
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -R '^Attacks/Hostile\.'
