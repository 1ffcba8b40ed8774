#!/usr/bin/env bash
# Builds ZAFserver with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The WebSocket peer's npm packages, as pinned in its lock file.
npm ci --prefix tests/ws --no-audit --no-fund --loglevel=error >/dev/null
bash scripts/check-layers.sh
build=${BUILD_DIR:-build-test}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZAF_SANITIZE=ON -DZAF_WERROR=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE campaign "$@"
# The fuzz and fault campaign (fixed seed, bounded), its reports of what it tried in the output.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L campaign --verbose "$@"
