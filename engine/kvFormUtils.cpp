/*
 * Watches one form's pointer. Form events reach HandleEvent, which calls Check: Check fires
 * OnEnter or OnLeave only when the hover state flips, and sets Idle once IdleTimeout ms pass
 * without activity. CheckMove clears Idle after a move of more than 4 pixels. While the pointer is
 * over the form, and it moved in the last second or an idle time-out is counting, a 20 ms timer
 * re-runs Check; otherwise the timer is removed.
 */
#include "engine/kvFormUtils.h"

#include <cstdlib>

#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "platform/win/kvForms.h"
#include "platform/win/sxScreen.h"

namespace {
constexpr const char* KvFormUtilsUnit = "kvFormUtils";
constexpr int32_t HoverPollMs = 20;
// How long after its last move the pointer is watched for leaving.
constexpr uint32_t HoverSettleMs = 1000;

TPoint CursorPos() { return GetScreen()->GetCursorPos(); }
}  // namespace

void TMouseMonitor::Create(TKvForm* form, bool freeWithForm) {
  TEventHandler::Create();
  Assert(form != nullptr, u"", KvFormUtilsUnit, 1);
  Form = form;
  FreeWithForm = freeWithForm;
  // Both times start now, so the idle time-out and the one-second watch count from creation.
  LastActivity = LastMove = uint32_t(GetTimeMs());
  // The fu tags are subscribed as their value plus one, the same offset HandleEvent's cases use;
  // any other tag reaches its assert.
  for (int32_t id : {feDisposing, fuCaptureChanged + 1, feMouse, fuVisible + 1, fuActivated + 1, fuDeactivated + 1})
    Form->Events->Subscribe(id, this);
}

void TMouseMonitor::Dispose() {
  FreeWithForm = false;
  Detach();
  TEventHandler::Dispose();
}

void TMouseMonitor::StopPoll() { RemoveMultiTimerEvent(HoverTimer); }

void TMouseMonitor::Detach() {
  if (Form) {
    Form->Events->RemoveHandler(this);
    Form = nullptr;
    // With Form cleared, IsCursorOver is false, so a hovered monitor gets its OnLeave.
    Check();
  }
  StopPoll();
}

void TMouseMonitor::SetOnEnter(TMonitorCallback callback) {
  OnEnter = std::move(callback);
  if (IsCursorOver()) {
    // Setting Hovered first lets Check find no change, so neither callback runs.
    Hovered = true;
    Check();
  }
}

void TMouseMonitor::SetOnLeave(TMonitorCallback callback) {
  OnLeave = std::move(callback);
  if (IsCursorOver()) {
    Hovered = true;
    Check();
  }
}

void TMouseMonitor::SetIdleTimeout(int32_t ms) {
  if (ms < 0) ms = 0;
  if (ms == IdleTimeout) return;
  IdleTimeout = ms;
  SetIdle(Idle);
}

void TMouseMonitor::SetIdle(bool value) {
  LastActivity = uint32_t(GetTimeMs());
  LastCursorPos = CursorPos();
  if (value == Idle) return;
  Idle = value;
  if (OnIdleChanged) OnIdleChanged(this);
}

bool TMouseMonitor::IsCursorOver() {
  if (!Form || !Form->Visible) return false;
  TPoint p = Form->ScreenToClient(CursorPos());
  TRect r = Form->GetClientRect();
  return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

void TMouseMonitor::Check() {
  if (OnCheck) OnCheck(this);
  bool over = false;
  if (OnEnter || OnLeave) {
    over = IsCursorOver();
    if (over != Hovered) {
      Hovered = over;
      if (over && OnEnter) OnEnter(this);
      if (!over && OnLeave) OnLeave(this);
    }
  }
  // The unsigned subtraction stays right across a wrap of the millisecond count: LastActivity
  // 4294967000 and a time of 200 give 496.
  if (IdleTimeout > 0 && static_cast<uint32_t>(IdleTimeout) < uint32_t(GetTimeMs()) - LastActivity) SetIdle(true);
  bool watch = uint32_t(GetTimeMs()) - LastMove < HoverSettleMs || (IdleTimeout > 0 && !Idle);
  if (over && Form && watch) {
    if (!HoverTimer) HoverTimer = AddMultiTimerEvent([this](TTimerEvent*) { Check(); }, HoverPollMs, 0);
  } else {
    StopPoll();
  }
}

void TMouseMonitor::CheckMove() {
  if (IdleTimeout == 0) return;
  TPoint p = CursorPos();
  // Differences are taken in 64 bits so distant coordinates cannot overflow.
  if (std::llabs(int64_t{p.X} - LastCursorPos.X) > 4 || std::llabs(int64_t{p.Y} - LastCursorPos.Y) > 4) SetIdle(false);
}

void TMouseMonitor::HandleEvent(TRefObject*, uint32_t tag, void*) {
  switch (static_cast<int32_t>(tag)) {
    case feDisposing: {
      // Holds the monitor alive through Detach and the Release below.
      TRef<TMouseMonitor> self = TRef<TMouseMonitor>::Share(this);
      Detach();
      if (FreeWithForm) {
        FreeWithForm = false;
        Release();
      }
      break;
    }
    case fuActivated + 1:
      if (OnActivate) OnActivate(this, true);
      break;
    case fuDeactivated + 1:
      if (OnActivate) OnActivate(this, false);
      break;
    case fuCaptureChanged + 1:
      if (Form && !Form->HasCapture() && OnMouseLeft) OnMouseLeft(this);
      break;
    case fuVisible + 1:
      Check();
      break;
    case feMouse:
      if (!IgnoreMouse) {
        LastMove = uint32_t(GetTimeMs());
        Check();
        CheckMove();
      }
      break;
    default:
      Assert(false, u"", KvFormUtilsUnit, 2);
  }
}
