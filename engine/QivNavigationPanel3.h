// The navigation panel: it reads a navigation-bar description from the
// show, makes the bar it names, sizes it, gives it the project's buttons,
// places its picture (and the exit picture of the video-style bar) on the
// screen, maps screen pointer events into the pictures' pixels and turns
// the bar's clicks into player actions. The overlay shows the pictures it
// hands over and returns the actions to the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/SysObj.h"
#include "core/kvStrings.h"
#include "engine/CustomNavBar.h"
#include "imaging/kvGeometry.h"
#include "imaging/kvImage.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/model/kvObjectActions.h"

// The action code of a pointer event the bar took: it must not reach the
// slide, and it is no command to carry out.
constexpr int32_t NavEventConsumed = 20;

// A w x h box in r: point (percent, -100 left/top .. 100 right/bottom) is
// where in r the box goes, anchor (same scale) which point of the box sits
// there.
TRect PlaceRectByPercent(TFloatPoint point, TFloatPoint anchor, const TRect& r, int32_t w, int32_t h);

class TNavPanel : public TRefObject {
 public:
  // Shows image at rect in the overlay item index, appending one and
  // filling index when it is -1.
  using TSetImage =
      std::function<void(TImage* image, const TImageDrawParams& params, const TRect& rect, int32_t& index)>;

  void Create();

  // viewScale: the bar's height in percent of rect's (button bars).
  void SetPlacement(float viewScale, TFloatPoint point, TFloatPoint anchor, const TRect& rect);
  // Replaces the bar by the one fileName describes; a description that
  // cannot be opened leaves the panel without a bar. volume 0..1. With
  // LoadsAside the bar is made on a worker (its pictures' levels are
  // read from their files) and becomes the panel's at the first Update
  // after it is made.
  void Load(const UnicodeString& fileName, double duration, double volume, bool useVideoScale, bool allowVideoExit);
  // Takes the bar made on the worker when it is made (waiting for it with
  // wait); true when a load ended here. A bar that failed is logged, and
  // the panel stays without one.
  bool FinishLoad(bool wait);
  void Update(double time);
  // Screen coordinates; action is left alone unless the event concerns the
  // bar: then it is the clicked button's action or NavEventConsumed.
  void MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action);
  void MouseMove(uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action);
  void MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action);
  // On the bar's picture, or on the exit picture of a video-style bar.
  bool HitTest(int32_t x, int32_t y) const;

  TRef<TImage> BarImage;
  TRef<TImage> ExitImage;
  int32_t BarItem = -1;
  int32_t ExitItem = -1;
  TRef<TCustomNavBar> Bar;
  TRect BarRect;
  TRect ExitRect;
  float ViewScale = 0;
  TFloatPoint PlacePoint;
  TFloatPoint PlaceAnchor;
  TRect PlaceRect;
  bool Placed = false;
  bool Hovered = false;
  bool InExitZone = false;
  TQivActionInfo Result;
  double Duration = 0;
  bool VideoStyle = false;
  // The project's button names, in display order.
  TRef<TStringList> ButtonNames;
  bool ShowBackground = false;
  int32_t Hue = 0;
  std::function<bool()> IsPlaying;
  std::function<void(double timeMs)> Seek;
  std::function<void(double volume)> SetVolume;
  TRef<TFileAccessor> Accessor;
  TSetImage SetNavBarImage;
  TSetImage SetNavExitImage;
  bool Pressed = false;
  bool LoadsAside = false;

 protected:
  void Dispose() override;

 private:
  // A bar being made on a worker, with what it is shown with.
  struct TBarBeingMade {
    TRef<TCustomNavBar> Bar;
    // The bar it replaces: its pictures stay shared until the new one took them.
    TRef<TCustomNavBar> Previous;
    std::vector<int32_t> Ids;
    bool Exit = false;
    double Volume = 0;
    std::thread Worker;
    std::atomic<bool> Done{false};
    std::exception_ptr Failure;
  };

  // The callbacks that reach the panel, the overlay and the show: the
  // drawing thread's only.
  void Connect(TCustomNavBar* bar, bool exit);
  // Gives up a bar being made: its worker stops after the levels in hand
  // and is waited for once it ended (or at the panel's end).
  void DropBarBeingMade();
  // Waits for the workers given up that ended (every one with all).
  void JoinGivenUp(bool all);
  void BarBitmapChanged(TCustomNavBar* bar);
  void ExitBitmapChanged(const TRect& rect);
  void ButtonClick(int32_t index);
  // The height the button bar's picture is shown at, in pixels.
  int32_t DrawnBarHeight() const;
  void UpdateExitZone(int32_t y);
  // kind 1 down, 0 move, 2 up.
  void Route(int32_t kind, int32_t button, uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action);

  std::unique_ptr<TBarBeingMade> BeingMade;
  std::vector<std::unique_ptr<TBarBeingMade>> GivenUp;
};
