/*
 * Unit tests for the 3D screen layer: plain projection and bitmap helpers first, then T3DScreen
 * bound to a draw device through a recording engine. The engine's renderer, textures and surfaces
 * log their calls and can be told to fail. A screen gets its renderer from AssignDevice, or again
 * at BeginScene when the window's bounds or stamp change, and it keeps a stack of render targets
 * and a TVertexBuffer batch. It presents on a clock-based interval unless the renderer's present
 * waits for the display. Textures, shaders and screen events link to their screen; a lost device
 * or ReleaseDeviceObjects drops their device objects, and these come back either at the next scene
 * or on next use.
 */
#include "render3d/Dev3DApp2.h"

#include <chrono>
#include <cmath>

#include "core/SysLock.h"

#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/AssertionText.h"

namespace {

using Dev3DApp2 = Render3DTest;

// Builds the text that AssertionText returns for a failed assertion in Dev3DApp2.
std::string Failure(int line) { return "Assertion failed (Dev3DApp2, line " + std::to_string(line) + ")"; }

// The recording renderer behind a screen; the cast gives nullptr if the screen's renderer is of
// another type.
TRecRenderer* RendererOf(T3DScreen* screen) { return dynamic_cast<TRecRenderer*>(screen->Renderer.get()); }

// Reads one 32-bit texel from a level of a recording texture, straight from that level's bitmap
// row.
uint32_t Texel(T3DTexture* texture, int32_t level, int32_t x, int32_t y) {
  TRef<TSysBitmap> pixels = dynamic_cast<TRecTexture*>(texture)->Levels[size_t(level)];
  return reinterpret_cast<uint32_t*>(pixels->Row(y))[x];
}

// --- Plain functions ------------------------------------------------------------

TEST(Dev3DApp2Functions, PresentIntervalFollowsTheRefreshRate) {
  // The expected intervals fit 1000 / rate rounded down, less one, kept between 1 and 15, with 15
  // for rates of zero or below. For example, 144 Hz gives 6 - 1 = 5, and 30 Hz gives 33 - 1 = 32,
  // cut to 15.
  const struct {
    int32_t Rate;
    int32_t Interval;
  } cases[] = {{60, 15}, {30, 15}, {75, 12}, {144, 5},  {0, 15},   {-3, 15},
               {61, 15}, {120, 7}, {500, 1}, {1000, 1}, {2000, 1}, {5000, 1}};
  for (const auto& c : cases) EXPECT_EQ(PresentIntervalForRate(c.Rate), c.Interval) << c.Rate << " Hz";
}

TEST(Dev3DApp2Functions, PaddedTextureSize) {
  // Sizes round up to a power of two no smaller than 32, so 33 gives 64 and 1025 gives 2048, and
  // sizes of zero or below give 0. The inverse is 1 / padded, or 0 when padded is 0.
  const struct {
    int32_t Size;
    int32_t Padded;
  } cases[] = {{1, 32}, {32, 32}, {33, 64}, {1024, 1024}, {1025, 2048}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) {
    double inverse = -1;
    EXPECT_EQ(PaddedTextureSize(c.Size, inverse), c.Padded) << c.Size;
    EXPECT_EQ(inverse, c.Padded ? 1.0 / c.Padded : 0.0) << c.Size;
  }
}

// tan 30° to double precision.
TEST(Dev3DApp2Functions, DepthFactorIsTan30) { EXPECT_DOUBLE_EQ(DepthFactor, 0.5773502691896257); }

TEST(Dev3DApp2Functions, PerspectiveProjectPullsTowardsTheEye) {
  const T3DPoint eye{400, 300, -1000};
  // In the picture plane a point stays where it is.
  EXPECT_EQ(PerspectiveProject(T3DPoint{600, 100, 0}, eye, DepthFactor), (TFloatPoint{600, 100}));
  // As deep again as the eye stands in front: halfway to the eye's (x, y).
  TFloatPoint far = PerspectiveProject(T3DPoint{600, 100, float(1000 / DepthFactor)}, eye, DepthFactor);
  // The eye stands 1000 in front of the picture plane, so a depth of 1000 / DepthFactor gives a
  // scale of 1 / (1 + 1000 / 1000) = 0.5. That makes x = 400 + 200 * 0.5 = 500 and y = 300 - 200 *
  // 0.5 = 200.
  EXPECT_NEAR(far.X, 500, 1e-3);
  EXPECT_NEAR(far.Y, 200, 1e-3);
}

// At or behind the eye's depth the scale's denominator reaches or passes zero, yet every case must
// still give finite coordinates.
TEST(Dev3DApp2Functions, PerspectiveProjectIsFiniteAtAndBehindTheEye) {
  const T3DPoint eye{400, 300, -1000};
  const float atEye = float(-1000 / DepthFactor);
  const struct {
    const char* Name;
    T3DPoint Point;
  } cases[] = {
      {"at the eye's depth", {600, 100, atEye}},
      {"just behind the eye", {600, 100, atEye * 1.0000001f}},
      {"far behind the eye", {600, 100, -1e30f}},
      {"huge point at the eye", {3e38f, -3e38f, atEye}},
      {"eye in the picture plane", {600, 100, 0}},
  };
  for (const auto& c : cases) {
    TFloatPoint p = PerspectiveProject(c.Point, eye, DepthFactor);
    EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y)) << c.Name;
  }
  // The factor 1000000 at the eye's depth.
  TFloatPoint p = PerspectiveProject(T3DPoint{401, 300, -1000}, eye, 1.0);
  EXPECT_FLOAT_EQ(p.X, 400 + 1000 * 1000000.0f);
  // With the eye in the picture plane, every point collapses onto the eye's (x, y).
  TFloatPoint flat = PerspectiveProject(T3DPoint{600, 100, 50}, T3DPoint{400, 300, 0}, DepthFactor);
  EXPECT_EQ(flat, (TFloatPoint{400, 300}));
}

TEST(Dev3DApp2Functions, ScreenPointBackToThePlane) {
  const T3DPoint eye{320, 240, -800};
  TFrame3D plane;
  plane.Origin = T3DPoint{0, 0, 100};
  plane.U = T3DPoint{1, 0, 0};
  plane.V = T3DPoint{0, 1, 0.5f};
  T3DPoint p;
  // The screen point is cast back from the eye onto the plane spanned by U and V from Origin.
  // Projecting the result again must give the same screen point.
  ProjectScreenPointToPlane(p, TFloatPoint{100, 50}, plane, eye, DepthFactor);
  TFloatPoint back = PerspectiveProject(p, eye, DepthFactor);
  EXPECT_NEAR(back.X, 100, 1e-2);
  EXPECT_NEAR(back.Y, 50, 1e-2);
  // V rises 0.5 in z for each unit of y, so any point of the plane has z = 100 + 0.5 y.
  EXPECT_NEAR(p.Z, 100 + 0.5 * p.Y, 1e-2);
  // A plane seen edge-on stays finite.
  plane.V = T3DPoint{0, 0, 1};
  plane.U = T3DPoint{0, 1, 0};
  plane.Origin = T3DPoint{320, 0, 0};
  ProjectScreenPointToPlane(p, TFloatPoint{320, 50}, plane, eye, DepthFactor);
  EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
  // An eye in the picture plane, at z = 0, stops on an assertion.
  EXPECT_EQ(AssertionText([&] { ProjectScreenPointToPlane(p, TFloatPoint{}, plane, T3DPoint{1, 1, 0}, 1); }),
            Failure(438));
}

