#!/usr/bin/env bash
# Sets up (packages, build) and runs every test. Tests that need an X server
# start their own Xvfb or Xorg; widget tests run on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --tests
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/zev-runtime-XXXXXX)}"
chmod 700 "$XDG_RUNTIME_DIR"
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
cd ..
# The byte-level readers under libFuzzer for a short while.
bash tools/run-fuzz.sh
