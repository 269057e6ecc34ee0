#!/usr/bin/env bash
# Reads the package lists again (apt-get update, with sudo when not root):
# before deps.sh installs, and when a fixture fetch finds no package (a fresh
# machine's lists can be empty). Another package manager run (an unattended
# upgrade, a second checkout's deps.sh) holds apt's locks for a while: wait
# for it instead of failing. apt-get update does not wait by itself for the
# lists' lock, so it is tried again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
LOCK_WAIT="${OSTREL_APT_LOCK_WAIT:-900}"
deadline=$((SECONDS + LOCK_WAIT))
while :; do
  status=0
  out=$(LC_ALL=C $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" update -qq 2>&1) || status=$?
  if [ "$status" -ne 0 ] && grep -q 'Could not get lock' <<<"$out" && [ $SECONDS -lt $deadline ]; then
    echo "Waiting for another package manager run to end..." >&2
    sleep 5
    continue
  fi
  [ -z "$out" ] || echo "$out" >&2
  exit "$status"
done
