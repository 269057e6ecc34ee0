// The common base of the navigation bars. A bar draws itself into its own
// 32-bit picture and takes pointer events in that picture's pixels; the
// navigation panel places the picture on screen. Bars are made by name
// through one creation hook that every bar unit extends at its start, so
// the panel never names a bar class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/kvStrings.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

// Whether a point lies on a rectangle: left and top edges in, right and
// bottom out.
inline bool PointInRect(const TRect& r, int32_t x, int32_t y) {
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

class TCustomNavBar : public TRefObject {
 public:
  void Create();

  // Takes over description (the bar's object text); texture files are
  // resolved in folder, which ends with a backslash.
  virtual void LoadDescription(TRef<TIniFile> description, const UnicodeString& folder) = 0;
  // The buttons to show, in display order, as indexes into ActionNames.
  virtual void SetButtons(std::span<const int32_t> ids);
  // SetButtons in two steps, for a bar made on a worker: the first reads
  // its files (by default it is the whole of SetButtons); the second runs
  // on the drawing thread once the panel's callbacks are set and draws
  // what the first left to draw.
  virtual void PrepareButtons(std::span<const int32_t> ids) { SetButtons(ids); }
  virtual void FinishButtons(std::span<const int32_t>) {}
  // x, y in picture pixels; button 1 is the left one; shift holds the
  // platform's shift-state bits (16: left button held); kind 0 move,
  // 1 button down, 2 button up.
  virtual void HandleMouse(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) = 0;
  // Once per frame with the show time in milliseconds.
  virtual void Update(double time) = 0;
  // The current music volume, 0 (muted) .. 1.
  virtual void SetVolume(double) {}
  // The length in pixels the bar may use.
  virtual void SetBarSize(int32_t) {}
  // The wanted height of the bar in screen pixels.
  virtual void SetPixelHeight(int32_t) {}
  // A scale for the bar's design pixels.
  virtual void SetScale(float) {}

  // The button names the loaded description offers.
  TRef<TStringList> ActionNames;
  std::vector<int32_t> Buttons;
  // "A8R8G8B8", straight alpha; null before the first draw.
  TRef<TSysBitmap> Bitmap;
  TRef<TSysBitmap> ExitBitmap;
  float DefaultScale = 0;

  // Set by the panel before the description is loaded.
  std::function<void(TCustomNavBar* bar, const TRect& dirty)> OnBitmapChanged;
  std::function<void(TCustomNavBar* bar, const TRect& rect)> OnExitBitmapChanged;
  // index: position in Buttons; -1 play and -2 exit of the video-style bar.
  std::function<void(TCustomNavBar* bar, int32_t index)> OnButtonClick;
  // True while the show is not paused.
  std::function<bool(TCustomNavBar* bar)> OnIsPlaying;
  // The picture of the file, its levels made when asked for (through the
  // decoded pictures' budget); null when it cannot be read.
  std::function<TRef<TImage>(TCustomNavBar* bar, const UnicodeString& fileName)> OnLoadPicture;
  std::function<double()> OnGetDuration;
  std::function<void(double timeMs)> OnSeek;
  std::function<void(double volume)> OnSetVolume;  // 0 .. 1
  std::function<bool()> OnIsExitVisible;

  bool ShowBackground = false;
  int32_t Hue = 0;  // degrees
  // The height in pixels the bar's picture is shown at, or 0 (its own): a
  // bar drawn far smaller than it is designed is made at a level of its
  // design, its pictures with it.
  int32_t DrawnHeight = 0;
  // Set when a bar being made on a worker is no longer wanted: it makes no
  // further picture level.
  std::atomic<bool> StopRequested{false};

 protected:
  void Dispose() override;
};

// Makes a bar for a name. A bar unit saves the hook it finds, installs its
// own creator, handles its own name and passes every other name on.
using TCreateNavBarHook = TRef<TCustomNavBar> (*)(const UnicodeString& name);
extern TCreateNavBarHook CreateNavBarHook;
