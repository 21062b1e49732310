#!/usr/bin/env bash
# Sets up (packages, build) and runs every test. Tests that need an X server
# start their own Xvfb or Xorg; widget tests run on Qt's offscreen platform.
#   run-tests.sh                       the normal build (build/)
#   run-tests.sh --sanitize=address    AddressSanitizer + UBSan (build-address/)
#   run-tests.sh --sanitize=thread     ThreadSanitizer (build-thread/)
# Further ctest options follow the setup options, e.g. -R Capture.
set -euo pipefail
cd "$(dirname "$0")/.."
setup_args=(--tests)
while [ $# -gt 0 ] && [[ "$1" == --sanitize=* ]]; do setup_args+=("$1"); shift; done
build=$(bash tools/setup.sh "${setup_args[@]}" | tail -1)
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/zev-runtime-XXXXXX)}"
chmod 700 "$XDG_RUNTIME_DIR"
root=$(pwd)
cd "$build"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@" || status=1
# The byte-level readers under libFuzzer for a short while, and the
# hostile-gateway table under AddressSanitizer+UBSan (whole runs only). They
# run even after a failed test, so one run tells everything.
if [ ${#setup_args[@]} -eq 1 ] && [ $# -eq 0 ]; then
  bash "$root/tools/run-fuzz.sh" || status=1
  bash "$root/tools/run-hostile-asan.sh" || status=1
fi
exit "$status"
