#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; installs nothing when all are present.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libssl-dev zlib1g-dev libcrypto++-dev libpcre2-dev
  liblua5.4-dev libsystemd-dev
  libsdl2-dev libstb-dev xvfb x11-apps netpbm
  libsqlite3-dev sqlite3
  python3 python3-pytest python3-pexpect tmux
  libcurl4-openssl-dev libgmime-3.0-dev
  libnova-dev
  libmosquitto-dev mosquitto mosquitto-clients python3-paho-mqtt
  postfix dovecot-core dovecot-imapd dovecot-pop3d dovecot-lmtpd openssl
  groff-base
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#PKGS[@]} packages present, nothing to install"
  exit 0
fi
echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The mail servers are only test peers, started by scripts/mail-testbed/start.sh:
# Postfix asks no questions, and no package starts its stock daemon (they would
# listen on the machine's mail ports) while a policy-rc.d refuses it.
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
created_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  created_policy=1
fi
remove_policy() { if [ "$created_policy" = 1 ]; then $SUDO rm -f /usr/sbin/policy-rc.d; fi; }
trap remove_policy EXIT
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
