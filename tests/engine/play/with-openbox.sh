#!/bin/sh
# Runs a command on the X server of $DISPLAY under openbox at its default
# settings: windows get a frame and a title bar, and the window manager
# moves a new window's client area under them, as on a desktop. Exits 77
# (CTest's skip) without openbox.
. "$(dirname "$0")/stop-window-manager.sh"
command -v openbox > /dev/null || { echo "openbox is not installed" >&2; exit 77; }
ready=$(mktemp -u)
openbox --sm-disable --startup "touch $ready" &
wm=$!
# A loaded machine may take long to start it.
tries=0
while [ ! -e "$ready" ] && [ $tries -lt 600 ] && kill -0 $wm 2> /dev/null; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -e "$ready" ]; then
  echo "openbox did not start" >&2
  kill $wm 2> /dev/null
  exit 1
fi
rm -f "$ready"
# A test may hold it still a moment, as a busy machine does.
OSTREL_WINDOW_MANAGER_PID=$wm "$@"
status=$?
stop_window_manager $wm
exit $status
