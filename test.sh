#!/usr/bin/env bash
# Installs what is missing (the run set and the test set: scripts/deps.sh
# test), builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
echo "== test.sh: checking Debian packages"
./scripts/deps.sh test
echo "== test.sh: building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
echo "== test.sh: running the tests"
cd build
ctest --output-on-failure --no-tests=error -j2 --timeout 600
