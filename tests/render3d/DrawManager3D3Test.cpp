/*
 * Drives T3DDrawer through test items against the recording engine. That engine logs device calls
 * and records each draw's shader, target, vertices, constants and textures. DrawFrame or
 * DrawItemAt begins a frame, sets the view, calls the item's Draw (which may nest further
 * DrawItemAt calls), then ends, presents and prepares. Blur and sharpen passes, offscreen layers
 * and motion blur borrow targets from the drawer's pool and return to the back buffer. The helpers
 * pick out draws by shader and measure vertex extents and colours, so that each drawing operation
 * can be checked through the geometry it produces.
 */
#include "render3d/DrawManager3D3.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/sxExceptions.h"
#include "imaging/SysImage.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace {

// An item that runs a function when drawn and logs its frame hooks into the
// recording engine's call log, so that their order against the device calls
// shows.
class TTestItem : public TDrawItem {
 public:
  // Takes the arguments that Item hands to New: the blur that GetBlur reports, and an optional
  // callback to run on Draw.
  void Create(float blur, std::function<void(T3DDrawer*)> onDraw) {
    TDrawItem::Create();
    Blur = blur;
    OnDraw = std::move(onDraw);
  }
  // A positive value makes the drawer blur the item and a negative one sharpens it. Below a small
  // threshold the item is drawn plainly.
  float GetBlur() override { return Blur; }
  // Logged into the engine's call log, so tests can place it against BeginScene and Present.
  void PrepareFrame() override {
    ++Prepares;
    RecEngine()->Log("PrepareFrame");
  }
  // The callback may be empty; the draw is counted either way.
  void Draw(T3DDrawer* drawer) override {
    ++Draws;
    if (OnDraw) OnDraw(drawer);
  }
  float Blur = 0;
  std::function<void(T3DDrawer*)> OnDraw;
  int32_t Draws = 0;
  int32_t Prepares = 0;
};

TRef<TTestItem> Item(float blur = 0, std::function<void(T3DDrawer*)> onDraw = nullptr) {
  return New<TTestItem>(blur, std::move(onDraw));
}

TRef<TImage> ColouredPictureImage(int32_t width, int32_t height, TARGB colour = 0xFFFF0000) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, width, height}, colour);
  return SysImageFromBitmap(bitmap.get(), true, u"picture.png");
}

// Pixel rect, view rect and logical size all share one size, so the view scale is 1.
TDrawParams WindowParams(int32_t w, int32_t h) {
  TDrawParams p;
  p.PixelRect = TRect{0, 0, w, h};
  p.ViewRect = TFloatRect{0, 0, float(w), float(h)};
  p.LogicalSize = TFloatPoint{float(w), float(h)};
  return p;
}

// Unit axes that put a drawn quad in the picture plane at one pixel per unit.
const T3DPoint UnitU{1, 0, 0};
const T3DPoint UnitV{0, 1, 0};
const T3DPoint Zero{0, 0, 0};

class DrawManager3D3 : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
    Window = WindowParams(640, 480);
  }
  void TearDown() override {
    Drawer.reset();
    Render3DTest::TearDown();
  }
  // Draws root as the engine does and returns the draws made.
  std::vector<TRecDraw> Frame(TDrawItem* root, TFramePurpose purpose = TFramePurpose::Shown) {
    Engine->Draws.clear();
    Drawer->DrawFrame(root, Window, purpose);
    return Engine->Draws;
  }
  // Draws record the device shader, so composer shaders are compared through this mapping.
  T3DShader* Device(TComposerShader shader) const { return Drawer->Shaders[shader]->DeviceShader.get(); }
  std::vector<TRecDraw> WithShader(const std::vector<TRecDraw>& draws, TComposerShader shader) const {
    std::vector<TRecDraw> found;
    for (const TRecDraw& d : draws)
      if (d.Shader == Device(shader)) found.push_back(d);
    return found;
  }
  // Starts from opposite extremes. A draw with no vertices therefore leaves left above right.
  static void Extent(const TRecDraw& draw, float& left, float& top, float& right, float& bottom) {
    left = top = 1e30f;
    right = bottom = -1e30f;
    for (const TVertexParams& v : draw.Vertices) {
      left = std::min(left, v.X);
      top = std::min(top, v.Y);
      right = std::max(right, v.X);
      bottom = std::max(bottom, v.Y);
    }
  }
  // The vertex colour at the vertex nearest (x, y).
  static TARGB ColourAt(const TRecDraw& draw, float x, float y) {
    const TVertexParams* best = nullptr;
    for (const TVertexParams& v : draw.Vertices)
      if (!best || std::hypot(v.X - x, v.Y - y) < std::hypot(best->X - x, best->Y - y)) best = &v;
    return best ? best->Diffuse : 0;
  }

  TRef<T3DDrawer> Drawer;
  TDrawParams Window;
};

// --- Frames and passes -----------------------------------------------------------------

TEST_F(DrawManager3D3, OnlyTheOutermostItemBeginsPresentsAndPrepares) {
  // Builds a chain in which item i draws item i + 1 with DrawItemAt. However deep the chain, only
  // the outermost call begins the scene, presents and prepares, and FrameDepth returns to 0.
  for (int depth : {1, 2, 3}) {
    std::vector<TRef<TTestItem>> items;
    for (int i = 0; i < depth; ++i) items.push_back(Item());
    for (int i = 0; i + 1 < depth; ++i) {
      TTestItem* inner = items[size_t(i) + 1].get();
      items[size_t(i)]->OnDraw = [this, inner](T3DDrawer* d) { d->DrawItemAt(inner, Window); };
    }
    Engine->TakeLog();
    EXPECT_TRUE(Drawer->DrawItemAt(items[0].get(), Window));
    std::vector<std::string> log = Engine->TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Present"), 1) << depth;
    EXPECT_EQ(std::count(log.begin(), log.end(), "BeginScene"), 1) << depth;
    auto present = std::find(log.begin(), log.end(), "Present");
    // Searching up to the Present finds nothing when PrepareFrame came after it; the result is
    // then the end of that range, the Present itself.
    EXPECT_EQ(std::find(log.begin(), present, "PrepareFrame"), present) << "prepared after the present";
    EXPECT_EQ(std::count(log.begin(), log.end(), "PrepareFrame"), 1) << depth;
    for (const auto& item : items) EXPECT_EQ(item->Draws, 1);
    EXPECT_EQ(items[0]->Prepares, 1);
    EXPECT_EQ(Drawer->FrameDepth, 0);
  }
}

