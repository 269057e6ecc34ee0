// A frame device without a window for the toolkit's tests: it records the
// repaint and layout requests and the animation switch, answers a fixed DPI
// and screen origin, and owns a root frame of a fixed client size.
// FrameRecordingSurface records which handlers painted with what origin and
// clip.
#pragma once

#include <vector>

#include "ui/kvDrawFrames.h"

class TFakeFrameDevice : public TFrameDevice {
 public:
  void Create(float dpi = 96, int32_t width = 640, int32_t height = 480) {
    TFrameDevice::Create(dpi, dpi);
    Width = width;
    Height = height;
    Root = CreateRootFrame(this);
  }

  void SetAnimationActive(bool active) override { AnimationSwitches.push_back(active); }
  TPoint GetScreenOrigin(TDrawFrame*) override { return ScreenOrigin; }
  void InvalidateRect(const TRect& rect) override {
    if (rect.IsEmpty())
      ++LayoutRequests;
    else
      Repaints.push_back(rect);
  }
  TRef<TTextElement> CreateTextElement(const UnicodeString&, int32_t, int32_t, const TFontParams&, int32_t) override {
    return nullptr;
  }
  void GetFontMetrics(const TFontParams&, TFontMetrics& metrics) override { metrics = TFontMetrics{12, 3, 15}; }

  // The owner's layout pass over the whole client area.
  void Layout() { TDrawFrame::UpdateLayout(Root.get(), TPoint{0, 0}, TRect{0, 0, Width, Height}); }
  void ClearRecords() {
    LayoutRequests = 0;
    Repaints.clear();
    AnimationSwitches.clear();
  }
  int32_t Route(int32_t x, int32_t y, uint32_t shift, int32_t kind, int32_t button) {
    return RouteMouse(Root.get(), TPoint{x, y}, TPoint{x + ScreenOrigin.X, y + ScreenOrigin.Y}, shift, kind, button,
                      true);
  }

  TRef<TDrawFrame> Root;
  int32_t Width = 0;
  int32_t Height = 0;
  TPoint ScreenOrigin{100, 50};
  int32_t LayoutRequests = 0;
  std::vector<TRect> Repaints;
  std::vector<bool> AnimationSwitches;

 protected:
  void Dispose() override {
    Root.reset();
    TFrameDevice::Dispose();
  }
};

class TFrameRecordingSurface : public TDrawSurfaceEx {
 public:
  struct TPaint {
    TFrameHandler* Handler;
    TPoint Origin;
    TRect Clip;
  };

  // The rectangle (relative to Origin) meets the clip.
  bool IsRectVisible(const TRect& r) override {
    TRect moved{r.Left + Origin.X, r.Top + Origin.Y, r.Right + Origin.X, r.Bottom + Origin.Y};
    return !IntersectRects(moved, ClipRect).IsEmpty();
  }
  void FillRect(const TRect&, TARGB, float) override {}
  void DrawTextElement(TTextElement*, TPoint, const TRect&) override {}
  void DrawImageAt(TImage*, const TRect&, int32_t, int32_t) override {}
  void DrawImageParams(TImage*, const TRect&, TSurfaceDrawParams&) override {}

  void Record(TFrameHandler* handler) { Paints.push_back(TPaint{handler, Origin, ClipRect}); }

  std::vector<TPaint> Paints;
};
