#!/bin/sh
# Runs a command on the X server of $DISPLAY under fluxbox at its default
# settings (a home of its own, made afresh): it frames windows, maps them
# after the program asked, and keeps a full-screen window in a layer above
# the normal ones. Only the style's wallpaper is left out: without an image
# viewer its setter puts up a window of its own that says so. Exits 77
# (CTest's skip) without fluxbox or xdotool.
. "$(dirname "$0")/stop-window-manager.sh"
command -v fluxbox > /dev/null || { echo "fluxbox is not installed" >&2; exit 77; }
command -v xdotool > /dev/null || { echo "xdotool is not installed" >&2; exit 77; }
home=$(mktemp -d)
mkdir "$home/.fluxbox"
echo "background: none" > "$home/.fluxbox/overlay"
HOME=$home fluxbox > "$home/fluxbox.out" 2>&1 &
wm=$!
# Running once it says how many desktops there are (a loaded machine may
# take long to start it).
tries=0
until xdotool get_num_desktops > /dev/null 2>&1; do
  if [ $tries -ge 600 ] || ! kill -0 $wm 2> /dev/null; then
    echo "fluxbox did not start" >&2
    cat "$home/fluxbox.out" >&2
    kill $wm 2> /dev/null
    rm -rf "$home"
    exit 1
  fi
  sleep 0.1
  tries=$((tries + 1))
done
# A test may hold it still a moment, as a busy machine does.
OSTREL_WINDOW_MANAGER_PID=$wm "$@"
status=$?
stop_window_manager $wm
rm -rf "$home"
exit $status