// The inner item sees its own eye. The outer eye, the view parameters and the screen's pixel rect
// are restored once the nested DrawItemAt returns. In both cases the expected eye sits over the
// view's centre at a distance equal to its height: (100, 50, -100) for 200 x 100 and (320, 240,
// -480) for 640 x 480.
TEST_F(DrawManager3D3, NestedItemsGetTheirParametersAndTheOuterOnesComeBack) {
  TDrawParams inner = WindowParams(200, 100);
  inner.PixelRect = TRect{10, 20, 210, 120};
  T3DPoint eyeInside, eyeAfter;
  TDrawParams paramsAfter;
  TRef<TTestItem> child = Item(0, [&](T3DDrawer* d) { eyeInside = d->EyePoint; });
  TRef<TTestItem> root = Item(0, [&](T3DDrawer* d) {
    d->DrawItemAt(child.get(), inner);
    eyeAfter = d->EyePoint;
    paramsAfter = d->ViewParams;
  });
  Frame(root.get());
  EXPECT_EQ(eyeInside, (T3DPoint{100, 50, -100}));
  EXPECT_EQ(eyeAfter, (T3DPoint{320, 240, -480})) << "the outer item's eye";
  EXPECT_EQ(paramsAfter.PixelRect, Window.PixelRect);
  EXPECT_EQ(Screen->View.PixelRect, Window.PixelRect);
}

// The throw passes out of DrawItemAt, but the frame is still ended: the item is prepared, both
// depth counters are back at 0 and the view is restored.
TEST_F(DrawManager3D3, AnExceptionStillEndsTheFrameAndPrepares) {
  TRef<TTestItem> root = Item(0, [](T3DDrawer*) { throw Exception(u"broken item"); });
  EXPECT_THROW(Drawer->DrawItemAt(root.get(), Window), Exception);
  EXPECT_EQ(root->Prepares, 1);
  EXPECT_EQ(Drawer->FrameDepth, 0);
  EXPECT_EQ(Screen->SceneDepth, 0);
  EXPECT_EQ(Screen->View.PixelRect, Window.PixelRect);
}

// The renderer is released and its re-creation fails once as lost, with the device unusable.
// DrawItemAt then returns false, the item is never drawn, and PrepareFrame still runs once.
TEST_F(DrawManager3D3, WithoutADeviceNothingIsDrawnAndTheFrameFails) {
  TRef<TTestItem> child = Item();
  TRef<TTestItem> root = Item(0, [&](T3DDrawer* d) { d->DrawItemAt(child.get(), Window); });
  Screen->ReleaseRenderer();
  Engine->FailCall("CreateRenderer", reDeviceLost, 1);
  Engine->DeviceUsable = false;
  EXPECT_FALSE(Drawer->DrawItemAt(root.get(), Window));
  EXPECT_EQ(root->Draws, 0);
  EXPECT_EQ(root->Prepares, 1);
}

// The blur count adds up the horizontal, vertical and mix shader draws. Only the outermost
// sharpening shows as a csUnsharp draw, and a sharpening inner item under a plain outer one still
// gives one. After each frame no offscreen target, bounds tracking or pushed shader is left
// behind.
TEST_F(DrawManager3D3, BlurThresholdAndSharpenNesting) {
  const struct {
    float Outer, Inner;
    int32_t BlurDraws, SharpenDraws;
  } cases[] = {
      {0.000005f, 0, 0, 0},   // below the threshold: plain
      {0.00001f, 0, 2, 0},    // the pass (a plain half-size round trip)
      {-100, 0, 0, 1},        // sharpened
      {-100, -50, 0, 1},      // the inner sharpening draws plainly
      {0, -50, 0, 1},
  };
  for (const auto& c : cases) {
    TRef<TTestItem> inner = Item(c.Inner, [](T3DDrawer* d) {
      TBoxDrawParams box;
      d->DrawBox(T3DPoint{100, 100, 0}, TFloatPoint{0, 0}, T3DPoint{50, 0, 0}, T3DPoint{0, 50, 0}, box);
    });
    TRef<TTestItem> outer = Item(c.Outer, [&](T3DDrawer* d) { d->DrawItemAt(inner.get(), Window); });
    std::vector<TRecDraw> draws = Frame(outer.get());
    size_t blur = WithShader(draws, csGaussBlurH7).size() + WithShader(draws, csGaussBlurV7).size() +
                  WithShader(draws, csGaussMix).size();
    EXPECT_EQ(blur, size_t(c.BlurDraws)) << c.Outer << " " << c.Inner;
    EXPECT_EQ(WithShader(draws, csUnsharp).size(), size_t(c.SharpenDraws)) << c.Outer << " " << c.Inner;
    EXPECT_EQ(inner->Draws, 1);
    EXPECT_EQ(Drawer->OffscreenTarget, nullptr);
    EXPECT_EQ(Drawer->TrackBounds, 0);
    EXPECT_TRUE(Drawer->ShaderStack.empty());
  }
}

// The sharpen pass reads texels of the pool target, which is 1024 x 512 for the 640 x 480 window,
// so its texel steps are 1/1024 and 1/512.
TEST_F(DrawManager3D3, SharpenAmountAndThreshold) {
  TRef<TTestItem> item = Item(-100, [](T3DDrawer* d) { d->ClearRect(0xFF808080, TRect{0, 0, 10, 10}); });
  std::vector<TRecDraw> sharpen = WithShader(Frame(item.get()), csUnsharp);
  ASSERT_EQ(sharpen.size(), 1u);
  EXPECT_FLOAT_EQ(sharpen[0].Constants[2][0], 0.01f);
  EXPECT_EQ(sharpen[0].Constants[1][0], 0.0f);
  EXPECT_FLOAT_EQ(sharpen[0].Constants[0][0], 1.0f / 1024);
  EXPECT_FLOAT_EQ(sharpen[0].Constants[0][1], 1.0f / 512);
  EXPECT_EQ(sharpen[0].Target, Screen->Renderer->GetRenderTarget()) << "back on the back buffer";
}

// PlanBlur takes a radius in half-size pixels. Below 1 it fades between pictures. From 1 to 7 it
// runs one pass, whose last-tap weight goes linearly from 0 to 1: 4 gives (4 - 1) / 6 = 0.5.
// Beyond 7 it adds passes, and the last weight is log2 of the radius over 7 times the steps before
// it. For example, 10 gives one extra pass weighted log2(10 / 7) ≈ 0.515, and 14 gives weight 1.
TEST_F(DrawManager3D3, BlurPlansByRadius) {
  const struct {
    double X;
    bool Mix;
    double Weight;
    int32_t Passes;
  } cases[] = {
      {0.5, true, 0.49999 / 0.99999, 0}, {1, false, 0, 0},   {4, false, 0.5, 0},
      {7, false, 1, 0},                  {10, false, std::log2(10.0 / 7), 1}, {14, false, 1, 1},
  };
  for (const auto& c : cases) {
    TBlurPlan plan = PlanBlur(c.X);
    EXPECT_EQ(plan.Mix, c.Mix) << c.X;
    EXPECT_NEAR(c.Mix ? plan.MixWeight : plan.LastWeight, c.Weight, 1e-9) << c.X;
    EXPECT_EQ(plan.Passes, c.Passes) << c.X;
  }
}

