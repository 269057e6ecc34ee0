// Asking the display to send the keys to a window.
#pragma once

struct SDL_Window;

// Main thread: asks for the input focus for the window, on X only once the
// server shows it: a window manager maps the frame that holds a window
// after the window itself, and the server refuses the focus for a window
// not viewable (BadMatch). False when it was not asked: ask again once the
// window is shown.
bool FocusWhenShown(SDL_Window* window);
