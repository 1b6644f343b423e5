#!/usr/bin/env bash
# Builds the Debian package dist/zolma_<version>_<arch>.deb: for this machine,
# or cross-built for a board (arm64: the 64-bit OS of current boards; armhf:
# 32-bit ARM hard-float) with Debian's cross toolchain and the multiarch
# libraries of that architecture, from which the package's dependencies are
# computed.
# Usage: scripts/package.sh [amd64|arm64|armhf]   (default: this machine's architecture)
# Build directory: build (this machine's, shared with run.sh and test.sh) or
# build-<arch> (shared with scripts/cross.sh).
# The version is the one project() in CMakeLists.txt names.
# scripts/check-package.sh inspects the result.
set -euo pipefail
cd "$(dirname "$0")/.."
host=$(dpkg --print-architecture)
arch=${1:-$host}
case "$arch" in
  amd64|arm64|armhf) ;;
  *) echo "usage: scripts/package.sh [amd64|arm64|armhf]" >&2; exit 2 ;;
esac
start=$(date +%s)
# The package installs what is built; it does not build everything first.
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
if [ "$arch" = "$host" ]; then
  ./scripts/deps.sh run >/dev/null
  dir=build
else
  [ "$host" = amd64 ] || { echo "package: cross builds are made on an amd64 machine" >&2; exit 2; }
  ./scripts/deps.sh cross "$arch" --tests >/dev/null
  dir=build-$arch
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/$arch-toolchain.cmake -DZOLMA_BENCH=OFF)
fi
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  cmake_args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" "${cmake_args[@]}" >/dev/null
# The program and the device simulators (not the documentation generator),
# at low priority: the machine may be shared with other builds.
tools=$(cd tools && ls -d */ | tr -d / | grep -vx zolmadoc)
nice -n 19 ninja -C "$dir" -j "${ZOLMA_JOBS:-2}" zolma $tools package_files
t_build=$(date +%s)
mkdir -p dist
out="$(pwd)/dist/cpack-$arch"
rm -rf "$out"
# dpkg-shlibdeps reads the target architecture from DEB_HOST_ARCH and maps
# each library the binaries need to its package of that architecture.
(cd "$dir" && DEB_HOST_ARCH=$arch cpack -G DEB -B "$out" >/dev/null)
deb=$(ls -t "$out"/zolma_*_"$arch".deb | head -1)
mv "$deb" dist/
rm -rf "$out"
t_end=$(date +%s)
deb=dist/$(basename "$deb")
echo "package: $deb ($(du -k "$deb" | cut -f1) KB; build $((t_build - start)) s, packaging $((t_end - t_build)) s)"
