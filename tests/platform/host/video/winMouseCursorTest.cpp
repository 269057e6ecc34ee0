#include "platform/win/winMouseCursor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/host/video/HostWindowSystem.h"
#include "tests/platform/win/IconTestFiles.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(winMouseCursor, SystemCursorsByIdAndNone) {
  EXPECT_TRUE(SetCursorById(3));
  EXPECT_EQ(WindowSystem().GetCursor(), WindowSystem().LoadCursor(32513));
  EXPECT_TRUE(SetCursorById(3));  // already the current one
  EXPECT_TRUE(SetCursorById(crNone));
  EXPECT_EQ(WindowSystem().GetCursor(), 0u);  // hidden
  EXPECT_TRUE(SetCursorById(500));             // unlisted: the arrow
  EXPECT_EQ(WindowSystem().GetCursor(), WindowSystem().LoadCursor(IDC_ARROW));
  EXPECT_TRUE(SetCursorById(FirstRegisteredCursor + 99));  // nothing registered there: the arrow
  EXPECT_EQ(WindowSystem().GetCursor(), WindowSystem().LoadCursor(IDC_ARROW));
}

TEST(winMouseCursor, RegisteredCursors) {
  ClearCursors();
  EXPECT_EQ(RegisterCursorFile(u"C:\\no\\such.cur"), 0);
  EXPECT_EQ(RegisterCursorFile(u"@MAINCURSOR"), 0);  // the program carries no cursor resources
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "damaged.cur") << "cursor";
  EXPECT_EQ(RegisterCursorFile(folder / u"damaged.cur"), 0);
  EXPECT_EQ(RegisteredCursorCount(), 0);
  std::vector<uint32_t> pixels(32 * 32, 0xFF00FF00u);
  // The offscreen driver makes no cursors; the test under Xvfb does.
  if (int32_t fromImage = RegisterCursorImage(pixels.data(), 32, 32, {40, -3})) {  // hot spot kept inside
    EXPECT_EQ(fromImage, FirstRegisteredCursor);
    // Cursor files go through the icon reader: the entry for 32 pixels.
    TBytes cur = IconTestFiles::IcoFile({IconTestFiles::Square(16), IconTestFiles::Square(32)}, 2);
    std::ofstream(folder.HostPath() / "hand.cur", std::ios::binary)
        .write(reinterpret_cast<const char*>(cur.data()), std::streamsize(cur.size()));
    int32_t fromFile = RegisterCursorFile(folder / u"hand.cur");
    EXPECT_EQ(fromFile, FirstRegisteredCursor + 1);
    EXPECT_EQ(RegisterCursorFile(folder / u"hand.cur"), fromFile);  // loaded once
    EXPECT_NE(GetCursorHandle(fromFile), WindowSystem().LoadCursor(IDC_ARROW));
    EXPECT_TRUE(SetCursorById(fromImage));
    EXPECT_EQ(WindowSystem().GetCursor(), GetCursorHandle(fromImage));
    EXPECT_EQ(RegisterCursorImage(pixels.data(), 0, 32, {0, 0}), 0);
    EXPECT_EQ(RegisterCursorImage(pixels.data(), 100000, 100000, {0, 0}), 0);  // beyond any cursor
  }
  ClearCursors();
  EXPECT_EQ(RegisteredCursorCount(), 0);
  EXPECT_EQ(RegisterCursorFileHook, &RegisterCursorFile);
}

}  // namespace
