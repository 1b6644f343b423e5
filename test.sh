#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
echo "== test.sh: checking Debian packages"
./scripts/deps.sh
echo "== test.sh: building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
echo "== test.sh: running the tests"
cd build
ctest --output-on-failure -j2 --timeout 600