TEST_F(DrawManager3D3, BlurPassesStepAndWeighTheirTaps) {
  // Radius in half-size pixels x; GetBlur = 2000 x at view scale 1.
  const struct {
    double X;
    std::vector<double> Steps;  // per horizontal pass
    double LastWeight;
  } cases[] = {{1, {1}, 0}, {4, {1}, 0.5}, {7, {1}, 1}, {10, {1, 2}, std::log2(10.0 / 7)}, {14, {1, 2}, 1}};
  for (const auto& c : cases) {
    TRef<TTestItem> item = Item(float(2000 * c.X), [](T3DDrawer* d) {
      TBoxDrawParams box;
      d->DrawBox(T3DPoint{100, 100, 0}, TFloatPoint{0, 0}, T3DPoint{50, 0, 0}, T3DPoint{0, 50, 0}, box);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    std::vector<TRecDraw> h = WithShader(draws, csGaussBlurH7), v = WithShader(draws, csGaussBlurV7);
    ASSERT_EQ(h.size(), c.Steps.size()) << c.X;
    ASSERT_EQ(v.size(), c.Steps.size()) << c.X;
    // Every pass but the last has full weight. At w = 0 the expected outer tap is 0 and [0][3] is
    // 1, so a zero-weight pass copies its input through.
    for (size_t i = 0; i < h.size(); ++i) {
      double w = i + 1 == h.size() ? c.LastWeight : 1.0;
      // The half-size pool holds 512 × 256 targets for the 640 × 480 window.
      EXPECT_FLOAT_EQ(h[i].Constants[1][0], float(c.Steps[i] / 512)) << c.X;
      EXPECT_FLOAT_EQ(v[i].Constants[1][0], float(c.Steps[i] / 256)) << c.X;
      EXPECT_NEAR(h[i].Constants[0][0], 0.065722 * w, 1e-6) << c.X;
      EXPECT_NEAR(v[i].Constants[0][3], (1 - w) + 0.294544 * w, 1e-6) << c.X;
    }
    // The last vertical pass lands on the back buffer at double size over
    // the box's drawn bounds (100, 100) - (150, 150), grown by the reach.
    EXPECT_EQ(v.back().Target, Screen->Renderer->GetRenderTarget());
    float left, top, right, bottom;
    Extent(v.back(), left, top, right, bottom);
    // Seven taps per side at the last step, doubled from half size to full size. For x = 10 the
    // last step is 2, so the reach is 28 pixels.
    float reach = float(2 * 7 * c.Steps.back());
    EXPECT_LE(left, 100.0f);
    EXPECT_GE(left, 100.0f - reach - 1);
    EXPECT_GE(right, 150.0f);
    EXPECT_LE(right, 150.0f + reach + 1);
    EXPECT_TRUE(WithShader(draws, csGaussMix).empty());
  }
  // Below one half-size pixel: one fade between the sharp and the half-size picture.
  TRef<TTestItem> soft = Item(1000, [](T3DDrawer* d) {
    TBoxDrawParams box;
    d->DrawBox(T3DPoint{100, 100, 0}, TFloatPoint{0, 0}, T3DPoint{50, 0, 0}, T3DPoint{0, 50, 0}, box);
  });
  std::vector<TRecDraw> mix = WithShader(Frame(soft.get()), csGaussMix);
  ASSERT_EQ(mix.size(), 1u);
  EXPECT_NEAR(mix[0].Constants[0][0], 0.49999 / 0.99999, 1e-6);
  EXPECT_EQ(mix[0].Textures.size(), 2u);
}

// A blur of 20000 (x = 10) on an item that draws nothing records no draws at all, not even blur
// passes, and bounds tracking is switched off again.
TEST_F(DrawManager3D3, AnItemDrawingNothingUnderABlurDrawsNothingMore) {
  TRef<TTestItem> item = Item(20000);
  std::vector<TRecDraw> draws = Frame(item.get());
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(Drawer->TrackBounds, 0);
}

// The items are blurred so that the quads are tracked inside a blur pass. With the eye at z =
// -480, a quad at z = 0 projects one to one. Corners at z = -600 lie past the eye, so the bounds
// become the whole device.
TEST_F(DrawManager3D3, DrawnBoundsOfQuads) {
  const struct {
    T3DPoint A, B, C, D;
    TRect Bounds;
  } cases[] = {
      // In the picture plane: its projection.
      {{100, 100, 0}, {200, 100, 0}, {200, 150, 0}, {100, 150, 0}, {100, 100, 200, 150}},
      // The right corners behind the eye run off to the right edge.
      {{100, 100, 0}, {300, 100, -600}, {300, 150, -600}, {100, 150, 0}, {0, 0, 640, 480}},
  };
  for (const auto& c : cases) {
    TRect seen;
    TRef<TTestItem> item = Item(20000, [&](T3DDrawer* d) {
      d->TrackQuadBounds(c.A, c.B, c.C, c.D);
      seen = d->DrawnBounds;
    });
    Frame(item.get());
    EXPECT_EQ(seen, c.Bounds);
  }
  // A quad partly behind the eye reaches the device edge on that side.
  TRect seen;
  // Only the far corners, at z = -500, pass the eye. The bounds reach the device's right and
  // bottom edges but not necessarily the others.
  TRef<TTestItem> item = Item(20000, [&](T3DDrawer* d) {
    d->TrackQuadBounds(T3DPoint{400, 100, -100}, T3DPoint{500, 100, -500}, T3DPoint{500, 150, -500},
                       T3DPoint{400, 150, -100});
    seen = d->DrawnBounds;
  });
  Frame(item.get());
  EXPECT_EQ(seen.Right, 640);
  EXPECT_EQ(seen.Bottom, 480);
}

// Two accumulations give two motion-blur draws, the second with weight 0.5. The final draw to the
// back buffer samples the target of the last accumulation, and the accumulation target is dropped
// when the frame ends.
TEST_F(DrawManager3D3, MotionBlurAccumulatesIntoTheFrame) {
  TRef<TTestItem> root = Item(0, [](T3DDrawer* d) {
    d->BeginMotionBlurFrame();
    d->ClearRect(0xFFFF0000, TRect{0, 0, 10, 10});
    d->AccumulateMotionBlur(1, 1);
    d->AccumulateMotionBlur(1, 0.5);
    d->EndMotionBlurFrame();
  });
  std::vector<TRecDraw> draws = Frame(root.get());
  std::vector<TRecDraw> blur = WithShader(draws, csMotionBlur);
  ASSERT_EQ(blur.size(), 2u);
  EXPECT_EQ(blur[1].Constants[0][1], 0.5f);
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back().Target, Screen->Renderer->GetRenderTarget()) << "the result goes to the back buffer";
  EXPECT_EQ(draws.back().Textures[0]->GetSurface(0), blur[1].Target) << "the last accumulation is drawn";
  EXPECT_EQ(Drawer->MotionAccumTarget, nullptr);
  // Without accumulation the frame target itself is drawn.
  TRef<TTestItem> plain = Item(0, [](T3DDrawer* d) {
    d->BeginMotionBlurFrame();
    d->EndMotionBlurFrame();
  });
  // With nothing accumulated, the frame target is copied to the back buffer with no shader, in a
  // single draw.
  draws = Frame(plain.get());
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].Shader, nullptr);
}

