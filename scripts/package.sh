#!/usr/bin/env bash
# Builds the Debian package zolma_<version>_<arch>.deb into dist/.
# Usage: scripts/package.sh [BUILD_DIR]   (default build-pkg)
# The version is the one project() in CMakeLists.txt names.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh >/dev/null
dir=${1:-build-pkg}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DZOLMA_BENCH=OFF -DZOLMA_TESTS=OFF >/dev/null
ninja -C "$dir" zolma $(cd tools && ls -d */ | tr -d /)
mkdir -p dist
out="$(pwd)/dist/cpack"
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls -t dist/cpack/zolma_*.deb | head -1)
mv "$deb" dist/
rm -rf dist/cpack
echo "package: dist/$(basename "$deb")"
