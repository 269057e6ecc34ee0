/*
 * Runs the painting, input routing, animation and mouse-leave tracking of a frame tree hosted in a
 * drawn form. TFormDevice connects the tree to the form: an invalidation marks the surface dirty
 * and sets PaintPending, while an empty rect sets LayoutPending. Work is batched in update
 * brackets, where BeginUpdate raises UpdateNesting and the outermost EndUpdate runs animations and
 * repaints if anything is pending. PaintSurface then lays out and paints only the dirty area.
 * Mouse, wheel, key, timer and postman events each run inside a bracket, and MouseNesting blocks
 * re-entrant mouse and key handling.
 */
#include "ui/kvDrawFrameForm.h"

#include <algorithm>

#include "core/kvApplication.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "platform/win/sxScreen.h"
#include "render3d/Dev3DDisplay.h"
#include "text/kvImageTextElement.h"
#include "text/kvTextServices.h"

namespace {
constexpr const char* KvDrawFrameFormUnit = "kvDrawFrameForm";

// Diagnostic lines of the animation pump; discarded unless an output is
// installed.
TRef<TLog> FormLog;
// The previous animation tick of any drawn form.
int64_t PreviousTick = 0;

TPoint Added(TPoint a, TPoint b) { return {a.X + b.X, a.Y + b.Y}; }

// The area a paint covers: the surface's visible area cut to what the
// drawer marked dirty, so that one changed control repaints only itself.
bool PaintClip(TDevDrawSurface* surface, TRect& clip) {
  if (!surface->GetClipRect(clip)) return false;
  if (surface->Drawer) {
    const TRect& dirty = surface->Drawer->DirtyRect;
    // An empty dirty rect empties the clip, so a paint with nothing dirty draws nothing.
    clip = dirty.IsEmpty() ? TRect{} : IntersectRects(clip, dirty);
  }
  return !clip.IsEmpty();
}
}  // namespace

int32_t AnimationIntervalFor(int32_t refreshRate) {
  // A rate that is unknown or not positive counts as 60, and every rate is held to 60..1000. For
  // example, 144 gives 6 ms, 30 gives 16 ms and 2000 gives 1 ms.
  int32_t rate = std::clamp(refreshRate <= 0 ? 60 : refreshRate, 60, 1000);
  return 1000 / rate;
}

uint32_t ModifierBitOfKey(uint16_t key) {
  // These are the Windows virtual-key codes of Shift, Ctrl, Alt and the two Windows keys; any
  // other key gives 0.
  switch (key) {
    case 16: return fsShiftKey;
    case 17: return fsCtrl;
    case 18: return fsAlt;
    case 91:
    case 92: return fsCmd;
    default: return 0;
  }
}

// TFormDevice

void TFormDevice::Create(float dpiX, float dpiY, TDrawFrameForm* form) {
  TFrameDevice::Create(dpiX, dpiY);
  Form = form;
}

void TFormDevice::SetAnimationActive(bool active) {
  if (Form && Form->AnimationTimer) Form->AnimationTimer->SetEnabled(active);
}

int32_t TFormDevice::RefreshMouseOver(TDrawFrame* root) {
  // The flag is cleared here, so one modifier change triggers one refresh.
  ModifiersChanged = false;
  int32_t cursor = TFrameDevice::RefreshMouseOver(root);
  if (Form && Form->Cursor != cursor) Form->SetCursor(cursor);
  return cursor;
}

TPoint TFormDevice::GetScreenOrigin(TDrawFrame*) { return Form ? Form->ClientToScreen({0, 0}) : TPoint{0, 0}; }

void TFormDevice::InvalidateRect(const TRect& rect) {
  TDevDrawSurface* surface = Form ? Form->Surface.get() : nullptr;
  // Invalidations are dropped while a paint runs and when there is no surface.
  if (!surface || PaintNesting > 0) return;
  if (rect.IsEmpty()) {
    LayoutPending = true;
    return;
  }
  // The origin is reset so the rect is taken in client coordinates.
  surface->Origin = {0, 0};
  surface->AddDirtyRect(rect);
  PaintPending = true;
}

TRef<TTextElement> TFormDevice::CreateTextElement(const UnicodeString& text, int32_t start, int32_t length,
                                                  const TFontParams& font, int32_t flags) {
  return CreateImageTextElement(text, start, length, font, flags);
}

void TFormDevice::GetFontMetrics(const TFontParams& font, TFontMetrics& metrics) {
  // Without font utilities, fixed metrics are used.
  if (FontUtils)
    FontUtils->GetFontMetrics(metrics, font);
  else
    metrics = TFontMetrics{12, 3, 15};
}

// TDrawFrameForm

