/*
 * Checks the image panel, the label and the picture-preview part of the open-picture dialog by
 * painting them and reading back their pixel buffers. Each test makes a popup owner through
 * TMessageRecorder and creates the control on it. It then forces a synchronous repaint and
 * compares bytes of Pixels with the system button face from Face; Pixels holds three bytes per
 * pixel, in the order blue, green, red. The control's reference is dropped before its owner window
 * is destroyed, and picture files are written into a temporary folder so that loading reads real
 * files.
 */
#include "platform/win/winCommonControls.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/winGdiFontAPI.h"
#include "imaging/FastDIB.h"
#include "platform/win/winFileDialogs.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/platform/host/video/WindowTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

// The button face as the panel's bytes B, G, R.
std::array<uint8_t, 3> Face() {
  COLORREF face = GdiFontAPI().GetSysColor(COLOR_BTNFACE);
  // COLORREF keeps red in the low byte and blue in the third, so the shifts reorder it into the
  // panel's byte order: 0x00123456 gives {0x12, 0x34, 0x56}, that is blue 0x12, green 0x34, red
  // 0x56.
  return {uint8_t(face >> 16), uint8_t(face >> 8), uint8_t(face)};
}

std::array<uint8_t, 3> PixelAt(const TImagePanel& panel, int32_t x, int32_t y) {
  // Rows are PixelSize.X pixels of three bytes with no padding, so in a panel 100 wide the pixel
  // (50, 30) starts at byte (30 * 100 + 50) * 3 = 9150. Nothing checks the range, so x and y must
  // lie inside PixelSize.
  const uint8_t* p = &panel.Pixels[(size_t(y) * size_t(panel.PixelSize.X) + size_t(x)) * 3];
  return {p[0], p[1], p[2]};
}

void Paint(TImagePanel& panel) {
  // Marks the whole client area invalid without erasing, then sends WM_PAINT directly so the
  // pixels are painted before this returns instead of waiting for a message loop.
  WindowSystem().InvalidateRect(panel.Handle, nullptr, false);
  WindowSystem().SendMessage(panel.Handle, WM_PAINT, 0, 0);
}

// A picture file of one colour.
UnicodeString WritePng(const TTempFolder& folder, const char* name, int32_t width, int32_t height) {
  // Only the size is set; the tests expect the resulting picture's pixels to differ from the
  // button face.
  TPngSpec spec;
  spec.Width = width;
  spec.Height = height;
  TBytes png = EncodePng(spec);
  std::ofstream(folder.HostPath() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // Returns the path in the folder's own string form, widening the ASCII name character by
  // character; the stream above wrote through HostPath, the host's form of the same folder.
  return folder / UnicodeString(name, name + strlen(name));
}

TEST(winCommonControlsImagePanel, ASmallPictureIsCentredOnTheButtonFace) {
  TTempFolder temp;
  TMessageRecorder parent;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 300, 200);
  TRef<TImagePanel> panel = New<TImagePanel>(owner);
  panel->SetBounds(TRect{10, 10, 110, 70});
  panel->ShowWindow(true);
  // Nothing loaded: all button face.
  Paint(*panel);
  // The pixel buffer matches the client size, 100 by 60 from the bounds 10..110 and 10..70.
  ASSERT_EQ(panel->PixelSize, (TPoint{100, 60}));
  EXPECT_EQ(PixelAt(*panel, 50, 30), Face());
  // A 20 by 10 picture in a 100 by 60 panel is centred at ((100 - 20) / 2, (60 - 10) / 2) = (40,
  // 25), so it covers x 40..59 and y 25..34; the four checks below probe just outside and just
  // inside opposite corners.
  ASSERT_TRUE(panel->LoadFile(WritePng(temp, "small.png", 20, 10)));
  Paint(*panel);
  ASSERT_TRUE(panel->Cache);
  EXPECT_EQ(panel->Cache->Width(), 20);  // never enlarged
  EXPECT_EQ(PixelAt(*panel, 39, 24), Face());
  EXPECT_NE(PixelAt(*panel, 40, 25), Face());
  EXPECT_NE(PixelAt(*panel, 59, 34), Face());
  EXPECT_EQ(PixelAt(*panel, 60, 35), Face());
  // A smaller panel fits the picture again.
  panel->SetBounds(TRect{10, 10, 20, 70});
  // Changing the bounds drops the scaled cache; the next paint rebuilds it for the new size.
  EXPECT_FALSE(panel->Cache);
  Paint(*panel);
  ASSERT_TRUE(panel->Cache);
  // In a panel 10 wide the 20 by 10 picture shrinks with its shape kept: the width halves to 10,
  // so the height goes from 10 to 5.
  EXPECT_EQ(panel->Cache->Width(), 10);
  EXPECT_EQ(panel->Cache->AbsHeight, 5);
  // A file that is no picture leaves the panel empty.
  std::ofstream(temp.HostPath() / "bad.png") << "not a picture";
  // A failed load clears both the picture and its scaled cache, so the next paint shows only the
  // button face.
  EXPECT_FALSE(panel->LoadFile(temp / u"bad.png"));
  EXPECT_FALSE(panel->Image);
  EXPECT_FALSE(panel->Cache);
  Paint(*panel);
  EXPECT_EQ(PixelAt(*panel, 5, 30), Face());
  // The panel answers the erase request itself with 1, reporting the background as already erased.
  EXPECT_EQ(WindowSystem().SendMessage(panel->Handle, WM_ERASEBKGND, 0, 0), 1);
  panel = nullptr;
  WindowSystem().DestroyWindow(owner);
}

