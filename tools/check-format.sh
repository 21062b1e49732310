#!/usr/bin/env bash
# Fails when a C or C++ file under src, tests or bench differs from what
# clang-format makes of it with the tree's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format
command -v "$format" >/dev/null || format=clang-format-14
git ls-files -z -- src tests bench | grep -zE '\.(c|cc|cpp|h|hpp)$' | xargs -0 -r "$format" --dry-run -Werror
echo "format: clean"
