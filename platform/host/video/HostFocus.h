// Asking the display to send the keys to a window, or not to.
#pragma once

#include <span>
#include <vector>

struct SDL_Window;
struct SDL_SysWMmsg;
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
// Main thread: SDL hands the program the display's own events
// (SDL_SYSWMEVENT), on X only, where they tell what SDL's focus events do
// not: at once and in order with the maps, and how the focus came. False
// off X.
bool WatchDisplayEvents();
// Main thread: whether the display shows the window now: on X the server
// has it viewable (a window manager's frame around it mapped too); true
// off X.
bool IsShownByDisplay(SDL_Window* window);
// What an event of the X server says of one of its windows: the keyboard
// came to it or went to another program's window (a window manager's
// keyboard grab, the focus moving within the window or to its parent, the
// root or the pointer aside), a window manager offers it the keyboard (as
// it does a window that takes no input, such as a box that waits for a
// click: WM_TAKE_FOCUS), or the server unmapped it (hidden or minimised).
enum class TWindowNews { Nothing, KeyboardIn, KeyboardOut, FocusOffered, Unmapped };
// Main thread: the news in a display event and the X window it is about.
TWindowNews WindowNewsOf(const SDL_SysWMmsg& message, unsigned long& xwindow);
// Main thread: whether the window is the X window xwindow.
bool IsXWindow(SDL_Window* window, unsigned long xwindow);
// Main thread: the programs' windows the window manager manages
// (_NET_CLIENT_LIST), asked through the window's connection; empty without
// a window manager that lists them, or off X.
std::vector<unsigned long> ManagedWindows(SDL_Window* window);
