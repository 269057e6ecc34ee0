// The form controller of the platform: one per form, it owns the form's
// top-level window of the class "TKvForm", makes it from the form's stored
// state, turns border style, icons, window state, visibility and form style
// into window styles and show commands, runs modal loops with the owner
// disabled, performs the close actions and holds the mouse capture. Its
// window procedure turns messages into the form's events and keeps the
// form's state in step with the window.
#pragma once

#include <functional>

#include "platform/win/kvForms.h"
#include "platform/win/winFormInput.h"
#include "platform/win/winHooks.h"
#include "platform/win/winWndAPI.h"

class TWinFormController;

// Replaces the default handling of WM_PAINT (the drawn forms' presentation).
using TPaintHandler = std::function<void(TWinFormController* controller, HWND wnd, TWndMessage& message, bool& handled)>;

class TCustomWinFormController : public TFormController {
 public:
  virtual bool HandleAllocated() = 0;
  virtual void CreateHandle() = 0;
  virtual void RecreateHandle() = 0;
};

class TWinFormController : public TCustomWinFormController {
 public:
  void Create(TKvForm* form);

  TRect GetDefaultBounds() override;
  bool HasCapture() override;
  TPoint ClientToScreen(TPoint point) override;
  TPoint ScreenToClient(TPoint point) override;
  bool ContainsScreenPoint(TPoint point) override;
  bool SetBounds(const TRect& rect) override;
  bool SetCaption(const UnicodeString& caption) override;
  bool SetCursor(int32_t cursor) override;
  bool SetVisible(bool visible) override;
  bool SetShowInTaskbar(bool value) override;
  bool SetFormStyle(uint8_t style) override;
  bool SetWindowState(uint32_t state) override;
  bool SetBorderStyle(int32_t style) override;
  bool SetBorderIcons(uint32_t icons) override;
  void Flash() override;
  void Activate() override;
  void Close() override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void Invalidate() override;
  void InvalidateRect(const TRect& rect) override;
  TRect GetClientRect() override;
  TPoint GetClientOrigin() override;
  HWND GetHandle() override;
  bool IsActive() override;
  uint32_t GetDefaultColor() override;
  void ShowModal(TFormController* owner) override;
  void ShowNoActivate(TFormController* owner) override;
  void SetImeComposition(TPoint position, const UnicodeString& fontName, float size, uint8_t style) override;
  bool IsKeyDown(int32_t virtualKey) override;
  bool SetTaskbarProgress(int32_t state, float fraction) override;
  bool UpdateLayered(TRefObject* image, uint8_t opacity) override;

  bool HandleAllocated() override { return Handle != 0; }
  void CreateHandle() override;
  void RecreateHandle() override;
  void DestroyHandle();

  // The stored window procedure and its two halves.
  LRESULT WndProc(TWndProcMessage& message);
  void HandleMessage(HWND wnd, TWndMessage& message, bool& handled);
  void AfterDefault(HWND wnd, TWndMessage& message);

  HWND Handle = 0;
  TWndProc StoredProc = nullptr;
  HWND HookKey = 0;
  uint8_t StyleLock = 0;
  void ReapplyWindowStyles(int32_t changed);
  uint8_t ProgressState = 0;
  float ProgressFraction = 0;
  TKeyDecodeState KeyState;
  bool Painted = false;
  TPoint ImePos{static_cast<int32_t>(0x80000001), static_cast<int32_t>(0x80000001)};
  bool DarkTitleBar = false;
  TWinFormController* OwnerController = nullptr;
  bool AutoCapture = true;
  TPaintHandler PaintHandler;

 protected:
  void Dispose() override;

 private:
  friend LRESULT FormClassWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  HWND GetOwnerWindow();
  void MouseHandler(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind);
  // Steps of HandleMessage. HandleInput: true for a pointer, wheel or key
  // message (handled then tells whether the key was suppressed).
  bool HandleInput(HWND wnd, TWndMessage& message, bool& handled);
  void PaintWindow(HWND wnd, TWndMessage& message, bool& handled);
  // The form hears its window's visibility, state and placement.
  void ReportActivation(HWND wnd);
  void ReportPlacement(HWND wnd);
  // A style change keeps the styles the form's state owns.
  void KeepOwnedStyles(TWndMessage& message);
  void ApplyUpdate(TFormUpdate update) { UpdateForm(&update, 1); }
  void ShowForState(uint32_t state);
};

// The window styles of a form's state; a border style outside 0..6 is an
// assertion failure.
void ComputeFormStyles(uint32_t windowState, int32_t borderStyle, uint32_t icons, bool visible, uint8_t formStyle,
                       uint32_t& style, uint32_t& exStyle);
uint32_t BorderIconsForStyle(int32_t borderStyle, uint32_t icons);
int32_t ShowIndexForWindowState(uint32_t state);
uint32_t GetPlacementWindowState(HWND wnd);
// The class procedure of "TKvForm".
LRESULT FormClassWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// The button-face colour that forms get when no default colour was set.
constexpr uint32_t ButtonFaceColor = 0xF0F0F0;
uint32_t DeferredFreeMessage();

void CreateWinFormController(TKvForm* form);
void InitWinForms();
void DoneWinForms();
