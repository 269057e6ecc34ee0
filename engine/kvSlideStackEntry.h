// One built slide of the slide loader's cache, as the loader, the root item
// and the engine see it, with the show time it reads and the pointer it is
// handed. Apart from the loader so that the root item needs only this.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/SysObj.h"
#include "core/kvStrings.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivSource2.h"
#include "show/container/kvQivTypes2.h"
#include "show/model/kvObjectActions.h"

// The show time shared by the UI thread (writer) and the loader's worker
// and the slides (readers).
class TSharedTime : public TRefObject {
 public:
  void Create(double value) {
    TRefObject::Create();
    Set(value);
  }
  double Get() const { return Value.load(std::memory_order_acquire); }
  void Set(double value) { Value.store(value, std::memory_order_release); }

 private:
  std::atomic<double> Value{0};
};

// The pointer as the engine hands it to a slide, in slide pixels.
struct TSlideMouse {
  uint32_t Shift = 0;
  int32_t X = 0, Y = 0;
  int32_t Button = 0;
  int32_t Kind = 0;  // 0 move, 1 press, 2 release
};

// One built slide of the cache: its draw container, time span and
// incoming transition record (null for a cut).
class TSlideStackEntry : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // The slide's draw container.
  virtual TDrawItem* GetContainer() = 0;
  virtual TFloatPoint GetContainerSize() = 0;
  // Passes t to the slide and moves its transition to its current time.
  virtual void SetTime(double t) = 0;
  // Device resources on the composer (null: none yet), preloading for t.
  virtual void CreateResources(T3DDrawer* drawer) = 0;
  virtual void Preload(T3DDrawer* drawer, double t) = 0;
  // 0 not ready, 1 partly, 2 ready.
  virtual uint8_t GetPreloadState(T3DDrawer* drawer, double t) = 0;
  // Hover and pressed states updated; the action of the object under the
  // pointer; true when that object has an action (hoverName its class,
  // written only then).
  virtual bool ProcessMouse(const TSlideMouse& mouse, TQivActionInfo& action, UnicodeString& hoverName) = 0;

  TRef<TSharedTime> TimeSource;
  TTransitionSpan Span;
  TRef<TQivFilter> Transition;
  // Its device resources were made on a composer with a device (its
  // pictures filled into their textures): set by whichever thread made them.
  std::atomic<bool> ResourcesMade{false};
};
