#!/usr/bin/env bash
# Sets up what the client needs (packages, build of the client alone) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(bash tools/setup.sh | tail -1)
exec "$build/src/KTR-810" "$@"
