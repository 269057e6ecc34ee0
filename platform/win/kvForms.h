// Forms: the platform-neutral top-level windows. A form keeps the window's
// state, publishes every change and input event to its subscribers, and
// leaves the window work to its controller. Without a window each setter
// records the change itself; with one the window reports the real state
// back through the same update path.
#pragma once

#include <cstdint>

#include "core/kvEvents.h"
#include <vector>

#include "imaging/kvColors.h"
#include "platform/win/winWindowSystem.h"

class TKvForm;
class TFormController;

// Form event ids: update kind + 1 for changes, and these.
constexpr int32_t feDisposing = 0;
constexpr int32_t feKeyboard = 20;
constexpr int32_t feMouse = 21;
constexpr int32_t feWheel = 22;
constexpr int32_t feAdjustBounds = 23;

// Update kinds.
enum : int32_t {
  fuActivated = 0,
  fuDeactivated = 1,
  fuCaption = 2,
  fuCaptureChanged = 3,  // a notification only
  fuCursor = 4,
  fuVisible = 5,
  fuPosition = 6,
  fuSize = 7,
  fuShowInTaskbar = 8,
  fuFormStyle = 9,
  fuWindowState = 10,
  fuBorderStyle = 11,
  fuBorderIcons = 12,
  fuFrameMouseDown = 13,  // a notification only
};

// Close actions.
enum : int32_t { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };

// Window state bits: both set is minimised, restoring to maximised.
constexpr uint32_t wsMinimized = 1;
constexpr uint32_t wsMaximized = 2;

// Keyboard event: Key may be changed by a subscriber, 0 suppresses it.
class TKeybordData : public TRefObject {
 public:
  uint32_t Shift = 0;
  uint16_t Key = 0;
  int32_t Kind = 0;  // 0 up, 1 down, 2 character (Key is a UTF-16 unit)
};

class TMouseData : public TRefObject {
 public:
  uint32_t Shift = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Button = 0;  // 0 none, 1 left, 4 right, 5 middle
  int32_t Kind = 0;    // 0 move, 1 down, 2 up, 3 double click
};

class TMouseWheelData : public TRefObject {
 public:
  uint32_t Shift = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Notches = 0;  // positive away from the user
};

class TAdjustBoundsData : public TRefObject {
 public:
  TRect Rect;
};

// One recorded change; only the fields of its kind mean something.
struct TFormUpdate {
  int32_t Kind = 0;
  TPoint Position;  // Left, Top
  TPoint Size;      // Width, Height
  UnicodeString Caption;
  int32_t Cursor = 0;
  bool Visible = false;
  bool ShowInTaskbar = false;
  uint8_t FormStyle = 0;
  uint32_t WindowState = 0;
  int32_t BorderStyle = 0;
  uint32_t BorderIcons = 0;
};

// Creates a controller for a new form; it attaches itself.
using TFormControllerFactory = void (*)(TKvForm* form);

class TKvForm : public TRefObject {
 public:
  // Without a factory the installed one is used.
  void Create(TFormControllerFactory factory = nullptr);

