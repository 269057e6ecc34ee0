// A form controller without a window, for tests of form logic.
#pragma once

#include "platform/win/kvForms.h"

// A controller without a window: every setter leaves the change to the form.
class TWindowlessController : public TFormController {
 public:
  TRect GetDefaultBounds() override { return {10, 10, 110, 60}; }
  bool HasCapture() override { return false; }
  TPoint ClientToScreen(TPoint point) override { return {point.X + Form->Bounds.Left, point.Y + Form->Bounds.Top}; }
  TPoint ScreenToClient(TPoint point) override { return {point.X - Form->Bounds.Left, point.Y - Form->Bounds.Top}; }
  bool SetBounds(const TRect&) override { return false; }
  bool SetCaption(const UnicodeString&) override { return false; }
  bool SetCursor(int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetFormStyle(uint8_t) override { return false; }
  bool SetWindowState(uint32_t) override { return false; }
  bool SetBorderStyle(int32_t) override { return false; }
  bool SetBorderIcons(uint32_t) override { return false; }
  void Flash() override { ++Flashes; }
  void Activate() override { ++Activations; }
  void Close() override { ++Closes; }
  void SetCapture() override {}
  void ReleaseCapture() override {}
  void Invalidate() override {}
  void InvalidateRect(const TRect&) override {}
  TRect GetClientRect() override { return {0, 0, Form->GetWidth(), Form->GetHeight()}; }
  TPoint GetClientOrigin() override { return {}; }
  HWND GetHandle() override { return 0; }

  int Flashes = 0;
  int Activations = 0;
  int Closes = 0;
};
