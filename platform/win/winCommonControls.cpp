/*
 * Supplies the window classes and painting of three child windows: a plain panel, a text label and
 * a panel that shows a picture. Both painters build the client area as 24-bit rows, top first, in
 * Pixels, and hand them to PresentClientPixels between BeginPaint and EndPaint. The label counts a
 * click through the mouse capture taken on button-down. The image panel keeps the picture fitted
 * to its client size in Cache, which a resize or a Clear drops so that the next paint fits the
 * picture again.
 */
#include "platform/win/winCommonControls.h"

#include <algorithm>
#include <cstring>

#include "core/winGdiFontAPI.h"
#include "imaging/FastDIB.h"
#include "imaging/kvImage.h"
#include "imaging/winImageUtils.h"

namespace {
constexpr int32_t ColorWindowText = 8;  // COLOR_WINDOWTEXT
}  // namespace

void TWinPanel::GetWindowClass(TWndClass& wndClass) {
  wndClass = TWndClass();
  wndClass.Style = CS_DBLCLKS;
  wndClass.WndProc = &DefaultWndProc;
  wndClass.Cursor = WindowSystem().LoadCursor(IDC_ARROW);
  wndClass.ClassName = ClassName;
}

void TWinLabel::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.Width = 31;
  params.Height = 13;
  params.ExStyle = WS_EX_TRANSPARENT;
}

// The desktop here has no system label class: the label's own class, with
// no background, in its place.
void TWinLabel::GetWindowClass(TWndClass& wndClass) {
  wndClass = TWndClass();
  wndClass.WndProc = &DefaultWndProc;
  wndClass.Cursor = WindowSystem().LoadCursor(IDC_ARROW);
  wndClass.ClassName = ClassName;
}

void TWinLabel::Paint() {
  TWindowSystem& system = WindowSystem();
  TPaintStruct paint;
  if (!system.BeginPaint(Handle, paint)) return;
  TRect client;
  system.GetClientRect(Handle, client);
  int32_t width = std::max(client.Width(), 0), height = std::max(client.Height(), 0);
  PixelSize = {width, height};
  // COLORREF keeps red in the low byte, so the shifts below reorder it into the pixel's blue,
  // green, red fields.
  COLORREF face = GdiFontAPI().GetSysColor(COLOR_BTNFACE);
  Pixels.assign(size_t(width) * size_t(height) * 3, 0);
  UnicodeString text = system.GetWindowText(Handle);
  TRef<TFastDIB> dib = New<TFastDIB>();
  // The negative height makes the DIB top-down, so its rows copy straight into Pixels; with a zero
  // size no bits exist and the zeroed buffer is presented as it is.
  if (width > 0 && height > 0) dib->SetSize(width, -height, 24);
  if (dib->Bits) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        dib->Rows24(y)[x] = TFColor{uint8_t(face >> 16), uint8_t(face >> 8), uint8_t(face)};
    if (dib->DC && !text.empty()) {
      HFONT own = 0;
      HFONT font = HFONT(Font);
      LOGFONTW message{};
      // A font is created only when none was given, and it is deleted after drawing.
      if (!font && GdiFontAPI().GetMessageFont(message)) font = own = GdiFontAPI().CreateFontIndirectW(message);
      HFONT previous = font ? GdiFontAPI().SelectFont(dib->DC, font) : 0;
      GdiFontAPI().SetTextColor(dib->DC, GdiFontAPI().GetSysColor(ColorWindowText));
      GdiFontAPI().SetBkMode(dib->DC, TRANSPARENT);
      TRect clip{0, 0, width, height};
      GdiFontAPI().ExtTextOutW(dib->DC, 0, 0, ETO_CLIPPED, &clip, text.data(), int32_t(text.size()), nullptr);
      // Restores the DIB's previous font before the created one is deleted.
      if (previous) GdiFontAPI().SelectFont(dib->DC, previous);
      if (own) GdiFontAPI().DeleteFont(own);
    }
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(&Pixels[size_t(y) * size_t(width) * 3], dib->Row(y), size_t(width) * 3);
  }
  PresentClientPixels(Pixels, PixelSize, paint.Paint);
  system.EndPaint(Handle, paint);
}

