#!/bin/sh
# Runs a command on an X server of its own (Xvfb) and exits with its status:
#   on-xvfb.sh [-s "SERVER ARGUMENTS"] COMMAND...
# The server picks its display number itself as it takes its sockets
# (-displayfd), so that tests started at once never share one. xvfb-run -a
# chose a number that no lock file named yet and started the server after:
# two tests could choose the same one, and the loser's first client found no
# server (1 of 96 runs, twelve at once). Only local connections are taken.
# It never resets: an X server resets when its last client leaves and drops
# every connection not yet set up, so a client that came and went (a
# window manager's readiness poll) could cut off one starting beside it.
server_args=
while [ $# -gt 0 ]; do
  case $1 in
    -s) server_args=$2; shift 2 ;;
    -a) shift ;;  # as xvfb-run's: a number of its own is the only way here
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [-s \"SERVER ARGUMENTS\"] COMMAND..." >&2; exit 2; }
command -v Xvfb > /dev/null || { echo "Xvfb is not installed" >&2; exit 2; }
work=$(mktemp -d)
server=
end_server() {
  if [ -n "$server" ]; then
    kill "$server" 2> /dev/null
    wait "$server" 2> /dev/null
  fi
  rm -rf "$work"
}
trap end_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# The server writes its number once it takes connections; reading the pipe
# ends then, or when the server ends without one.
mkfifo "$work/display"
# shellcheck disable=SC2086  # the server's arguments, split as xvfb-run's
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3> "$work/display" > "$work/server.log" 2>&1 &
server=$!
read -r number < "$work/display"
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