TEST(Dev3DApp2Functions, DegenerateCorners) {
  // Corners count as degenerate when a side is short (0.05 or 0.09 long) or the two sides are
  // nearly or exactly parallel, opposite directions included. The right angle and the (10, 5) side
  // count as sound.
  const struct {
    TFlatVector A, B;
    bool Degenerate;
  } cases[] = {
      {{10, 0}, {0, 10}, false}, {{0.05f, 0}, {0, 10}, true}, {{10, 0}, {0, 0.09f}, true},
      {{10, 0}, {10, 0.5f}, true}, {{10, 0}, {-10, 0}, true}, {{10, 0}, {10, 5}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsDegenerateCorner(c.A, c.B), c.Degenerate) << c.A.X << "," << c.A.Y << " " << c.B.X << "," << c.B.Y;
}

TEST(Dev3DApp2Functions, PickMonitorRect) {
  const TRect first{0, 0, 1280, 720}, second{1280, 0, 2560, 720};
  // With no monitors known, the rectangle comes back as given.
  EXPECT_EQ(PickMonitorRect(TRect{10, 10, 20, 20}), (TRect{10, 10, 20, 20})) << "no monitors known";
  TFixedDisplay display({first, second}, 60);
  // The monitor chosen is the one sharing the larger area with the rectangle. For example,
  // 1000..1800 overlaps the first by 280 and the second by 520. A tie, 100 each, and a rectangle
  // touching no monitor both pick the first.
  const struct {
    const char* Name;
    TRect Rect;
    TRect Monitor;
  } cases[] = {
      {"larger part on the second", {1000, 0, 1800, 100}, second},
      {"larger part on the first", {1000, 0, 1400, 100}, first},
      {"equal parts", {1180, 0, 1380, 100}, first},
      {"no overlap", {-900, -900, -100, -100}, first},
      {"inside the second", {1300, 10, 1400, 20}, second},
  };
  for (const auto& c : cases) EXPECT_EQ(PickMonitorRect(c.Rect), c.Monitor) << c.Name;
}

TEST(Dev3DApp2Functions, DownscaleHalfAveragesBlocks) {
  TRef<TSysBitmap> src = NewSysBitmap(4, 2, PixelFormatA8R8G8B8);
  // Each output byte averages the four matching bytes of its 2×2 block. In the left block the low
  // byte gives (0x10 + 0 + 0x10 + 0x20) / 4 = 0x10, and so on up to 0x04080C10. In the right block
  // every byte gives (255 * 3 + 0xFB) / 4 = 254 = 0xFE.
  const uint32_t pixels[2][4] = {{0x04080C10, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF},
                                 {0x04080C10, 0x08101820, 0xFFFFFFFF, 0xFBFBFBFB}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<uint32_t*>(src->Row(y))[x] = pixels[y][x];
  TRef<TSysBitmap> dst = NewSysBitmap(2, 1, PixelFormatA8R8G8B8);
  DownscaleHalf(dst.get(), src.get());
  EXPECT_EQ(reinterpret_cast<uint32_t*>(dst->Row(0))[0], 0x04080C10u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(dst->Row(0))[1], 0xFEFEFEFEu);

  // Every channel of every block, on a picture of all kinds of bytes.
  TRef<TSysBitmap> big = NewSysBitmap(34, 6, PixelFormatA8R8G8B8);
  uint32_t seed = 12345;
  for (int y = 0; y < big->Height; ++y)
    for (int x = 0; x < big->Width * 4; ++x) big->Row(y)[x] = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
  TRef<TSysBitmap> half = NewSysBitmap(17, 3, PixelFormatA8R8G8B8);
  DownscaleHalf(half.get(), big.get());
  for (int y = 0; y < half->Height; ++y)
    for (int x = 0; x < half->Width * 4; ++x) {
      // For output byte x, x - x % 4 is the first byte of its pixel. Doubling that gives the first
      // byte of the block's left source pixel, and + x % 4 picks the same channel, with the right
      // neighbour 4 bytes on. For example, x = 5 reads source bytes 9 and 13 of both rows.
      const uint8_t* a = big->Row(2 * y) + 2 * (x - x % 4) + x % 4;
      const uint8_t* b = big->Row(2 * y + 1) + 2 * (x - x % 4) + x % 4;
      ASSERT_EQ(half->Row(y)[x], (a[0] + a[4] + b[0] + b[4]) >> 2) << x << "," << y;
    }

  TRef<TSysBitmap> odd = NewSysBitmap(3, 1, PixelFormatA8R8G8B8);
  // A 3-pixel target for a 4-pixel source is not an exact half; the call resizes it rather than
  // failing.
  DownscaleHalf(odd.get(), src.get());  // not exactly half: resized, no failure

  TRef<TSysBitmap> grey = NewSysBitmap(2, 1, PixelFormatY8);
  // A luminance target, a null target and luminance on both sides each stop on their own
  // assertion.
  EXPECT_EQ(AssertionText([&] { DownscaleHalf(grey.get(), src.get()); }), Failure(388));
  EXPECT_EQ(AssertionText([&] { DownscaleHalf(nullptr, src.get()); }), Failure(387));
  TRef<TSysBitmap> grey2 = NewSysBitmap(4, 2, PixelFormatY8);
  EXPECT_EQ(AssertionText([&] { DownscaleHalf(grey.get(), grey2.get()); }), Failure(389));
}

// --- Screen: device binding -----------------------------------------------------------

TEST_F(Dev3DApp2, ScreenTakesItsPresentIntervalFromTheDisplay) {
  {
    // At 144 Hz the interval is 5, as in the table above. Once the fixed display is gone, a new
    // screen uses 15, the table's value for rates of zero or below.
    TFixedDisplay display({{0, 0, 640, 480}}, 144);
    EXPECT_EQ(New<T3DScreen>()->PresentInterval, 5);
  }
  EXPECT_EQ(New<T3DScreen>()->PresentInterval, 15);
}

TEST_F(Dev3DApp2, AssignDeviceMakesARendererOnce) {
  MakeScreen();
  EXPECT_EQ(Engine->CountOf("CreateRenderer"), 1);
  EXPECT_TRUE(Logged("T3DScreen.AssignDevice, bounds= 0, 0, 640, 480") ||
              std::any_of(Log->Lines.begin(), Log->Lines.end(),
                          [](const std::string& l) { return l.rfind("T3DScreen.AssignDevice, bounds= ", 0) == 0; }));
  EXPECT_EQ(Screen->Bounds, (TRect{0, 0, 640, 480}));
  EXPECT_EQ(Screen->View.PixelRect, (TRect{0, 0, 640, 480}));
  // The screen attaches its messenger to the device, so it hears when that device is destroyed.
  EXPECT_EQ(Device->FindAttachment<TDeviceKilledMessenger>(), Screen->Messenger);

  // Assigning the same device with unchanged bounds keeps the renderer; a bounds change makes a
  // new one.
  Screen->AssignDevice(Device.get());
  EXPECT_EQ(Engine->CountOf("CreateRenderer"), 1) << "same device and bounds";

  Device->SetBounds(TRect{0, 0, 800, 600}, TPoint{0, 0}, 0);
  Screen->AssignDevice(Device.get());
  EXPECT_EQ(Engine->CountOf("CreateRenderer"), 2);
  EXPECT_EQ(Screen->Bounds, (TRect{0, 0, 800, 600}));

  EXPECT_EQ(AssertionText([&] { Screen->AssignDevice(nullptr); }), Failure(585));
}

TEST_F(Dev3DApp2, AssignDeviceMovesTheMessenger) {
  MakeScreen();
  TRef<TDrawDevice> other = New<TDrawDevice>(THandle(7));
  other->SetBounds(TRect{0, 0, 320, 200}, TPoint{0, 0}, 0);
  // Moving to another device takes the messenger off the old device and attaches it to the new
  // one.
  TDeviceKilledMessenger* messenger = Screen->Messenger;
  Screen->AssignDevice(other.get());
  EXPECT_EQ(Device->FindAttachment<TDeviceKilledMessenger>(), nullptr);
  EXPECT_EQ(other->FindAttachment<TDeviceKilledMessenger>(), messenger);
  // The window goes: the screen forgets it and draws nothing.
  other.reset();
  EXPECT_EQ(Screen->Device, nullptr);
  EXPECT_EQ(Screen->Messenger, nullptr);
  EXPECT_EQ(Screen->Renderer->Device, nullptr);
  Screen->BeginScene();
  EXPECT_FALSE(Screen->EndScene(true));
}

TEST_F(Dev3DApp2, ExclusiveScreenCoversItsMonitor) {
  TFixedDisplay display({{0, 0, 1280, 720}, {1280, 0, 3200, 1080}}, 60);
  // The device sits at (1500, 100), on the second monitor, with the exclusive flag set, so the
  // screen takes that monitor's whole rectangle.
  Device->SetBounds(TRect{0, 0, 300, 200}, TPoint{1500, 100}, 1);
  MakeScreen();
  EXPECT_EQ(Screen->Bounds, (TRect{1280, 0, 3200, 1080}));
  EXPECT_EQ(Screen->Exclusive, 1);
}

TEST_F(Dev3DApp2, RendererFailuresAreLoggedNotRaised) {
  // Each case breaks one engine step. The screen is left without a usable device, the log names
  // the failure, and a scene still runs without raising anything.
  const struct {
    const char* Name;
    void (*Break)(TRecEngine*);
    const char* Line;
  } cases[] = {
      {"device check", [](TRecEngine* e) { e->DeviceUsable = false; }, "Can't init"},
      {"display mode", [](TRecEngine* e) { e->ModeQueryWorks = false; }, "Can't GetDisplayMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine->Reset();
    Log->Lines.clear();
    c.Break(Engine);
    TRef<T3DScreen> screen = New<T3DScreen>();
    screen->AssignDevice(Device.get());
    EXPECT_FALSE(screen->HasDevice());
    EXPECT_TRUE(Logged(c.Line));
    screen->BeginScene();
    EXPECT_FALSE(screen->EndScene(true));
  }
}

TEST_F(Dev3DApp2, PendingRendererIsNotUsable) {
  // While creation is pending the renderer exists but HasDevice is false; CompleteCreation(true)
  // makes it usable.
  Engine->CreatePending = true;
  Screen = New<T3DScreen>();
  Screen->AssignDevice(Device.get());
  ASSERT_TRUE(Screen->Renderer);
  EXPECT_FALSE(Screen->HasDevice());
  // The static form accepts null and reports no device.
  EXPECT_FALSE(T3DScreen::HasDevice(nullptr));
  RendererOf(Screen.get())->CompleteCreation(true);
  EXPECT_TRUE(Screen->HasDevice());
  // A creation that fails on the main thread releases the renderer.
  Engine->CreatePending = true;
  Device->SetBounds(TRect{0, 0, 100, 100}, TPoint{0, 0}, 0);
  Screen->AssignDevice(Device.get());
  // Completing the creation with failure drops the renderer.
  RendererOf(Screen.get())->CompleteCreation(false);
  EXPECT_FALSE(Screen->Renderer);
}

// --- Scenes ----------------------------------------------------------------------------

TEST_F(Dev3DApp2, NestedScenesTouchTheDeviceOnce) {
  MakeScreen();
  Engine->TakeLog();
  Screen->BeginScene();
  Screen->BeginScene();
  EXPECT_EQ(Screen->SceneDepth, 2);
  // The inner EndScene returns true without touching the device. Only the outermost pair calls
  // BeginScene, EndScene and Present, once each.
  EXPECT_TRUE(Screen->EndScene(true));
  EXPECT_EQ(Engine->CountOf("EndScene"), 0);
  EXPECT_TRUE(Screen->EndScene(true));
  EXPECT_EQ(Engine->CountOf("BeginScene"), 1);
  EXPECT_EQ(Engine->CountOf("EndScene"), 1);
  EXPECT_EQ(Engine->CountOf("Present"), 1);
  EXPECT_EQ(Screen->SceneDepth, 0);
  // Ending a scene with none open stops on an assertion.
  EXPECT_EQ(AssertionText([&] { Screen->EndScene(false); }), Failure(716));
}

TEST_F(Dev3DApp2, SceneBeginPreparesTheBackBuffer) {
  MakeScreen();
  Screen->BeginScene();
  TRecRenderer* renderer = RendererOf(Screen.get());
  // BeginScene binds the back buffer as the only target, sets a batch limit of 32 triangles and a
  // viewport covering the bounds.
  EXPECT_TRUE(renderer->NoCulling);
  ASSERT_EQ(Screen->TargetStack.size(), 1u);
  EXPECT_EQ(Screen->TargetStack[0]->Surface.get(), renderer->BackBuffer.get());
  EXPECT_EQ(Screen->Batch->Limit, 32);
  EXPECT_EQ(renderer->Viewport, (TRect{0, 0, 640, 480}));
  // EndScene(false) ends the scene without presenting.
  EXPECT_TRUE(Screen->EndScene(false));
  EXPECT_EQ(Engine->CountOf("Present"), 0);
}

TEST_F(Dev3DApp2, SceneBeginFollowsTheWindow) {
  MakeScreen();
  // BeginScene notices the bounds change and makes a new renderer. Bumping the device's Stamp does
  // the same, and a scene with neither change makes none.
  Device->SetBounds(TRect{0, 0, 300, 300}, TPoint{0, 0}, 0);
  Screen->BeginScene();
  Screen->EndScene(false);
  EXPECT_EQ(Engine->CountOf("CreateRenderer"), 2);
  EXPECT_EQ(Screen->Bounds, (TRect{0, 0, 300, 300}));
  ++Device->Stamp;
  Screen->BeginScene();
  Screen->EndScene(false);
  EXPECT_EQ(Engine->CountOf("CreateRenderer"), 3);
  Screen->BeginScene();
  Screen->EndScene(false);
  EXPECT_EQ(Engine->CountOf("CreateRenderer"), 3);
}

// A present that takes its time (a read-back and copy) does not lengthen
// the interval: it runs from the start of one present to the next.
TEST_F(Dev3DApp2, PresentIntervalsRunFromEachPresentsStart) {
  MakeScreen();
  // An interval of 0 removes any wait, so only the present's own 60 ms shows.
  Screen->PresentInterval = 0;
  Engine->PresentMs = 60;
  uint32_t before = GetRunTime();
  EXPECT_TRUE(Screen->Present(TRect{0, 0, 640, 480}, nullptr, 1));
  EXPECT_GE(GetRunTime() - before, 60u);
  // LastPresent is stamped before the slow present runs, so it lies within 60 ms of before.
  EXPECT_LT(Screen->LastPresent - before, 60u) << "stamped when the present began";
}

// Presents keep the interval by the clock, unless the renderer's present
// waits for the display's blank: then the screen waits for nothing. Every
// shown present after the first adds its interval.
TEST_F(Dev3DApp2, PresentsKeepTheIntervalByTheClockUnlessTheDisplayPacesThem) {
  MakeScreen();
  Screen->PresentInterval = 40;
  // Each pass resets the interval record and PresentShown, so the first present waits for nothing.
  // The second present then waits about 40 ms by the clock, aimed 1 ms early, or not at all when
  // the renderer's present waits for the display.
  for (bool display : {false, true}) {
    SCOPED_TRACE(display ? "paced by the display" : "paced by the clock");
    Engine->PresentWaits = display;
    EXPECT_EQ(Screen->PresentsPacedByDisplay(), display);
    Screen->PresentIntervals.Clear();
    Screen->PresentShown = {};
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Screen->Present(TRect{0, 0, 640, 480}, nullptr, 1));
    ASSERT_TRUE(Screen->Present(TRect{0, 0, 640, 480}, nullptr, 1));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Two presents make one interval between them.
    EXPECT_EQ(Screen->PresentIntervals.Count(), 1);
    if (display)
      EXPECT_LT(ms, 20);
    else
      EXPECT_GE(ms, 38.9) << "the second present starts an interval (less the millisecond aimed early) after the first";
  }
}

TEST_F(Dev3DApp2, PresentPassesOneRectangle) {
  MakeScreen();
  // The failing present returns false but still stamps LastPresent. The next present succeeds, so
  // only one call failed.
  Engine->FailCall("Present", reDeviceLost);
  uint32_t before = GetRunTime();
  EXPECT_FALSE(Screen->Present(TRect{0, 0, 640, 480}, nullptr, 1));
  EXPECT_GE(Screen->LastPresent, before);
  EXPECT_TRUE(Screen->Present(TRect{0, 0, 640, 480}, nullptr, 1));
}

// --- View parameters and targets ---------------------------------------------------------

TEST_F(Dev3DApp2, SetViewParamsGivesTheThreeMatrices) {
  MakeScreen();
  TDrawParams params;
  params.PixelRect = TRect{20, 10, 820, 610};
  params.ViewRect = TFloatRect{0, 0, 600, 500};
  params.LogicalSize = TFloatPoint{1200, 1000};
  params.Origin = TFloatPoint{5, 8};
  params.OffsetX = 0.25;
  params.OffsetY = -0.5;
  Screen->SetViewParams(params);
  TRecRenderer* r = RendererOf(Screen.get());
  EXPECT_EQ(r->Viewport, params.PixelRect);

  // Compares m with a matrix built from (row, column, value) entries, zero-based. Entries not
  // listed keep what a default T3DMatrix holds, and failure messages name each entry m11 to m44.
  auto expect = [](const T3DMatrix& m, std::initializer_list<std::tuple<int, int, double>> set, const char* name) {
    T3DMatrix e;
    for (const auto& [row, column, value] : set) e.M[row][column] = float(value);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(m.M[i][j], e.M[i][j]) << name << " m" << i + 1 << j + 1;
  };
  expect(r->Transforms[tsWorld],
         {{0, 0, 0.0025}, {1, 1, -0.0033333333333333335}, {2, 0, -2.0833333333333334e-06},
          {2, 1, 2.777777777777778e-06}, {2, 2, 0.0005773502691896257}, {3, 0, -1.03875},
          {3, 1, 1.0083333333333333}, {3, 2, 1}, {3, 3, 1}},
         "world");
  expect(r->Transforms[tsView],
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {2, 0, -0.5}, {2, 1, 0.33333333333333337}, {3, 0, 0.25},
          {3, 1, 0.5}},
         "view");
  expect(r->Transforms[tsProjection], {{0, 0, 0.5}, {1, 1, 0.5}, {2, 2, 1}, {2, 3, 1}, {3, 2, -0.01}}, "projection");

  TDrawParams back;
  Screen->GetViewParams(back);
  EXPECT_EQ(back.PixelRect, params.PixelRect);
  EXPECT_EQ(back.OffsetY, -0.5);
  EXPECT_DOUBLE_EQ(Screen->ScaleX, 0.5);
  // InvPixelWidth is 1 / 800 for the pixel rect 800 wide.
  EXPECT_DOUBLE_EQ(Screen->InvPixelWidth, 1.0 / 800);
}

TEST_F(Dev3DApp2, UnscaledViewMapsPointsToPixels) {
  MakeScreen();
  Screen->BeginScene();
  TRecRenderer* r = RendererOf(Screen.get());
  const double h = 480;
  // A point at (x, y, z) lands on pixel centre (x, y) pulled towards the
  // view's centre by 1 / (1 + z tan 30° / height), half a pixel up-left.
  const struct {
    double X, Y, Z;
  } cases[] = {{0, 0, 0}, {640, 480, 0}, {100, 400, 0}, {100, 400, 300}, {600, 20, -100}};
  for (const auto& c : cases) {
    // Multiplies the row vector (x, y, z, 1) through the renderer's transforms in order, then maps
    // clip coordinates to pixels with y flipped. For example, (0, 0, 0) has s = 1 and lands on
    // (-0.5, -0.5).
    double v[4] = {c.X, c.Y, c.Z, 1}, w[4];
    for (const T3DMatrix& m : r->Transforms) {
      for (int j = 0; j < 4; ++j) w[j] = v[0] * m.M[0][j] + v[1] * m.M[1][j] + v[2] * m.M[2][j] + v[3] * m.M[3][j];
      std::copy(w, w + 4, v);
    }
    double px = (v[0] / v[3] + 1) / 2 * 640, py = (1 - v[1] / v[3]) / 2 * 480;
    // For example, z = 300 gives s = 1 / (1 + 300 * 0.57735 / 480), about 0.735.
    double s = 1 / (1 + c.Z * DepthFactor / h);
    // The half-pixel shift is exact in the picture plane only.
    double tolerance = c.Z == 0 ? 1e-3 : 0.5;
    EXPECT_NEAR(px, 320 + (c.X - 320) * s - 0.5 * s, tolerance) << c.X << "," << c.Y << "," << c.Z;
    EXPECT_NEAR(py, 240 + (c.Y - 240) * s - 0.5 * s, tolerance) << c.X << "," << c.Y << "," << c.Z;
  }
  Screen->EndScene(false);
}

TEST_F(Dev3DApp2, RenderTargetStack) {
  MakeScreen();
  Screen->BeginScene();
  TRecRenderer* r = RendererOf(Screen.get());
  // Nil with only the back buffer keeps it and binds it again.
  Engine->TakeLog();
  Screen->SetRenderTarget(nullptr, 0, 0);
  EXPECT_EQ(Screen->TargetStack.size(), 1u);
  EXPECT_EQ(Engine->CountOf("SetRenderTarget"), 1);
  EXPECT_EQ(r->GetRenderTarget(), r->BackBuffer.get());

  TRef<T3DTexture> target = r->CreateTexture(tkRenderTargetAlpha, 128, 64, false);
  // Pushing a texture target moves its size by the offset: (10, 20) plus 128×64 gives the rect
  // (10, 20, 138, 84), while view and viewport start at 0, 0.
  Screen->SetRenderTarget(target.get(), 10, 20);
  EXPECT_EQ(Screen->TargetStack.size(), 2u);
  EXPECT_EQ(r->GetRenderTarget(), target->GetSurface(0));
  EXPECT_EQ(Screen->GetTargetRect(), (TRect{10, 20, 138, 84}));
  EXPECT_EQ(Screen->View.PixelRect, (TRect{0, 0, 128, 64}));
  EXPECT_EQ(r->Viewport, (TRect{0, 0, 128, 64}));

  // A null target pops back to the back buffer and restores its rect and viewport.
  Screen->SetRenderTarget(nullptr, 0, 0);
  EXPECT_EQ(Screen->TargetStack.size(), 1u);
  EXPECT_EQ(r->GetRenderTarget(), r->BackBuffer.get());
  EXPECT_EQ(Screen->GetTargetRect(), (TRect{0, 0, 640, 480}));
  EXPECT_EQ(r->Viewport, (TRect{0, 0, 640, 480}));
  Screen->EndScene(false);
}

TEST_F(Dev3DApp2, ClearFlags) {
  MakeScreen();
  Screen->BeginScene();
  Screen->Clear(0xFF336699, true);
  // ClearRect covers pixels 0 and 1 of rows 0 and 1 only, so (1, 1) turns black while the far
  // corner keeps the Clear colour.
  Screen->ClearRect(0xFF000000, TRect{0, 0, 2, 2});
  TRef<TSysBitmap> pixels = RendererOf(Screen.get())->BackBuffer->Pixels;
  EXPECT_EQ(reinterpret_cast<uint32_t*>(pixels->Row(479))[639], 0xFF336699u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(pixels->Row(1))[1], 0xFF000000u);
  Screen->EndScene(false);
}

// --- Drawing ---------------------------------------------------------------------------

TEST_F(Dev3DApp2, TexturedQuadCornersAndCoordinates) {
  MakeScreen();
  Screen->BeginScene();
  // A 40×20 texture pads to 64×32, so its texture coordinates are divided by those sizes.
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{40, 20}, 0xFFFF0000);
  TCustomTexture* bound[1] = {texture.get()};
  TFloatRect rect{0, 0, 40, 20};
  Engine->Draws.clear();
  // U = (2, 0, 0) doubles the width, so the 40×20 rect spans x 100..180 and y 50..70. The four
  // colours go to left-bottom, left-top, right-bottom and right-top.
  Screen->DrawTexturedQuad(bound, 0, T3DPoint{100, 50, 0}, TFloatPoint{0, 0}, T3DPoint{2, 0, 0}, T3DPoint{0, 1, 0},
                           std::span<const TFloatRect>(&rect, 1), 1, 2, 3, 4);
  ASSERT_EQ(Engine->Draws.size(), 1u);
  const TRecDraw& draw = Engine->Draws[0];
  EXPECT_EQ(draw.Flags, dfTextured | dfModulateAlpha) << "one opaque texture, blended by default";
  ASSERT_EQ(draw.Vertices.size(), 6u);
  // (left, bottom), (left, top), (right, bottom); (right, bottom), (left, top), (right, top).
  const struct {
    float X, Y, U, V;
    TARGB Color;
  } expected[6] = {{100, 70, 0, 20 / 32.f, 1}, {100, 50, 0, 0, 2},    {180, 70, 40 / 64.f, 20 / 32.f, 3},
                   {180, 70, 40 / 64.f, 20 / 32.f, 3}, {100, 50, 0, 0, 2}, {180, 50, 40 / 64.f, 0, 4}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(draw.Vertices[i].X, expected[i].X) << i;
    EXPECT_EQ(draw.Vertices[i].Y, expected[i].Y) << i;
    EXPECT_FLOAT_EQ(draw.Vertices[i].TexCoords[0].X, expected[i].U) << i;
    EXPECT_FLOAT_EQ(draw.Vertices[i].TexCoords[0].Y, expected[i].V) << i;
    EXPECT_EQ(draw.Vertices[i].Diffuse, expected[i].Color) << i;
  }
  T3DTexture* device = texture->DeviceTexture.get();
  EXPECT_EQ(device->AddressU, taClamp);
  EXPECT_EQ(device->Filter, tfLinear);
  // The last texel of the 40×20 content holds the fill colour.
  EXPECT_EQ(Texel(device, 0, 39, 19), 0xFFFF0000u);

  Engine->Draws.clear();
  Screen->DrawTexture(texture.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      rect);
  ASSERT_EQ(Engine->Draws.size(), 1u);
  EXPECT_EQ(Engine->Draws[0].Flags, dfTextured | dfModulateColor | dfModulateAlpha);
  EXPECT_EQ(Engine->Draws[0].Vertices[0].Diffuse, 0xFFFFFFFFu);
  // At opacity 0 nothing is drawn, so the count stays 1.
  texture->Opacity = 0;
  Screen->DrawTexture(texture.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      rect);
  EXPECT_EQ(Engine->Draws.size(), 1u);
  EXPECT_EQ(AssertionText([&] {
              Screen->DrawTexture(nullptr, T3DPoint{}, TFloatPoint{}, T3DPoint{}, T3DPoint{}, rect);
            }),
            Failure(918));
  Screen->EndScene(false);
}