// Only a shown frame is presented, only a captured one is read back; a
// frame drawn inside another takes the outer one's purpose.
TEST_F(DrawManager3D3, AFramesPurposeDecidesItsPresentAndItsReadBack) {
  // For each purpose, a nested DrawFrame asking for Shown reports the outer purpose instead. Only
  // a Shown frame presents. A capture afterwards holds the green clear only when the frame was
  // Captured.
  TRef<TTestItem> root = Item(0, [](T3DDrawer* d) { d->ClearRect(0xFF00FF00, TRect{0, 0, 640, 480}); });
  const struct {
    TFramePurpose Purpose;
    int32_t Presents;
    bool Drawn;
  } cases[] = {{TFramePurpose::Captured, 0, true}, {TFramePurpose::Shown, 1, false}, {TFramePurpose::CodeOnly, 0, false}};
  for (const auto& c : cases) {
    Engine->TakeLog();
    TFramePurpose inside = TFramePurpose::Shown;
    TRef<TTestItem> outer = Item(0, [&](T3DDrawer* d) {
      d->DrawFrame(root.get(), Window, TFramePurpose::Shown);
      inside = d->FramePurpose();
    });
    Drawer->DrawFrame(outer.get(), Window, c.Purpose);
    EXPECT_EQ(inside, c.Purpose);
    EXPECT_EQ(Drawer->FramePurpose(), c.Purpose) << "kept after the frame";
    EXPECT_EQ(Engine->CountOf("Present"), c.Presents);
    // Something else reaches the back buffer after the frame.
    TRef<TImage> image = Drawer->CaptureFrame();
    ASSERT_NE(image, nullptr);
    auto* bitmap = dynamic_cast<TSysBitmap*>(image->GetBitmap());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width, 640);
    EXPECT_EQ(bitmap->Height, 480);
    TARGB pixel = reinterpret_cast<const TARGB*>(bitmap->Row(5))[5];
    // Alpha is masked off so that only the colour decides whether the clear is in the capture.
    EXPECT_EQ((pixel & 0xFFFFFF) == 0x00FF00, c.Drawn) << int(c.Purpose);
  }
}

// A frame drawn unseen only so that the driver builds its code reaches a
// few pixels of each target, from its scene's start to its end; a frame
// someone sees is never limited.
TEST_F(DrawManager3D3, AFrameForTheDriversCodeOnlyTouchesACorner) {
  // Only the limit calls and the scene and clear calls are kept from the log. A CodeOnly frame
  // limits drawing to a 4 x 4 corner right after BeginScene and lifts the limit right after
  // EndScene. The other purposes never lift a limit, as they set none.
  TRef<TTestItem> root = Item(0, [](T3DDrawer* d) { d->ClearRect(0xFF00FF00, TRect{0, 0, 640, 480}); });
  const struct {
    TFramePurpose Purpose;
    bool Limited;
  } cases[] = {{TFramePurpose::CodeOnly, true}, {TFramePurpose::Captured, false}, {TFramePurpose::Shown, false}};
  for (const auto& c : cases) {
    Engine->TakeLog();
    Drawer->DrawFrame(root.get(), Window, c.Purpose);
    std::vector<std::string> log = Engine->TakeLog();
    std::vector<std::string> calls;
    for (const std::string& entry : log)
      if (entry.rfind("LimitPixelsTo", 0) == 0 || entry == "BeginScene" || entry == "Clear" || entry == "EndScene")
        calls.push_back(entry);
    if (c.Limited)
      EXPECT_EQ(calls, (std::vector<std::string>{"BeginScene", "LimitPixelsTo 0,0,4,4", "Clear", "EndScene",
                                                    "LimitPixelsTo all"}));
    else
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "LimitPixelsTo all"), 0) << int(c.Purpose);
  }
}

// A limit on the bound target alone: a pass pushed over it (two deep here)
// draws whole, and the limit holds again once the pass is popped.
TEST_F(DrawManager3D3, ALimitOnTheBoundTargetLeavesPassesPushedOverItWhole) {
  // The logged sequence: the 8-pixel limit, lifted for each of the two pushed passes, still lifted
  // on returning to the outer pass, set again on returning to the back buffer, and finally cleared
  // by the null call.
  TRef<TTestItem> root = Item(0, [](T3DDrawer* d) {
    const TRect area{8, 0, 640, 480};
    d->Screen->LimitTargetPixelsTo(&area);
    TRef<TRenderTargetTexture> pass = d->AcquireClearedTarget();
    TRef<TRenderTargetTexture> inner = d->AcquireClearedTarget();
    d->RestoreBackBuffer();
    d->RestoreBackBuffer();
    d->Screen->LimitTargetPixelsTo(nullptr);
  });
  Engine->TakeLog();
  Drawer->DrawFrame(root.get(), Window, TFramePurpose::Captured);
  std::vector<std::string> calls;
  for (const std::string& entry : Engine->TakeLog())
    if (entry.rfind("LimitPixelsTo", 0) == 0) calls.push_back(entry);
  EXPECT_EQ(calls, (std::vector<std::string>{"LimitPixelsTo 8,0,640,480", "LimitPixelsTo all", "LimitPixelsTo all",
                                                "LimitPixelsTo all", "LimitPixelsTo 8,0,640,480", "LimitPixelsTo all"}));
}

// A second CreateShaders keeps the same shader objects, and each one has a device shader.
// PushShader(nullptr) pops and binds the shader now on top, or none once the stack is empty. A pop
// on an empty stack changes nothing.
TEST_F(DrawManager3D3, ShadersAreMadeOnceAndStackedPerOperation) {
  std::vector<TShader*> first;
  for (const auto& s : Drawer->Shaders) first.push_back(s.get());
  Drawer->CreateShaders();
  for (int i = 0; i < csShaderCount; ++i) {
    EXPECT_EQ(Drawer->Shaders[i].get(), first[size_t(i)]);
    EXPECT_NE(Drawer->Shaders[i]->DeviceShader, nullptr) << ComposerShaderName(TComposerShader(i));
  }
  Drawer->PushShader(Drawer->Shaders[csPremul4].get());
  Drawer->PushShader(Drawer->Shaders[csPremul3].get());
  EXPECT_EQ(Engine->Adapters.size(), 1u);
  Drawer->PushShader(nullptr);
  EXPECT_EQ(static_cast<TRecRenderer*>(Screen->Renderer.get())->Shader, Device(csPremul4));
  Drawer->PushShader(nullptr);
  EXPECT_EQ(static_cast<TRecRenderer*>(Screen->Renderer.get())->Shader, nullptr);
  Drawer->PushShader(nullptr);  // an empty stack stays empty
  EXPECT_TRUE(Drawer->ShaderStack.empty());
}

// --- Small services ----------------------------------------------------------------------

TEST(DrawManager3D3Sizes, ShrinkAndFit) {
  const struct {
    TPoint Size, Box, Shrunk, Fitted;
  } cases[] = {
      {{400, 300}, {800, 600}, {400, 300}, {800, 600}},
      {{1000, 500}, {800, 600}, {800, 400}, {800, 400}},
      {{300, 600}, {800, 600}, {300, 600}, {300, 600}},
      {{100, 600}, {800, 600}, {100, 600}, {100, 600}},
      {{3, 2}, {800, 601}, {3, 2}, {800, 533}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShrinkSizeToFit(c.Size, c.Box), c.Shrunk) << c.Size.X << "x" << c.Size.Y;
    EXPECT_EQ(FitSizeToBox(c.Size, c.Box), c.Fitted) << c.Size.X << "x" << c.Size.Y;
  }
}

