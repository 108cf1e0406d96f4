#!/usr/bin/env bash
# Builds and runs every test: the core's unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the program and its end-to-end tests on a
# headless desktop that the tests start and stop themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

bash scripts/install-deps.sh

echo "== unit tests (sanitizers) =="
rm -rf build/test-asan
cmake -S . -B build/test-asan -G Ninja -DGK_SANITIZE=ON -DGK_BUILD_APP=OFF -DGK_BUILD_BENCHMARKS=OFF
cmake --build build/test-asan -j "$JOBS"
ctest --test-dir build/test-asan --output-on-failure -j "$JOBS" --timeout 300

echo "== program and end-to-end tests =="
rm -rf build/test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$JOBS"
if [ -f tests/e2e/package.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
# Everything again in the program's own build: the platform tests need Qt,
# and the end-to-end tests run one at a time (RUN_SERIAL) on their own desktop.
ctest --test-dir build/test --output-on-failure -j "$JOBS" --timeout 900
