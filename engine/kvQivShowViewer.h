// The show viewer: its window placement, the 3D panel and the viewer form.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/kvStrings.h"
#include "core/sxTypes.h"
#include "engine/kvPlayAnimator.h"
#include "engine/kvQivEngine2.h"
#include "ui/kvFormServices.h"

// Window modes of the screen-information event.
enum : int32_t { pmFullScreen = 0, pmWindowWithBorder = 1, pmWindowWithoutBorder = 2 };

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

// The command line's two placement switches, read by the viewer's owner.
struct TPlacementSwitches {
  bool DesktopAlign = false;  // "desktopalign"
  UnicodeString Display;      // the "display" switch's text
};

class TFormServices;
// Places the show's form for the screen-information event: on the
// desktop (DesktopAlign) or the monitor of the display switch, scaled
// down when larger, centred; modes 0 and 2 switch the form to full screen
// first (moving it onto the new rectangle when it lies elsewhere).
void PlaceShowForm(TFormServices* services, const TPlacementSwitches& switches, int32_t width, int32_t height,
                   int32_t mode);

// ---- The 3D panel and the show viewer

class T3DScreen;
class TImage;

// The 3D screen of a form drawn through the accelerated drawer; nil for a
// software-drawn form or none.
T3DScreen* FormScreen(TFormServices* services);

// A drawn control that paints a 3D scene into its rectangle.
class TFrame3DPanel : public TFormComponent {
 public:
  using TPaintScene = std::function<void(T3DScreen* screen, const TRect& rect)>;

  // The panel's rectangle (device pixels, clipped to the paint's clip);
  // the screen's view is restored afterwards.
  void Paint(TDrawSurfaceEx* surface) override;
  // A left press nothing handled clicks the panel.
  void MouseEvent(TFrameMouse* mouse) override;
  // One logical unit per pixel of rect, then OnPaintScene.
  virtual void PaintScene(T3DScreen* screen, const TRect& rect);

  TPaintScene OnPaintScene;
};

// The control that fills the main form and owns the engine: engine events
// become window placement and callbacks, toolkit input becomes callbacks,
// and every paint runs one engine frame step.
class TQivShowViewer : public TFrame3DPanel {
 public:
  using TMouseCallback = std::function<void(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind)>;
  using TWheelCallback = std::function<void(uint32_t shift, int32_t x, int32_t y, int32_t notches)>;
  using TKeyCallback = std::function<void(uint32_t shift, uint16_t& key, int32_t kind)>;
  using TPositionCallback = std::function<void(int32_t time, int32_t length, bool ended)>;
  using TActionCallback = std::function<void(const TQivActionInfo& action, TActionOrigin origin)>;
  using TPrintCallback = std::function<void(TImage* image)>;

  // owner: the control the viewer fills; it must belong to form services.
  void Create(TFrameControl* owner);

  // Makes the engine on first use and opens the project on it at start ms.
  void Open(TFileAccessor* accessor, TIniFile* project, int32_t start);
  void SetPaused(bool paused);
  void SetPosition(int32_t ms);
  void GoTo(int32_t ms, bool paused);
  void SetActionsEnabled(bool on);
  void Print();
  void ShowHelp();
  void CloseDialog();
  // True when the engine hovers an object with an action.
  bool ProcessMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind, const TQivActionInfo& action);
  // The viewer's device rectangle becomes the engine's view.
  void UpdateLayout();
  // The pump's frame: the engine's step, and a repaint of the form now when
  // the picture changed; the step's answer goes back to the pump.
  TStepResult Tick();
  // Window placement for the screen-information event, by Placement.
  void Place(int32_t width, int32_t height, int32_t mode);

  void KeyEvent(TKeyboardData* key) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void Resized() override;
  void DoAnimate() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void PaintScene(T3DScreen* screen, const TRect& rect) override;

  TRef<TQivEngine> Engine;
  TRef<TPlayAnimator> Animator;
  TPlacementSwitches Placement;  // set by the owner
  bool InTick = false;
  bool Paused = true;
  int32_t Time = 0;
  int32_t ShowLength = 0;
  bool ActionsEnabled = false;
  bool PositionPending = false;
  int32_t PaintCount = 0;
  int32_t CursorKind = 0;
  TMouseCallback OnMouse;
  TWheelCallback OnWheel;
  TKeyCallback OnKey;
  TPositionCallback OnPosition;
  TActionCallback OnSlideAction;
  TPrintCallback OnPrint;
  // What lies under the pointer changed in a frame step (the engine's
  // HoverHasAction or HoverName): the show moved under a resting pointer.
  std::function<void()> OnHoverChanged;

 protected:
  void Dispose() override;

 private:
  void CreateEngine();
  void EngineEvent(TQivEventData* data);
  void CheckPendingPosition(bool invalidate);
  void PausedOverlayStep();
  void NoteHover();
  bool HoverHadAction = false;
  UnicodeString HoverWas;
  // One log line per stall of the pump: show time, length, the frame's work.
  void LogStall(uint32_t ms, const UnicodeString& work);
  int32_t LoggedStalls = 0;
};
