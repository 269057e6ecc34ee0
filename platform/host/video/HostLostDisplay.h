// A player whose X server goes away (killed, the session ended) ends at
// once with its own exit code and a line in the log and on standard error,
// so that a kiosk's supervisor can start it again. Xlib's own handler calls
// exit, whose clean-up then waits for ever on the dead connection (the
// window's teardown) with the music still playing; this one ends the
// process without the clean-up, which stops its sound with it.
//
// A display that is named but cannot be opened at the start (its server
// died between the supervisor's start and the player's) is no reason to
// play off screen, unseen: SDL is kept to the drivers of the display named,
// and when they still fail after a short wait (a server coming up, or
// refusing clients for a moment) the player says so and ends with the same
// code. A driver asked for with no display named, or a server that refuses
// the player's credentials, ends it at once.
#pragma once

#include <string>

// The exit code of a player that lost its display.
constexpr int LostDisplayExitCode = 3;

// Installs the handler when SDL's video runs on X11; called once SDL's
// video has started. A fault or a broken pipe while the display's X server
// is gone ends the player the same way: the GL driver's requests, through
// XCB, tell Xlib nothing of the loss (it faults on the replies it never
// got), and a request written to the closed connection raises SIGPIPE.
void WatchForLostDisplay();

// Starts SDL's video: on the driver SDL_VIDEODRIVER asks for; without it on
// the display DISPLAY or WAYLAND_DISPLAY names (x11 or wayland, never a
// fallback); with neither off screen. When the display asked for cannot be
// opened within two seconds (at once when none is named or its server
// refuses the credentials), notes why (UnreachableDisplay) and starts the
// offscreen driver, so that the program can still report it. What the
// tries write on standard error (Xlib's reasons) is written once per line,
// and not at all for refused credentials, which the reason names. False
// when no video started.
bool StartVideo();
// Why the display asked for could not be opened ("the X display \":5\"
// (DISPLAY) cannot be opened"); empty when it was, or none was asked for.
const std::string& UnreachableDisplay();