TEST_F(Dev3DApp2, BatchDrawFlags) {
  MakeScreen();
  Screen->BeginScene();
  TRef<TSolidTexture> opaque = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0xFFFFFFFF);
  TRef<TSolidTexture> faded = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0xFFFFFFFF);
  faded->Opacity = 128;
  TRef<TSolidTexture> premultiplied = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0xFFFFFFFF);
  premultiplied->SetPremultiplied(true);
  TVertexBuffer* batch = Screen->Batch.get();
  const TFloatPoint uv[1] = {{0, 0}};
  // Draws one triangle through the batch with the texture bound, or none, and ColouredQuad set as
  // given. It returns the flags of the resulting draw, or -1 if there was none, and then resets
  // ColouredQuad.
  auto drawWith = [&](TCustomTexture* texture, uint8_t coloured) {
    Engine->Draws.clear();
    TCustomTexture* bound[1] = {texture};
    batch->BeginBatch(std::span<TCustomTexture* const>(bound, texture ? 1 : 0), texture ? 1 : 0);
    batch->ColouredQuad = coloured;
    int32_t n = texture ? 1 : 0;
    batch->AddTriangle(T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, {uv, size_t(n)}, {uv, size_t(n)},
                       {uv, size_t(n)}, 0, 0, 0, n);
    batch->Flush();
    batch->ColouredQuad = 0;
    return Engine->Draws.empty() ? -1 : int(Engine->Draws[0].Flags);
  };
  EXPECT_EQ(drawWith(nullptr, 0), 6) << "untextured";
  // NeedsBlend starts at 1, a translucent texture sets it, and it stays set for later opaque
  // textures until it is cleared by hand.
  EXPECT_EQ(drawWith(opaque.get(), 0), 5) << "NeedsBlend starts at 1";
  batch->NeedsBlend = 0;
  EXPECT_EQ(drawWith(opaque.get(), 0), 1) << "opaque texture, NeedsBlend already 0";
  EXPECT_EQ(drawWith(opaque.get(), 1), 7) << "coloured quad";
  EXPECT_EQ(drawWith(faded.get(), 0), 5) << "translucent texture";
  EXPECT_EQ(batch->NeedsBlend, 1);
  EXPECT_EQ(drawWith(opaque.get(), 0), 5) << "NeedsBlend stays 1";
  batch->NeedsBlend = 0;
  EXPECT_EQ(drawWith(premultiplied.get(), 0), 7) << "premultiplied texture";
  Screen->EndScene(false);
}

