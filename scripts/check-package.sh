#!/usr/bin/env bash
# Inspects packages made by scripts/package.sh and runs the packaged program.
# Usage: scripts/check-package.sh [--install] [dist/zolma_<version>_<arch>.deb ...]
#   (default: every dist/zolma_*.deb)
# For each package:
#   - contents: the program, the simulators, unit, example start-up macro,
#     manual page, copyright and changelog; not the documentation generator
#   - control: architecture, dependencies computed for it, the window library
#     only recommended
#   - every ELF file is built for the package's architecture (the toolchain's
#     readelf) and none links the window library
#   - lintian reports no errors
#   - smoke test of the packaged program (under qemu-user for a board
#     architecture): banner, the shipped example start-up macro runs without
#     a load error, DIM commands, EVAL, quit; with a display named but no
#     window library for that architecture, one "Exception:" line and an
#     immediate start
# --install (root, this machine's architecture only; changes the machine:
#   installs the package and purges it again): install, disable, reinstall,
#   remove and install again: a unit the administrator disabled stays
#   disabled; only a first installation enables it. Needs no running systemd.
set -uo pipefail
cd "$(dirname "$0")/.."
install_test=0
debs=()
for a in "$@"; do
  case "$a" in
    --install) install_test=1 ;;
    *) debs+=("$a") ;;
  esac
done
if [ ${#debs[@]} -eq 0 ]; then
  shopt -s nullglob
  debs=(dist/zolma_*.deb)
fi
[ ${#debs[@]} -gt 0 ] || { echo "check: no package in dist/ (scripts/package.sh makes one)"; exit 2; }
for tool in lintian; do
  command -v "$tool" >/dev/null || { echo "check: $tool missing (scripts/deps.sh cross ARCH installs it)"; exit 2; }
done
host=$(dpkg --print-architecture)
failed=0

fail() { echo "  FAIL: $*"; bad=1; }

check_one() {
  local deb=$1 bad=0
  local arch version work
  arch=$(dpkg-deb -f "$deb" Architecture)
  version=$(dpkg-deb -f "$deb" Version)
  echo "== $deb ($arch, $version, $(du -k "$deb" | cut -f1) KB)"
  local triplet machine qemu=() readelf
  case "$arch" in
    amd64) triplet=x86_64-linux-gnu; machine='Advanced Micro Devices X86-64' ;;
    arm64) triplet=aarch64-linux-gnu; machine='AArch64'; qemu=(qemu-aarch64-static) ;;
    armhf) triplet=arm-linux-gnueabihf; machine='ARM'; qemu=(qemu-arm-static) ;;
    *) fail "unknown architecture $arch"; return 1 ;;
  esac
  [ "$arch" = "$host" ] && qemu=()
  readelf=$(command -v "$triplet-readelf" || command -v readelf)

  # Contents.
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for want in ./usr/bin/zolma ./usr/bin/zebsim ./usr/bin/rkusim ./usr/bin/modemsim \
      ./usr/lib/systemd/system/zolma.service ./usr/share/doc/zolma/zolma.ini.example \
      ./usr/share/doc/zolma/copyright ./usr/share/doc/zolma/changelog.gz ./usr/share/man/man1/zolma.1.gz ./var/lib/zolma/; do
    grep -qxF "$want" <<<"$listing" || fail "no $want in the package"
  done
  grep -q 'zolmadoc' <<<"$listing" && fail "the documentation generator is in the package"

  # Control fields.
  local depends recommends
  depends=$(dpkg-deb -f "$deb" Depends)
  recommends=$(dpkg-deb -f "$deb" Recommends)
  echo "  Depends: $depends"
  echo "  Recommends: $recommends"
  local names
  names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
  for lib in libssl3 libc6 libstdc++6 libcurl4 libmosquitto1 libsqlite3-0 libsystemd0 libcpp-httplib0.11 adduser; do
    grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
  done
  grep -qi sdl <<<"$depends" && fail "Depends names the window library"
  grep -q 'libsdl2-2.0-0' <<<"$recommends" || fail "Recommends lacks libsdl2-2.0-0"

  work=$(mktemp -d)
  dpkg-deb -x "$deb" "$work/root"

  # Every ELF file for the package's architecture, without the window library.
  local f n=0 hdr
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    n=$((n + 1))
    hdr=$("$readelf" -h "$f")
    grep -qE "Machine: +$machine\$" <<<"$hdr" || fail "${f#"$work"/root} is not for $arch: $(grep Machine: <<<"$hdr")"
    if [ "$arch" = armhf ]; then
      grep -q 'hard-float ABI' <<<"$hdr" || fail "${f#"$work"/root} is not hard-float"
    fi
    "$readelf" -d "$f" | grep -qi 'NEEDED.*libSDL' && fail "${f#"$work"/root} links the window library"
  done < <(find "$work/root" -type f -print0)
  echo "  $n ELF files checked with $(basename "$readelf")"
  [ "$n" -ge 4 ] || fail "only $n ELF files"

  # Lintian: no errors (warnings are shown, they do not fail the check).
  local lint
  lint=$(lintian --fail-on error --allow-root "$deb" 2>&1)
  local lint_rc=$?
  [ -n "$lint" ] && sed 's/^/  lintian: /' <<<"$lint"
  [ "$lint_rc" -eq 0 ] || fail "lintian reports errors"

  # Smoke test of the packaged program in a fresh installation directory
  # with the shipped example start-up macro.
  local inst="$work/inst" out rc=0 t0 t1
  mkdir -p "$inst"
  cp "$work/root/usr/share/doc/zolma/zolma.ini.example" "$inst/zolma.ini"
  local display=":$((4000 + RANDOM % 900))"
  t0=$(date +%s%N)
  out=$(printf 'dimnew n=v t=i32 s=4\ndimwrite v.1 41\ndimread v.1\neval v.1 + 1\nquit fl=e\n' |
        DISPLAY=$display timeout 300 "${qemu[@]}" "$work/root/usr/bin/zolma" --dir="$inst" LOGO=30 2>&1) || rc=$?
  t1=$(date +%s%N)
  out=$(tr -d '\r' <<<"$out")
  [ "$rc" -eq 0 ] || fail "smoke test: exit status $rc"
  for want in "ZOLMA_V3.5" "ZOLMA service start-up macro loaded." "Exception: GraphicsError >>> "; do
    grep -qF "$want" <<<"$out" || fail "smoke test: no \"$want\""
  done
  grep -qF "load error" <<<"$out" && fail "smoke test: the example start-up macro reports a load error"
  grep -qx '41' <<<"$out" || fail "smoke test: DIMREAD did not print 41"
  grep -qx '42' <<<"$out" || fail "smoke test: EVAL did not print 42"
  if ! dpkg-query -W -f='${Status}' "libsdl2-2.0-0:$arch" 2>/dev/null | grep -q 'install ok installed'; then
    grep -qF "Exception: GraphicsError >>> no window library: libSDL2-2.0.so.0" <<<"$out" ||
      fail "smoke test: no \"no window library\" line without libsdl2-2.0-0:$arch"
  fi
  # LOGO=30 with no window: the program must not have waited for it.
  [ $(( (t1 - t0) / 1000000000 )) -lt 30 ] || fail "smoke test: start-up waited for the logo"
  if [ "$bad" = 0 ]; then
    echo "  smoke test passed ($(( (t1 - t0) / 1000000 )) ms${qemu:+ under ${qemu[0]}})"
  else
    sed 's/^/  | /' <<<"$out"
  fi
  rm -rf "$work"
  return "$bad"
}