TEST(winCommonControlsLabel, TheTextIsDrawnOverTheButtonFace) {
  TMessageRecorder parent;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 200, 100);
  TRef<TWinLabel> label = New<TWinLabel>(owner);
  TRect client;
  WindowSystem().GetClientRect(label->Handle, client);
  // With no bounds given the label starts at 31 by 13 client pixels.
  EXPECT_EQ(client.Width(), 31);
  EXPECT_EQ(client.Height(), 13);
  label->SetBounds(TRect{0, 0, 80, 20});
  label->ShowWindow(true);
  // Repaints the label and counts the pixels that differ from the button face; stepping by three
  // while i + 2 < size reads whole pixels only.
  auto inked = [&] {
    WindowSystem().InvalidateRect(label->Handle, nullptr, false);
    WindowSystem().SendMessage(label->Handle, WM_PAINT, 0, 0);
    int32_t count = 0;
    for (size_t i = 0; i + 2 < label->Pixels.size(); i += 3)
      if (std::array<uint8_t, 3>{label->Pixels[i], label->Pixels[i + 1], label->Pixels[i + 2]} != Face()) ++count;
    return count;
  };
  EXPECT_EQ(inked(), 0);
  EXPECT_EQ(label->PixelSize, (TPoint{80, 20}));
  label->SetText(u"(1920x1080)");
  // Only a lower bound is checked, since the number of changed pixels depends on the font.
  EXPECT_GT(inked(), 20);
  label = nullptr;
  WindowSystem().DestroyWindow(owner);
}

TEST(winCommonControlsPicturePreview, TheSizeTextAndThePictureFollowTheSelection) {
  TTempFolder temp;
  TMessageRecorder parent;
  HWND dialog = parent.MakeWindow(WS_POPUP, 0, 0, 600, 400);
  TRef<TXPOpenPictureDialog> preview = New<TXPOpenPictureDialog>(dialog, TRect{0, 0, 400, 380});
  // The panel starts at the list rectangle's right edge, 400, and reaches the owner's full width
  // and height.
  EXPECT_EQ(preview->Panel->GetBounds(), (TRect{400, 4, 600, 400}));
  EXPECT_EQ(preview->SizeLabel->GetBounds(), (TRect{6, 6, 163, 29}));
  EXPECT_EQ(preview->Preview->GetBounds(), (TRect{3, 35, 160, 396}));
  UnicodeString big = WritePng(temp, "big.png", 1920, 1080);
  // A selection that loads shows the picture's size as (width x height) in the label and keeps the
  // name in PreviewName.
  preview->SelectionChanged(big);
  EXPECT_EQ(preview->PreviewName, big);
  EXPECT_EQ(WindowSystem().GetWindowText(preview->SizeLabel->Handle), u"(1920x1080)");
  EXPECT_TRUE(preview->Preview->Image);
  std::ofstream(temp.HostPath() / "bad.jpg") << "no picture";
  // A file that is not a picture empties both the label and the preview.
  preview->SelectionChanged(temp / u"bad.jpg");
  EXPECT_EQ(WindowSystem().GetWindowText(preview->SizeLabel->Handle), u"");
  EXPECT_FALSE(preview->Preview->Image);
  preview->SelectionChanged(temp / u"missing.png");
  EXPECT_FALSE(preview->Preview->Image);
  // The panel follows the dialog's height.
  WindowSystem().SetWindowPos(dialog, 0, 0, 0, 600, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  // DialogResized is called by hand after resizing the owner, and the panel's bottom then follows
  // the new height of 300.
  preview->DialogResized();
  EXPECT_EQ(preview->Panel->GetBounds().Bottom, 300);
  preview = nullptr;
  WindowSystem().DestroyWindow(dialog);
}

}  // namespace