TEST_F(Dev3DApp2, FullBatchIsFlushedAndBegunAgain) {
  MakeScreen();
  Screen->BeginScene();
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0xFFFFFFFF);
  TCustomTexture* one[1] = {texture.get()};
  TVertexBuffer* batch = Screen->Batch.get();
  const TFloatPoint uv[2] = {{0, 0}, {1, 1}};
  Engine->Draws.clear();
  batch->BeginBatch(one, 1);
  // 40 triangles meet a limit of 32. The batch flushes a full draw of 32 by itself, and the last 8
  // go out at Flush with the texture still bound.
  for (int i = 0; i < 40; ++i)
    batch->AddTriangle(T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, {uv, 1}, {uv, 1}, {uv, 1}, 0, 0, 0, 1);
  batch->Flush();
  ASSERT_EQ(Engine->Draws.size(), 2u);
  EXPECT_EQ(Engine->Draws[0].PrimitiveCount, 32);
  EXPECT_EQ(Engine->Draws[1].PrimitiveCount, 8);
  EXPECT_EQ(Engine->Draws[1].Textures[0], texture->DeviceTexture.get());

  TCustomTexture* two[2] = {texture.get(), texture.get()};
  // With two textures the 33rd triangle stops on an assertion instead of flushing. So do
  // coordinate spans of unequal length, two coordinates for one bound texture and a texture count
  // larger than the span given.
  batch->BeginBatch(two, 2);
  for (int i = 0; i < 32; ++i)
    batch->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, {uv, 2}, {uv, 2}, {uv, 2}, 0, 0, 0, 2);
  EXPECT_EQ(AssertionText([&] {
              batch->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, {uv, 2}, {uv, 2}, {uv, 2}, 0, 0, 0, 2);
            }),
            Failure(1571));
  EXPECT_EQ(AssertionText([&] {
              batch->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, {uv, 1}, {uv, 2}, {uv, 2}, 0, 0, 0, 2);
            }),
            Failure(1610));
  batch->Flush();
  batch->BeginBatch(one, 1);
  EXPECT_EQ(AssertionText([&] {
              batch->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, {uv, 2}, {uv, 2}, {uv, 2}, 0, 0, 0, 2);
            }),
            Failure(1614));
  EXPECT_EQ(AssertionText([&] { batch->BeginBatch(one, 2); }), Failure(1502));
  batch->Flush();
  Screen->EndScene(false);
}

