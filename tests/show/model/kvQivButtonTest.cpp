/*
 * Tests for the button model: theme loading, case-insensitive theme names and the fallback theme,
 * caption width against the theme's minimum, the three state pictures, opacity, caption key frames
 * rescaled by a new theme, mouse looks and actions, and shadow size. The fixture writes three
 * theme files into its rig before each test. Tests that read drawn sizes call UpdateAtTime first,
 * and the picture tests call CreateResources after it. The Button helper builds the slide text
 * that Load parses.
 */
#include "show/model/kvQivButton.h"

#include <gtest/gtest.h>

#include "show/model/kvQivImage.h"
#include "show/model/kvQivObjectKinds.h"
#include "show/model/kvQivText.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivTextTestUtils.h"

namespace {

// Builds a Button block with GUID {b}, holding a caption Text block {c} only when the caption is
// non-empty, so an empty caption gives a button with no child at all.
std::string Button(const std::string& keys, const std::string& caption, const std::string& captionKeys = "",
                   const std::string& captionInner = "") {
  return Obj("Button", "{b}", keys, caption.empty() ? "" : TextObj("{c}", caption, captionKeys, captionInner));
}

class kvQivButtonTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // Theme T's minimum width of 250 is a percentage of the button height, and its Color reaches
    // the caption's text colour.
    rig.WriteTheme("T", "BtnMinWidth=250\r\nBtnOffset=20\r\nColor=10,20,30\r\n");
    // The aqua theme is the one a missing theme name falls back to, with values different from T's
    // so the fallback can be told apart.
    rig.WriteTheme("aqua", "BtnMinWidth=100\r\nColor=1,1,1\r\n");
    rig.WriteTheme("B", "BtnOffset=30\r\n");
  }
  // The first top-level object, at path {0}, read as a button.
  TQivButton* Btn() { return rig.Object<TQivButton>({0}); }
  TTextSlideRig rig;
};

TEST_F(kvQivButtonTheme, CaptionWidthAgainstTheMinimum) {
  struct Case {
    const char* Caption;
    bool Wider;
  } cases[] = {{"WWWWWWWWWWWWWWWW", true}, {"i", false}};
  for (const Case& c : cases) {
    // Each case uses a fresh rig so that the theme and the loaded slide of one case do not carry
    // into the next.
    TTextSlideRig local;
    local.WriteTheme("T", "BtnMinWidth=250\r\nColor=10,20,30\r\n");
    local.Load(Button("Theme=T\r\n", c.Caption));
    local.Slide()->UpdateAtTime(0, true);
    TQivButton* button = local.Object<TQivButton>({0});
    ASSERT_TRUE(button && button->Picture) << c.Caption;
    EXPECT_EQ(button->ButtonSize.Y, 20);
    // 250 % of the 20-pixel height.
    if (c.Wider) {
      // A caption of sixteen W glyphs is wider than the 50-pixel minimum, while a lone "i" is
      // narrower and is widened to exactly 50.
      EXPECT_GT(button->Picture->Info.Size.X, 50) << c.Caption;
    } else {
      EXPECT_EQ(button->Picture->Info.Size.X, 50) << c.Caption;
    }
    // The source size always follows the picture's width, whichever of the two widths won.
    EXPECT_EQ(button->SourceSize.Width, float(button->Picture->Info.Size.X));
  }
}

