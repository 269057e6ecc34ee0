// Keys typed before the player's window is there. While the player starts
// on a kiosk's X server (no window manager), a key typed at the screen goes
// to the root window, where nobody takes it: an Escape pressed before the
// window showed was lost and the show played on. Such keys are watched from
// SDL's start until a window of the program first gets the keyboard, and
// an Escape among them is then given to that window.
#pragma once

#include <cstdint>

// Starts the watch when SDL's video runs on X11 (a connection of its own
// that selects the root window's key presses, as several clients may).
void WatchKeysBeforeTheWindow();
// Ends the watch: the Escapes typed at the root window until now (none
// when nothing was watched).
int32_t TakeEscapesBeforeTheWindow();