// Alpha is multiplied by the percent over 100, clamped at 100, and truncated: 99.9% of 0xFF is
// 254.7, giving 0xFE, and 50% of 0xC8 (200) gives 0x64. A NaN percent leaves the colour unchanged,
// and the colour channels never change.
TEST(DrawManager3D3Sizes, ScaleAlphaPercent) {
  const struct {
    TARGB Colour;
    float Percent;
    TARGB Result;
  } cases[] = {
      {0x80112233, 50, 0x40112233},  {0x80112233, 100, 0x80112233}, {0x80112233, 150, 0x80112233},
      {0xC8112233, 50, 0x64112233},  {0xFF112233, 0, 0x00112233},   {0xFF112233, 99.9f, 0xFE112233},
      {0x80112233, NAN, 0x80112233},
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleAlphaPercent(c.Colour, c.Percent), c.Result) << c.Percent;
}

// --- Drawing operations --------------------------------------------------------------------

TEST_F(DrawManager3D3, BoxCornerColoursByMode) {
  // Mode 6 runs from red on the left to blue on the right. Mode 0 runs diagonally, with the
  // average on the off corners. Mode 8 is solid Colour1. Mode 4 puts blue on top and red below.
  // Any mode outside those handled, such as 9, asserts.
  const TARGB red = 0xFFFF0000, blue = 0xFF0000FF;
  const TARGB avg = AverageARGB(red, blue);
  const struct {
    int32_t Mode;
    TARGB TL, TR, BL, BR;
  } cases[] = {{6, red, blue, red, blue}, {0, red, avg, avg, blue}, {8, red, red, red, red},
               {4, blue, blue, red, red}};
  for (const auto& c : cases) {
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      TBoxDrawParams box;
      box.Mode = c.Mode;
      box.Colour1 = red;
      box.Colour2 = blue;
      d->DrawBox(T3DPoint{10, 20, 0}, TFloatPoint{0, 0}, T3DPoint{100, 0, 0}, T3DPoint{0, 50, 0}, box);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(ColourAt(draws[0], 10, 20), c.TL) << c.Mode;
    EXPECT_EQ(ColourAt(draws[0], 110, 20), c.TR) << c.Mode;
    EXPECT_EQ(ColourAt(draws[0], 10, 70), c.BL) << c.Mode;
    EXPECT_EQ(ColourAt(draws[0], 110, 70), c.BR) << c.Mode;
  }
  EXPECT_THROW(BoxCornerColours(9, red, blue, std::array<TARGB, 4>().data()), EAssertionFailed);
}

// Opacity scales the colour's alpha of 200: 50 gives 100. Zero or negative opacity draws nothing.
TEST_F(DrawManager3D3, BoxOpacityScalesAlpha) {
  const struct {
    float Opacity;
    TARGB Alpha;
    size_t Draws;
  } cases[] = {{50, 100, 1}, {100, 200, 1}, {0, 0, 0}, {-5, 0, 0}};
  for (const auto& c : cases) {
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      TBoxDrawParams box;
      box.Colour1 = 0xC8102030;
      box.Opacity = c.Opacity;
      d->DrawBox(Zero, TFloatPoint{0, 0}, T3DPoint{10, 0, 0}, T3DPoint{0, 10, 0}, box);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_EQ(draws.size(), c.Draws) << c.Opacity;
    if (c.Draws) { EXPECT_EQ(draws[0].Vertices[0].Diffuse >> 24, c.Alpha) << c.Opacity; }
  }
}

// Alpha is squared in 0..1 terms: 128 gives 128 * 128 / 255 = 64.25, so 64. The fourth corner is B
// + C - A = (70, 40), which sets the right and bottom extents.
TEST_F(DrawManager3D3, ParallelogramSquaresItsAlpha) {
  const struct {
    TARGB Colour;
    TARGB Alpha;
  } cases[] = {{0x80FFFFFF, 64}, {0xFFFFFFFF, 255}};
  for (const auto& c : cases) {
    TRef<TTestItem> item =
        Item(0, [&](T3DDrawer* d) { d->FillParallelogram({10, 10}, {60, 10}, {20, 40}, c.Colour); });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Vertices[0].Diffuse >> 24, c.Alpha);
    float left, top, right, bottom;
    Extent(draws[0], left, top, right, bottom);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(right, 70);
    EXPECT_EQ(bottom, 40);
  }
}

// The box starts at minus the offset, so it covers (10, 20) to (110, 70). The side bands take the
// x thickness and the top and bottom bands the y thickness. A zero in either thickness draws
// nothing at all. Smoothing adds a one-pixel fade on outer edges only and binds one texture per
// band.
TEST_F(DrawManager3D3, BoxFrameBands) {
  const struct {
    TFloatPoint Thickness;
    size_t Draws;
    uint8_t Smooth;
  } cases[] = {{{0, 5}, 0, 0}, {{5, 0}, 0, 1}, {{5, 4}, 4, 0}, {{5, 4}, 4, 1}};
  for (const auto& c : cases) {
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      d->DrawBoxFrame(Zero, UnitU, UnitV, TFloatPoint{-10, -20}, c.Thickness, TFloatPoint{100, 50}, 0xFF00FF00,
                      100, c.Smooth);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_EQ(draws.size(), c.Draws);
    if (!c.Draws) continue;
    // Left, right, top, bottom: the side bands the full height, the others between them.
    const TFloatRect bands[4] = {{10, 20, 15, 70}, {105, 20, 110, 70}, {15, 20, 105, 24}, {15, 66, 105, 70}};
    // Smooth bands fade over one more pixel on their outer edges only.
    const TFloatRect fringes[4] = {{-1, -1, 0, 1}, {0, -1, 1, 1}, {0, -1, 0, 0}, {0, 0, 0, 1}};
    for (size_t i = 0; i < 4; ++i) {
      float left, top, right, bottom;
      Extent(draws[i], left, top, right, bottom);
      const TFloatRect& b = bands[i];
      const TFloatRect& f = fringes[i];
      float k = c.Smooth;
      EXPECT_EQ((TFloatRect{left, top, right, bottom}),
                (TFloatRect{b.Left + k * f.Left, b.Top + k * f.Top, b.Right + k * f.Right, b.Bottom + k * f.Bottom}))
          << i << " smooth " << int(c.Smooth);
      EXPECT_EQ(draws[i].Textures.size(), size_t(c.Smooth)) << "the antialiaser's white texture";
    }
  }
}

