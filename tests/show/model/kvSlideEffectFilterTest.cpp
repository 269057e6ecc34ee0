/*
 * Tests the slide-effect transition filter. CreateSlideEffectFilter builds a TRealSlideFilter
 * around an effect slide made from a project's effect_{name} section. When something it needs is
 * missing, it returns a cross-fading TAlphaFilter instead. The fixture builds a two-slide project,
 * creates both real slides at fixed times, and each test makes the filter for one effect section.
 * Frame sets progress and the slide pair, then records the engine's draws for one composed frame,
 * which tests check by vertex colour and texture.
 */
#include "show/model/kvQivImage.h"
#include "show/model/kvSlideEffectFilter.h"

#include <gtest/gtest.h>

#include "effects/kvEffectFactory.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/SlideProducerTestUtils.h"
#include "tests/support/AssertionText.h"

namespace {

// A draw item that is not a slide and draws nothing, used to reach the filter's not-a-slide
// checks.
class TPlainItem : public TDrawItem {
 public:
  void Draw(T3DDrawer*) override {}
};

// Slide 0 red with no objects, slide 1 blue with two blocks; effect
// sections with their own keys and a block, or a placeholder picture.
TProjectSpec EffectProject() {
  TProjectSpec spec;
  spec.Stops = {4000, 9000};
  spec.Slides = {"bstyle=1\r\nbcolor=255\r\n" + SlideTree({}),
                 "bstyle=1\r\nbcolor=16711680\r\n" + SlideTree({"in1", "in2"})};
  // Wraps a tree in one section: the [effect_{name}] header, the section's own keys, then a Root
  // container holding the given objects.
  auto effect = [](const std::string& name, const std::string& keys, const std::string& tree) {
    return "[effect_{" + name + "}]\r\n" + keys + "object Container:Root\r\nGUID=root\r\n" + tree + "end\r\n";
  };
  // plain has defaults and one block; timed sets a run of 3000 and a transparent background; bg1
  // to bg3 pick a borrowed-background mode; buffer holds pictures marked 1 and 2 for replacement
  // plus an unmarked one.
  spec.Extra = effect("plain", "", Obj("Text", "own", "W=10\r\nH=10\r\n")) +
               effect("timed", "CustomEffTime=3000\r\nTransparentBg=1\r\n", "") +
               effect("bg1", "CustomEffBg=1\r\n", Obj("Text", "own", "W=10\r\nH=10\r\n")) +
               effect("bg2", "CustomEffBg=2\r\n", "") + effect("bg3", "CustomEffBg=3\r\n", "") +
               effect("buffer", "",
                      Obj("Image", "out", "ReplaceWithEffectBuffer=1\r\n") +
                          Obj("Image", "in", "ReplaceWithEffectBuffer=2\r\n") + Obj("Image", "plain", ""));
  return spec;
}

// Uses the Engine, Drawer, Screen and Window of ComposerTest to draw and record frames.
class kvSlideEffectFilter : public ComposerTest {
 protected:
  void SetUp() override {
    ComposerTest::SetUp();
    Rig = std::make_unique<TProducerRig>(EffectProject(), &ShowFactory);
    Outgoing = Rig->Producer->CreateSlide(0, 0);
    Incoming = Rig->Producer->CreateSlide(1, 0);
    ASSERT_TRUE(Outgoing && Incoming);
    // Each real slide is set to a fixed point in its own time before any effect reads it.
    Outgoing->UpdateAtTime(3000, true);
    Incoming->UpdateAtTime(4500, true);
  }
  void TearDown() override {
    // Releases each object before what it was built from: filter, then slides, then the rig.
    Filter.reset();
    Outgoing.reset();
    Incoming.reset();
    Rig.reset();
    ComposerTest::TearDown();
  }
  // The dynamic_cast gives null when the factory fell back to another filter kind; Filter keeps
  // the result alive so the raw pointer stays usable.
  TRealSlideFilter* Make(const char16_t* name) {
    TRef<TDrawFilter> made =
        CreateSlideEffectFilter(Incoming.get(), Rig->File->FindSection(UnicodeString(u"effect_{") + name + u"}"));
    Filter = TRef<TRealSlideFilter>::Share(dynamic_cast<TRealSlideFilter*>(made.get()));
    return Filter.get();
  }
  // One frame of the effect slide as the composer draws it.
  std::vector<TRecDraw> Frame(float progress) {
    Filter->SetProgress(progress);
    Filter->SetSlides(Outgoing.get(), Incoming.get());
    // Cleared so that only this frame's draws are returned.
    Engine->Draws.clear();
    Drawer->DrawItemAt(Filter->Item.get(), Window);
    return Engine->Draws;
  }