TEST_F(Dev3DApp2, FillQuadIsTwoColouredTriangles) {
  MakeScreen();
  Screen->BeginScene();
  Engine->Draws.clear();
  // The corners go in as (p1, p2, p3) and (p2, p4, p3), hence the colours 1, 2, 3, 2, 4, 3 and p4
  // = (10, 10) as vertex 4.
  Screen->FillQuad(T3DPoint{0, 0, 0}, T3DPoint{10, 0, 0}, T3DPoint{0, 10, 0}, T3DPoint{10, 10, 0}, 1, 2, 3, 4);
  ASSERT_EQ(Engine->Draws.size(), 1u);
  const TRecDraw& draw = Engine->Draws[0];
  EXPECT_EQ(draw.Flags, 6);
  ASSERT_EQ(draw.Vertices.size(), 6u);
  const TARGB colors[6] = {1, 2, 3, 2, 4, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(draw.Vertices[i].Diffuse, colors[i]) << i;
  EXPECT_EQ(draw.Vertices[4].X, 10);
  EXPECT_EQ(draw.Vertices[4].Y, 10);
  Screen->EndScene(false);
}

TEST_F(Dev3DApp2, EdgeMeshGrowsOnePixelOutwards) {
  MakeScreen();
  Screen->BeginScene();
  const T3DPoint eye{320, 240, float(-480)};
  TEdgeMesh mesh;
  // edges is a bit set of the quad's sides with all four set; BuildEdgeMesh can clear it, as the
  // edge-on case below shows.
  uint8_t edges = 15;
  Screen->BuildEdgeMesh(mesh, T3DPoint{100, 100, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, eye,
                        TFloatRect{0, 0, 50, 40}, edges);
  EXPECT_EQ(edges, 15);
  // The mesh is a 4×4 grid numbered row by row. Points 5, 6, 9 and 10 are the quad's corners,
  // (100, 100) to (150, 140), and the outer ring lies one pixel beyond them.
  const struct {
    int Index;
    float X, Y;
  } points[] = {{5, 100, 100}, {10, 150, 140}, {0, 99, 99},   {1, 100, 99},  {4, 99, 100},
                {3, 151, 99},  {15, 151, 141}, {12, 99, 141}, {14, 150, 141}, {11, 151, 140}};
  for (const auto& p : points) {
    EXPECT_FLOAT_EQ(mesh.Points[p.Index].X, p.X) << p.Index;
    EXPECT_FLOAT_EQ(mesh.Points[p.Index].Y, p.Y) << p.Index;
  }
  EXPECT_EQ(mesh.TexCoords[0], (TFloatPoint{0, 0}));
  // Fringe points copy the texture coordinates of the nearest quad point: point 0 gets (0, 0), 15
  // gets (50, 40), and 7, at the right end of row 1, gets (50, 0).
  EXPECT_EQ(mesh.TexCoords[15], (TFloatPoint{50, 40}));
  EXPECT_EQ(mesh.TexCoords[7], (TFloatPoint{50, 0}));

  // Deeper, the fringe grows so that it stays one pixel on the screen.
  Screen->BuildEdgeMesh(mesh, T3DPoint{100, 100, float(480 / DepthFactor)}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0},
                        T3DPoint{0, 1, 0}, eye, TFloatRect{0, 0, 50, 40}, edges);
  // With the eye 480 in front, a depth of 480 / DepthFactor scales by 1 / (1 + 480 / 480) = 0.5.
  // One screen pixel is then 2 units, so point 4 moves out to x = 98.
  EXPECT_FLOAT_EQ(mesh.Points[4].X, 98);

  // Seen edge-on the quad gets no fringe.
  uint8_t edgeOn = 15;
  // U along z puts the quad in the plane x = 320, edge-on to the eye at x = 320, so every edge bit
  // is cleared.
  Screen->BuildEdgeMesh(mesh, T3DPoint{320, 100, 0}, TFloatPoint{0, 0}, T3DPoint{0, 0, 1}, T3DPoint{0, 1, 0}, eye,
                        TFloatRect{0, 0, 50, 40}, edgeOn);
  EXPECT_EQ(edgeOn, 0);

  Engine->Draws.clear();
  Screen->BuildEdgeMesh(mesh, T3DPoint{100, 100, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, eye,
                        TFloatRect{0, 0, 50, 40}, edges);
  Screen->DrawEdgeMesh({}, 0, mesh, 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 15);
  ASSERT_EQ(Engine->Draws.size(), 1u);
  // All four sides give the 3×3 cells of the grid: 9 cells of 2 triangles each.
  EXPECT_EQ(Engine->Draws[0].PrimitiveCount, 18);
  EXPECT_EQ(Engine->Draws[0].Flags, 6);
  // Only the quad's own corners keep their alpha: the fringe fades out.
  for (const TVertexParams& v : Engine->Draws[0].Vertices) {
    bool corner = false;
    for (int i : {5, 6, 9, 10}) corner = corner || (v.X == mesh.Points[i].X && v.Y == mesh.Points[i].Y);
    EXPECT_EQ(v.Diffuse >> 24, corner ? 0xFFu : 0u) << v.X << "," << v.Y;
  }
  Engine->Draws.clear();
  Screen->DrawEdgeMesh({}, 0, mesh, 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 1);
  EXPECT_EQ(Engine->Draws[0].PrimitiveCount, 4) << "left fringe and the inner quad";
  // An empty edge set and four bound textures each stop on an assertion.
  EXPECT_EQ(AssertionText([&] { Screen->DrawEdgeMesh({}, 0, mesh, 0, 0, 0, 0, 0); }), Failure(855));
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0xFFFFFFFF);
  TCustomTexture* four[4] = {texture.get(), texture.get(), texture.get(), texture.get()};
  EXPECT_EQ(AssertionText([&] { Screen->DrawEdgeMesh(four, 0, mesh, 0, 0, 0, 0, 15); }), Failure(809));
  Screen->EndScene(false);
}

// --- Application resources ------------------------------------------------------------------

TEST_F(Dev3DApp2, TextureSizeAndUpload) {
  MakeScreen();
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{33, 1}, 0xFF00FF00);
  // 33×1 pads to 64×32, since 32 is the smallest padded size.
  EXPECT_EQ(texture->PaddedWidth, 64);
  EXPECT_EQ(texture->PaddedHeight, 32);
  T3DTexture* device = texture->GetDeviceTexture();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(texture->Ready, 1);
  EXPECT_EQ(texture->Fills, 1);
  // Asking again returns the same device texture and fills nothing more.
  EXPECT_EQ(texture->GetDeviceTexture(), device);
  EXPECT_EQ(texture->Fills, 1) << "content written once per device texture";
  texture->SetSize(TPoint{33, 1});
  EXPECT_EQ(texture->DeviceTexture.get(), device) << "same size keeps the device texture";
  // A new size drops the device texture and resets Ready. Prepare makes and uploads a new one
  // once, and a kind change drops it again.
  texture->SetSize(TPoint{34, 1});
  EXPECT_FALSE(texture->DeviceTexture);
  EXPECT_EQ(texture->Ready, 0);
  texture->Prepare();
  EXPECT_EQ(dynamic_cast<TRecTexture*>(texture->DeviceTexture.get())->Updates, 1);
  texture->SetKind(tkLuminance);
  EXPECT_FALSE(texture->DeviceTexture);
  // Without a device nothing is made.
  TRef<T3DScreen> empty = New<T3DScreen>();
  TRef<TSolidTexture> orphan = New<TSolidTexture>(empty.get(), TPoint{8, 8}, 0);
  EXPECT_EQ(orphan->GetDeviceTexture(), nullptr);
  // A texture needs a screen; null stops on an assertion.
  EXPECT_EQ(AssertionText([] { New<TSolidTexture>(nullptr, TPoint{8, 8}, 0); }), Failure(1678));
}

