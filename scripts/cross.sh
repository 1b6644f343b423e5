#!/usr/bin/env bash
# Cross-builds ZOLMA for the boards our users have, with Debian's cross
# toolchains and multiarch libraries, and tests each build on this machine
# under qemu-user: every unit test, then a start-up smoke test of the program
# (banner, start-up macro, DIM commands, EVAL, quit).
#   arm64   64-bit ARM (the 64-bit OS most current boards run), qemu-aarch64
#   armhf   32-bit ARM hard-float, qemu-arm
# Usage: scripts/cross.sh [arm64|armhf|all] [--no-tests]   (default: all)
# Build directories: build-arm64, build-armhf (shared with scripts/package.sh).
# Everything runs at the lowest priority with at most ZOLMA_JOBS (2) jobs,
# so that it does not crowd out other work on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
archs=()
tests=1
for a in "$@"; do
  case "$a" in
    arm64|armhf) archs+=("$a") ;;
    all) archs+=(arm64 armhf) ;;
    --no-tests) tests=0 ;;
    *) echo "usage: scripts/cross.sh [arm64|armhf|all] [--no-tests]" >&2; exit 2 ;;
  esac
done
[ ${#archs[@]} -gt 0 ] || archs=(arm64 armhf)
jobs=${ZOLMA_JOBS:-2}
status=0
summary=()

for arch in "${archs[@]}"; do
  case "$arch" in
    arm64) machine='AArch64'; qemu=qemu-aarch64-static ;;
    armhf) machine='ARM'; qemu=qemu-arm-static ;;
  esac
  echo "== cross: $arch"
  start=$(date +%s)
  ./scripts/deps.sh cross "$arch" --tests >/dev/null
  t_deps=$(date +%s)
  dir=build-$arch
  cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DZOLMA_BENCH=OFF
    -DCMAKE_TOOLCHAIN_FILE=cmake/$arch-toolchain.cmake)
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD"
    cmake_args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$dir" "${cmake_args[@]}" >/dev/null
  if [ "$tests" = 1 ]; then
    nice -n 19 ninja -C "$dir" -j "$jobs"
  else
    nice -n 19 ninja -C "$dir" -j "$jobs" zolma
  fi
  t_build=$(date +%s)
  # readelf comes with the toolchain (file(1) is not on a fresh machine).
  hdr=$(readelf -h "$dir/zolma")
  if ! grep -qE "Machine: +$machine\$" <<<"$hdr" ||
     { [ "$arch" = armhf ] && ! grep -q 'hard-float ABI' <<<"$hdr"; }; then
    echo "$arch: $dir/zolma is not an $arch program"; echo "$hdr"; status=1; continue
  fi
  t_unit=$t_build
  t_end=$t_build
  if [ "$tests" = 1 ]; then
    # Unit tests under qemu-user (end-to-end tests drive host programs and
    # stay with the host build). A test that starts a simulator of ours
    # starts it through the same emulator.
    (cd "$dir" && nice -n 19 ctest -E '^e2e_' --output-on-failure -j "$jobs" --timeout 900) || status=1
    t_unit=$(date +%s)
    # Start-up smoke test: the program itself, input piped in; it runs its
    # start-up macro, computes, and ends by itself on QUIT.
    smoke=$(mktemp -d)
    printf '\\\\\\printline %s start-up macro ran\n' "$arch" > "$smoke/zolma.ini"
    rc=0
    out=$(printf 'dimnew n=v t=i32 s=4\ndimwrite v.1 41\ndimread v.1\neval v.1 + 1\nflag info\nquit fl=e\n' |
          timeout 300 nice -n 19 "$qemu" "$dir/zolma" --dir="$smoke" 2>&1) || rc=$?
    rm -rf "$smoke"
    out=$(tr -d '\r' <<<"$out")
    smoke_ok=1
    [ "$rc" -eq 0 ] || { echo "$arch smoke test: exit status $rc"; smoke_ok=0; }
    for want in "ZOLMA_V3.5" "$arch start-up macro ran"; do
      grep -qF "$want" <<<"$out" || { echo "$arch smoke test: missing \"$want\""; smoke_ok=0; }
    done
    grep -qx '41' <<<"$out" || { echo "$arch smoke test: no line \"41\""; smoke_ok=0; }
    grep -qx '42' <<<"$out" || { echo "$arch smoke test: no line \"42\""; smoke_ok=0; }
    if [ "$smoke_ok" = 1 ]; then
      echo "$arch smoke test: passed"
    else
      echo "$out"
      status=1
    fi
    t_end=$(date +%s)
  fi
  summary+=("$arch: dependencies $((t_deps - start)) s, build $((t_build - t_deps)) s, unit tests $((t_unit - t_build)) s, smoke test $((t_end - t_unit)) s")
done
printf '%s\n' "${summary[@]}"
exit "$status"
