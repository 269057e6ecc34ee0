// The show viewer's window placement and the animation pump's frame
// interval.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sxTypes.h"
#include "core/kvStrings.h"

// Window modes of the screen-information event.
enum : int32_t { pmFullScreen = 0, pmWindowWithBorder = 1, pmWindowWithoutBorder = 2 };

// The pump's frame interval in ms for a display refresh rate: 15 below
// 61 Hz, else 1000 div rate - 1, at least 1.
int32_t FrameIntervalForRate(int32_t refreshRate);

struct TPlacementMonitor {
  TRect Bounds;
  bool Primary = false;
};

// The rectangle a show window is placed on: the whole desktop with
// desktopAlign, else monitor n of the "display" switch (1-based); a missing,
// invalid or out-of-range number picks the primary monitor (the last one
// flagged, monitor 0 when none is).
TRect ChoosePlacementTarget(const std::vector<TPlacementMonitor>& monitors, bool desktopAlign,
                            const UnicodeString& displaySwitch);

// The window rectangle for a show of width x height in a mode on target;
// border: the frame's size per axis (mode 1 only). A window larger than the
// target is scaled down keeping its aspect, the border unscaled; the
// result is centred. Sizes of 0 or less count as 640 x 480.
TRect PlaceShowWindow(const TRect& target, int32_t width, int32_t height, int32_t mode, TPoint border);

class TFormServices;
// Places the show's form for the screen-information event: on the
// desktop ("desktopalign") or the monitor of the "display" switch, scaled
// down when larger, centred; modes 0 and 2 switch the form to full screen
// first (moving it onto the new rectangle when it lies elsewhere).
void PlaceShowForm(TFormServices* services, int32_t width, int32_t height, int32_t mode);