TEST_F(Dev3DApp2, MipLevelsAreHalvedCopies) {
  MakeScreen();
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{64, 64}, 0xFF204060);
  texture->SetMipmapped(true);
  T3DTexture* device = texture->GetDeviceTexture();
  ASSERT_NE(device, nullptr);
  // 64 halves down to 1 in 7 levels: 64, 32, 16, 8, 4, 2, 1. Level 3 is 8×8, so (7, 7) is its last
  // texel, and level 6 is a single texel.
  EXPECT_EQ(device->GetLevelCount(), 7);
  EXPECT_EQ(Texel(device, 3, 7, 7), 0xFF204060u);
  EXPECT_EQ(Texel(device, 6, 0, 0), 0xFF204060u);
  // Switching mips off after they were asked for keeps the device texture.
  texture->SetMipmapped(false);
  EXPECT_EQ(texture->DeviceTexture.get(), device);
}

TEST_F(Dev3DApp2, PremultipliedContentGoesThroughAPremultipliedBitmap) {
  MakeScreen();
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0x80FF8000);
  texture->SetPremultiplied(true);
  T3DTexture* device = texture->GetDeviceTexture();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Premultiplied, 1);
  // The content is filled through a TSysBitmapPrem bitmap.
  EXPECT_EQ(texture->LastFillClass, &TSysBitmapPrem::Class);
  uint32_t texel = Texel(device, 0, 3, 3);
  // The texel keeps alpha 0x80. Premultiplied, red 0xFF becomes about 0x80 and green 0x80 about
  // 0x40, within one for rounding.
  EXPECT_EQ(texel >> 24, 0x80u);
  EXPECT_NEAR(int((texel >> 16) & 0xFF), 0x80, 1);
  EXPECT_NEAR(int((texel >> 8) & 0xFF), 0x40, 1);

  TRef<TSolidTexture> grey = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0x80FF8000);
  grey->SetKind(tkLuminance);
  grey->SetPremultiplied(true);
  // A luminance texture cannot be premultiplied: the call stops on an assertion, Ready stays 0 and
  // the surface is left unlocked.
  EXPECT_EQ(AssertionText([&] { grey->GetDeviceTexture(); }), Failure(1837));
  EXPECT_EQ(grey->Ready, 0);
  EXPECT_EQ(dynamic_cast<TRecSurface*>(grey->DeviceTexture->GetSurface(0))->Locks, 0) << "unlocked after the failure";
}