void TDrawFrameForm::Create(bool accelerated) {
  TDrawForm::Create(accelerated);
  KeyRecord = New<TKeyboardData>();
  if (Application) {
    // The animation timer exists only when there is an Application, and its interval follows the
    // display's refresh rate.
    AnimationTimer = New<TThreadTimer>(Application, -1, -1);
    AnimationTimer->SetInterval(AnimationIntervalFor(DisplayRefreshRate()));
    AnimationTimer->SetOnTimer([this](TCustomTimer*) { AnimationTick(); });
  }
  MouseLeavePoll.Interval = 50;
  MouseLeavePoll.Callback = [this](TTimerEvent*) { PollMouseLeave(); };
  TPoint dpi = GetScreen()->GetPixelsPerInch();
  Device = New<TFormDevice>(static_cast<float>(dpi.X), static_cast<float>(dpi.Y), this);
  Root = CreateRootFrame(Device.get());
  DefaultCursor = 0;
  // Postman state 1 opens an update bracket and state 2 closes it, so work done in between is
  // painted once.
  if (AppPostman())
    PostmanNotifier = New<TPostmanEventNotifier>(AppPostman(), [this](int32_t state, intptr_t) {
      Assert(state == 1 || state == 2, u"", KvDrawFrameFormUnit, 214);
      if (state == 1)
        BeginUpdate(1);
      else
        EndUpdate();
    });
}

void TDrawFrameForm::Dispose() {
  PostmanNotifier.reset();
  PaintObservers.clear();
  // The timer, whose callback captures this form, is stopped and detached before it is released.
  if (AnimationTimer) {
    AnimationTimer->SetEnabled(false);
    AnimationTimer->Detach();
    AnimationTimer.reset();
  }
  MouseLeavePoll.Stop();
  Root.reset();
  // With the back pointer cleared, device calls made later skip the form.
  if (Device) Device->Form = nullptr;
  Device.reset();
  TDrawForm::Dispose();
  KeyRecord.reset();
}

void TDrawFrameForm::BeginUpdate(int32_t n) {
  // Taking n levels at once lets ShowModal reopen several brackets in one call.
  UpdateNesting += n;
  BeginFrameDispatch();
}

void TDrawFrameForm::EndUpdate() {
  Assert(UpdateNesting >= 1, u"", KvDrawFrameFormUnit, 286);
  // Only the outermost bracket's end repaints, and only when an invalidation or layout request is
  // pending.
  if (UpdateNesting == 1 && Device && (Device->PaintPending || Device->LayoutPending)) {
    try {
      Device->RunAnimations();
      if (Surface && Visible) {
        Surface->Repaint({});
        // LastPaintTime feeds AnimationTick's test for skipping a tick.
        LastPaintTime = GetTimeMs();
      }
    } catch (...) {
      // On failure the bracket closes without painting and the exception passes on.
      AbortUpdate();
      throw;
    }
  }
  EndFrameDispatch();
  --UpdateNesting;
}

void TDrawFrameForm::AbortUpdate() {
  --UpdateNesting;
  EndFrameDispatch();
}

int32_t TDrawFrameForm::FlushUpdates() {
  // Collapses any depth into one bracket and closes it, painting now. The old depth is returned so
  // the caller can reopen it; depth 3 returns 3 and leaves 0.
  int32_t old = UpdateNesting;
  if (UpdateNesting > 0) {
    UpdateNesting = 1;
    EndUpdate();
  }
  return old;
}

void TDrawFrameForm::PaintSurface(TDevDrawSurface* surface) {
  if (!Device) return;
  TRect clip;
  // A dirty, visible area marks a paint as needed even when nothing was invalidated through the
  // device.
  if (PaintClip(surface, clip)) Device->PaintPending = true;
  TRect all{0, 0, surface->Drawer ? surface->Drawer->Size.X : 0, surface->Drawer ? surface->Drawer->Size.Y : 0};
  // When a layout is requested, it runs over the drawer's whole size.
  if (Device->LayoutPending) TDrawFrame::UpdateLayout(Root.get(), {0, 0}, all);
  // The layout pass marks what moved or changed.
  bool valid = PaintClip(surface, clip);
  if (Device->PaintPending && valid) {
    // The first observer that asks for more area widens the dirty region and the clip is computed
    // again; the remaining observers are not asked.
    for (auto& [id, observer] : PaintObservers) {
      TRect asked = clip;
      if (observer(asked)) {
        Device->InvalidateRect(asked);
        PaintClip(surface, clip);
        break;
      }
    }
    TRect saved = surface->ClipRect;
    surface->ClipRect = clip;
    surface->Origin = {0, 0};
    // The form colour is filled only inside the clip, and the previous clip returns before the
    // tree paint, which receives clip directly.
    surface->FillRect({0, 0, GetWidth(), GetHeight()}, Color);
    surface->ClipRect = saved;
    // While this count is raised, InvalidateRect ignores requests made during the tree paint.
    ++Device->PaintNesting;
    try {
      TDrawFrame::PaintTree(surface, Root.get(), {0, 0}, clip);
    } catch (...) {
      --Device->PaintNesting;
      // A failed paint also clears both pending flags before the exception passes on.
      Device->LayoutPending = Device->PaintPending = false;
      throw;
    }
    --Device->PaintNesting;
  }
  // The flags are cleared even when nothing was visible, so pending work without a visible area is
  // dropped.
  Device->LayoutPending = false;
  Device->PaintPending = false;
}

