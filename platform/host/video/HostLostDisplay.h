// A player whose X server goes away (killed, the session ended) ends at
// once with its own exit code and a line in the log and on standard error,
// so that a kiosk's supervisor can start it again. Xlib's own handler calls
// exit, whose clean-up then waits for ever on the dead connection (the
// window's teardown) with the music still playing; this one ends the
// process without the clean-up, which stops its sound with it.
#pragma once

// The exit code of a player that lost its display.
constexpr int LostDisplayExitCode = 3;

// Installs the handler when SDL's video runs on X11; called once SDL's
// video has started.
void WatchForLostDisplay();