TEST_F(Dev3DApp2, FailedLockIsTriedAgain) {
  MakeScreen();
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0xFF000000);
  // The first Lock fails with device lost. The device texture is made but not filled, and the next
  // request fills it.
  Engine->FailCall("Lock", reDeviceLost);
  EXPECT_NE(texture->GetDeviceTexture(), nullptr);
  EXPECT_EQ(texture->Ready, 0);
  EXPECT_EQ(texture->Fills, 0);
  texture->GetDeviceTexture();
  EXPECT_EQ(texture->Ready, 1);
  EXPECT_EQ(texture->Fills, 1);
}

TEST_F(Dev3DApp2, RenderTargetRetryFreesHalvesOfTheOrdinaryTextures) {
  // Each case sets how many times render-target creation runs out of video memory. After each
  // failure the screen releases the upper half, rounded up, of the ordinary textures still held
  // and tries again, up to four times. With 10 textures that frees 9..5, then 4..2, then 1, then
  // 0. The log lines record each attempt.
  const struct {
    int32_t Failures;
    int32_t FirstFreed;  // textures from here to 9 lost their device copies
    bool Made;
    std::vector<std::string> Lines;
  } cases[] = {
      {1, 5, true,
       {"Rt Create First Attempt Ok= False", "Managed Texs= 10",
        "Released Managed Texs from 9 to 5 Rt Create 1nd Attempt Ok= True"}},
      {2, 2, true,
       {"Released Managed Texs from 9 to 5 Rt Create 1nd Attempt Ok= False",
        "Released Managed Texs from 4 to 2 Rt Create 2nd Attempt Ok= True"}},
      {4, 0, true,
       {"Released Managed Texs from 1 to 1 Rt Create 3nd Attempt Ok= False",
        "Released Managed Texs from 0 to 0 Rt Create 4nd Attempt Ok= True"}},
      {5, 0, false, {"Released Managed Texs from 0 to 0 Rt Create 4nd Attempt Ok= False"}},
      {0, 10, true, {"Rt Create First Attempt Ok= True"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Failures);
    MakeScreen();
    std::vector<TRef<TSolidTexture>> ordinary;
    for (int i = 0; i < 10; ++i) {
      ordinary.push_back(New<TSolidTexture>(Screen.get(), TPoint{16, 16}, 0xFF000000));
      // Texture 4 is luminance and is still released with the others, as the freed range 4..2
      // shows.
      if (i == 4) ordinary.back()->SetKind(tkLuminance);
      ASSERT_NE(ordinary.back()->GetDeviceTexture(), nullptr);
    }
    TRef<TSolidTexture> other = New<TSolidTexture>(Screen.get(), TPoint{16, 16}, 0);
    // A tkColor16 texture lies outside the release and keeps its device texture in every case.
    other->SetKind(tkColor16);
    other->GetDeviceTexture();
    TRef<TSolidTexture> target = New<TSolidTexture>(Screen.get(), TPoint{256, 256}, 0);
    target->SetKind(tkRenderTarget);
    Log->Lines.clear();
    // The third argument sets how many calls fail.
    Engine->FailCall("CreateTexture", reOutOfVideoMemory, c.Failures);
    EXPECT_EQ(target->GetDeviceTexture() != nullptr, c.Made);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(ordinary[size_t(i)]->DeviceTexture == nullptr, i >= c.FirstFreed) << "texture " << i;
    EXPECT_TRUE(other->DeviceTexture) << "kinds other than 0 and 3 are kept";
    for (const std::string& line : c.Lines) EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(Dev3DApp2, NoRetryForOtherKindsOrCodes) {
  MakeScreen();
  // Out of memory for an ordinary texture, or device lost for a render target, gives null with no
  // retry and no release. Nothing is remembered, so the next request tries again.
  TRef<TSolidTexture> ordinary = New<TSolidTexture>(Screen.get(), TPoint{16, 16}, 0);
  ordinary->GetDeviceTexture();
  TRef<TSolidTexture> picture = New<TSolidTexture>(Screen.get(), TPoint{16, 16}, 0);
  Engine->FailCall("CreateTexture", reOutOfVideoMemory);
  EXPECT_EQ(picture->GetDeviceTexture(), nullptr);
  TRef<TSolidTexture> target = New<TSolidTexture>(Screen.get(), TPoint{16, 16}, 0);
  target->SetKind(tkRenderTargetAlpha);
  Engine->FailCall("CreateTexture", reDeviceLost);
  EXPECT_EQ(target->GetDeviceTexture(), nullptr);
  EXPECT_TRUE(ordinary->DeviceTexture);
  // The next use tries again.
  EXPECT_NE(picture->GetDeviceTexture(), nullptr);
}

TEST_F(Dev3DApp2, ShadersComeBackAtTheNextScene) {
  Screen = New<T3DScreen>();
  Screen->PresentInterval = 0;
  const TBytes code{3, 0, 0, 0, 1, 2, 3};
  // A shader made before the screen has a device gets its device shader at the next BeginScene,
  // from its kept code; one made after AssignDevice gets it at once.
  TRef<TShader> early = New<TShader>(Screen.get(), code, false);
  EXPECT_FALSE(early->DeviceShader) << "no device yet";
  Screen->AssignDevice(Device.get());
  TRef<TShader> late = New<TShader>(Screen.get(), code, true);
  EXPECT_TRUE(late->DeviceShader);
  Screen->BeginScene();
  EXPECT_TRUE(early->DeviceShader);
  EXPECT_EQ(dynamic_cast<TRecShader*>(early->DeviceShader.get())->Code, code);
  EXPECT_TRUE(dynamic_cast<TRecShader*>(late->DeviceShader.get())->IsVertex);
  Screen->EndScene(false);
}

TEST_F(Dev3DApp2, DeviceLossAndRecovery) {
  MakeScreen();
  Screen->BeginScene();
  Screen->EndScene(true);
  std::vector<int32_t> codes;
  // Records every code the event hears; the argument is 0 each time.
  TRef<TScreenEvent> event =
      New<TScreenEvent>(Screen.get(), [&](T3DScreen*, int32_t code, int32_t argument) {
        codes.push_back(code);
        EXPECT_EQ(argument, 0);
      });
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{40, 40}, 0xFFFFFFFF);
  ASSERT_NE(texture->GetDeviceTexture(), nullptr);
  TRef<TShader> shader = New<TShader>(Screen.get(), TBytes{1, 0, 0, 0, 9}, false);
  ASSERT_TRUE(shader->DeviceShader);
  ASSERT_TRUE(Screen->Batch->VertexList);

  // Losing the device releases the renderer and sends one seRendererReleased. The target stack
  // empties, and every device texture, shader and the batch's vertex list is dropped.
  Engine->LoseDevice();
  EXPECT_FALSE(Screen->Renderer);
  EXPECT_EQ(codes, std::vector<int32_t>{seRendererReleased});
  EXPECT_TRUE(Screen->TargetStack.empty());
  EXPECT_FALSE(texture->DeviceTexture);
  EXPECT_EQ(texture->Ready, 0);
  EXPECT_FALSE(shader->DeviceShader);
  EXPECT_FALSE(Screen->Batch->VertexList);
  // Drawing in between does nothing and fails nothing.
  EXPECT_EQ(texture->GetDeviceTexture(), nullptr);

  Engine->TakeLog();
  // Recovery at BeginScene makes the renderer and shaders at once, but textures only when drawn.
  // The draw below creates the 64×64 texture and fills it a second time.
  Screen->BeginScene();
  EXPECT_TRUE(Screen->HasDevice());
  EXPECT_EQ(Engine->CountOf("CreateRenderer"), 1);
  EXPECT_EQ(Engine->CountOf("CreateShader"), 1) << "shaders at once";
  EXPECT_TRUE(shader->DeviceShader);
  EXPECT_EQ(Engine->CountOf("CreateTexture 0 64x64"), 0) << "textures only when drawn";
  EXPECT_TRUE(Screen->Batch->VertexList);
  TFloatRect rect{0, 0, 40, 40};
  Screen->DrawTexture(texture.get(), T3DPoint{}, TFloatPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, rect);
  EXPECT_EQ(Engine->CountOf("CreateTexture 0 64x64"), 1);
  EXPECT_EQ(texture->Fills, 2);
  EXPECT_TRUE(Screen->EndScene(true));

  event.reset();
  Engine->LoseDevice();
  // Two codes in all, both heard before the reset; the unlinked event hears nothing of the second
  // loss.
  EXPECT_EQ(codes.size(), 1u + 1u) << "an unlinked event hears nothing more";
}

TEST_F(Dev3DApp2, ScreenEventsChain) {
  MakeScreen();
  std::vector<int> heard;
  TRef<TScreenEvent> a = New<TScreenEvent>(Screen.get(), [&](T3DScreen*, int32_t, int32_t) { heard.push_back(1); });
  TRef<TScreenEvent> b = New<TScreenEvent>(Screen.get(), [&](T3DScreen*, int32_t, int32_t) { heard.push_back(2); });
  TRef<TScreenEvent> c = New<TScreenEvent>(Screen.get(), [&](T3DScreen*, int32_t, int32_t) { heard.push_back(3); });
  // Events are called newest first, so after b is unlinked the release reaches c, then a.
  b.reset();
  Screen->ReleaseRenderer();
  EXPECT_EQ(heard, (std::vector<int>{3, 1}));
  // Destroying the screen clears each event's Screen and Next links.
  Screen.reset();
  EXPECT_EQ(a->Screen, nullptr);
  EXPECT_EQ(c->Next, nullptr);
}

TEST_F(Dev3DApp2, ResourcesOutliveTheirScreen) {
  MakeScreen();
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0);
  TRef<TShader> shader = New<TShader>(Screen.get(), TBytes{0, 0, 0, 0}, false);
  texture->GetDeviceTexture();
  // The batch counts as a resource along with the texture and the shader.
  EXPECT_EQ(Screen->GetResources().size(), 3u) << "batch, texture, shader";
  Screen.reset();
  // The resources outlive the screen with their link cleared, and without a screen no device
  // texture is made.
  EXPECT_EQ(texture->Screen, nullptr);
  EXPECT_EQ(shader->Screen, nullptr);
  texture->ReleaseDeviceTexture();
  EXPECT_EQ(texture->GetDeviceTexture(), nullptr);
}

TEST_F(Dev3DApp2, ReleaseDeviceObjectsDropsEveryDeviceObject) {
  MakeScreen();
  TRef<TSolidTexture> texture = New<TSolidTexture>(Screen.get(), TPoint{8, 8}, 0);
  texture->GetDeviceTexture();
  TRef<TShader> shader = New<TShader>(Screen.get(), TBytes{0, 0, 0, 0}, false);
  Screen->BeginScene();
  Screen->EndScene(false);
  // Drops every device object but keeps the renderer.
  Screen->ReleaseDeviceObjects();
  EXPECT_FALSE(texture->DeviceTexture);
  EXPECT_FALSE(shader->DeviceShader);
  EXPECT_FALSE(Screen->Batch->VertexList);
  EXPECT_TRUE(Screen->Renderer);
}

}  // namespace