  std::unique_ptr<TProducerRig> Rig;
  TRef<TQivSlide> Outgoing, Incoming;
  TRef<TRealSlideFilter> Filter;
};

// A timed filter must hold an effect slide built by its own producer, which shares the show's
// slide host and has a 1920×1080 source size.
TEST_F(kvSlideEffectFilter, TheHookBuildsTheEffectSlide) {
  EXPECT_EQ(SlideTransitionHook, &CreateSlideEffectFilter);
  TRealSlideFilter* filter = Make(u"timed");
  ASSERT_NE(filter, nullptr);
  TQivSlide* slide = filter->EffectSlide();
  ASSERT_NE(slide, nullptr);
  EXPECT_TRUE(slide->IsEffectSlide);
  EXPECT_EQ(filter->EffectDrawMode, 1) << "TransparentBg";
  EXPECT_EQ(slide->Producer, filter->Producer.get()) << "built by the private producer";
  EXPECT_EQ(filter->Producer->SlideHost, Rig->Producer->SlideHost) << "which shares the show's slide host";
  EXPECT_EQ(slide->SourceSize, (TSingleSize{1920, 1080}));
  // The effect slide's time runs with the progress.
  struct {
    float Progress;
    double Time;
  } cases[] = {{0, 0}, {0.5f, 1500}, {1, 3000}};
  // Slide time is progress times CustomEffTime; for example 0.5 × 3000 = 1500.
  for (const auto& c : cases) {
    filter->SetProgress(c.Progress);
    EXPECT_EQ(slide->LastUpdateTime, c.Time) << c.Progress;
    EXPECT_EQ(filter->Progress, c.Progress);
  }
  // plain sets no CustomEffTime, so its stop falls back to 2000.
  EXPECT_EQ(Make(u"plain")->EffectSlide()->SlideStop, 2000) << "CustomEffTime's default";
}

// Each missing need must give a TAlphaFilter: a null section, a slide without a producer, a
// non-slide item, object creation that throws, or an ekCustom record through
// CreateTransitionFilter.
TEST_F(kvSlideEffectFilter, WithoutWhatTheEffectNeedsItIsACrossFade) {
  auto crossFade = [](const TRef<TDrawFilter>& filter) { return dynamic_cast<TAlphaFilter*>(filter.get()) != nullptr; };
  TIniList* section = Rig->File->FindSection(u"effect_{plain}");
  EXPECT_TRUE(crossFade(CreateSlideEffectFilter(Incoming.get(), nullptr))) << "no section";
  TRef<TQivSlide> orphan = New<TQivSlide>(Rig->Producer->SlideHost.get(), 0, nullptr);
  EXPECT_TRUE(crossFade(CreateSlideEffectFilter(orphan.get(), section))) << "no producer";
  TRef<TDrawItem> item = New<TPlainItem>();
  EXPECT_TRUE(crossFade(CreateSlideEffectFilter(item.get(), section))) << "not a slide";
  // This callback throws on any object kind, so building the effect slide fails while it is in
  // place.
  TBlockKinds failing([](uint8_t, TQivObject*, TQivObjectProps*) -> TRef<TQivObject> {
    throw EAssertionFailed(u"object kind");
  });
  EXPECT_TRUE(crossFade(CreateSlideEffectFilter(Incoming.get(), section))) << "an effect slide that fails to build";
  // Through the factory: a kind-12 record whose description is missing.
  TRef<TQivEffect> effect = New<TQivEffect>(int32_t(ekCustom));
  EXPECT_TRUE(crossFade(CreateTransitionFilter(TRect{0, 0, 640, 480}, effect.get(), 1000, 0, Incoming.get())));
}

// Mode 1 draws only the outgoing background, red and as a single draw, beneath the effect's own
// block. Mode 2 draws the incoming background and lends the slide's two objects as UnderObjects,
// which DetachEffecter clears.
TEST_F(kvSlideEffectFilter, BorrowedBackgroundsAndObjects) {
  // 1: the outgoing slide's background; it has no objects.
  Make(u"bg1");
  std::vector<TRecDraw> draws = Frame(0.5f);
  ASSERT_EQ(draws.size(), 1u) << "the borrowed background only";
  EXPECT_EQ(draws[0].Vertices[0].Diffuse, 0xFFFF0000u);
  auto* own = dynamic_cast<TBlockObject*>(Filter->EffectSlide()->GetChild(0));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Draws, 1) << "the effect's own objects over it";

  // 2: the incoming slide's background and objects.
  Make(u"bg2");
  draws = Frame(0.5f);
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws[0].Vertices[0].Diffuse, 0xFF0000FFu);
  EXPECT_EQ(Filter->EffectSlide()->UnderObjects.size(), 2u);
  EXPECT_EQ(dynamic_cast<TBlockObject*>(Incoming->GetChild(0))->Draws, 1);
  Filter->DetachEffecter();
  EXPECT_TRUE(Filter->EffectSlide()->UnderObjects.empty()) << "nothing of the real slides is kept between frames";
}

