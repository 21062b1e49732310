#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a
# short time (ZEV_FUZZ_SECONDS, default 30) from its seed corpus. Any crash,
# leak or sanitizer report fails the run; the crashing input is left in
# build-fuzz/ for reproduction.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${ZEV_FUZZ_SECONDS:-30}"
cc=clang
cxx=clang++
command -v "$cxx" >/dev/null || { cc=clang-14; cxx=clang++-14; }
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DZEV_BUILD_TESTS=OFF -DZEV_BUILD_BENCH=OFF -DZEV_BUILD_FUZZ=ON -DZEV_WERROR="${ZEV_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target viewer_messages_fuzz control_message_fuzz \
  search_reply_fuzz broadcast_reply_fuzz
for target in viewer_messages control_message search_reply broadcast_reply; do
  work="build-fuzz/corpus-$target"
  mkdir -p "$work"
  echo "fuzzing $target for ${seconds}s"
  (cd build-fuzz && "./tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 "corpus-$target" "../tests/fuzz/corpus/$target")
done