namespace {

// A colour table on a volume texture, made on demand.
class TCubeTable : public TCustomColoringTexture {
 public:
  // Makes a 32×32×32 volume texture the first time it is asked while the screen has a usable
  // device. It hooks the texture's release, so the reference is dropped whenever the device object
  // goes. The static HasDevice accepts a null Screen.
  TBaseTexture* GetDeviceTexture() override {
    if (!DeviceTexture && T3DScreen::HasDevice(Screen)) {
      DeviceTexture = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
      if (DeviceTexture) DeviceTexture->OnRelease = [this] { ReleaseDeviceTexture(); };
    }
    return DeviceTexture.get();
  }
};

TEST_F(Dev3DApp2, ColouringTexturesComeBackOnDemand) {
  MakeScreen();
  TRef<TCubeTable> table = New<TCubeTable>(Screen.get());
  ASSERT_NE(table->GetDeviceTexture(), nullptr);
  // Losing the device fires OnRelease, and no new table is made until BeginScene brings a renderer
  // back.
  Engine->LoseDevice();
  EXPECT_FALSE(table->DeviceTexture);
  EXPECT_EQ(table->GetDeviceTexture(), nullptr) << "no device until the next scene";
  Screen->BeginScene();
  EXPECT_NE(table->GetDeviceTexture(), nullptr);
  Screen->EndScene(false);
  Screen->ReleaseDeviceObjects();
  EXPECT_FALSE(table->DeviceTexture);
  Screen.reset();
  EXPECT_EQ(table->Screen, nullptr);
  // A colouring texture needs a screen; null stops on an assertion.
  EXPECT_EQ(AssertionText([] { New<TCubeTable>(nullptr); }), Failure(1655));
}

}  // namespace
