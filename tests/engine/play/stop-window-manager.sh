# Sourced by the window-manager wrappers. stop_window_manager PID ends the
# window manager: asked first, then killed, so that one that ignores the
# request (an openbox on a loaded machine once did, for 20 minutes) never
# holds up the test it ran under.
stop_window_manager() {
  kill "$1" 2> /dev/null
  waited=0
  while kill -0 "$1" 2> /dev/null && [ $waited -lt 50 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -9 "$1" 2> /dev/null
  wait "$1" 2> /dev/null
}
