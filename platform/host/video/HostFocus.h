// Asking the display to send the keys to a window, or not to.
#pragma once

#include <span>

struct SDL_Window;
struct _XDisplay;

// Main thread: the window's X connection and window (an X Window is an
// unsigned long); false off X.
bool XWindowOf(SDL_Window* window, _XDisplay*& display, unsigned long& xwindow);
// Main thread: asks for the input focus for the window, on X only once the
// server shows it: a window manager maps the frame that holds a window
// after the window itself, and the server refuses the focus for a window
// not viewable (BadMatch). False when it was not asked: ask again once the
// window is shown.
bool FocusWhenShown(SDL_Window* window);
// Main thread: shows the window without taking the input focus from
// whoever holds it. On X it maps the window itself (SDL's show gives a
// window the focus where no window manager runs) with _NET_WM_USER_TIME 0,
// a window manager's sign not to focus it when it maps, and a hint that it
// takes no input (fluxbox focuses a new window whatever its user time).
// False off X: the caller shows it as usual.
bool ShowWithoutFocus(SDL_Window* window);
// Main thread: the window takes input again where a window manager gives it.
void AllowFocus(SDL_Window* window);
// Main thread: whether the display sends the keys to one of the windows
// now: on X the server's input focus is one of them (or, where the focus
// follows the pointer, the pointer is over one); on Wayland SDL's keyboard
// focus is one. True elsewhere: nobody types into another program there.
bool KeyboardInWindows(std::span<SDL_Window* const> windows);
