// The top-level window of the drawn toolkit: a drawn form hosting a frame
// tree. Its device turns the tree's requests into surface invalidations; the
// form turns window input into frame-tree routing (capture, leave detection,
// wheel, keys with modifier tracking) and brackets every dispatch so that
// all changes of one message are laid out and painted once, at the end of
// the outermost bracket. The animation queue runs at the display's rate.
#pragma once

#include <functional>

#include "core/kvThreadTimer.h"
#include "core/kvTimer2.h"
#include "platform/win/kvAppPostman.h"
#include "platform/win/kvDrawForm.h"
#include "ui/kvDrawFrames.h"

class TDrawFrameForm;

class TFormDevice : public TFrameDevice {
 public:
  void Create(float dpiX, float dpiY, TDrawFrameForm* form);

  void SetAnimationActive(bool active) override;
  int32_t RefreshMouseOver(TDrawFrame* root) override;
  TPoint GetScreenOrigin(TDrawFrame* root) override;
  // Ignored while the tree paints; the empty rectangle asks for a layout.
  void InvalidateRect(const TRect& rect) override;
  TRef<TTextElement> CreateTextElement(const UnicodeString& text, int32_t start, int32_t length,
                                       const TFontParams& font, int32_t flags) override;
  void GetFontMetrics(const TFontParams& font, TFontMetrics& metrics) override;

  TDrawFrameForm* Form = nullptr;  // the owner
  bool LayoutPending = false;
  bool PaintPending = false;
  bool ModifiersChanged = false;
  int32_t PaintNesting = 0;
};

// Asked before each paint with the area about to be painted; true asks for
// that area (which it may widen) to be painted as well.
using TPaintObserver = std::function<bool(TRect& clip)>;
using TFormStateCallback = std::function<void(int32_t kind, int32_t a, int32_t b)>;
using TFormResizeCallback = std::function<void(int32_t width, int32_t height)>;
using TFormKeyCallback = std::function<void(TKeyboardData* key)>;

class TDrawFrameForm : public TDrawForm {
 public:
  void Create(bool accelerated);

  void PaintSurface(TDevDrawSurface* surface) override;
  void FormStateHook(int32_t kind) override;
  void UpdateSurfaceSize(bool invalidate) override;
  void ShowModal(TKvForm* owner) override;
  void DoMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) override;
  void DoMouseWheel(uint32_t shift, int32_t x, int32_t y, int32_t notches) override;
  void DoKeyboard(uint32_t shift, uint16_t& key, int32_t kind) override;

  // Update brackets: the outermost end runs one animation step and paints
  // whatever is pending.
  void BeginUpdate(int32_t n = 1);
  void EndUpdate();
  // Closes every open bracket now; answers the old depth, which the caller
  // restores with BeginUpdate(old).
  int32_t FlushUpdates();
  // Runs work inside one bracket; a failure closes the bracket without
  // painting (what is pending waits for the next one) and goes on.
  template <class F>
  void InBracket(F&& work) {
    BeginUpdate(1);
    try {
      work();
    } catch (...) {
      AbortUpdate();
      throw;
    }
    EndUpdate();
  }
  void AbortUpdate();

  bool IsPointInside(int32_t x, int32_t y, TPoint screen);
  // The animation timer's tick (one step unless a paint was too recent).
  void AnimationTick();
  void PollMouseLeave();
  int32_t AddPaintObserver(TPaintObserver observer);
  void RemovePaintObserver(int32_t id);

  TRef<TFormDevice> Device;
  TRef<TDrawFrame> Root;
  int32_t UpdateNesting = 0;
  int64_t LastPaintTime = 0;
  TRef<TThreadTimer> AnimationTimer;
  // Watches for the pointer leaving without a mouse event; a pointer at
  // rest cannot, so the poll stops a second after its last move (the next
  // mouse event starts it again).
  TMultiTimerLink MouseLeavePoll;
  TPoint LeavePollCursor;
  int64_t LeavePollMoved = 0;
  bool MouseCaptured = false;
  int32_t CaptureButton = 0;
  TRef<TKeyboardData> KeyRecord;
  int32_t MouseNesting = 0;
  TRef<TPostmanEventNotifier> PostmanNotifier;
  std::vector<std::pair<int32_t, TPaintObserver>> PaintObservers;
  bool InputDisabled = false;
  TFormStateCallback OnFormState;
  TFormResizeCallback OnResize;
  TFormKeyCallback OnKey;
  // The form's own cursor id, given to the device before each routing.
  int32_t DefaultCursor = 0;

 protected:
  void Dispose() override;

 private:
  void SetFormCursor(int32_t cursor);
  int32_t NextObserverId = 1;
};

// The animation step of a display: 1000 / rate ms, the rate raised to 60 and
// cut to 1000 steps per second (0, an unknown rate, counts as 60).
int32_t AnimationIntervalFor(int32_t refreshRate);
// The shift bit of a modifier key (Shift, Ctrl, Alt, the Windows keys); 0
// for other keys.
uint32_t ModifierBitOfKey(uint16_t key);

void InitKvDrawFrameForm();
void DoneKvDrawFrameForm();