// At level 1 the 64-pixel picture's texture is 32 wide, while the quad still covers the crop in
// level-0 coordinates. The left texture coordinate times the padded width equals crop left /
// 2^level + 1: 17 at level 0 and 9 at level 1.
TEST_F(DrawManager3D3, ImageLevelHalvesTheCrop) {
  TRef<TImage> image = ColouredPictureImage(64, 64);
  const struct {
    int32_t Level;
    int32_t TextureSide;
  } cases[] = {{0, 64}, {1, 32}};
  for (const auto& c : cases) {
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      TImageDrawParams params;
      params.Level = c.Level;
      params.Crop = TFloatRect{16, 16, 48, 48};
      d->DrawImage(image.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, params);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_FALSE(draws.empty());
    TTexKey key;
    key.Level = c.Level;
    TTexStore* store = GetTexStore(image.get(), false);
    ASSERT_NE(store, nullptr);
    TTexItem* entry = store->Find(Drawer->TextureSource->Manager.get(), key);
    ASSERT_NE(entry, nullptr) << c.Level;
    EXPECT_EQ(entry->Texture->SourceRect.Width(), c.TextureSide);
    // The quad covers the crop in the picture's own coordinates.
    float left, top, right, bottom;
    Extent(draws.back(), left, top, right, bottom);
    EXPECT_EQ((TFloatRect{left, top, right, bottom}), (TFloatRect{16, 16, 48, 48})) << c.Level;
    // The texture coordinates of the left edge are the halved crop's.
    float u = 1e9f;
    for (const TVertexParams& v : draws.back().Vertices) u = std::min(u, v.TexCoords[0].X);
    auto* tile = entry->Texture->Tiles[0].get();
    EXPECT_NEAR(u * tile->PaddedWidth, 16.0f / (1 << c.Level) + 1, 1e-3) << c.Level << " (one border texel)";
  }
}

// A part of a level is drawn from a texture of its own, made from the
// part's bitmap (keyed by level and part; never made from the store), its
// room the part's: the quad covers the crop, its texels those of the part
// where the level's pixels lie in it. Released by its key.
TEST_F(DrawManager3D3, APartOfALevelIsDrawnFromItsOwnTexture) {
  // The part, 256 x 256 at (128, 64) in level 1, needs the room of a 256 x 256 picture texture.
  // The crop halves to level 1's (150, 100)-(350, 300), which lies inside the part. That gives
  // texels 150 - 128 + 1 = 23 across and 100 - 64 + 1 = 37 down, counting the border texel.
  TRef<TImage> image = ColouredPictureImage(1024, 1024);
  TImageDrawParams params;
  params.Level = 1;
  params.Part = TRect{128, 64, 384, 320};
  // Level 1's {150, 100, 350, 300}, within the part.
  params.Crop = TFloatRect{300, 200, 700, 600};
  EXPECT_EQ(Drawer->TextureRoom(image.get(), params),
            Drawer->TextureSource->Manager->PictureTextureBytes(256, 256, true));
  TRef<TTestItem> item =
      Item(0, [&](T3DDrawer* d) { d->DrawImage(image.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, params); });
  // A part is never loaded on demand; the frame draws nothing until PreloadTexturePart supplies
  // its bitmap.
  EXPECT_TRUE(Frame(item.get()).empty()) << "nothing drawn before the part's texture is made";
  TTexKey key;
  key.Level = 1;
  key.Part = params.Part;
  TTexStore* store = GetTexStore(image.get(), true);
  EXPECT_EQ(store->Find(Drawer->TextureSource->Manager.get(), key), nullptr) << "nothing made from the store";
  ASSERT_TRUE(Drawer->PreloadTexturePart(image.get(), params, NewSysBitmap(256, 256, PixelFormatA8R8G8B8), {}));
  TTexItem* entry = store->Find(Drawer->TextureSource->Manager.get(), key);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Texture->SourceRect, (TRect{0, 0, 256, 256}));
  std::vector<TRecDraw> draws = Frame(item.get());
  ASSERT_FALSE(draws.empty());
  float left, top, right, bottom;
  Extent(draws.back(), left, top, right, bottom);
  EXPECT_EQ((TFloatRect{left, top, right, bottom}), (TFloatRect{300, 200, 700, 600}));
  float u = 1e9f, v = 1e9f;
  for (const TVertexParams& vertex : draws.back().Vertices) {
    u = std::min(u, vertex.TexCoords[0].X);
    v = std::min(v, vertex.TexCoords[0].Y);
  }
  auto* tile = entry->Texture->Tiles[0].get();
  EXPECT_NEAR(u * tile->PaddedWidth, 150 - 128 + 1, 1e-3) << "one border texel";
  EXPECT_NEAR(v * tile->PaddedHeight, 100 - 64 + 1, 1e-3);
  // Releasing by the same params finds the part's key and leaves the store empty.
  Drawer->ReleaseTexture(image.get(), params);
  EXPECT_EQ(store->Find(Drawer->TextureSource->Manager.get(), key), nullptr);
  EXPECT_EQ(store->ItemCount(), 0);
}

// Whether the device shows a picture only within a part of it: the 640 x
// 480 window shows {0, 0, 640, 480} of a picture drawn at its size from its
// corner, and a few pixels around count as shown.
TEST_F(DrawManager3D3, APictureShowsOnlyWithinAPartWhereTheRestLiesOffTheDevice) {
  // The picture is drawn one to one from its corner. A Within rect counts as covering the shown
  // area when it reaches the 640 x 480 window plus a few pixels: 645 x 485 is enough, 600 wide or
  // 470 tall is not.
  const struct {
    const char* Name;
    TFloatRect Within;
    bool Only;
  } cases[] = {
      {"all of it", {0, 0, 1024, 1024}, true},
      {"beyond the window", {0, 0, 700, 500}, true},
      {"just beyond the window", {0, 0, 645, 485}, true},
      {"short on the right", {0, 0, 600, 500}, false},
      {"short at the bottom", {0, 0, 700, 470}, false},
      {"short on the left", {100, 0, 1024, 1024}, false},
      {"short at the top", {0, 10, 1024, 1024}, false},
      {"none of it", {800, 800, 900, 900}, false},
  };
  for (const auto& c : cases) {
    bool only = !c.Only;
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      only = d->ShowsOnlyWithin(Zero, TFloatPoint{0, 0}, UnitU, UnitV, TFloatRect{0, 0, 1024, 1024}, c.Within);
    });
    Frame(item.get());
    EXPECT_EQ(only, c.Only) << c.Name;
  }
}

// The stored picture's texture keeps its opacity rounded, while the attached texture's vertex
// alpha is truncated. 49.8 * 2.55 = 126.99 gives 127 and 126, and 99.9 gives 255 and 254. 150
// clamps to 255 both ways. The second draw samples the tagged texture's device texture.
TEST_F(DrawManager3D3, ImageOpacityRoundsForStoreTexturesAndTruncatesForAttachedOnes) {
  TRef<TImage> stored = ColouredPictureImage(16, 16);
  TRef<TImage> attached = ColouredPictureImage(16, 16);
  TRef<TSolidTexture> target = New<TSolidTexture>(Screen.get(), TPoint{16, 16}, 0xFF00FF00);
  attached->GetTags()->Add(static_cast<TRefObject*>(target.get()));
  TRefObject::AddRef(target.get());  // the tag list holds one
  const struct {
    float Opacity;
    int32_t Stored;
    TARGB Attached;
  } cases[] = {{49.8f, 127, 126}, {99.9f, 255, 254}, {150, 255, 255}};
  for (const auto& c : cases) {
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      TImageDrawParams params;
      params.Opacity = c.Opacity;
      d->DrawImage(stored.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, params);
      d->DrawImage(attached.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, params);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_EQ(draws.size(), 2u);
    TTexStore* store = GetTexStore(stored.get(), false);
    EXPECT_EQ(store->Find(Drawer->TextureSource->Manager.get(), TTexKey())->Texture->Opacity, c.Stored);
    EXPECT_EQ(draws[1].Vertices[0].Diffuse >> 24, c.Attached) << c.Opacity;
    EXPECT_EQ(draws[1].Textures[0], target->DeviceTexture.get());
  }
  // The tags are cleared before the reference added above is dropped.
  attached->GetTags()->Clear();
  target->Release();
}

