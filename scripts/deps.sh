#!/usr/bin/env bash
# Installs the Debian packages a set needs; installs nothing when all are present.
#   scripts/deps.sh run           building and running the program (./run.sh)
#   scripts/deps.sh test          the run set, the test peers and tools (./test.sh; the default)
#   scripts/deps.sh cross ARCH [--tests]
#                                 cross build for ARCH (arm64, armhf): toolchain, qemu-user,
#                                 the ARCH versions of the libraries (with --tests: of the
#                                 test libraries too), lintian for the package check
#   scripts/deps.sh list SET      print a set's packages, one a line
# Adding a package is one line in the list where it belongs.
set -euo pipefail

# Build tools of the run set (host only).
RUN_TOOLS=(
  build-essential
  cmake
  ninja-build
  pkgconf
  python3
  libjs-chart.js      # the dashboard's plots, compiled into the program
  nlohmann-json3-dev  # header-only and the same for every architecture
)
# Libraries the program links (their -dev packages); a cross build installs
# their versions for the target architecture.
RUN_LIBS=(
  libssl-dev
  zlib1g-dev
  libcrypto++-dev
  libpcre2-dev
  libsystemd-dev
  libstb-dev
  libsqlite3-dev
  libcurl4-openssl-dev
  libgmime-3.0-dev
  libmosquitto-dev
  libnova-dev
  libcpp-httplib-dev
  libtbb-dev          # its spin mutex only, header-only: nothing is linked
)
# Installed by the run set only where X11 is already installed: the start-up
# logo's window library (loaded at run time; without it the program starts
# at once with one "Exception:" line, as without a display).
RUN_DESKTOP=(
  libsdl2-2.0-0
)
# Test peers and tools (host only).
TEST_PKGS=(
  clang
  libclang-rt-14-dev
  valgrind
  libbenchmark-dev
  liblua5.4-dev
  libsdl2-2.0-0
  libsdl2-dev
  xvfb
  x11-apps
  netpbm
  sqlite3
  python3-pytest
  python3-pexpect
  tmux
  mosquitto
  mosquitto-clients
  python3-paho-mqtt
  postfix
  dovecot-core
  dovecot-imapd
  dovecot-pop3d
  dovecot-lmtpd
  openssl
  groff-base
  chromium            # the dashboard's browser test (headless)
  chromium-driver
  python3-selenium
)
# Libraries the tests link; a cross build with --tests installs their
# versions for the target architecture.
TEST_LIBS=(
  libgtest-dev
  libgmock-dev
)

set_name=${1:-test}
case "$set_name" in
  run)
    PKGS=("${RUN_TOOLS[@]}" "${RUN_LIBS[@]}")
    if dpkg-query -W -f='${Status}' libx11-6 2>/dev/null | grep -q 'install ok installed'; then
      PKGS+=("${RUN_DESKTOP[@]}")
    fi
    ;;
  test)
    PKGS=("${RUN_TOOLS[@]}" "${RUN_LIBS[@]}" "${TEST_PKGS[@]}" "${TEST_LIBS[@]}")
    ;;
  cross)
    arch=${2:-}
    case "$arch" in
      arm64|armhf) ;;
      *) echo "usage: scripts/deps.sh cross arm64|armhf [--tests]" >&2; exit 2 ;;
    esac
    libs=("${RUN_LIBS[@]}")
    if [ "${3:-}" = "--tests" ]; then libs+=("${TEST_LIBS[@]}"); fi
    PKGS=("${RUN_TOOLS[@]}" "crossbuild-essential-$arch" qemu-user-static lintian "${libs[@]/%/:$arch}")
    ;;
  list)
    case "${2:-}" in
      run) printf '%s\n' "${RUN_TOOLS[@]}" "${RUN_LIBS[@]}" ;;
      run-desktop) printf '%s\n' "${RUN_DESKTOP[@]}" ;;
      test) printf '%s\n' "${TEST_PKGS[@]}" "${TEST_LIBS[@]}" ;;
      *) echo "usage: scripts/deps.sh list run|run-desktop|test" >&2; exit 2 ;;
    esac
    exit 0
    ;;
  *)
    echo "usage: scripts/deps.sh [run|test|cross ARCH [--tests]|list SET]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#PKGS[@]} packages of the $set_name set present, nothing to install"
  exit 0
fi
echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ "$set_name" = cross ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  $SUDO dpkg --add-architecture "$arch"
fi
# The mail servers are only test peers, started by scripts/mail-testbed/start.sh:
# Postfix asks no questions, and no package starts its stock daemon (they would
# listen on the machine's mail ports) while a policy-rc.d refuses it.
created_policy=0
if [ "$set_name" = test ]; then
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    created_policy=1
  fi
fi
remove_policy() { if [ "$created_policy" = 1 ]; then $SUDO rm -f /usr/sbin/policy-rc.d; fi; }
trap remove_policy EXIT
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
