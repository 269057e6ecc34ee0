// The pointer watcher of one form: whether the pointer is over its client
// area, whether it has rested longer than an idle time-out (the main form
// hides the cursor with it), and the form's activation. While the pointer
// is over the form it is polled every 20 ms, but only as long as something
// may change without a mouse event: for a second after its last move (it
// can leave the window without one) and while the idle time-out runs. A
// resting pointer wakes nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "core/kvEvents.h"
#include "core/kvTimer2.h"
#include "core/sxTypes.h"

class TKvForm;
class TMouseMonitor;

using TMonitorCallback = std::function<void(TMouseMonitor* monitor)>;
using TMonitorActivateCallback = std::function<void(TMouseMonitor* monitor, bool active)>;

class TMouseMonitor : public TEventHandler {
 public:
  // form: required. freeWithForm: the monitor releases itself when the form goes.
  void Create(TKvForm* form, bool freeWithForm);

  // Both take the pointer's state at once, without calling OnEnter.
  void SetOnEnter(TMonitorCallback callback);
  void SetOnLeave(TMonitorCallback callback);
  // Negative values count as 0 (no idle watch).
  void SetIdleTimeout(int32_t ms);
  // Refreshes the activity; OnIdleChanged when the state changes.
  void SetIdle(bool value);
  bool IsCursorOver();
  void Check();
  void CheckMove();

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TKvForm* Form = nullptr;  // not owned; nil once the form went
  bool FreeWithForm = false;
  TMultiTimerEvent* HoverTimer = nullptr;
  bool Hovered = false;
  TMonitorCallback OnEnter;
  TMonitorCallback OnLeave;
  TMonitorCallback OnMouseLeft;
  int32_t IdleTimeout = 0;
  bool Idle = false;
  TPoint LastCursorPos{-2147483647, -2147483647};
  uint32_t LastActivity = 0;
  // The last mouse event's time.
  uint32_t LastMove = 0;
  bool IgnoreMouse = false;
  TMonitorCallback OnIdleChanged;
  TMonitorCallback OnCheck;
  TMonitorActivateCallback OnActivate;

 protected:
  void Dispose() override;

 private:
  void Detach();
  void StopPoll();
};