// Premultiplied and grade mode pick one of six shader paths, with no shader for the plain case.
// The grade amount arrives as the first constant, and the shader stack is left empty after each
// draw.
TEST_F(DrawManager3D3, PremultipliedAndGradedImagesTakeTheirShaders) {
  TRef<TImage> image = ColouredPictureImage(16, 16);
  const struct {
    uint8_t Premultiplied, GradeMode;
    int Shader;  // -1: none
  } cases[] = {{0, 0, -1},
               {1, 0, csPremul4},
               {0, 1, csColorGrading},
               {1, 1, csColorGradePrem},
               {0, 2, csColorGradeLinear},
               {1, 2, csColorGradeLinearPrem}};
  for (const auto& c : cases) {
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      TImageDrawParams params;
      params.Premultiplied = c.Premultiplied;
      params.GradeMode = c.GradeMode;
      params.GradeAmount = 0.25f;
      d->DrawImage(image.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, params);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Shader, c.Shader < 0 ? nullptr : Device(TComposerShader(c.Shader)));
    if (c.GradeMode) { EXPECT_EQ(draws[0].Constants[0][0], 0.25f); }
    EXPECT_TRUE(Drawer->ShaderStack.empty());
  }
}

// The inner item fills the device outside its pixel rect (10, 10)-(110, 110) with blue. The
// capture shows the fill in the one-pixel ring around the rect, including its corner, but neither
// inside the rect nor two pixels out.
TEST_F(DrawManager3D3, OutsideViewClearsARingAroundThePixelRectangle) {
  TRef<TTestItem> item = Item(0, [](T3DDrawer* d) { d->FillOutsideView(MakeFColor(0, 0, 255)); });
  TDrawParams inner = WindowParams(100, 100);
  inner.PixelRect = TRect{10, 10, 110, 110};
  TRef<TTestItem> root = Item(0, [&](T3DDrawer* d) {
    d->ClearRect(0, TRect{0, 0, 640, 480});
    d->DrawItemAt(item.get(), inner);
  });
  Frame(root.get(), TFramePurpose::Captured);
  TRef<TImage> image = Drawer->CaptureFrame();
  ASSERT_NE(image, nullptr);
  auto* bitmap = dynamic_cast<TSysBitmap*>(image->GetBitmap());
  auto at = [&](int x, int y) { return reinterpret_cast<const TARGB*>(bitmap->Row(y))[x] & 0xFFFFFF; };
  const struct {
    int X, Y;
    bool Ring;
  } points[] = {{9, 50, true},  {110, 50, true}, {50, 9, true},   {50, 110, true}, {9, 9, true},
                {10, 50, false}, {109, 50, false}, {50, 50, false}, {8, 50, false}, {111, 50, false}};
  for (const auto& p : points) EXPECT_EQ(at(p.X, p.Y) == 0x0000FF, p.Ring) << p.X << "," << p.Y;
}

// Without shaders the masked drawing is skipped entirely: neither item draws and nothing is
// recorded. With the limited level both items draw, one Premul3 draw composes them with separate
// alpha, and the renderer returns to plain alpha blending.
TEST_F(DrawManager3D3, MaskedDrawingNeedsShaders) {
  TRef<TTestItem> mask = Item(), content = Item();
  TRef<TTestItem> root = Item(0, [&](T3DDrawer* d) { d->DrawMasked(mask.get(), content.get(), nullptr, 100); });
  Engine->Adapters[0].ShaderLevel = slNone;
  EXPECT_TRUE(Frame(root.get()).empty());
  EXPECT_EQ(mask->Draws, 0);
  EXPECT_EQ(content->Draws, 0);
  Engine->Adapters[0].ShaderLevel = slLimited;
  std::vector<TRecDraw> draws = Frame(root.get());
  EXPECT_EQ(mask->Draws, 1);
  EXPECT_EQ(content->Draws, 1);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].Shader, Device(csPremul3));
  EXPECT_EQ(draws[0].BlendMode, bmSeparateAlpha);
  EXPECT_EQ(Screen->Renderer->BlendMode, bmAlpha);
}

// The 100-pixel pattern is drawn unshaded in tiles whose corners lie 4 by 4 on a 100-pixel grid,
// from (0, 0) to (300, 300), for the 256 x 256 window. The last draw carries the rounded 49.8%
// opacity.
TEST_F(DrawManager3D3, PatternTilesTheMaskedContent) {
  Window = WindowParams(256, 256);
  TRef<TImage> pattern = ColouredPictureImage(100, 100);
  TRef<TTestItem> mask = Item(), content = Item();
  TRef<TTestItem> root =
      Item(0, [&](T3DDrawer* d) { d->DrawMasked(mask.get(), content.get(), pattern.get(), 49.8); });
  std::vector<TRecDraw> draws = Frame(root.get());
  std::vector<std::pair<float, float>> corners;
  for (const TRecDraw& d : draws) {
    if (d.Shader) continue;
    float left, top, right, bottom;
    Extent(d, left, top, right, bottom);
    corners.emplace_back(left, top);
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  ASSERT_EQ(corners.size(), 16u);
  EXPECT_EQ(corners.front(), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(corners.back(), std::make_pair(300.0f, 300.0f));
  EXPECT_EQ(draws.back().Vertices[0].Diffuse >> 24, 127u) << "round(49.8 × 2.55)";
}

TEST_F(DrawManager3D3, VideoFramesUseTheYuvShadersAtFullLevel) {
  const struct {
    uint8_t Level;
    uint8_t Deinterlace, ChromaKey;
    int Shader;  // -1: the fallback texture without shader
    bool Matrix = false;  // converted by a matrix instead of grade tables
  } cases[] = {{slFull, 0, 0, csColorGradeVideo},      {slFull, 1, 0, csColorGradeDeinter},
               {slFull, 2, 1, csColorGradeChromaDeinter}, {slFull, 0, 1, csColorGradeChromaKey},
               {slLimited, 0, 0, -1},
               {slFull, 0, 0, csVideoMatrix, true},      {slFull, 1, 0, csVideoMatrixDeinter, true},
               {slFull, 2, 1, csVideoMatrixChromaDeinter, true}, {slFull, 0, 1, csVideoMatrixChromaKey, true},
               {slLimited, 0, 0, -1, true}};
  const TYuvFactors bt709 = YuvFactorsOf({ymBT709, 0});
  for (const auto& c : cases) {
    Engine->Adapters[0].ShaderLevel = c.Level;
    TRef<T3DYUV> frame = Drawer->CreateYUVImage(64, 32, false);
    EXPECT_EQ(Drawer->YUVImages.size(), 1u);
    TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
      TVideoDrawParams params;
      params.Crop = TFloatRect{0, 0, 64, 32};
      params.Deinterlace = c.Deinterlace;
      params.ChromaKey = c.ChromaKey;
      params.KeyThreshold = 0.25f;
      params.Opacity = 50;
      if (c.Matrix) params.Matrix = &bt709;
      d->DrawVideoFrame(frame.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, params);
    });
    std::vector<TRecDraw> draws = Frame(item.get());
    ASSERT_EQ(draws.size(), 1u) << int(c.Level);
    EXPECT_EQ(draws[0].Vertices[0].Diffuse >> 24, 127u) << "trunc(50 × 2.55)";
    if (c.Shader < 0) {
      EXPECT_EQ(draws[0].Shader, nullptr);
      EXPECT_EQ(draws[0].Textures.size(), 1u);
    } else {
      EXPECT_EQ(draws[0].Shader, Device(TComposerShader(c.Shader)));
      // Its alpha is the vertices' unless a chroma key makes it.
      EXPECT_EQ(draws[0].Shader->AlphaFromVertex != 0, !c.ChromaKey);
      EXPECT_EQ(draws[0].Textures.size(), 2u) << "Y and the interleaved U and V";
      if (c.Deinterlace == 2) { EXPECT_EQ(draws[0].Constants[2][1], -1.0f); }
      if (c.ChromaKey) { EXPECT_EQ(draws[0].Constants[3][1], 4.0f); }
      if (c.Matrix) {
        EXPECT_EQ(draws[0].Constants[6][0], bt709.RV);
        EXPECT_EQ(draws[0].Constants[6][3], bt709.BU);
        EXPECT_EQ(draws[0].Constants[5][0], bt709.YScale);
      }
    }
    // Dropping the frame removes it from the drawer's list of YUV images.
    frame.reset();
    EXPECT_TRUE(Drawer->YUVImages.empty()) << "a dying frame leaves the list";
  }
  Engine->Adapters[0].ShaderLevel = slFull;
  TRef<T3DYUV> frame = Drawer->CreateYUVImage(64, 32, false);
  // A deinterlace mode beyond 2 asserts, and so does an empty crop.
  TVideoDrawParams bad;
  bad.Crop = TFloatRect{0, 0, 64, 32};
  bad.Deinterlace = 3;
  EXPECT_THROW(Drawer->DrawVideoFrame(frame.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, bad), EAssertionFailed);
  bad.Deinterlace = 0;
  bad.Crop = TFloatRect{};
  EXPECT_THROW(Drawer->DrawVideoFrame(frame.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, bad), EAssertionFailed);
}

