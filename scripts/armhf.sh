#!/usr/bin/env bash
# Cross-builds ZOLMA for 32-bit ARM hard-float with Debian's armhf cross
# toolchain and multiarch libraries, then runs the unit tests and a start-up
# smoke test (banner, a few commands, quit) under qemu-user.
# Usage: scripts/armhf.sh [--no-tests]    Build directory: build-armhf
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
./scripts/deps.sh >/dev/null

# The armhf versions of the libraries the build links, named after the host's
# -dev packages in deps.sh that have a library behind them.
ARMHF_LIBS=(libssl-dev zlib1g-dev libcrypto++-dev libpcre2-dev libsystemd-dev libgtest-dev libgmock-dev)
for p in libcurl4-openssl-dev libgmime-3.0-dev libsdl2-dev libstb-dev libsqlite3-dev libmosquitto-dev; do
  if grep -qw "$p" scripts/deps.sh; then ARMHF_LIBS+=("$p"); fi
done
need=()
dpkg --print-foreign-architectures | grep -qx armhf || need+=(arch)
for p in crossbuild-essential-armhf qemu-user-static; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
for p in "${ARMHF_LIBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p:armhf" 2>/dev/null | grep -q 'install ok installed' || need+=("$p:armhf")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO dpkg --add-architecture armhf
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    crossbuild-essential-armhf qemu-user-static "${ARMHF_LIBS[@]/%/:armhf}"
fi
t_deps=$(date +%s)

# ccache where installed; the build runs at low priority so that it does not
# crowd out interactive work on a shared machine.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-armhf -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DZOLMA_BENCH=OFF "${launcher[@]}" >/dev/null
nice -n 10 ninja -C build-armhf
t_build=$(date +%s)
# readelf comes with the toolchain (file(1) is not on a fresh machine).
hdr=$(readelf -h build-armhf/zolma)
grep -q 'Machine: *ARM$' <<<"$hdr" && grep -q 'hard-float ABI' <<<"$hdr" ||
  { echo "armhf: not an ARM hard-float program"; echo "$hdr"; exit 1; }

status=0
t_unit=$t_build
if [ "${1:-}" != "--no-tests" ]; then
  # Unit tests under qemu-user (end-to-end tests drive host programs and
  # stay with the host build). A test that starts a simulator of ours starts
  # it through the same emulator.
  (cd build-armhf && nice -n 10 ctest -E '^e2e_' --output-on-failure -j2 --timeout 900) || status=1
  t_unit=$(date +%s)
  # Start-up smoke test: the armhf program itself, input piped in; it must
  # run its start-up macro, compute, and end by itself on QUIT.
  smoke=$(mktemp -d)
  cp build-armhf/zolma "$smoke/zolma"
  printf '\\\\\\printline armhf start-up macro ran\n' > "$smoke/zolma.ini"
  rc=0
  out=$(printf 'dimnew n=v t=i32 s=4\ndimwrite v.1 41\neval v.1 + 1\nflag info\nquit fl=e\n' |
        timeout 120 qemu-arm-static "$smoke/zolma" 2>&1) || rc=$?
  rm -rf "$smoke"
  smoke_ok=1
  [ "$rc" -eq 0 ] || { echo "armhf smoke test: exit status $rc"; smoke_ok=0; }
  for want in "ZOLMA_V3.5" "armhf start-up macro ran"; do
    grep -qF "$want" <<<"$out" || { echo "armhf smoke test: missing \"$want\""; smoke_ok=0; }
  done
  tr -d '\r' <<<"$out" | grep -qx '42' || { echo "armhf smoke test: no line \"42\""; smoke_ok=0; }
  if [ "$smoke_ok" = 1 ]; then
    echo "armhf smoke test: passed"
  else
    echo "$out"
    status=1
  fi
fi
t_end=$(date +%s)
echo "armhf: dependencies $((t_deps - start)) s, build $((t_build - t_deps)) s," \
  "unit tests $((t_unit - t_build)) s, smoke test $((t_end - t_unit)) s"
exit "$status"