TEST_F(kvQivButtonTheme, StatePicturesReusedAfterCreateResources) {
  rig.Load(Button("Theme=T\r\n", "Go"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivButton* button = Btn();
  // Builds the normal, hover and click pictures once. SetState then only swaps which of them
  // Picture points to, and the hover picture is still the same object after a return to state 0.
  button->CreateResources(nullptr);
  ASSERT_TRUE(button->NormalPicture && button->HoverPicture && button->ClickPicture);
  EXPECT_NE(button->HoverPicture, button->NormalPicture);
  TImage* hover = button->HoverPicture.get();
  button->SetState(1);
  EXPECT_EQ(button->Picture.get(), hover);
  button->SetState(2);
  EXPECT_EQ(button->Picture, button->ClickPicture);
  button->SetState(0);
  EXPECT_EQ(button->Picture, button->NormalPicture);
  EXPECT_EQ(button->HoverPicture.get(), hover);
}

TEST_F(kvQivButtonTheme, ThemeNameInAnotherCaseDoesNotReload) {
  rig.Load(Button("Theme=T\r\n", "Go"));
  TQivButton* button = Btn();
  EXPECT_EQ(button->ThemeLoads, 1);
  // "t" matches the loaded "T" regardless of case, so nothing is reloaded and the stored name
  // keeps the case it was loaded with.
  button->SetTheme(u"t");
  EXPECT_EQ(button->ThemeLoads, 1);
  EXPECT_EQ(button->Theme, u"T");
}

TEST_F(kvQivButtonTheme, MissingThemeFallsBackToAqua) {
  rig.Load(Button("Theme=Missing\r\n", "Go"));
  TQivButton* button = Btn();
  // Both the minimum width of 100 and the caption colour 1,1,1 come from the aqua file, which
  // shows the whole theme was taken from it.
  EXPECT_EQ(button->Theme, u"aqua");
  EXPECT_EQ(button->BtnMinWidth, 100);
  EXPECT_EQ(rig.Object<TQivText>({0, 0})->TextColor, MakeFColor(1, 1, 1));
}

TEST_F(kvQivButtonTheme, ButtonOpacityLeavesTheCaption) {
  // BtnOpacity 50 acts on the button's own draw opacity only, so the caption keeps drawing at 100.
  rig.Load(Button("Theme=T\r\nBtnOpacity=50\r\n", "Go"));
  rig.Slide()->UpdateAtTime(0, true);
  EXPECT_FLOAT_EQ(Btn()->GetDrawOpacity(), 50);
  EXPECT_FLOAT_EQ(rig.Object<TQivText>({0, 0})->GetDrawOpacity(), 100);
}

TEST_F(kvQivButtonTheme, ThemeScalesTheCaptionsFirstKeyFrame) {
  const std::string two =
      KeyPoint("Time=0\r\nScaleX=100\r\nScaleY=100\r\n") + KeyPoint("Time=500\r\nScaleX=150\r\nScaleY=150\r\n");
  struct Case {
    std::string Keys;
    int Count;
  } cases[] = {{two, 2}, {KeyPoint("Time=0\r\nScaleX=100\r\nScaleY=100\r\n"), 1}, {"", 0}};
  for (const Case& c : cases) {
    TTextSlideRig local;
    local.WriteTheme("T", "BtnOffset=20\r\n");
    local.WriteTheme("B", "BtnOffset=30\r\n");
    local.Load(Button("Theme=T\r\n", "Go", "", c.Keys));
    // A new theme on the loaded button and caption.
    local.Load(Button("Theme=B\r\n", "Go", "", c.Keys));
    TQivText* caption = local.Object<TQivText>({0, 0});
    ASSERT_TRUE(caption);
    ASSERT_EQ(caption->Props->KeyFrameCount(), c.Count);
    if (c.Count > 0) {
      // Rows 4 and 5 carry the ScaleX and ScaleY written in the keys. Under theme B (offset 30)
      // the first key's 100 becomes 70, and the second key keeps its 150.
      EXPECT_EQ(caption->Props->KeyFrame(0)->GetParamValue(4), 70);
      EXPECT_EQ(caption->Props->KeyFrame(0)->GetParamValue(5), 70);
    }
    if (c.Count > 1) {
      EXPECT_EQ(caption->Props->KeyFrame(1)->GetParamValue(4), 150);
    }
  }
}

TEST_F(kvQivButtonTheme, MouseLooksOfAButtonWithAnAction) {
  rig.Load(Button("Theme=T\r\nAction=nextslide\r\n", "Go"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivButton* button = Btn();
  TQivText* caption = rig.Object<TQivText>({0, 0});
  TQivActionInfo action;
  auto mouse = [&](uint32_t shift, int32_t kind) {
    // Sends one mouse event of the given kind, with button 1 at 960,540, over the button.
    return ProcessMouse(rig.Slide(), shift, 960, 540, 1, kind, action, true);
  };
  // The action makes the button react: a move gives state 1, a press gives 2, and the caption's
  // MouseState mirrors each change.
  EXPECT_EQ(mouse(0, meMove), button);
  EXPECT_EQ(button->State, 1);
  EXPECT_EQ(caption->MouseState, 1);
  EXPECT_EQ(mouse(0, meDown), button);
  EXPECT_EQ(button->State, 2);
  EXPECT_EQ(caption->MouseState, 2);
  // A release with flag 0x10 still counts, returns to state 1 and delivers the button's nextslide
  // action.
  EXPECT_EQ(mouse(0x10, meUp), button);
  EXPECT_EQ(button->State, 1);
  EXPECT_EQ(action.Code, pcNextSlide);
  // A modifier key: nothing under the mouse, every look reset.
  EXPECT_EQ(mouse(2, meMove), nullptr);
  EXPECT_EQ(button->State, 0);
  EXPECT_EQ(caption->MouseState, 0);
}

TEST_F(kvQivButtonTheme, ButtonWithoutActionActsAsAPlainObject) {
  rig.Load(Button("Theme=T\r\n", "Go"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivActionInfo action;
  // Without an Action the button is still hit, but its State stays 0. Only Pressed follows the
  // press and release, and no action is given.
  EXPECT_EQ(ProcessMouse(rig.Slide(), 0, 960, 540, 1, meMove, action, true), Btn());
  EXPECT_EQ(Btn()->State, 0);
  ProcessMouse(rig.Slide(), 0, 960, 540, 1, meDown, action, true);
  EXPECT_EQ(Btn()->State, 0);
  EXPECT_EQ(Btn()->Pressed, 1);
  ProcessMouse(rig.Slide(), 0, 960, 540, 1, meUp, action, true);
  EXPECT_EQ(action, EmptyActionInfo);
  EXPECT_EQ(Btn()->Pressed, 0);
}

// The composer fixture supplies the Drawer and Window used to draw the slide.
class kvQivButtonDrawing : public ComposerTest {};

// A button's shadow lies three button heights times its distance away; a
// picture's lies the root of its area times the distance away.
TEST_F(kvQivButtonDrawing, ShadowDistanceIsMeasuredInButtonHeights) {
  TTextSlideRig rig;
  rig.WriteTheme("T", "BtnMinWidth=250\r\n");
  TPngSpec png;
  png.Width = 40;
  png.Height = 10;
  const TBytes bytes = EncodePng(png);
  // A 40 by 10 PNG written into the rig, so the image's shadow can be checked against an area of
  // 400.
  rig.Write("pic.png", std::string(bytes.begin(), bytes.end()));
  rig.Load(Button("Theme=T\r\nShadowEnable=1\r\n", "") +
           Obj("Image", "{i}", "ImageName=pic.png\r\nShadowEnable=1\r\n"));
  rig.Slide()->UpdateAtTime(0, true);
  // Resources are created with the drawer before drawing, so both objects have a Shadow to
  // inspect.
  rig.Slide()->CreateResources(Drawer.get());
  ASSERT_TRUE(Drawer->DrawItemAt(rig.Slide(), Window));
  TQivButton* button = rig.Object<TQivButton>({0});
  TQivImage* image = rig.Object<TQivImage>({1});
  ASSERT_TRUE(button->Shadow && image->Shadow);
  // With no caption the button measures 30 by 20.
  EXPECT_EQ(button->SourceSize, (TSingleSize{30, 20}));
  // 60 is three times the 20-pixel height, and 20 is the square root of 40 times 10, both with a
  // distance factor of 1.
  EXPECT_FLOAT_EQ(button->Shadow->Size, 60);
  EXPECT_FLOAT_EQ(image->Shadow->Size, 20);
}

}  // namespace