  virtual void Paint(const TRect& /*rect*/) {}
  virtual void Changed(int32_t kind);
  virtual void AdjustBounds(TRect& rect);
  virtual void DoClose(int32_t& action);
  virtual void Resized() {}
  virtual void DoKeyboard(uint32_t shift, uint16_t& key, int32_t kind);
  virtual void DoMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind);
  virtual void DoMouseWheel(uint32_t shift, int32_t x, int32_t y, int32_t notches);
  // Nothing when visible; owner may be nil.
  virtual void ShowModal(TKvForm* owner);
  virtual void ShowNoActivate(TKvForm* owner);

  void SetBounds(const TRect& rect);
  void SetCaption(const UnicodeString& caption);
  void SetCursor(int32_t cursor);
  void SetVisible(bool visible);
  void Hide() { SetVisible(false); }
  void SetShowInTaskbar(bool value);
  void SetWindowState(uint32_t state);
  void SetBorderStyle(int32_t style);
  void SetBorderIcons(uint32_t icons);
  // Unless a modal form runs over this one.
  void Close();

  bool IsActive();
  bool HasCapture();
  TRect GetClientRect();
  TPoint GetClientSize();
  TPoint ClientToScreen(TPoint point);
  TPoint ScreenToClient(TPoint point);
  bool ContainsScreenPoint(int32_t x, int32_t y);
  void Activate();
  int32_t GetWidth() const { return Bounds.Width(); }
  int32_t GetHeight() const { return Bounds.Height(); }

  TKvForm* Next = nullptr;
  TRef<TFormController> Controller;
  std::vector<TRef<TRefObject>> Owned;  // released with the form
  TRef<TEvents> Events;
  TRect Bounds;
  UnicodeString Caption;
  int32_t Cursor = 0;
  bool Visible = false;
  uint8_t FormStyle = 0;
  uint32_t WindowState = 0;
  int32_t BorderStyle = 1;
  bool Active = false;
  bool ShowInTaskbar = false;
  TRef<TKeybordData> KeyboardData;
  TRef<TMouseData> MouseData;
  TRef<TMouseWheelData> WheelData;
  TRef<TAdjustBoundsData> AdjustData;
  uint32_t BorderIcons = 7;
  uint32_t Color = 0xFFFFFFFF;
  bool NoActivate = false;
  // Its window waits for the person's click before it takes the keyboard
  // (TWindowSystem::SetWaitsForClick); set before the form is shown.
  bool WaitsForClick = false;

 protected:
  void Dispose() override;
};

class TFormController : public TRefObject {
 public:
  // Binds form and controller and gives the form its default bounds.
  void Create(TKvForm* form);

  virtual double GetScaleFactor() { return 1.0; }
  virtual double GetFontScaleFactor() { return 1.0; }
  virtual TRect GetDefaultBounds() = 0;
  virtual bool HasCapture() = 0;
  virtual TPoint ClientToScreen(TPoint point) = 0;
  virtual TPoint ScreenToClient(TPoint point) = 0;
  virtual bool ContainsScreenPoint(TPoint point);
  // True when applied to a window (which reports the change back).
  virtual bool SetBounds(const TRect& rect) = 0;
  virtual bool SetCaption(const UnicodeString& caption) = 0;
  virtual bool SetCursor(int32_t cursor) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool SetShowInTaskbar(bool value) = 0;
  virtual bool SetFormStyle(uint8_t style) = 0;
  virtual bool SetWindowState(uint32_t state) = 0;
  virtual bool SetBorderStyle(int32_t style) = 0;
  virtual bool SetBorderIcons(uint32_t icons) = 0;
  virtual void Flash() {}
  virtual void Activate() = 0;
  virtual void Close() = 0;
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual void Invalidate() = 0;
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual TRect GetClientRect() = 0;
  virtual TPoint GetClientOrigin() = 0;
  virtual HWND GetHandle() = 0;
  virtual bool IsActive();
  virtual uint32_t GetDefaultColor();
  virtual void ShowModal(TFormController* owner);
  virtual void ShowNoActivate(TFormController* owner);
  virtual void SetImeComposition(TPoint /*position*/, const UnicodeString& /*fontName*/, float /*size*/,
                                 uint8_t /*style*/) {}
  virtual bool IsKeyDown(int32_t /*virtualKey*/) { return false; }
  virtual bool SetTaskbarProgress(int32_t /*state*/, float /*fraction*/) { return false; }
  virtual bool UpdateLayered(TRefObject* /*image*/, uint8_t /*opacity*/) { return false; }

  // Applies recorded changes to the form: every one before any notification,
  // the notifications in record order.
  void UpdateForm(const TFormUpdate* updates, int32_t count);
  void NotifyChanged(int32_t kind);
  void PaintForm(const TRect& rect);
  // 0 while a modal form runs over this one, which the close ends (the
  // window's close must not be lost under a box); else the form's choice.
  int32_t GetCloseAction();

  TKvForm* Form = nullptr;  // not owned
  TFormController* ModalChild = nullptr;
  // This form ran modally and its owner's close ended it.
  bool ClosedByOwner = false;
};

// The form list, newest first.
TKvForm* FirstForm();
int32_t GetFormCount();
TKvForm* FindFormByHandle(HWND wnd);
// A second factory is an assertion failure; nil uninstalls.
void SetFormControllerFactory(TFormControllerFactory factory);
// False (and white) when no default colour was set.
bool GetDefaultFormColor(TFColor& color);
void SetDefaultFormColor(TFColor color);
void ResetDefaultFormColor();