LRESULT TWinLabel::WndProc(TWndProcMessage& message) {
  // Paint covers the whole client area, so erasing would only cause flicker.
  if (message.Msg == WM_ERASEBKGND) return 1;
  if (message.Msg == WM_PAINT) {
    Paint();
    return 0;
  }
  if (message.Msg == WM_SETTEXT) {
    LRESULT result = TWinControl::WndProc(message);
    // Repaints so the new text is shown.
    WindowSystem().InvalidateRect(message.Wnd, nullptr, false);
    return result;
  }
  HWND wnd = message.Wnd;
  // The capture decides whether the release belongs to a click on the label.
  if (message.Msg == WM_LBUTTONDOWN) WindowSystem().SetCapture(wnd);
  // Worked out before the base handler runs, from the capture taken on the button-down.
  bool captured = message.Msg == WM_LBUTTONUP && WindowSystem().GetCapture() == wnd;
  // The client coordinates of the release are signed words, so positions left of or above the
  // label come out negative and fail the inside test.
  TPoint point{LowWordSigned(message.LParam), HighWordSigned(message.LParam)};
  LRESULT result = TWinControl::WndProc(message);
  if (captured) {
    WindowSystem().ReleaseCapture();
    TRect client;
    WindowSystem().GetClientRect(wnd, client);
    bool inside = point.X >= client.Left && point.X < client.Right && point.Y >= client.Top && point.Y < client.Bottom;
    // A release outside the client rectangle ends the capture without a click.
    if (inside && OnClick) OnClick(this);
  }
  return result;
}

bool TImagePanel::LoadFile(const UnicodeString& fileName) {
  Clear();
  Image = LoadImageFromFile(fileName);
  return Image != nullptr;
}

void TImagePanel::Clear() {
  Image = nullptr;
  Cache = nullptr;
  if (Handle) WindowSystem().InvalidateRect(Handle, nullptr, false);
}

void TImagePanel::Dispose() {
  TWinPanel::Dispose();
  Image = nullptr;
  Cache = nullptr;
}

LRESULT TImagePanel::WndProc(TWndProcMessage& message) {
  switch (message.Msg) {
    case WM_SIZE:
      // The picture is fitted again at the next paint.
      Cache = nullptr;
      WindowSystem().InvalidateRect(message.Wnd, nullptr, false);
      break;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
  }
  return TWinPanel::WndProc(message);
}

void TImagePanel::Paint() {
  TWindowSystem& system = WindowSystem();
  TPaintStruct paint;
  if (!system.BeginPaint(Handle, paint)) return;
  TRect client;
  system.GetClientRect(Handle, client);
  COLORREF face = GdiFontAPI().GetSysColor(COLOR_BTNFACE);
  TFColor back{uint8_t(face >> 16), uint8_t(face >> 8), uint8_t(face)};
  int32_t width = std::max(client.Width(), 0), height = std::max(client.Height(), 0);
  PixelSize = {width, height};
  Pixels.assign(size_t(width) * size_t(height) * 3, 0);
  for (size_t i = 0; i < Pixels.size(); i += 3) std::memcpy(&Pixels[i], &back, 3);
  if (Image && width > 0 && height > 0) {
    // Fitted once for this client size and reused until a resize or a Clear drops it.
    if (!Cache) Cache = ImageToFastDIB(Image.get(), width, height, back, true, true);
    if (Cache && Cache->Bits) {
      int32_t w = std::min(Cache->Width(), width), h = std::min(Cache->AbsHeight, height);
      // The fitted picture is centred: a 200 by 100 client with a 150 by 100 picture gives left 25
      // and top 0.
      int32_t left = (width - w) / 2, top = (height - h) / 2;
      bool bottomUp = Cache->Height() > 0;
      int32_t bytes = Cache->BitCount() / 8;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = Cache->Row(bottomUp ? Cache->AbsHeight - 1 - y : y);
        uint8_t* out = &Pixels[(size_t(top + y) * size_t(width) + size_t(left)) * 3];
        // Copies only the first three bytes of each pixel, so a 32-bit cache loses its alpha.
        for (int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, row + bytes * x, 3);
      }
    }
  }
  PresentClientPixels(Pixels, PixelSize, paint.Paint);
  system.EndPaint(Handle, paint);
}