// In mode 3 the incoming slide is drawn into a separate layer, and BackgroundBlend follows
// progress. At 0 the layer gives no visible draw; at 1 a third draw lays it over the outgoing
// background.
TEST_F(kvSlideEffectFilter, CrossFadedIncomingLayer) {
  Make(u"bg3");
  auto* block = dynamic_cast<TBlockObject*>(Incoming->GetChild(0));
  std::vector<TRecDraw> start = Frame(0);
  EXPECT_EQ(Filter->EffectSlide()->BackgroundBlend, 0);
  ASSERT_EQ(start.size(), 2u) << "the incoming layer is drawn aside, then not shown";
  EXPECT_EQ(start[0].Vertices[0].Diffuse, 0xFF0000FFu) << "the incoming background, into the layer";
  EXPECT_EQ(start[1].Vertices[0].Diffuse, 0xFFFF0000u) << "the outgoing background is what is seen";
  EXPECT_EQ(block->Draws, 1) << "the incoming objects are drawn into the layer";
  std::vector<TRecDraw> end = Frame(1);
  EXPECT_EQ(Filter->EffectSlide()->BackgroundBlend, 1);
  ASSERT_EQ(end.size(), 3u);
  EXPECT_EQ(end[1].Vertices[0].Diffuse, 0xFFFF0000u);
  // The top byte of Diffuse is alpha, so 255 means the layer is opaque.
  EXPECT_EQ(end[2].Vertices[0].Diffuse >> 24, 255u) << "at 1 the layer covers the outgoing slide";
}

// While attached, the pictures marked 1 and 2 carry the effecter's targets 0 and 1; the unmarked
// picture gets no picture at all.
TEST_F(kvSlideEffectFilter, EffectBuffersShowTheRenderedSlides) {
  TRef<TRenderTargetManager> shared = New<TRenderTargetManager>(true, false);
  shared->SetSize(640, 480);
  // Targets are acquired before the filter attaches and released only after it detaches.
  TRef<TCustomD3DEffecter> effecter = New<TCustomD3DEffecter>(Screen.get(), shared.get());
  effecter->AcquireTargets(true);
  Make(u"buffer");
  Filter->SetProgress(0.5f);
  TQivSlide* slide = Filter->EffectSlide();
  auto picture = [&](int32_t i) { return dynamic_cast<TQivImage*>(slide->GetChild(i))->Picture.get(); };
  ASSERT_TRUE(picture(0) && picture(1));
  EXPECT_EQ(picture(2), nullptr) << "no placeholder, no file";
  // The placeholder's fetched name carries the buffer number and the 1920×1080 source size.
  EXPECT_EQ(dynamic_cast<TQivImage*>(slide->GetChild(1))->FetchedName, u"SlideEffectBuffer:2, 1920, 1080");
  Filter->AttachEffecter(effecter.get());
  EXPECT_GE(picture(0)->GetTags()->IndexOf(effecter->GetTarget(0)), 0);
  EXPECT_GE(picture(1)->GetTags()->IndexOf(effecter->GetTarget(1)), 0) << "the incoming rendering";
  Engine->Draws.clear();
  Drawer->DrawItemAt(slide, Window);
  bool incomingDrawn = false;
  // Looks for the incoming target's device texture among every draw's textures.
  for (const TRecDraw& draw : Engine->Draws)
    for (T3DTexture* texture : draw.Textures)
      incomingDrawn |= texture == effecter->GetTarget(1)->GetDeviceTexture();
  EXPECT_TRUE(incomingDrawn);
  Filter->DetachEffecter();
  // Detaching only removes the tags; the effecter still owns the targets and releases them
  // afterwards.
  EXPECT_LT(picture(1)->GetTags()->IndexOf(effecter->GetTarget(1)), 0) << "removed, not freed";
  EXPECT_LT(picture(0)->GetTags()->IndexOf(effecter->GetTarget(0)), 0);
  effecter->ReleaseTargets();
}

// SetSlides asserts that its first argument is a slide and that its second is not null.
TEST_F(kvSlideEffectFilter, SlidesMustBeSlides) {
  Make(u"plain");
  TRef<TDrawItem> item = New<TPlainItem>();
  EXPECT_EQ(AssertionText([&] { Filter->SetSlides(item.get(), Incoming.get()); }),
            "Assertion failed (kvSlideEffectFilter, line 248)");
  EXPECT_EQ(AssertionText([&] { Filter->SetSlides(Outgoing.get(), nullptr); }),
            "Assertion failed (kvSlideEffectFilter, line 249)");
}

}  // namespace
