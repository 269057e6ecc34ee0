/*
 * Checks how TScreen reports the desktop's monitors through the host window system: the count,
 * which one is primary, bounds, finding a monitor for a rectangle, the desktop rectangle, pixels
 * per inch, bit depth and refresh rate. With two monitors, a rectangle lying on both goes to the
 * first one. When a window system without video is installed before the screen is made, the screen
 * falls back to a single primary monitor whose bounds match the screen size.
 */
#include "platform/win/sxScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host/video/HostWindowSystem.h"
#include "render3d/Dev3DDisplay.h"
#include "tests/support/PlatformFakes.h"

namespace {

// Runs under Xvfb with two screens as well (OSTREL_EXPECT_MONITORS=2).
int32_t ExpectedMonitors() {
  // When the variable is unset, or holds no number, this gives 0 and the exact count check is
  // skipped.
  const char* expected = std::getenv("OSTREL_EXPECT_MONITORS");
  return expected ? std::atoi(expected) : 0;
}

TEST(sxScreen, MonitorsOfTheDesktop) {
  TRef<TScreen> screen = New<TScreen>();
  ASSERT_GE(screen->GetMonitorCount(), 1);
  if (ExpectedMonitors()) {
    EXPECT_EQ(screen->GetMonitorCount(), ExpectedMonitors());
  }
  const TScreenMonitor* first = screen->GetMonitor(0);
  EXPECT_EQ(first->Index, 0);
  EXPECT_TRUE(first->IsPrimary());
  if (HostWindowSystem()->HasVideo()) {
    EXPECT_EQ(first->Handle, 1u);  // display index + 1
  }
  TRect bounds = TScreenMonitor::GetBoundsRect(first);
  EXPECT_FALSE(bounds.IsEmpty());
  EXPECT_EQ(screen->GetSize(), (TPoint{bounds.Width(), bounds.Height()}));
  // A null monitor has the NoMonitorRect bounds rather than an empty rectangle.
  EXPECT_EQ(TScreenMonitor::GetBoundsRect(nullptr), NoMonitorRect);
  // Both an empty rectangle and one lying wholly off the desktop find no monitor.
  EXPECT_EQ(screen->MonitorFromRect({}), nullptr);
  EXPECT_EQ(screen->MonitorFromRect({-500, -500, -400, -400}), nullptr);
  EXPECT_EQ(screen->MonitorFromRect({10, 10, 20, 20}), first);
  TRect desktop;
  screen->GetDesktopRect(desktop);
  // The desktop rectangle must contain the whole first monitor: intersecting the two leaves the
  // monitor's bounds unchanged.
  EXPECT_EQ(IntersectRects(desktop, bounds), bounds);
  EXPECT_EQ(screen->GetPixelsPerInch(), (TPoint{96, 96}));  // no resolution told here
  EXPECT_GE(screen->GetBitsPerPixel(), 16);
  EXPECT_EQ(DisplayRefreshRate(), DefaultRefreshRate);  // the drivers here tell 0
}

TEST(sxScreen, TwoMonitorsTieGoesToTheFirst) {
  TRef<TScreen> screen = New<TScreen>();
  if (screen->GetMonitorCount() < 2) GTEST_SKIP() << "one monitor";
  TRect first = TScreenMonitor::GetBoundsRect(screen->GetMonitor(0));
  TRect second = TScreenMonitor::GetBoundsRect(screen->GetMonitor(1));
  TRect common = IntersectRects(first, second);
  // Xvfb's screens both start at the origin: the common part is a tie.
  if (!common.IsEmpty()) {
    // A rectangle that lies equally on both monitors goes to the lower index.
    EXPECT_EQ(screen->MonitorFromRect(common), screen->GetMonitor(0));
  }
  EXPECT_NE(first, second);
  EXPECT_FALSE(screen->GetMonitor(1)->IsPrimary());
  // A 10 by 10 square in the second monitor's bottom-right corner, checked only when it misses the
  // first monitor.
  TRect onlySecond{second.Right - 10, second.Bottom - 10, second.Right, second.Bottom};
  if (IntersectRects(onlySecond, first).IsEmpty()) {
    EXPECT_EQ(screen->MonitorFromRect(onlySecond), screen->GetMonitor(1));
  }
}

TEST(sxScreen, SingleMonitorFallbackWithoutVideo) {
  TRef<THostWindowSystem> noVideo = New<THostWindowSystem>(false);
  // The screen is made after this no-video window system is installed, so it takes the
  // single-monitor fallback.
  TInstalledAPI<TWindowSystem> installed(WindowSystemClass, noVideo.get());
  TRef<TScreen> screen = New<TScreen>();
  ASSERT_EQ(screen->GetMonitorCount(), 1);
  const TScreenMonitor* monitor = screen->GetMonitor(0);
  EXPECT_EQ(monitor->Handle, PrimaryMonitorFallback);
  TPoint size = screen->GetSize();
  EXPECT_EQ(TScreenMonitor::GetBoundsRect(monitor), (TRect{0, 0, size.X, size.Y}));
  EXPECT_TRUE(monitor->IsPrimary());
  TMonitorInfo info;
  ASSERT_TRUE(GetMonitorInfo(PrimaryMonitorFallback, info));
  EXPECT_EQ(info.Device, u"DISPLAY");
  // Only the fallback handle has information; the handle after it fails.
  EXPECT_FALSE(GetMonitorInfo(PrimaryMonitorFallback + 1, info));
  // An unknown handle gives an empty rectangle, not NoMonitorRect.
  EXPECT_EQ(GetMonitorBounds(7), TRect{});
  screen.reset();
}

}  // namespace
