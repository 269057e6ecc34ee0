#include "engine/kvQivShowViewer.h"

#include <algorithm>
#include <cmath>

#include "core/kvStringUtils.h"
#include "engine/MainUnit.h"
#include "ui/kvFormServices.h"
#include "ui/kvFrameControls.h"

int32_t FrameIntervalForRate(int32_t refreshRate) {
  if (refreshRate < 61) return 15;
  return std::max(1000 / refreshRate - 1, 1);
}

TRect ChoosePlacementTarget(const std::vector<TPlacementMonitor>& monitors, bool desktopAlign,
                            const UnicodeString& displaySwitch) {
  if (monitors.empty()) return {};
  if (desktopAlign) {
    TRect all = monitors[0].Bounds;
    for (const TPlacementMonitor& m : monitors) {
      all.Left = std::min(all.Left, m.Bounds.Left);
      all.Top = std::min(all.Top, m.Bounds.Top);
      all.Right = std::max(all.Right, m.Bounds.Right);
      all.Bottom = std::max(all.Bottom, m.Bounds.Bottom);
    }
    return all;
  }
  int32_t number = StrToIntDef(displaySwitch, 0);
  if (number >= 1 && number <= static_cast<int32_t>(monitors.size())) return monitors[number - 1].Bounds;
  for (size_t i = monitors.size(); i-- > 0;)
    if (monitors[i].Primary) return monitors[i].Bounds;
  return monitors[0].Bounds;
}

TRect PlaceShowWindow(const TRect& target, int32_t width, int32_t height, int32_t mode, TPoint border) {
  int32_t w = width, h = height;
  if (mode == pmFullScreen) {
    w = target.Width();
    h = target.Height();
  } else if (w <= 0 || h <= 0) {
    // A damaged show size would divide by zero below.
    w = 640;
    h = 480;
  }
  TPoint b = mode == pmWindowWithBorder ? border : TPoint{0, 0};
  int32_t outerW = w + b.X, outerH = h + b.Y;
  if ((outerW > target.Width() || outerH > target.Height()) && w > 0 && h > 0) {
    double scale = std::min(static_cast<double>(target.Height() - b.Y) / h, static_cast<double>(target.Width() - b.X) / w);
    outerW = static_cast<int32_t>(std::nearbyint(w * scale)) + b.X;
    outerH = static_cast<int32_t>(std::nearbyint(h * scale)) + b.Y;
  }
  int32_t left = (target.Left + target.Right - outerW) / 2;
  int32_t top = (target.Top + target.Bottom - outerH) / 2;
  return {left, top, left + outerW, top + outerH};
}

void PlaceShowForm(TFormServices* services, int32_t width, int32_t height, int32_t mode) {
  if (!services) return;
  std::vector<TPlacementMonitor> monitors;
  for (const TScreenArea& area : GetScreenAreas()) monitors.push_back({area.Bounds, area.Primary});
  UnicodeString display;
  GetSwitchParam(u"display", 0, display);
  TRect target = ChoosePlacementTarget(monitors, HasSwitch(u"desktopalign"), display);
  TRect current = services->GetBounds();
  TPoint border{};
  if (mode == pmWindowWithBorder && services->RootControl)
    border = {current.Width() - services->RootControl->Width, current.Height() - services->RootControl->Height};
  TRect rect = PlaceShowWindow(target, width, height, mode, border);
  if (mode == pmFullScreen || mode == pmWindowWithoutBorder) {
    bool overlaps = current.Left < rect.Right && rect.Left < current.Right && current.Top < rect.Bottom &&
                    rect.Top < current.Bottom;
    if (!overlaps) {
      int32_t left = (rect.Left + rect.Right - current.Width()) / 2, top = (rect.Top + rect.Bottom - current.Height()) / 2;
      services->SetBounds({left, top, left + current.Width(), top + current.Height()});
    }
    services->SetFullScreen(true);
  }
  services->SetBounds(rect);
}
