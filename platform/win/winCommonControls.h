// Ready-made child windows.
#pragma once

#include <functional>
#include <vector>

#include "imaging/FastDIB.h"
#include "imaging/kvImage.h"
#include "platform/win/winControls.h"

// A plain panel: the 3D back-end draws into its rectangle.
class TWinPanel : public TWinControl {
 protected:
  void GetWindowClass(TWndClass& wndClass) override;
};

constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;

// A text label. A click counts when the button goes down and up on it.
// Its text is drawn in the window-text colour over the button face, with
// the font it was given (WM_SETFONT), else the message font.
class TWinLabel : public TWinControl {
 public:
  std::function<void(TWinLabel* label)> OnClick;
  // The label as last painted: 24-bit rows, top first.
  std::vector<uint8_t> Pixels;
  TPoint PixelSize;

 protected:
  void CreateParams(TCreateParams& params) override;
  void GetWindowClass(TWndClass& wndClass) override;
  LRESULT WndProc(TWndProcMessage& message) override;

 private:
  void Paint();
};

// A panel that shows a picture fitted into it (never enlarged) and centred,
// the rest in the button-face colour. Its pixels reach the window through
// the window system's presentation of its top-level window.
class TImagePanel : public TWinPanel {
 public:
  // Clears, then loads the picture; false (and nothing shown) when it
  // cannot be decoded.
  bool LoadFile(const UnicodeString& fileName);
  void Clear();

  TRef<TImage> Image;
  // The picture fitted into the current client size.
  TRef<TFastDIB> Cache;
  // The panel as last painted: 24-bit rows, top first.
  std::vector<uint8_t> Pixels;
  TPoint PixelSize;

 protected:
  LRESULT WndProc(TWndProcMessage& message) override;
  void Dispose() override;

 private:
  void Paint();
};
