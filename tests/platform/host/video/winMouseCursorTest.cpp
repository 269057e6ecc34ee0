#include "platform/win/winMouseCursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/video/HostWindowSystem.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(winMouseCursor, SystemCursorsByIdAndNone) {
  EXPECT_TRUE(SetCursorById(3));
  EXPECT_EQ(WindowSystem()->GetCursor(), WindowSystem()->LoadCursor(32513));
  EXPECT_TRUE(SetCursorById(3));  // already the current one
  EXPECT_TRUE(SetCursorById(crNone));
  EXPECT_EQ(WindowSystem()->GetCursor(), 0u);  // hidden
  EXPECT_TRUE(SetCursorById(500));             // unlisted: the arrow
  EXPECT_EQ(WindowSystem()->GetCursor(), WindowSystem()->LoadCursor(IDC_ARROW));
  EXPECT_FALSE(SetCursorById(FirstRegisteredCursor + 99));  // nothing registered there
}

TEST(winMouseCursor, RegisteredCursors) {
  ClearCursors();
  EXPECT_EQ(RegisterCursorFile(u"C:\\no\\such.cur"), 0);
  EXPECT_EQ(RegisterCursorFile(u"@MAINCURSOR"), 0);  // the program carries no cursor resources
  if (HostWindowSystem()->HasVideo()) {
    std::vector<uint32_t> pixels(32 * 32, 0xFF00FF00u);
    int32_t fromImage = RegisterCursorImage(pixels.data(), 32, 32, {40, -3});  // hot spot kept inside
    EXPECT_EQ(fromImage, FirstRegisteredCursor);
    EXPECT_TRUE(SetCursorById(fromImage));
    EXPECT_EQ(WindowSystem()->GetCursor(), GetCursorHandle(fromImage));
    EXPECT_EQ(RegisterCursorImage(pixels.data(), 0, 32, {0, 0}), 0);
    EXPECT_EQ(RegisterCursorImage(pixels.data(), 100000, 100000, {0, 0}), 0);  // beyond any cursor
  }
  ClearCursors();
  EXPECT_EQ(RegisteredCursorCount(), 0);
  EXPECT_EQ(RegisterCursorFileHook, &RegisterCursorFile);
}

}  // namespace
