#!/usr/bin/env bash
# The armhf half of scripts/cross.sh (kept for existing habits).
# Usage: scripts/armhf.sh [--no-tests]
exec "$(dirname "$0")/cross.sh" armhf "$@"
