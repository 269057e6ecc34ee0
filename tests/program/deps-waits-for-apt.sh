#!/usr/bin/env bash
# scripts/deps.sh beside another package manager run, with stand-ins for
# dpkg-query, apt-get and sleep on the PATH:
#   deps-waits-for-apt.sh SOURCE_DIR
# a package whose triggers are pending counts as installed; while another
# run holds the package lists' lock, "apt-get update" is tried again and
# the install waits for dpkg's lock (DPkg::Lock::Timeout); any other failure
# of the update ends the script at once.
set -euo pipefail
SOURCE=$(cd "$1" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

FAKES=$SCRATCH/bin
mkdir -p "$FAKES"
# dpkg-query -W -f=FORMAT PACKAGE...: every package installed except those
# in FAKE_MISSING; those in FAKE_TRIGGERS have their triggers pending.
cat > "$FAKES/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
shift 2
status=0
for p in "$@"; do
  if [[ " $FAKE_MISSING " == *" $p "* ]]; then
    echo "dpkg-query: no packages found matching $p" >&2; status=1
  elif [[ " $FAKE_TRIGGERS " == *" $p "* ]]; then
    echo "$p:amd64 triggers-pending"
  else
    echo "$p installed"
  fi
done
exit $status
FAKE
# apt-get: records its arguments; "update" fails the first FAKE_UPDATE_FAILURES
# times with FAKE_UPDATE_ERROR.
cat > "$FAKES/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >> "$FAKE_LOG"
if [[ " $* " == *" update "* ]]; then
  tries=$(grep -cw update "$FAKE_LOG")
  if [ "$tries" -le "$FAKE_UPDATE_FAILURES" ]; then echo "$FAKE_UPDATE_ERROR" >&2; exit 100; fi
fi
exit 0
FAKE
printf '#!/bin/sh\necho "sleep $*" >> "$FAKE_LOG"\n' > "$FAKES/sleep"
printf '#!/bin/sh\necho 0\n' > "$FAKES/id"
chmod +x "$FAKES"/*

LOCKED="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
run() {  # MISSING TRIGGERS UPDATE_FAILURES UPDATE_ERROR -> status; the log in $SCRATCH/log
  : > "$SCRATCH/log"
  local status=0
  env PATH="$FAKES:$PATH" FAKE_LOG="$SCRATCH/log" FAKE_MISSING="$1" FAKE_TRIGGERS="$2" \
      FAKE_UPDATE_FAILURES="$3" FAKE_UPDATE_ERROR="$4" \
      bash "$SOURCE/scripts/deps.sh" >"$SCRATCH/out" 2>&1 || status=$?
  return $status
}

# Everything there, two packages with pending triggers: nothing to do.
run "" "cmake xvfb" 0 "" || { cat "$SCRATCH/out" >&2; fail "triggers-pending packages: deps.sh failed"; }
[ ! -s "$SCRATCH/log" ] || fail "triggers-pending packages taken as missing: $(cat "$SCRATCH/log")"

# A missing package while another run holds the lists' lock twice.
run "sox" "" 2 "$LOCKED" || { cat "$SCRATCH/out" >&2; fail "deps.sh did not wait for the lists' lock"; }
[ "$(grep -cw update "$SCRATCH/log")" -eq 3 ] || fail "update not tried three times: $(cat "$SCRATCH/log")"
[ "$(grep -c '^sleep ' "$SCRATCH/log")" -eq 2 ] || fail "no wait between the tries: $(cat "$SCRATCH/log")"
install=$(grep ' install ' "$SCRATCH/log") || fail "nothing installed: $(cat "$SCRATCH/log")"
[[ "$install" == *"-o DPkg::Lock::Timeout="[1-9]* ]] || fail "the install does not wait for dpkg's lock: $install"
[[ "$install" == *" install -y --no-install-recommends sox" ]] || fail "install of other than the missing package: $install"

# Another failure of the update (no network) ends it at once.
if run "sox" "" 1 "E: Failed to fetch http://deb.example/dists/InRelease"; then fail "a failed update passed"; fi
[ "$(grep -cw update "$SCRATCH/log")" -eq 1 ] || fail "a failure other than the lock tried again"
! grep -q ' install ' "$SCRATCH/log" || fail "installed after a failed update"
echo "deps.sh: waits for the package manager, pending triggers count as installed: ok"