TEST_F(DrawManager3D3, ParameterConversions) {
  TDrawParams src = WindowParams(400, 300);
  src.PixelRect = TRect{100, 50, 600, 450};
  src.Origin = TFloatPoint{110, 60};
  TDrawParams dst;
  // ToTargetSpace moves the pixel rect to the origin at its size, 500 x 400. The origin shifts by
  // the rect's corner: (110 - 100, 60 - 50) = (10, 10).
  T3DDrawer::ToTargetSpace(dst, src);
  EXPECT_EQ(dst.PixelRect, (TRect{0, 0, 500, 400}));
  EXPECT_EQ(dst.Origin, (TFloatPoint{10, 10}));
  EXPECT_EQ(dst.ViewRect, src.ViewRect);
  // CenterViewParams centres the 400 x 300 view in the 500 x 400 target with 50-pixel margins, and
  // takes the source's logical size.
  T3DDrawer::CenterViewParams(dst, src);
  EXPECT_EQ(dst.Origin, (TFloatPoint{100, 50}));
  EXPECT_EQ(dst.ViewRect, (TFloatRect{50, 50, 450, 350}));
  EXPECT_EQ(dst.LogicalSize, (TFloatPoint{400, 300}));
  TRect seen;
  double scale = 0;
  TDrawParams half = WindowParams(640, 480);
  half.LogicalSize = TFloatPoint{1280, 960};
  // The view rect rounds to whole pixels, with halves going to even: 0.5 becomes 0, 639.5 becomes
  // 640, 10.4 becomes 10 and 470.6 becomes 471. The scale is the 639-pixel view width over the
  // 1280 logical width.
  half.ViewRect = TFloatRect{0.5f, 10.4f, 639.5f, 470.6f};
  TRef<TTestItem> item = Item(0, [&](T3DDrawer* d) {
    seen = d->GetViewRect();
    scale = d->GetViewScale();
  });
  TRef<TTestItem> root = Item(0, [&](T3DDrawer* d) { d->DrawItemAt(item.get(), half); });
  Frame(root.get());
  EXPECT_EQ(seen, (TRect{0, 10, 640, 471})) << "halves to even";
  EXPECT_DOUBLE_EQ(scale, 639.0 / 1280);
}

// Drawing to the layer records no draw of its own. The one draw composites the layer with Premul4
// at opacity 128, through a vertex colour of 0x80FFFFFF, onto the back buffer. The layer goes back
// to the top of the pool's free list with its opacity reset to 255.
TEST_F(DrawManager3D3, LayersDrawnOffscreenComeBackThroughPremul4) {
  TRenderTargetTexture* lent = nullptr;
  TRef<TTestItem> root = Item(0, [&](T3DDrawer* d) {
    TRef<TRenderTargetTexture> layer = d->AcquireClearedTarget();
    lent = layer.get();
    d->ClearRect(0xFF00FF00, TRect{0, 0, 10, 10});
    d->RestoreBackBuffer();
    d->DrawAndReleaseTarget(layer.get(), 128, Window);
  });
  std::vector<TRecDraw> draws = Frame(root.get());
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].Shader, Device(csPremul4));
  EXPECT_EQ(draws[0].Vertices[0].Diffuse, 0x80FFFFFFu);
  EXPECT_EQ(draws[0].Target, Screen->Renderer->GetRenderTarget());
  ASSERT_FALSE(Drawer->TargetPool->Free.empty());
  EXPECT_EQ(Drawer->TargetPool->Free.back().get(), lent) << "back in the pool";
  EXPECT_EQ(lent->Opacity, 255) << "its own opacity again";
}

// A WholeTileLimit of 0 splits the picture into tiles. Preloading makes a mipmapped texture and
// uploads every tile before any draw.
TEST_F(DrawManager3D3, PreloadUploadsEveryTile) {
  TRef<TImage> image = ColouredPictureImage(700, 300);
  Drawer->TextureSource->Manager->WholeTileLimit = 0;  // two tiles
  TImageDrawParams params;
  Drawer->PreloadTexture(image.get(), params);
  TTexItem* entry = GetTexStore(image.get(), false)->Find(Drawer->TextureSource->Manager.get(), TTexKey());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Texture->Mipmapped, 1);
  ASSERT_GT(entry->Texture->Tiles.size(), 1u);
  for (const auto& tile : entry->Texture->Tiles) EXPECT_EQ(tile->Uploaded, 1);
}

// Destroying the drawer frees the plane of a YUV frame it made, even though the test still holds
// the frame.
TEST_F(DrawManager3D3, ADisposedComposerFreesTheFramesItMade) {
  TRef<T3DYUV> frame = Drawer->CreateYUVImage(64, 32, false);
  EXPECT_NE(frame->YPlane, nullptr);
  Drawer.reset();
  EXPECT_EQ(frame->YPlane, nullptr);
}

}  // namespace