# Installs, disables, reinstalls, removes and reinstalls the package on this
# machine and checks the unit's enabled state after each step.
install_one() {
  local deb=$1 bad=0
  local link=/etc/systemd/system/multi-user.target.wants/zolma.service
  local state=/var/lib/systemd/deb-systemd-helper-enabled/zolma.service.dsh-also
  echo "== install test of $deb"
  if dpkg-query -W -f='${Status}' zolma 2>/dev/null | grep -q 'install ok installed'; then
    echo "  zolma is installed on this machine: install test skipped"; return 1
  fi
  enabled() { [ -L "$link" ]; }
  step() { echo "  $*"; "$@" >/dev/null 2>&1 || fail "$* failed"; }
  step dpkg -i "$deb"
  enabled || fail "first installation did not enable the unit"
  [ -f /var/lib/zolma/zolma.ini ] || fail "no /var/lib/zolma/zolma.ini"
  [ "$(stat -c %U /var/lib/zolma)" = zolma ] || fail "/var/lib/zolma not owned by zolma"
  step systemctl disable zolma.service
  enabled && fail "systemctl disable left the unit enabled"
  step dpkg -i "$deb"
  enabled && fail "reinstalling enabled the unit the administrator disabled"
  step dpkg -r zolma
  step dpkg -i "$deb"
  enabled && fail "remove and install enabled the unit the administrator disabled"
  # A machine upgraded from a package that enabled the unit without the
  # helper's record, and disabled by the administrator since.
  rm -f "$state"
  step dpkg -i "$deb"
  enabled && fail "an upgrade without the helper's record enabled the disabled unit"
  step systemctl enable zolma.service
  step dpkg -i "$deb"
  enabled || fail "an upgrade disabled the enabled unit"
  step dpkg --purge zolma
  [ -e /var/lib/zolma ] && fail "purge left /var/lib/zolma"
  getent passwd zolma >/dev/null && fail "purge left the user zolma"
  [ -e "$state" ] && fail "purge left the helper's record"
  enabled && fail "purge left the unit enabled"
  [ "$bad" = 0 ] && echo "  install test passed"
  return "$bad"
}

for deb in "${debs[@]}"; do
  check_one "$deb" || failed=1
done
if [ "$install_test" = 1 ]; then
  for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$host" ] && { install_one "$deb" || failed=1; }
  done
fi
if [ "$failed" = 0 ]; then echo "check: all passed"; else echo "check: FAILED"; fi
exit "$failed"