void TDrawFrameForm::FormStateHook(int32_t) {
  if (!OnFormState) return;
  InBracket([this] { OnFormState(1, Bounds.Left, Bounds.Top); });
}

void TDrawFrameForm::UpdateSurfaceSize(bool) {
  // Nothing to size while the form goes away.
  if (!Surface || !Controller) return;
  InBracket([this] {
    // The bracket's end paints the whole client once.
    TDrawForm::UpdateSurfaceSize(false);
    TPoint client = GetClientSize();
    if (Device) {
      // The whole client is invalidated and a layout requested, then OnResize sizes the root.
      Device->InvalidateRect({0, 0, client.X, client.Y});
      Device->LayoutPending = true;
    }
    if (OnResize) OnResize(client.X, client.Y);
  });
}

void TDrawFrameForm::ShowModal(TKvForm* owner) {
  auto* drawOwner = dynamic_cast<TDrawFrameForm*>(owner);
  if (!drawOwner) {
    TDrawForm::ShowModal(owner);
    return;
  }
  // The owner's pending painting is done before the dialog appears, and
  // the owner ignores the mouse while it runs.
  int32_t nesting = drawOwner->FlushUpdates();
  ++drawOwner->MouseNesting;
  auto restore = [&] {
    --drawOwner->MouseNesting;
    // Only brackets that were open are reopened.
    if (nesting > 0) drawOwner->BeginUpdate(nesting);
  };
  try {
    TDrawForm::ShowModal(owner);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

bool TDrawFrameForm::IsPointInside(int32_t x, int32_t y, TPoint screen) {
  // ContainsScreenPoint makes the final decision at the screen position.
  if (x < 0 || y < 0) return false;
  TRect client = GetClientRect();
  if (x < client.Left || x >= client.Right || y < client.Top || y >= client.Bottom) return false;
  return ContainsScreenPoint(screen.X, screen.Y);
}

void TDrawFrameForm::SetFormCursor(int32_t cursor) {
  if (Cursor != cursor) SetCursor(cursor);
}

void TDrawFrameForm::DoMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
  // Events are dropped while input is disabled or while a mouse event, or a modal dialog over this
  // form, is active.
  if (InputDisabled || MouseNesting > 0) return;
  BeginUpdate(1);
  ++MouseNesting;
  try {
    TPoint screen = Added(Device->GetScreenOrigin(Root.get()), {x, y});
    bool wasCaptured = MouseCaptured;
    // A capture ends once shift shows no mouse button held.
    if (MouseCaptured && (shift & (fsLeftButton | fsRightButton | fsMiddleButton)) == 0) MouseCaptured = false;
    // A left, right or middle press captures the mouse only when it lands inside. The button is
    // remembered for the release PollMouseLeave sends.
    if (!MouseCaptured && kind == mkDown && (button == mbLeft || button == mbRight || button == mbMiddle)) {
      MouseCaptured = IsPointInside(x, y, screen);
      CaptureButton = button;
    }
    bool inside = IsPointInside(x, y, screen);
    // The event is routed to the tree while captured, while inside, or on the event that just
    // ended a capture, so the capturing control sees the release.
    if (MouseCaptured || inside || wasCaptured) {
      Device->DefaultCursor = DefaultCursor;
      SetFormCursor(Device->RouteMouse(Root.get(), {x, y}, screen, shift, kind, button, inside));
      // Records where and when the pointer last moved for the leave poll, and starts the poll if
      // it is not running.
      LeavePollCursor = screen;
      LeavePollMoved = GetTimeMs();
      if ((MouseCaptured || inside) && !MouseLeavePoll.IsActive()) MouseLeavePoll.SetActive(true);
    }
    TDrawForm::DoMouse(shift, x, y, button, kind);
  } catch (...) {
    // On failure both counters unwind before the exception passes on.
    --MouseNesting;
    AbortUpdate();
    throw;
  }
  --MouseNesting;
  EndUpdate();
}

void TDrawFrameForm::PollMouseLeave() {
  if (InputDisabled || MouseNesting > 0 || !Device) return;
  TPoint cursor = GetScreen()->GetCursorPos();
  TPoint origin = Device->GetScreenOrigin(Root.get());
  TPoint point{cursor.X - origin.X, cursor.Y - origin.Y};
  bool inside = IsPointInside(point.X, point.Y, cursor);
  auto routed = [&](auto&& route) {
    InBracket([&] {
      ++MouseNesting;
      try {
        route();
      } catch (...) {
        --MouseNesting;
        throw;
      }
      --MouseNesting;
    });
  };
  // The form still marks a capture, but the window no longer holds it.
  if (MouseCaptured && !HasCapture()) {
    // The button went up outside the window: the capture control hears of it.
    MouseCaptured = false;
    routed([&] { SetFormCursor(Device->RouteMouse(Root.get(), point, cursor, 0, mkUp, CaptureButton, inside)); });
  }
  // Outside without a capture, the poll stops and the tree is told the pointer has left.
  if (MouseNesting > 0 || (!MouseCaptured && !inside)) {
    MouseLeavePoll.Stop();
    if (!inside) routed([&] { Device->MouseOutside(Root.get(), point, cursor); });
    return;
  }
  constexpr int64_t RestingPointerMs = 1000;
  // The poll keeps running while the mouse is captured or moving. A pointer resting inside for a
  // second stops it, and the next mouse event starts it again.
  if (MouseCaptured || cursor != LeavePollCursor) {
    LeavePollCursor = cursor;
    LeavePollMoved = GetTimeMs();
  } else if (GetTimeMs() - LeavePollMoved >= RestingPointerMs) {
    MouseLeavePoll.Stop();
  }
}

void TDrawFrameForm::DoMouseWheel(uint32_t shift, int32_t x, int32_t y, int32_t notches) {
  if (InputDisabled || MouseNesting > 0) return;
  InBracket([&] {
    Device->MouseWheel(Root.get(), shift, notches);
    TDrawForm::DoMouseWheel(shift, x, y, notches);
  });
}

void TDrawFrameForm::DoKeyboard(uint32_t shift, uint16_t& key, int32_t kind) {
  if (MouseNesting > 0 || !OnKey) return;
  InBracket([&] {
    // Characters never change modifiers. A modifier key's press sets its bit and its release
    // clears it, and ModifiersChanged is true only when SetShiftBit reports a change.
    uint32_t bit = kind == kkChar ? 0 : ModifierBitOfKey(key);
    Device->ModifiersChanged = bit != 0 && Device->SetShiftBit(bit, kind == kkDown);
    KeyRecord->Key = key;
    KeyRecord->Shift = shift;
    KeyRecord->Kind = kind;
    KeyRecord->Handled = false;
    OnKey(KeyRecord.get());
    // Zeroing the key passes it back to the caller by reference, marking it handled.
    if (KeyRecord->Handled) key = 0;
    // Hover follows Ctrl, Shift and Alt at once, without a mouse move.
    if (Device->ModifiersChanged) Device->RefreshMouseOver(Root.get());
  });
}

void TDrawFrameForm::AnimationTick() {
  int64_t now = GetTimeMs();
  // PreviousTick is shared by all drawn forms, so elapsed is the time since any form's last tick;
  // it is only logged.
  int32_t elapsed = static_cast<int32_t>(now - PreviousTick);
  PreviousTick = now;
  InBracket([&] {
    int32_t interval = AnimationTimer ? AnimationTimer->GetInterval() : AnimationIntervalFor(0);
    // Animations run only when the last paint is more than half an interval old. With an interval
    // of 16, they run once the last paint is over 8 ms old.
    if (Device && interval < 2 * (now - LastPaintTime)) {
      if (FormLog) FormLog->WriteInt(u"ani time : ", elapsed);
      Device->RunAnimations();
    } else if (FormLog) {
      FormLog->WriteInt(u"skip --- : ", elapsed);
    }
  });
}

int32_t TDrawFrameForm::AddPaintObserver(TPaintObserver observer) {
  PaintObservers.emplace_back(NextObserverId, std::move(observer));
  // Each call returns the next id, which RemovePaintObserver uses to take out just that observer.
  return NextObserverId++;
}

void TDrawFrameForm::RemovePaintObserver(int32_t id) {
  std::erase_if(PaintObservers, [id](const auto& entry) { return entry.first == id; });
}

// AnimationTick writes its diagnostic lines to the log made here.
void InitKvDrawFrameForm() { FormLog = New<TDumpLog>(); }

void DoneKvDrawFrameForm() { FormLog.reset(); }
