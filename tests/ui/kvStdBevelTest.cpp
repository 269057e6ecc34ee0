/*
 * Tests the default frame bevel. It is transparent to hit tests unless told otherwise. With
 * FitContent, it and its first child follow each other's size through GetContentRect and
 * GetSizeForContent. With FollowContent, a move of that child moves the bevel instead. Busy and
 * UpdateDepth must return to rest after each such round trip. The test subclass's borders make the
 * offsets visible.
 */
#include "ui/kvStdBevel.h"

#include <gtest/gtest.h>

#include "tests/support/FakeFrameDevice.h"

namespace {

// A bevel with a 4-pixel border on every side and 2 more on top, so that
// offsets show.
class TBorderBevel : public TDefFrameBevel {
 public:
  // The content rect is inset 4 on three sides and 6 on top; GetSizeForContent below adds the same
  // 8 and 10 back.
  TRect GetContentRect(int32_t width, int32_t height) override { return TRect{4, 6, width - 4, height - 4}; }
  void GetSizeForContent(TPoint contentSize, TPoint& offset, TPoint& size) override {
    offset = TPoint{4, 6};
    size = TPoint{contentSize.X + 8, contentSize.Y + 10};
  }
};

class kvStdBevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Device = New<TFakeFrameDevice>();
    // The root frame's reference is handed to the root control with Detach.
    Root = New<TFrameControl>(CreateRootFrame(Device.get()).Detach());
  }
  void TearDown() override {
    // The controls go before the device that their frames draw on.
    Root.reset();
    Device.reset();
  }
  template <class T = TDefFrameBevel>
  T* AddBevel() {
    // The raw pointer is returned without a reference of its own; the control lives as Root's
    // child.
    return New<T>(Root->CreateChildFrame()).get();
  }
  static TFrameControl* AddContent(TFrameControl* bevel) { return New<TFrameControl>(bevel->CreateChildFrame()).get(); }

  TRef<TFakeFrameDevice> Device;
  TRef<TFrameControl> Root;
};

TEST_F(kvStdBevelTest, FactoryInstalledAndTransparent) {
  ASSERT_EQ(CreateBevelProc, &CreateDefBevel);
  TFrameBevel* bevel = CreateBevelProc(Root->CreateChildFrame(), u"frame");
  EXPECT_EQ(bevel->GetName(), u"frame");
  EXPECT_EQ(bevel->Parent, Root.get());
  bevel->SetSize(30, 30);
  // A new bevel is transparent, so a point inside its 30 by 30 area does not hit it.
  EXPECT_FALSE(bevel->ContainsPoint(5, 5));
  bevel->Transparent = false;
  EXPECT_TRUE(bevel->ContainsPoint(5, 5));
  bevel->SetBevelKind(3);
  EXPECT_EQ(bevel->GetBevelKind(), 3);
  EXPECT_EQ(bevel->GetClientRect(), (TRect{0, 0, 30, 30}));
}

TEST_F(kvStdBevelTest, FitContentBothWays) {
  TFrameBevel* bevel = AddBevel();
  bevel->FitContent = true;
  TFrameControl* content = AddContent(bevel);
  TFrameControl* second = AddContent(bevel);
  // The first child added becomes Content.
  EXPECT_EQ(bevel->Content, content);

  content->SetSize(120, 40);
  EXPECT_EQ(bevel->Width, 120);
  EXPECT_EQ(bevel->Height, 40);
  EXPECT_FALSE(bevel->Busy);

  bevel->SetSize(200, 50);
  // Sizing the bevel fills the content to the whole client rect, since the default bevel has no
  // border.
  EXPECT_EQ(content->GetBoundsRect(), (TRect{0, 0, 200, 50}));
  // Only the first child follows the bevel.
  second->SetSize(7, 7);
  EXPECT_EQ(bevel->Width, 200);
  EXPECT_EQ(second->Width, 7);
}

TEST_F(kvStdBevelTest, BorderGeometryAndNoFitWhenOff) {
  auto* bevel = AddBevel<TBorderBevel>();
  TFrameControl* content = AddContent(bevel);
  content->SetSize(10, 10);
  // With FitContent off, the bevel stays at its initial width of 0.
  EXPECT_EQ(bevel->Width, 0);  // FitContent off: nothing follows
  bevel->FitContent = true;
  content->SetSize(20, 10);
  // Content of 20 by 10 plus 8 and 10 gives a 28 by 20 bevel.
  EXPECT_EQ(bevel->Width, 28);
  EXPECT_EQ(bevel->Height, 20);
  bevel->SetSize(48, 40);
  // A 48 by 40 bevel gives content from 4, 6 to 48 - 4, 40 - 4.
  EXPECT_EQ(content->GetBoundsRect(), (TRect{4, 6, 44, 36}));
}

// A content resized to the bevel's own size does not resize the bevel; a
// later resize of the bevel must still fit the content.
TEST_F(kvStdBevelTest, SameSizeContentLeavesNoStaleMark) {
  TFrameBevel* bevel = AddBevel();
  bevel->FitContent = true;
  TFrameControl* content = AddContent(bevel);
  bevel->SetSize(50, 20);
  EXPECT_EQ(content->Width, 50);
  content->SetSize(10, 10);
  content->SetSize(50, 20);
  EXPECT_EQ(bevel->Width, 50);
  EXPECT_FALSE(bevel->Busy);
  bevel->SetSize(80, 30);
  EXPECT_EQ(content->Width, 80);
  EXPECT_EQ(content->Height, 30);
}

TEST_F(kvStdBevelTest, FollowContentMovesTheBevel) {
  auto* bevel = AddBevel<TBorderBevel>();
  bevel->SetPosition(100, 50);
  bevel->SetSize(48, 40);
  TFrameControl* content = AddContent(bevel);
  content->SetPosition(4, 6);
  EXPECT_EQ(bevel->GetPosition(), (TPoint{100, 50}));  // FollowContent off
  bevel->FollowContent = true;
  // Moving the content from its resting 4, 6 to 14, 1 shifts the bevel by 10, -5 to 110, 45 and
  // puts the content back at 4, 6.
  content->SetPosition(14, 1);
  EXPECT_EQ(bevel->GetPosition(), (TPoint{110, 45}));
  EXPECT_EQ(content->GetPosition(), (TPoint{4, 6}));
  EXPECT_FALSE(bevel->Busy);
  EXPECT_EQ(bevel->UpdateDepth, 0);
}

TEST_F(kvStdBevelTest, ContentDestroyedIsForgotten) {
  TFrameBevel* bevel = AddBevel();
  bevel->FitContent = true;
  TFrameControl* content = AddContent(bevel);
  // RemoveChildControl returns the only reference, so reset destroys the content.
  TRef<TFrameControl> taken = bevel->RemoveChildControl(content->Index);
  taken.reset();
  EXPECT_EQ(bevel->Content, nullptr);
  bevel->SetSize(10, 10);  // nothing to fit, no crash
  EXPECT_EQ(bevel->Width, 10);
}

}  // namespace
