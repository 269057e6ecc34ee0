/*
 * Tests the slide object model, starting with pure helpers: ready-state combining, 3×3 row-vector
 * matrices, fit scales and animation frame timing. The object tests then load objects into a
 * TSlideRig from key text built with Obj, KeyPoint and Block. Each one calls UpdateAtTime on the
 * slide so layout, visibility and measuring run, then reads results such as Frame.Origin,
 * EffScaleX, NeededSize or SourceSize. The host tests build a TQivSlideHost over a temporary
 * folder and pass generated resource names to MakeResource. The picture fixtures add a drawer, and
 * the shadow fixture adds a running image task queue whose shutdown order matters. Global state
 * touched here (load callback mode, font cache owner, button source cache) is put back before the
 * test or fixture ends.
 */
#include "show/model/kvQivBox.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivObjects4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <future>
#include <thread>

#include "core/SteadyClock.h"
#include "imaging/PictureCost.h"
#include "imaging/SysImage.h"
#include "imaging/sxLoadCallBack.h"
#include "render3d/Dev3DExt2.h"
#include "render3d/Dev3DTexStore.h"
#include "render3d/DrawManager3D3.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/show/model/QivPictureTestUtils.h"
#include "tests/support/AssertionText.h"
#include "tests/support/StandInLevelStore.h"
#include "tests/support/TempFolder.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextKeys.h"

namespace {

TEST(CombineReadyStateTest, EveryPair) {
  // Rows a, columns b.
  const uint8_t expected[3][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 2}};
  // Every cell of the expected table is the smaller of its row and column, e.g. (2,1) gives 1, and
  // the loop checks all nine pairs, naming the failing pair.
  for (uint8_t a = 0; a < 3; ++a)
    for (uint8_t b = 0; b < 3; ++b) EXPECT_EQ(CombineReadyState(a, b), expected[a][b]) << int(a) << "," << int(b);
}

TEST(Matrix3Test, ProductKeepsOrder) {
  // Row 0 of a times b is 1·2 + 2·1 + 0·0 = 4, 1·0 + 2·1 + 0·4 = 2, 0, giving {4, 2, 0}; ab and ba
  // differ, so swapped arguments would fail.
  TMatrix3 a{{{1, 2, 0}, {0, 1, 0}, {3, 0, 1}}};
  TMatrix3 b{{{2, 0, 0}, {1, 1, 0}, {0, 4, 1}}};
  TMatrix3 ab{{{4, 2, 0}, {1, 1, 0}, {6, 4, 1}}};
  TMatrix3 ba{{{2, 4, 0}, {1, 3, 0}, {3, 4, 1}}};
  EXPECT_EQ(MulMatrix3(a, b), ab);
  EXPECT_EQ(MulMatrix3(b, a), ba);
  EXPECT_EQ(MulMatrix3(a, TMatrix3::Identity()), a);
}

TEST(Matrix3Test, RowVectorTranslates) {
  // The third row carries the translation of a point (x, y, 1).
  TMatrix3 move{{{1, 0, 0}, {0, 1, 0}, {10, -5, 1}}};
  // A row vector picks rows of the matrix: 2·row0 + 3·row1 + 1·row2 = (2,0,0) + (0,3,0) +
  // (10,−5,1) = (12, −2, 1).
  EXPECT_EQ(MulVecMatrix3(TVector3{{2, 3, 1}}, move), (TVector3{{12, -2, 1}}));
  TMatrix3 turn{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};  // a quarter turn
  // (1, 0, 1) picks row0 + row2 = (0,1,0) + (0,0,1), so the x axis turns onto y.
  EXPECT_EQ(MulVecMatrix3(TVector3{{1, 0, 1}}, turn), (TVector3{{0, 1, 1}}));
}

TEST(FitScaleTest, Cases) {
  // FitScale gives min(outer.w / inner.w, outer.h / inner.h): 100×100 around 200×100 gives
  // min(0.5, 1) = 0.5, and 1920×1080 around 960×540 gives 2; any zero side, inner or outer, gives
  // 0.
  struct Case {
    TSingleSize Outer, Inner;
    float Expected;
  } cases[] = {
      {{100, 100}, {200, 100}, 0.5f}, {{100, 100}, {100, 200}, 0.5f}, {{1920, 1080}, {960, 540}, 2.0f},
      {{100, 100}, {0, 100}, 0.0f},   {{100, 100}, {100, 0}, 0.0f},   {{0, 100}, {50, 50}, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(FitScale(c.Outer, c.Inner), c.Expected) << c.Inner.Width << "x" << c.Inner.Height;
}

TEST(SlideHostStopQueryTest, FollowsLoadCallBack) {
  // stop starts true, so the first call must clear it while the load callback mode is still 0.
  bool stop = true;
  SlideHostStopQuery(nullptr, stop);
  EXPECT_FALSE(stop);
  // The load callback mode is global; mode 3 makes the query ask to stop, and the mode goes back
  // to 0 at the end. EXPECT macros do not return, so the reset runs even after a failed check.
  SetLoadCallBackMode(3);
  SlideHostStopQuery(nullptr, stop);
  EXPECT_TRUE(stop);
  SetLoadCallBackMode(0);
}

}  // namespace

// ---- show objects

namespace {

// Builds one Box text: W and H lines, then the extra keys. A non-empty key becomes a single key
// point at time 0, and inner, made of other Block texts, is nested as children. E.g. Block("a",
// 200, 100, "", "Position=0,0\r\n") is a 200×100 box with one key point.
std::string Block(const std::string& guid, int w, int h, const std::string& keys = "", const std::string& key = "",
                  const std::string& inner = "") {
  std::string text = "W=" + std::to_string(w) + "\r\nH=" + std::to_string(h) + "\r\n" + keys;
  return Obj("Box", guid, text, (key.empty() ? "" : KeyPoint("Time=0\r\n" + key)) + inner);
}

// Compares all three coordinates within 1e-3 and tags each failure with what.
void ExpectPoint(const T3DPoint& p, float x, float y, float z, const char* what) {
  EXPECT_NEAR(p.X, x, 1e-3) << what;
  EXPECT_NEAR(p.Y, y, 1e-3) << what;
  EXPECT_NEAR(p.Z, z, 1e-3) << what;
}

TEST(kvQivObjects4Object, PositionInPercentOfTheParentsHalfSize) {
  TSlideRig rig;
  rig.Load(Block("a", 200, 100, "", "Position=0,0\r\n") + Block("b", 200, 100, "", "Position=100,0\r\n") +
           Block("c", 200, 100, "PosMode=Absolute\r\n", "Position=30,-20\r\n") +
           Block("d", 400, 400, "FitMode=None\r\n", "Position=50,50\r\n", Block("e", 10, 10, "", "Position=0,0\r\n")));
  // The slide is 1920×1080, so its centre, and the pivot its children are placed from, is (960,
  // 540).
  rig.Slide->UpdateAtTime(0, true);
  ExpectPoint(rig.Slide->Frame.Origin, 960, 540, 0, "the slide sits on its centre");
  ExpectPoint(rig.Block({0})->Frame.Origin, 960, 540, 0, "pos 0 is the parent's pivot");
  // Position is a percentage of the parent's half size: 100 % of 960 moves b from 960 to 1920.
  ExpectPoint(rig.Block({1})->Frame.Origin, 1920, 540, 0, "pos 100 moves by half the width");
  // With PosMode=Absolute the values are pixels: 960 + 30 and 540 − 20.
  ExpectPoint(rig.Block({2})->Frame.Origin, 990, 520, 0, "absolute positions are pixels");
  // d is unscaled (FitMode=None), so 50 % of the slide's half size is 480 × 270 px, putting d at
  // (1440, 810); e at Position 0 lands on that same point.
  ExpectPoint(rig.Block({3, 0})->Frame.Origin, 1440, 810, 0, "a child sits on its own parent's pivot");
  // The default fit places 200×100 into 1920×1080 with min(1920/200, 1080/100) = min(9.6, 10.8) =
  // 9.6.
  EXPECT_FLOAT_EQ(rig.Block({0})->EffScaleX, 9.6f) << "placed into the slide";
}

TEST(kvQivObjects4Object, PivotAndRotation) {
  TSlideRig rig;
  rig.Load(Block("a", 200, 100, "FitMode=None\r\n", "CenterPos=-100,-100\r\nAngle=90\r\n") +
           Block("b", 200, 100, "FitMode=None\r\n", "CenterPos=0,0\r\n") +
           Block("c", 200, 100, "FitMode=None\r\nCenterMode=Absolute\r\n", "CenterPos=10,20\r\n"));
  rig.Slide->UpdateAtTime(0, true);
  T3DPoint c[4];
  // CenterPos is also a percentage of the half size: −100,−100 moves the pivot onto a's top-left
  // corner, which is then placed at (960, 540).
  rig.Block({0})->GetCornerPoints(c, 4, 0);
  ExpectPoint(c[0], 960, 540, 0, "the top-left corner is the pivot");
  // The second corner lies 200 px along x from the first, and the 90° turn carries it onto +y:
  // (960, 540 + 200).
  ExpectPoint(c[1], 960, 740, 0, "turned a quarter about it");
  rig.Block({1})->GetCornerPoints(c, 4, 0);
  // With the pivot at the centre, the corners lie ±100, ±50 around (960, 540).
  ExpectPoint(c[0], 860, 490, 0, "centre pivot");
  ExpectPoint(c[2], 1060, 590, 0, "centre pivot");
  // With CenterMode=Absolute the pivot lies 10, 20 px from the centre, so the stored offset is
  // −(100 + 10), −(50 + 20).
  EXPECT_EQ(rig.Block({2})->PivotOffset, (TFloatPoint{-110, -70})) << "absolute pivot in pixels from the centre";
  // The last argument is a margin, and each corner moves 5 px outward on both axes; e.g. the
  // top-left goes from 850, 470 to 845, 465.
  rig.Block({2})->GetCornerPoints(c, 4, 5);
  ExpectPoint(c[0], 960 - 110 - 5, 540 - 70 - 5, 0, "margin pushes outward");
  ExpectPoint(c[2], 960 + 90 + 5, 540 + 30 + 5, 0, "margin pushes outward");
  // Asking for fewer than four corners throws EAssertionFailed.
  EXPECT_THROW(rig.Block({2})->GetCornerPoints(c, 3, 0), EAssertionFailed);
}

TEST(kvQivObjects4Object, FitFactor) {
  struct {
    const char* Mode;
    int W, H, ParentW, ParentH;
    double Expected;
  } cases[] = {
      {"Cover", 200, 100, 100, 100, 1},   {"PlaceInto", 200, 100, 100, 100, 0.5}, {"None", 200, 100, 100, 100, 1},
      {"cover", 100, 200, 100, 100, 1},   {"Cover", 0, 100, 100, 100, 0},         {"Cover", 200, 100, 0, 100, 0},
      {"PlaceInto", 0, 100, 100, 100, 0}, {"bogus", 200, 100, 100, 100, 0.5},
  };
  // Each row loads an unscaled parent holding one child and reads the child's scale. Cover takes
  // the larger ratio (200×100 in 100×100 gives max(0.5, 1) = 1), PlaceInto takes the smaller
  // (0.5), and None keeps 1. Mode names match regardless of case, a zero side on either object
  // gives 0, and an unknown name falls back to PlaceInto.
  for (const auto& c : cases) {
    TSlideRig rig;
    rig.Load(Block("p", c.ParentW, c.ParentH, "FitMode=None\r\n", "",
                   Block("c", c.W, c.H, std::string("FitMode=") + c.Mode + "\r\n")));
    rig.Slide->UpdateAtTime(0, true);
    EXPECT_DOUBLE_EQ(rig.Block({0, 0})->EffScaleX, c.Expected) << c.Mode << " " << c.W << "x" << c.H;
  }
}

TEST(kvQivObjects4Object, HideModeAndFacing) {
  struct {
    int HideMode;
    float AngleY;
    bool Shown;
  } cases[] = {{0, 180, true}, {2, 180, false}, {2, 0, true}, {1, 0, false}, {1, 180, true}, {3, 180, false}};
  // Mode 0 is shown even when turned away (AngleY 180). Mode 2 hides only when turned away, mode 1
  // hides only when facing front, and mode 3 hides when turned away.
  for (const auto& c : cases) {
    TSlideRig rig;
    rig.Load(Block("a", 200, 100, "HideMode=" + std::to_string(c.HideMode) + "\r\n",
                   "AngleY=" + std::to_string(c.AngleY) + "\r\n"));
    rig.Slide->UpdateAtTime(0, true);
    EXPECT_EQ(rig.Block({0})->IsShownInView(), c.Shown) << c.HideMode << " " << c.AngleY;
  }
}

TEST(kvQivObjects4Object, VisibilityWindowFollowsTheSlideTimes) {
  TSlideRig rig;
  // The slide runs from 10000 to 20000 ms. DeltaTime1 delays the start by 500 and DeltaTime2 ends
  // 1000 early, so a is visible on [10500, 19000]; the rows just inside and just outside show that
  // both ends are included.
  rig.Load(Block("a", 10, 10, "DeltaTime1=500\r\nDeltaTime2=1000\r\n"), 10000, 20000);
  struct {
    double Time;
    bool Visible;
  } cases[] = {{10000, false}, {10499.99, false}, {10500, true}, {19000, true}, {19000.01, false}};
  for (const auto& c : cases) {
    rig.Slide->UpdateAtTime(c.Time, true);
    EXPECT_EQ(rig.Block({0})->Visible, c.Visible) << c.Time;
  }
}

TEST(kvQivObjects4Object, HitTestingFindsTheTopmostChildFirst) {
  TSlideRig rig;
  rig.Load(Block("a", 400, 400, "FitMode=None\r\n") +
           Block("b", 200, 200, "FitMode=None\r\n", "Position=10,0\r\n", Block("c", 50, 50, "FitMode=None\r\n")));
  rig.Slide->UpdateAtTime(0, true);
  TBlockObject* a = rig.Block({0});
  TBlockObject* b = rig.Block({1});
  TBlockObject* c = rig.Block({1, 0});
  // a spans 760–1160 × 340–740. b moves 10 % of 960 = 96 px right, so it spans 956–1156 × 440–640.
  // c is 50 px square on b's centre (1056, 540), spanning 1031–1081 × 515–565. So (1000, 600) hits
  // only b, (800, 400) hits only a, and (10, 10) hits nothing.
  struct {
    TFloatPoint Point;
    TQivObject* Expected;
  } cases[] = {{{1056, 540}, c}, {{1000, 600}, b}, {{800, 400}, a}, {{10, 10}, nullptr}};
  for (const auto& k : cases) {
    TFloatPoint local;
    EXPECT_EQ(rig.Slide->HitTest(k.Point, {}, local), k.Expected) << k.Point.X << "," << k.Point.Y;
  }
  TFloatPoint local;
  // The filter refuses c, so the search goes on down to b, and local comes back relative to b's
  // centre.
  EXPECT_EQ(rig.Slide->HitTest(
                {1056, 540}, [c](TQivObject* o) { return o != c; }, local),
            b)
      << "c refused";
  EXPECT_NEAR(local.X, 0, 1e-3) << "b's centre";
  // TestPoint on a single object returns that object, with local in its own centre-based
  // coordinates.
  EXPECT_EQ(c->TestPoint({1056, 540}, false, local), c);
  EXPECT_NEAR(local.X, 0, 1e-3);
  EXPECT_NEAR(local.Y, 0, 1e-3);
  EXPECT_EQ(rig.Slide->TestPoint({1056, 540}, false, local), nullptr) << "the slide itself is never hit";
}

TEST(kvQivObjects4Object, ChildrenOfKindZeroGetNoObject) {
  TSlideRig rig;
  // The unknown type Thing still gets a props node but no object, and it is skipped when objects
  // are numbered: c is child 1 with index 1.
  rig.Load(Obj("Box", "a") + Obj("Thing", "b") + Obj("Box", "c"));
  ASSERT_EQ(rig.Slide->GetChildCount(), 2);
  EXPECT_EQ(rig.Slide->RootProps->Child(1)->Object, nullptr);
  EXPECT_EQ(rig.Slide->GetChild(1)->GetGuid(), u"c");
  EXPECT_EQ(rig.Slide->GetChild(1)->GetIndexInParent(), 1);
  // The slide has no parent and answers −1.
  EXPECT_EQ(rig.Slide->GetIndexInParent(), -1);
  EXPECT_EQ(rig.Slide->GetChild(0)->GetSlide(), rig.Slide.get());
  EXPECT_EQ(rig.Slide->GetChild(0)->GetSlideHost(), rig.Host.get());
}

TEST(kvQivObjects4Object, ReloadKeepsObjectsAndDropsTheGoneOnes) {
  TSlideRig rig;
  rig.Load(Obj("Box", "a") + Obj("Box", "b", "", Obj("Box", "b1")) + Obj("Box", "c"));
  TQivObject* a = rig.Slide->GetChild(0);
  TQivObject* c = rig.Slide->GetChild(2);
  // On reload, objects are matched by guid. a and c keep their addresses and take the new order, b
  // and its child b1 are dropped, and d is created.
  rig.Load(Obj("Box", "c") + Obj("Box", "a") + Obj("Box", "d"));
  ASSERT_EQ(rig.Slide->GetChildCount(), 3);
  EXPECT_EQ(rig.Slide->GetChild(0), c);
  EXPECT_EQ(rig.Slide->GetChild(1), a);
  EXPECT_EQ(rig.Slide->GetChild(2)->GetGuid(), u"d");
}

TEST(kvQivObjects4Object, ASecondObjectForOneNodeIsRefused) {
  TSlideRig rig;
  rig.Load(Obj("Box", "a"));
  TQivObjectProps* props = rig.Slide->RootProps->Child(0);
  // Making a second object for a props node that already has one fails an assertion with exactly
  // this text.
  EXPECT_EQ(AssertionText([&] { New<TBlockObject>(rig.Slide.get(), props); }),
            "Assertion failed (kvQivObjects4, line 1511)");
  EXPECT_EQ(rig.Slide->GetChildCount(), 1) << "the refused object left no trace";
}

TEST(kvQivObjects4Object, CommonKeys) {
  TSlideRig rig;
  // a sets every shadow, fit and position key; b checks how loose boolean words and an unknown fit
  // name are read, and what missing keys default to.
  rig.Load(Obj("Box", "a",
               "TranspForClick=1\r\nShadowEnable=1\r\nShadowSize=8\r\nShadowColor=255,0,0\r\nShadowOpacity=40\r\n"
               "ShadowDistance=3\r\nShadowAngle=90\r\nShadowSpreadIndex=2\r\n3DShadow=1\r\nChildInvis=1\r\n"
               "Action=next\r\nFitMode=cover\r\nPosMode=absolute\r\n") +
           Obj("Box", "b", "TranspForClick=yes\r\nShadowEnable=true\r\nFitMode=Other\r\n"));
  TQivObject* a = rig.Slide->GetChild(0);
  EXPECT_TRUE(a->TranspForClick);
  EXPECT_TRUE(a->ShadowEnable);
  EXPECT_EQ(a->ShadowParams.Blur, 8);
  // ShadowColor is written as red,green,blue and appears in TFColor's fields in the reverse order.
  EXPECT_EQ(a->ShadowColor, (TFColor{0, 0, 255}));
  EXPECT_EQ(a->ShadowOpacity, 40);
  EXPECT_EQ(a->ShadowDistance, 3);
  EXPECT_EQ(a->ShadowAngle, 90);
  EXPECT_EQ(a->ShadowParams.CurveIndex, 2);
  EXPECT_TRUE(a->ShadowParams.Shadow3D);
  EXPECT_TRUE(a->ChildInvis);
  EXPECT_EQ(a->Action, u"next");
  EXPECT_EQ(a->FitMode, fmCover);
  EXPECT_EQ(a->PosMode, pmAbsolute);
  TQivObject* b = rig.Slide->GetChild(1);
  EXPECT_FALSE(b->TranspForClick) << "booleans are 1 or 0 only";
  EXPECT_FALSE(b->ShadowEnable);
  EXPECT_EQ(b->FitMode, fmPlaceInto);
  // Without ShadowSize or ShadowDistance, blur defaults to 16 and distance to 1.5.
  EXPECT_EQ(b->ShadowParams.Blur, 16);
  EXPECT_EQ(b->ShadowDistance, 1.5f);
  // Changed is cleared by hand so only the setter's effect is measured: an equal value leaves 0,
  // and a new value sets 1.
  b->Changed = 0;
  b->SetShadowDistance(1.5f);
  EXPECT_EQ(b->Changed, 0) << "an equal value marks nothing";
  b->SetShadowDistance(2);
  EXPECT_EQ(b->Changed, 1);
}

TEST(kvQivObjects4Object, MaxSizeGrowsWithThePerspective) {
  // The eye sits at −1080 / DepthFactor. ZPos is a percentage of the half height, so −100 means z
  // = −540, and the needed size grows by 1 / (1 − z / eyeDepth); 100 moves the box away and
  // shrinks it. Rows −400 and −347 both expect 10, the cap on the growth.
  const double eyeDepth = -1080 / DepthFactor;
  struct {
    int PosZ;
    double Factor;
  } cases[] = {{0, 1}, {-100, 1 / (1 - (-540) / eyeDepth)}, {-400, 10}, {-347, 10}, {100, 1 / (1 - 540 / eyeDepth)}};
  for (const auto& c : cases) {
    TSlideRig rig;
    rig.Load(Block("a", 100, 50, "FitMode=None\r\n", "ZPos=" + std::to_string(c.PosZ) + "\r\n"));
    rig.Slide->UpdateAtTime(0, true);
    EXPECT_NEAR(rig.Block({0})->NeededSize.Width, 100 * c.Factor, 1e-2) << c.PosZ;
    EXPECT_NEAR(rig.Block({0})->NeededSize.Height, 50 * c.Factor, 1e-2) << c.PosZ;
  }
}

TEST(kvQivObjects4Object, MeasuringTakesTheLargestSizeOverTheKeyTimes) {
  TSlideRig rig;
  rig.Load(Obj("Box", "a", "W=100\r\nH=50\r\nFitMode=None\r\n",
               KeyPoint("Time=0\r\nScaleX=100\r\nScaleY=100\r\n") +
                   KeyPoint("Time=1000\r\nScaleX=300\r\nScaleY=50\r\n") +
                   KeyPoint("Time=2000\r\nScaleX=100\r\nScaleY=200\r\n")));
  // Measuring visits every key time. Width peaks at 300 % of 100 at t = 1000, and height peaks at
  // 200 % of 50 at t = 2000, giving 300 × 100 although no single key has both.
  rig.Slide->UpdateAtTime(500, true);
  EXPECT_EQ(rig.Slide->KeyFrames.size(), 3u);
  EXPECT_NEAR(rig.Block({0})->NeededSize.Width, 300, 1e-3);
  EXPECT_NEAR(rig.Block({0})->NeededSize.Height, 100, 1e-3);
  // Back at t = 500, the scale is halfway from 100 % to 300 %, which is 2.
  EXPECT_NEAR(rig.Block({0})->EffScaleX, 2, 1e-6) << "the time is restored after measuring";
  EXPECT_EQ(rig.Slide->NeededSize, (TSingleSize{1920, 1080}));
}

TEST(kvQivObjects4Object, UpdatesWithoutChangeDoNoWork) {
  TSlideRig rig;
  rig.Load(Block("a", 100, 50, "", "", ""));
  // UpdateFrameValues syncs the frame, so NeedsRedraw turns false; a repeat update at the same
  // time must leave the child's LastTime alone.
  rig.Slide->UpdateAtTime(100, true);
  rig.Slide->UpdateFrameValues(true);
  EXPECT_FALSE(rig.Slide->NeedsRedraw());
  double before = rig.Slide->RootProps->Child(0)->LastTime();
  rig.Slide->UpdateAtTime(100, true);
  EXPECT_EQ(rig.Slide->RootProps->Child(0)->LastTime(), before);
  // Setting Changed on one child is enough for the slide to report a redraw.
  rig.Block({0})->Changed = 1;
  EXPECT_TRUE(rig.Slide->NeedsRedraw()) << "a child's change reaches the slide";
}

// Drawing and the colour-filter textures need a device.
class kvQivObjects4Drawing : public ComposerTest {};

TEST_F(kvQivObjects4Drawing, OnlyVisibleShownObjectsDrawAndFlagsClear) {
  TSlideRig rig;
  rig.Load(Block("a", 10, 10, "DeltaTime1=500\r\n") + Block("b", 10, 10, "HideMode=2\r\n", "AngleY=180\r\n") +
           Block("c", 10, 10, "", "", Block("c1", 5, 5)));
  // At t = 100, a's 500 ms delay has not passed and b shows its hidden back; c and its child
  // should each be drawn once.
  rig.Slide->UpdateAtTime(100, true);
  EXPECT_TRUE(rig.Slide->NeedsRedraw());
  ASSERT_TRUE(Drawer->DrawItemAt(rig.Slide.get(), Window));
  EXPECT_EQ(rig.Block({0})->Draws, 0) << "outside its time window";
  EXPECT_EQ(rig.Block({1})->Draws, 0) << "its hidden back faces the viewer";
  EXPECT_EQ(rig.Block({2})->Draws, 1);
  EXPECT_EQ(rig.Block({2, 0})->Draws, 1);
  EXPECT_FALSE(rig.Slide->NeedsRedraw()) << "drawing syncs every object";
  rig.Slide->UpdateAtTime(600, true);
  EXPECT_TRUE(rig.Slide->NeedsRedraw()) << "a became visible";
}

TEST_F(kvQivObjects4Drawing, FilterTransitionKinds) {
  // Key 0 holds one Invert filter and key 1000 holds none, so at t = 500 the filter transition is
  // halfway.
  const std::string keys = KeyPoint("Time=0\r\nobject Invert:Filter\r\nend\r\n") + KeyPoint("Time=1000\r\n");
  TSlideRig rig;
  rig.Load(Obj("Image", "a", "W=10\r\nH=10\r\n", keys) + Obj("Image", "b", "W=10\r\nH=10\r\n", KeyPoint("Time=0\r\n")));
  rig.Slide->UpdateAtTime(500, true);
  TFilterTransition out;
  rig.Block({0})->GetFilterTransition(out, Drawer.get());
  EXPECT_EQ(out.Kind, 2) << "a per-channel chain blends strips";
  EXPECT_DOUBLE_EQ(out.Fraction, 0.5);
  ASSERT_NE(out.Texture1, nullptr);
  ASSERT_NE(out.Texture2, nullptr);
  EXPECT_FALSE(out.Texture1->Volume);
  // Two distinct flat textures, one for each end of the transition.
  EXPECT_NE(out.Texture1, out.Texture2);
  EXPECT_TRUE(rig.Block({0})->ColorFilterChanged()) << "the fraction moved since the last frame";

  // Assigning a 32 × 1024 lookup bitmap switches the result to kind 1 with a volume texture.
  rig.Block({0})->Lookup = NewSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  rig.Block({0})->GetFilterTransition(out, Drawer.get());
  EXPECT_EQ(out.Kind, 1) << "a colour lookup needs the cube";
  ASSERT_NE(out.Texture1, nullptr);
  EXPECT_TRUE(out.Texture1->Volume);

  // b has only an empty key point at time 0.
  rig.Block({1})->GetFilterTransition(out, Drawer.get());
  EXPECT_EQ(out.Kind, 0) << "no chain and no lookup";
  EXPECT_EQ(out.Texture1, nullptr);
}

}  // namespace

// ---- slide host

namespace {

// A slide host over a temporary folder holding the pictures the tests
// write; the view is 1920 × 1080.
class kvQivObjects4Host : public ::testing::Test {
 protected:
  // Writes two 40 × 20 pictures into the temporary folder. One is an RGBA PNG whose left half is
  // white with alpha 0x40 and whose right half is opaque black. The other is a one-channel JPEG,
  // black on the left and white on the right; the mask tests sample both halves.
  void SetUp() override {
    Source = New<TFolderSource>(Folder.Path());
    Accessor = New<TFileAccessor>(Source.get());
    TPngSpec png;
    png.Width = 40;
    png.Height = 20;
    png.ColorType = PNG_COLOR_TYPE_RGBA;
    png.Pixel = [](int x, int) { return x < 20 ? 0x40FFFFFFu : 0xFF000000u; };  // left translucent white
    Write("alpha.png", EncodePng(png));
    TJpegSpec jpeg;
    jpeg.Width = 40;
    jpeg.Height = 20;
    jpeg.Components = 1;
    jpeg.Sample = [](int x, int, int) { return uint8_t(x < 20 ? 0 : 255); };
    Write("photo.jpg", EncodeJpeg(jpeg));
  }
  // The host is released before the global button source cache is cleared, so the next test starts
  // with an empty cache.
  void TearDown() override {
    Host.reset();
    ButtonSourceCache()->Clear();
  }

  // The view-size callback fixes the view at 1920 × 1080 and the ini callback never supplies a
  // list; effectResource may be empty.
  void MakeHost(TQivSlideHost::TEffectResourceCallback effectResource = {}) {
    Host = New<TQivSlideHost>(
        Accessor.get(), false, Folder.Path(),
        [] {
          return TPoint{1920, 1080};
        },
        [](const UnicodeString&) -> TIniList* { return nullptr; }, std::move(effectResource));
  }
  // Parent folders are created first so nested names such as T/p.png can be written.
  void Write(const std::string& name, const TBytes& bytes) {
    std::filesystem::create_directories((Folder.HostPath() / name).parent_path());
    std::ofstream(Folder.HostPath() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A button theme "T" whose nine parts cut one 30 × 20 picture.
  void WriteTheme() {
    // The nine rectangles tile the 30 × 20 picture as a 3 × 3 grid, with columns 0–10, 10–20,
    // 20–30 and rows 0–5, 5–15, 15–20. They run clockwise from the top-left and end with the
    // centre, matching keys[k].
    const int rects[9][4] = {{0, 0, 10, 5},    {10, 0, 20, 5},  {20, 0, 30, 5}, {20, 5, 30, 15}, {20, 15, 30, 20},
                             {10, 15, 20, 20}, {0, 15, 10, 20}, {0, 5, 10, 15}, {10, 5, 20, 15}};
    const char* keys[9] = {"LeftTop", "Top",        "RightTop", "Right", "RightBottom",
                           "Bottom",  "LeftBottom", "Left",     "Center"};
    std::string ini;
    // All three states cut the same nine parts from p.png.
    for (const char* section : {"NormalState", "HoverState", "ClickState"}) {
      ini += std::string("[") + section + "]\n";
      for (int k = 0; k < 9; ++k)
        ini += std::string(keys[k]) + "=p.png," + std::to_string(rects[k][0]) + "," + std::to_string(rects[k][1]) +
               "," + std::to_string(rects[k][2]) + "," + std::to_string(rects[k][3]) + "\n";
    }
    TPngSpec png;
    png.Width = 30;
    png.Height = 20;
    png.ColorType = PNG_COLOR_TYPE_RGBA;
    png.Pixel = [](int, int) { return 0xFF336699u; };
    Write("T/p.png", EncodePng(png));
    TRef<TStringStream> stream = New<TStringStream>(AnsiString(ini));
    // The theme is loaded through the host's producer under the name T; if the load fails, the
    // test stops.
    ASSERT_TRUE(Host->ButtonHost->GetProducer(u"T")->LoadTheme(stream.get(), u"T"));
  }

  // −1, −1 stands for no picture, so a null result can be compared like a size.
  static TPoint SizeOf(TImage* image) { return image ? image->Info.Size : TPoint{-1, -1}; }
  // Returns mip level 0 of the image's store in the requested format, cast to TSysBitmap.
  static TSysBitmap* Level0(TImage* image, TPixelFormat* format) {
    return static_cast<TSysBitmap*>(image->Store->GetMipLevel(0, format, &TSysBitmap::Class));
  }

  TTempFolder Folder;
  TRef<TFileSource> Source;
  TRef<TFileAccessor> Accessor;
  TRef<TQivSlideHost> Host;
};

TEST_F(kvQivObjects4Host, EachPrefixMakesItsPicture) {
  // The callback receives the kind parsed from the name and returns a 64 × 32 picture; the case
  // list expects the made resource at the 1920 × 1080 view size instead.
  MakeHost([](int32_t kind) -> TRef<TImage> {
    TRef<TSysBitmap> bitmap = NewSysBitmap(64, 32, PixelFormatA8R8G8B8);
    FillSysBitmapRect(bitmap.get(), TRect{0, 0, 64, 32}, 0xFF000000u | uint32_t(kind * 40));
    return ImageFromBitmap(bitmap.get(), true, u"resource");
  });
  WriteTheme();
  // A 100 × 50 shadow with blur 4 provides a real shadow key.
  TShadowParams shadow;
  shadow.SetRect(0, 0, 100, 50);
  shadow.SetBlur(4);
  TRef<TStringList> lines = New<TStringList>();
  lines->Add(u"Hello");
  struct {
    UnicodeString Name;
    TPoint Size;  // (-1, -1): no picture
  } cases[] = {
      {FormatButtonKey(u"T", 0, 60, 0, 0, 0), {60, 20}},
      {FormatButtonKey(u"Other", 0, 60, 0, 0, 0), {-1, -1}},
      {BuildShadowKey(shadow), {-2, -2}},  // some size
      {MakeTextParamsKey(lines.get(), TTextParams()), {-2, -2}},
      {u"Mask: alpha.png", {40, 20}},
      {u"Mask: photo.jpg", {40, 20}},
      {u"PresetedMask:64:32:1:10:20", {64, 32}},
      {u"SlideEffectBuffer:", {1920, 1080}},
      {u"EffectResource:3, 1920, 1080", {1920, 1080}},
      {u"EffectResource:x", {-1, -1}},
      {u"EffectResource:", {-1, -1}},
      {u"TextWithSize:200:100:Hi", {200, 100}},
      {u"TextWithSize:0:100:Hi", {-1, -1}},
      {u"TextWithSize:100:-3:Hi", {-1, -1}},
      {u"shadow: " + BuildShadowKey(shadow).substr(8), {-1, -1}},
      {u"alpha.png", {-1, -1}},
  };
  // Size −2 accepts any non-empty picture, for keys whose size depends on rendering. The button 60
  // wide takes the 20 px height of the theme picture. An unloaded theme, a malformed effect
  // resource, a non-positive text size, a shadow key behind a lower-case prefix and a plain file
  // name should all give nothing.
  for (const auto& c : cases) {
    TRef<TImage> made = Host->MakeResource(c.Name);
    std::string label = UnicodeToStdUtf8(c.Name);
    if (c.Size.X == -2) {
      ASSERT_NE(made, nullptr) << label;
      EXPECT_GT(made->Info.Size.X, 0) << label;
    } else {
      EXPECT_EQ(SizeOf(made.get()), c.Size) << label;
    }
  }
  // Through the accessor a generated name is cached like a file.
  TRef<TImage> viaAccessor = Accessor->GetImage(u"PresetedMask:64:32:1:10:20");
  EXPECT_EQ(SizeOf(viaAccessor.get()), (TPoint{64, 32}));
  // A second fetch of the same generated name returns the same handle, so the accessor served it
  // from its cache.
  EXPECT_EQ(Accessor->GetImage(u"PresetedMask:64:32:1:10:20").get()->Handle,
            static_cast<kvQivFileAccessor2::TQivImage*>(viaAccessor.get())->Handle);
}

TEST_F(kvQivObjects4Host, EffectResourcesAreViewSizedRgb) {
  MakeHost();
  // Without a callback, an effect resource cannot be made.
  EXPECT_EQ(Host->MakeResource(u"EffectResource:3"), nullptr) << "no callback";
  Host->EffectResourceCallback = [](int32_t kind) -> TRef<TImage> {
    TRef<TSysBitmap> bitmap = NewSysBitmap(16, 8, PixelFormatA8R8G8B8);
    FillSysBitmapRect(bitmap.get(), TRect{0, 0, 16, 8}, kind == 3 ? 0xFF102030u : 0xFFFFFFFFu);
    return ImageFromBitmap(bitmap.get(), true, u"resource");
  };
  // The 16 × 8 picture comes back as a 24-bit, view-sized bitmap named EffectResourceName.
  TRef<TImage> made = Host->MakeResource(u"EffectResource:3");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Info.Name, EffectResourceName);
  TBitmap* bitmap = made->GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(bitmap->Width, 1920);
  EXPECT_EQ(bitmap->Height, 1080);
  // The fill 0xFF102030 read back at (900, 500) gives TFColor{0x30, 0x20, 0x10}: the lowest byte
  // lands in the first field.
  TFColor c = Level0(made.get(), PixelFormatR8G8B8)->Rows24(500)[900];
  EXPECT_EQ(c, (TFColor{0x30, 0x20, 0x10}));
}

TEST_F(kvQivObjects4Host, MasksKeepRealAlphaAndTurnBrightnessIntoAlpha) {
  MakeHost();
  // The PNG mask takes the Mask: name as its picture name.
  TRef<TImage> png = Host->MakeResource(u"Mask: alpha.png");
  TRef<TImage> jpeg = Host->MakeResource(u"Mask: photo.jpg");
  ASSERT_NE(png, nullptr);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(png->Info.Name, u"Mask: alpha.png");
  TSysBitmap* a = Level0(png.get(), PixelFormatA8R8G8B8);
  EXPECT_EQ(a->Rows32(5)[5].A, 0x40) << "the picture's own alpha";
  EXPECT_EQ(a->Rows32(5)[30].A, 0xFF);
  TSysBitmap* b = Level0(jpeg.get(), PixelFormatA8R8G8B8);
  // The JPEG has no alpha, so its brightness becomes alpha; the bounds leave 8 levels of slack at
  // each end for lossy coding.
  EXPECT_LT(b->Rows32(5)[5].A, 8) << "black is transparent";
  EXPECT_GT(b->Rows32(5)[35].A, 247) << "white is opaque";
}

TEST_F(kvQivObjects4Host, SizedTextPlaceholders) {
  MakeHost();
  // An empty text after the size still gives a placeholder.
  TRef<TImage> plain = Host->MakeResource(u"TextWithSize:100:100:");
  ASSERT_NE(plain, nullptr) << "an empty text gives the placeholder without text";
  EXPECT_EQ(plain->Info.Name, SizedTextName);
  TSysBitmap* p = Level0(plain.get(), PixelFormatR8G8B8);
  // The frame is 170 grey and 2 px thick, which is 2 % of 100 px: (0,0) and (1,1) are frame, and
  // (2,2) is the 100 grey inside.
  EXPECT_EQ(p->Rows24(0)[0], (TFColor{170, 170, 170})) << "the frame";
  EXPECT_EQ(p->Rows24(50)[50], (TFColor{100, 100, 100})) << "the inside";
  EXPECT_EQ(p->Rows24(1)[1], (TFColor{170, 170, 170})) << "inset by 2 % of the height";
  EXPECT_EQ(p->Rows24(2)[2], (TFColor{100, 100, 100}));

  TRef<TImage> text = Host->MakeResource(u"TextWithSize:100:100:A very long text that has to shrink a lot");
  ASSERT_NE(text, nullptr);
  TSysBitmap* t = Level0(text.get(), PixelFormatR8G8B8);
  // The rendered text box is light grey on the dark inside.
  int left = 100, right = -1;
  // Scans inside the frame (3 to 96) for the light grey. left starts past the right edge and right
  // before the left edge, so a scan that finds nothing fails the next check.
  for (int y = 3; y < 97; ++y)
    for (int x = 3; x < 97; ++x)
      if (t->Rows24(y)[x] == TFColor{170, 170, 170}) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(right, left) << "no text drawn";
  // The long text is shrunk until its box spans about 90 of the 100 px, within 2 px.
  EXPECT_NEAR(right - left + 1, 90, 2) << "90 % of the width";
}

TEST_F(kvQivObjects4Host, ExeGuidOwnsTheFontCache) {
  ASSERT_NE(FontCache, nullptr);
  UnicodeString saved = FontCache->OwnerGuid;
  const std::u16string id = u"{1234-ab}";
  // ExeGUID holds a 4-byte little-endian count of UTF-16 units (9 here), then each unit low byte
  // first; the host reads it when made and gives the id to the global font cache.
  TBytes bytes{uint8_t(id.size()), 0, 0, 0};
  for (char16_t ch : id) {
    bytes.push_back(uint8_t(ch));
    bytes.push_back(uint8_t(ch >> 8));
  }
  Write("ExeGUID", bytes);
  MakeHost();
  EXPECT_EQ(FontCache->OwnerGuid, id);
  Host.reset();
  // A count of 200 with only one unit present is refused, so the owner set just before is kept.
  Write("ExeGUID", TBytes{200, 0, 0, 0, 'x', 0});  // a length beyond the entry
  FontCache->SetOwnerGuid(u"kept");
  MakeHost();
  EXPECT_EQ(FontCache->OwnerGuid, u"kept");
  // The global owner is restored for the tests that follow.
  FontCache->SetOwnerGuid(saved);
}

TEST_F(kvQivObjects4Host, ExtractorsAndCallbacks) {
  MakeHost();
  TRef<TAbstractExtractorWrapper> a = New<TAbstractExtractorWrapper>(u"clip.mp4");
  // Extractors are found by their exact name, and after removal the lookup finds nothing.
  Host->AddExtractor(a.get());
  EXPECT_EQ(Host->FindExtractor(u"clip.mp4"), a);
  EXPECT_EQ(Host->FindExtractor(u"CLIP.mp4"), nullptr) << "keys compare exactly";
  Host->RemoveExtractor(a.get());
  EXPECT_EQ(Host->FindExtractor(u"clip.mp4"), nullptr);
  // A host built with an empty folder path and no view-size callback fails an assertion with
  // exactly this text.
  EXPECT_EQ(AssertionText([&] {
              New<TQivSlideHost>(
                  Accessor.get(), false, u"", TQivSlideHost::TViewSizeCallback(),
                  [](const UnicodeString&) -> TIniList* { return nullptr; }, TQivSlideHost::TEffectResourceCallback());
            }),
            "Assertion failed (kvQivObjects4, line 1272)");
  // Released with the host, the factory leaves the source.
  int32_t before = Source->CallbackCount();
  Host.reset();
  EXPECT_EQ(Source->CallbackCount(), before - 1);
}

}  // namespace

// ---- pictures and boxes

namespace {

TEST(kvQivObjects4Anim, IntervalsFromText) {
  struct {
    const char16_t* Text;
    int32_t Count;
    std::vector<int32_t> Expected;
  } cases[] = {
      {u"50", 4, {50, 50, 50, 50}}, {u"", 4, {100, 100, 100, 100}}, {u"10,20", 4, {10, 20, 20, 20}},
      {u"10,x,30", 3, {10, 0, 30}}, {u"1,2,3,4", 2, {1, 2}},        {u"5", 0, {}},
  };
  // Count sets how many intervals there are. One value fills them all, empty text gives 100 each,
  // and a short list repeats its last entry (10,20 becomes 10,20,20,20). An unreadable entry reads
  // as 0, extra entries are dropped, and Count 0 gives none.
  for (const auto& c : cases) {
    TImageAnimationParams p;
    p.Count = c.Count;
    ParseAnimIntervals(c.Text, p);
    EXPECT_EQ(p.Intervals, c.Expected) << std::u16string(c.Text).size() << " " << c.Count;
  }
}

TEST(kvQivObjects4Anim, FrameWalk) {
  // Three 100 ms frames played twice, six steps over 600 ms.
  TImageAnimationParams p;
  p.Enable = true;
  p.Columns = 3;
  p.Count = 3;
  p.Intervals = {100, 100, 100};
  p.RepeatCount = 2;
  struct {
    double Time;
    int32_t Frame;
  } repeated[] = {{0, 0},   {50, 0},  {100, 0}, {150, 1}, {250, 2}, {350, 0}, {450, 1},
                  {550, 2}, {600, 2}, {650, 2}, {900, 2}, {1e7, 2}, {-50, 0}};
  // Frame i covers (100·i, 100·(i+1)] of each pass, so 100 is still frame 0 and 150 is frame 1,
  // and 350 starts the second pass at frame 0. From 600 on, the walk has ended and holds the last
  // frame; negative times give frame 0.
  for (const auto& c : repeated) EXPECT_EQ(AnimFrameAt(p, c.Time), c.Frame) << c.Time;
  // RepeatCount 0 loops: 650 mod 300 = 50 gives frame 0, and 3e9 + 150 reduces to 150, which is
  // frame 1.
  p.RepeatCount = 0;
  EXPECT_EQ(AnimFrameAt(p, 650), 0) << "for ever";
  EXPECT_EQ(AnimFrameAt(p, 3e9 + 150), 1) << "far passes are skipped, not walked";
  // The offset is subtracted first: 150 − 100 = 50, which is frame 0.
  p.Offset = 100;
  EXPECT_EQ(AnimFrameAt(p, 150), 0);
  p.Offset = 0;
  // Intervals of 0 (malformed text) count as a millisecond: the walk ends.
  p.Intervals = {0, 0, 0};
  // With every interval at 1 ms, 1.5 falls in frame 1 and 2.5 in frame 2.
  EXPECT_EQ(AnimFrameAt(p, 1.5), 1);
  EXPECT_EQ(AnimFrameAt(p, 2.5), 2);
  // A disabled animation stays on frame 0.
  p.Enable = false;
  EXPECT_EQ(AnimFrameAt(p, 150), 0);
}

// Adds nothing to PictureSlideTest; it gives the picture tests their own name.
class kvQivObjects4Pictures : public PictureSlideTest {};

TEST_F(kvQivObjects4Pictures, GifFramesAtlasOnlyForTheLowerCaseExtension) {
  // Only an animated picture with a lower-case .gif extension is fetched with the |framesatlas
  // suffix; with RestoreAlpha, the fetch uses the Mask: name.
  Rig->Load(Obj("Image", "a", "ImageName=anim.gif\r\nAnimEnable=1\r\nAnimColumns=3\r\nAnimCount=3\r\n") +
            Obj("Image", "b", "ImageName=ANIM2.GIF\r\nAnimEnable=1\r\nAnimColumns=3\r\nAnimCount=3\r\n") +
            Obj("Image", "c", "ImageName=anim.gif\r\n") +
            Obj("Image", "d", "ImageName=alpha.png\r\nRestoreAlpha=1\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  EXPECT_EQ(Image(0)->FetchedName, u"anim.gif|framesatlas");
  EXPECT_EQ(Image(1)->FetchedName, u"ANIM2.GIF");
  EXPECT_EQ(Image(2)->FetchedName, u"anim.gif") << "not animated";
  EXPECT_EQ(Image(3)->FetchedName, u"Mask: alpha.png") << "fetched as a mask";
  ASSERT_NE(Image(0)->Picture, nullptr);
  // anim.gif has three 8 × 6 frames, laid side by side as 24 × 6. SourceSize stays at one frame,
  // and the unanimated fetch gives only the first frame.
  EXPECT_EQ(Image(0)->Picture->Info.Size, (TPoint{24, 6})) << "three frames side by side";
  EXPECT_EQ(Image(0)->SourceSize, (TSingleSize{8, 6})) << "one frame";
  EXPECT_EQ(Image(2)->SourceSize, (TSingleSize{8, 6})) << "the first frame only";
}

TEST_F(kvQivObjects4Pictures, AnimationKeysAreKeptWithinTheSheet) {
  struct {
    const char* Keys;
    int32_t Columns, Rows, Count;
  } cases[] = {
      {"AnimColumns=0\r\nAnimRows=-3\r\nAnimCount=5\r\n", 1, 1, 1},
      {"AnimColumns=2\r\nAnimRows=2\r\nAnimCount=-5\r\n", 2, 2, 0},
      {"AnimColumns=2\r\nAnimRows=2\r\nAnimCount=1000000000\r\n", 2, 2, 4},
      {"AnimColumns=100000\r\nAnimRows=100000\r\nAnimCount=2000000000\r\n", 100000, 100000, 65536},
      {"AnimColumns=x\r\nAnimCount=3\r\n", 1, 1, 1},
  };
  // Columns and rows are at least 1 (0, −3 and x all become 1). Count is clamped to 0 .. Columns ×
  // Rows (2 × 2 caps 10⁹ at 4) and to 65536 for huge sheets, and the interval list always has
  // Count entries.
  for (const auto& c : cases) {
    Rig->Load(Obj("Image", "a", std::string("AnimEnable=1\r\n") + c.Keys));
    const TImageAnimationParams& p = Image(0)->AnimParams;
    EXPECT_EQ(p.Columns, c.Columns) << c.Keys;
    EXPECT_EQ(p.Rows, c.Rows) << c.Keys;
    EXPECT_EQ(p.Count, c.Count) << c.Keys;
    EXPECT_EQ(int32_t(p.Intervals.size()), c.Count) << c.Keys;
  }
}

TEST_F(kvQivObjects4Pictures, EffectBufferPlaceholders) {
  // On a normal slide, the placeholder names EffectResource with the kind and the view size, and
  // the content size equals the view size.
  Rig->Load(Obj("Image", "a", "ReplaceWithEffectBuffer=3\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  EXPECT_EQ(Image(0)->FetchedName, u"EffectResource:3, 1920, 1080");
  EXPECT_EQ(Image(0)->GetContentSize(), (TSingleSize{1920, 1080}));
  // A second rig over the same accessor, whose slide is marked as an effect slide, asks for
  // SlideEffectBuffer instead.
  TSlideRig effect(Accessor.get(), &ShowFactory);
  effect.Slide->IsEffectSlide = true;
  effect.Load(Obj("Image", "a", "ReplaceWithEffectBuffer=2\r\n"));
  effect.Slide->UpdateAtTime(0, true);
  auto* image = dynamic_cast<TQivImage*>(effect.Slide->GetChild(0));
  EXPECT_EQ(image->FetchedName, u"SlideEffectBuffer:2, 1920, 1080");
  ASSERT_NE(image->Picture, nullptr);
  EXPECT_EQ(image->SourceSize, (TSingleSize{1920, 1080}));
  EXPECT_EQ(image->ColorLookup, nullptr) << "placeholders are not converted";
}

TEST_F(kvQivObjects4Pictures, BorderAndCropGeometry) {
  // Unbordered and uncropped (case c), photo.jpg here is 48 × 32.
  Rig->Load(Obj("Image", "a", "ImageName=photo.jpg\r\nEnableBorder=1\r\nBorderWidth=10\r\nBorderColor=255,0,0\r\n") +
            Obj("Image", "b",
                "ImageName=photo.jpg\r\nEnableBorder=1\r\nBorderWidth=10\r\nEnableCrop=1\r\nCropRect=25,0,25,50\r\n") +
            Obj("Image", "c", "ImageName=photo.jpg\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  // A 10 px border adds 10 on each side, giving 48 + 20 by 32 + 20, and the picture starts 10, 10
  // inside.
  EXPECT_EQ(Image(0)->SourceSize, (TSingleSize{68, 52})) << "a 10 px border adds 20";
  EXPECT_EQ(Image(0)->FrameOffset, (TFloatPoint{10, 10}));
  // CropRect takes percentages from each edge: 25 % of 48 = 12 from left and right, and 50 % of 32
  // = 16 from the bottom, giving {12, 0, 36, 16}. The 24 × 16 crop plus the 20 px border is 44 ×
  // 36.
  EXPECT_EQ(Image(1)->CropRect, (TFloatRect{12, 0, 36, 16}));
  EXPECT_EQ(Image(1)->SourceSize, (TSingleSize{44, 36}));
  EXPECT_EQ(Image(2)->SourceSize, (TSingleSize{48, 32}));
  // The border band is drawn in the border colour before the picture.
  std::vector<TRecDraw> draws = Frame();
  int red = 0;
  // Counts vertices whose RGB is the border's pure red, ignoring alpha.
  for (const TRecDraw& d : draws)
    for (const TVertexParams& v : d.Vertices)
      if ((v.Diffuse & 0x00FFFFFF) == 0x00FF0000) ++red;
  EXPECT_GT(red, 0);
}

TEST_F(kvQivObjects4Pictures, TextureLevelKeepsItsMinimum) {
  // big.png drawn at 10 % is needed at 102.4 px wide.
  Rig->Load(
      Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n", KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n")));
  Rig->Slide->UpdateAtTime(0, true);
  TQivImage* image = Image(0);
  EXPECT_NEAR(image->NeededSize.Width, 102.4, 1e-3);
  EXPECT_EQ(image->Level, 2) << "1024 halved twice still exceeds 4/3 of 102.4";
  // CreateResources records the level the texture was made at as MinLevel.
  image->CreateResources(Drawer.get());
  EXPECT_EQ(image->MinLevel, 2);
  // Zooming in: the measured size would now ask for the full picture.
  Rig->Slide->RootProps->Child(0)->KeyFrame(0)->SetParamValue(4, 100);
  Rig->Slide->RootProps->Child(0)->KeyFrame(0)->SetParamValue(5, 100);
  Rig->Slide->ScalesMeasured = false;
  Rig->Slide->UpdateAtTime(1, true);
  EXPECT_NEAR(image->NeededSize.Width, 1024, 1e-3);
  EXPECT_EQ(image->Level, 2) << "stays at the level the texture was made at";
}

TEST_F(kvQivObjects4Pictures, ColourLookupForPicturesOfAnotherProfile) {
  Rig->Load(Obj("Image", "a", "ImageName=adobe.png\r\n", KeyPoint("Time=0\r\n")) +
            Obj("Image", "b", "ImageName=plain.png\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  // A picture in another profile gets a 32 × 1024 24-bit colour lookup; plain.png needs none.
  ASSERT_NE(Image(0)->ColorLookup, nullptr);
  EXPECT_EQ(Image(0)->ColorLookup->Width, 32);
  EXPECT_EQ(Image(0)->ColorLookup->Height, 1024);
  EXPECT_EQ(Image(0)->ColorLookup->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(Image(1)->ColorLookup, nullptr);
  TImageDrawParams params;
  Image(0)->GetDrawParams(params, Drawer.get());
  EXPECT_EQ(params.GradeMode, 1) << "the lookup is blended through the cube";
}

TEST_F(kvQivObjects4Pictures, PicturesDrawOncePerFrameAndChangesAreRefetched) {
  Rig->Load(Obj("Image", "a", "ImageName=alpha.png\r\n") + Obj("Image", "b", "ImageName=missing.png\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  TImage* first = Image(0)->Picture.get();
  ASSERT_NE(first, nullptr);
  TImageDrawParams params;
  Image(0)->GetDrawParams(params, Drawer.get());
  EXPECT_EQ(params.Premultiplied, 1) << "a picture with alpha";
  std::vector<TRecDraw> draws = Frame();
  int textured = 0;
  // Counts draws that bind at least one texture; the missing picture still draws a placeholder.
  for (const TRecDraw& d : draws) textured += !d.Textures.empty();
  EXPECT_GE(textured, 2) << "the picture and the missing-picture placeholder";
  // Reloading with a new name clears Picture but keeps the previous picture in OldPicture. The
  // next update fetches plain.png (40 × 20) and releases OldPicture.
  Rig->Load(Obj("Image", "a", "ImageName=plain.png\r\n") + Obj("Image", "b", "ImageName=missing.png\r\n"));
  EXPECT_EQ(Image(0)->Picture, nullptr) << "a new name waits for the next layout";
  EXPECT_NE(Image(0)->OldPicture, nullptr);
  Rig->Slide->UpdateAtTime(10, true);
  EXPECT_EQ(Image(0)->SourceSize, (TSingleSize{40, 20}));
  EXPECT_EQ(Image(0)->OldPicture, nullptr);
}

TEST_F(kvQivObjects4Pictures, ImageShadowsAreMadeAtOnceWithoutAQueue) {
  // This fixture sets no task queue, so the shadow is made during the update; Loaded still reads
  // false.
  Rig->Load(Obj("Image", "a", "ImageName=alpha.png\r\nShadowEnable=1\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  ASSERT_NE(Image(0)->Shadow, nullptr);
  EXPECT_FALSE(Image(0)->Loaded);
  TShadow* shadow = Image(0)->Shadow.get();
  Rig->Slide->UpdateAtTime(5, true);
  EXPECT_EQ(Image(0)->Shadow.get(), shadow) << "unchanged parameters keep the shadow";
}

TEST_F(kvQivObjects4Pictures, BoxesCoverTheSlideAndDrawTheirFill) {
  // The slide is resized to 1280 × 720 before the boxes load.
  Rig->Slide->SetSourceSize(1280, 720);
  // a is sized like the full 1920 × 1080 screen, b has an unknown fill name, and c is a vertical
  // gradient whose first colour is fully transparent.
  Rig->Load(Obj("Box", "a", "Size=1920,1080\r\n") + Obj("Box", "b", "Size=100,50\r\nFillMode=Sideways\r\n") +
            Obj("Box", "c", "Size=100,50\r\nFillMode=vgradient\r\nAlpha1=0\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  EXPECT_EQ(Box(0)->SourceSize, (TSingleSize{1280, 720})) << "the screen size follows the slide";
  T3DPoint box[4], slide[4];
  Box(0)->GetCornerPoints(box, 4, 0);
  Rig->Slide->GetCornerPoints(slide, 4, 0);
  for (int i = 0; i < 4; ++i) ExpectPoint(box[i], slide[i].X, slide[i].Y, slide[i].Z, "covers the slide");
  EXPECT_EQ(Box(1)->SourceSize, (TSingleSize{100, 50}));
  EXPECT_EQ(Box(1)->FillMode, bfSolid) << "an unknown fill is solid";
  EXPECT_EQ(Box(2)->FillMode, bfVGradient);
  TBoxDrawParams fill;
  Box(2)->GetFill(fill);
  // The vertical gradient draws in mode 5, and Alpha1=0 leaves the top byte of Colour1 at 0.
  EXPECT_EQ(fill.Mode, 5);
  EXPECT_EQ(fill.Colour1 >> 24, 0u);
  // BoxFillDrawMode given 5 fails an assertion with exactly this text.
  EXPECT_EQ(AssertionText([] { BoxFillDrawMode(5); }), "Assertion failed (kvQivObjects4, line 4422)");
}

TEST_F(kvQivObjects4Pictures, WhatBoxesDraw) {
  struct {
    const char* Type;
    const char* Keys;
    bool Draws;
  } cases[] = {
      {"Box", "FillMode=Solid\r\n", true},
      {"Box", "FillMode=Solid\r\nAlpha1=0\r\n", false},
      {"Box", "FillMode=Solid\r\nAlpha1=0\r\nAlpha2=255\r\n", false},
      {"Box", "FillMode=HGradient\r\nAlpha1=0\r\n", true},
      {"Box", "FillMode=HGradient\r\nAlpha1=0\r\nAlpha2=0\r\n", false},
      {"Splitter", "", false},
      {"Frame", "", true},
  };
  // A solid fill draws unless Alpha1 is 0, whatever Alpha2 is, and a gradient draws unless both
  // alphas are 0. A Splitter never draws itself and a Frame always does.
  for (const auto& c : cases) {
    // Each row loads one 100 × 50 container holding a Text child.
    Rig->Load(Obj(c.Type, "a", std::string("Size=100,50\r\n") + c.Keys, Obj("Text", "child")));
    Rig->Slide->UpdateAtTime(0, true);
    auto* child = dynamic_cast<TBlockObject*>(Rig->Slide->GetChild(0)->GetChild(0));
    ASSERT_NE(child, nullptr);
    // Reset so the child's count covers only this frame.
    child->Draws = 0;
    std::vector<TRecDraw> draws = Frame();
    // The slide's background is one fill; the child block counts itself.
    EXPECT_EQ(draws.size(), c.Draws ? 2u : 1u) << c.Type << " " << c.Keys;
    EXPECT_EQ(child->Draws, 1) << "children draw anyway";
  }
}

TEST_F(kvQivObjects4Pictures, GradientColoursConvertOnce) {
  // The show uses Adobe RGB, so box colours are converted when loaded, with no update needed.
  Rig->Host->ColorProfile = TRef<TColorProfile>::Share(AdobeRGBProfile);
  Rig->Load(Obj("Box", "a", "FillMode=HGradient\r\nColor1=200,10,10\r\nColor2=200,10,10\r\n") +
            Obj("Box", "b", "FillMode=HGradient\r\nColor1=200,10,10\r\nColor2=10,200,10\r\n") +
            Obj("Box", "c", "FillMode=Solid\r\nColor1=200,10,10\r\nColor2=10,200,10\r\n"));
  // Equal input colours give equal outputs, also across boxes; a solid box copies its first colour
  // into the second.
  EXPECT_EQ(Box(0)->DrawColor1, Box(0)->DrawColor2);
  EXPECT_NE(Box(0)->DrawColor1 & 0xFFFFFF, 0xC80A0Au) << "converted into the show's profile";
  EXPECT_EQ(Box(1)->DrawColor1, Box(0)->DrawColor1);
  EXPECT_NE(Box(1)->DrawColor2, Box(1)->DrawColor1);
  EXPECT_EQ(Box(2)->DrawColor2, Box(2)->DrawColor1) << "a solid box has one colour";
}

TEST_F(kvQivObjects4Pictures, TheFirstBoxShadowHasTheBoxsGradient) {
  // Alpha2=0 on a vertical gradient; the first shadow is built in CreateResources with gradient
  // kind 5.
  Rig->Load(Obj("Box", "a", "Size=100,50\r\nFillMode=VGradient\r\nAlpha2=0\r\nShadowEnable=1\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  Rig->Slide->CreateResources(Drawer.get());
  ASSERT_NE(Box(0)->Shadow, nullptr);
  EXPECT_EQ(Box(0)->Shadow->Params.GradientKind, 5) << "top to bottom from the start";
  TShadow* first = Box(0)->Shadow.get();
  Frame();
  EXPECT_EQ(Box(0)->Shadow.get(), first) << "the first draw does not remake it";
}

}  // namespace

// ---- shadows on the picture task queue

namespace {

// Adds a started TImageTaskQueue to the picture fixture and gives it to the host, so shadows after
// the first are rebuilt on the queue's worker.
class kvQivObjects4Shadows : public kvQivObjects4Pictures {
 protected:
  void SetUp() override {
    kvQivObjects4Pictures::SetUp();
    Queue = New<TImageTaskQueue>();
    ASSERT_TRUE(Queue->Start());
    Rig->Host->ImageTaskQueue = Queue;
  }
  void TearDown() override {
    kvQivObjects4Pictures::TearDown();  // the host stops the queue
    // The stop waits 500 ms at most; a shadow still building on a loaded
    // machine must not outlive the test's units.
    Queue->WaitFinished();
    Queue.reset();
  }
  // Updates and draws until the shadow changes (at most about 5 s).
  template <class T>
  bool WaitForNewShadow(T* object, TShadow* old) {
    // Each pass advances the time by 1 ms and draws so a finished task can be picked up; after 500
    // passes of 10 ms it gives up and returns false.
    for (int i = 0; i < 500; ++i) {
      Rig->Slide->UpdateAtTime(i + 1, true);
      Frame();
      if (object->Shadow.get() != old) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  TRef<TImageTaskQueue> Queue;
};

TEST_F(kvQivObjects4Shadows, ChangedShadowsAreRebuiltInTheBackground) {
  Rig->Load(Obj("Image", "i", "ImageName=alpha.png\r\nShadowEnable=1\r\n") +
            Obj("Box", "b", "Size=100,50\r\nShadowEnable=1\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  Rig->Slide->CreateResources(Drawer.get());
  TQivImage* image = Image(0);
  TQivBox* box = Box(1);
  ASSERT_NE(image->Shadow, nullptr) << "the first shadow is made at once";
  ASSERT_NE(box->Shadow, nullptr);
  // Holding references keeps the old shadows alive for the pointer comparisons below.
  TRef<TShadow> oldImage = image->Shadow, oldBox = box->Shadow;
  // The picture gets a new blur, and the box a horizontal gradient with Alpha2=0.
  Rig->Load(Obj("Image", "i", "ImageName=alpha.png\r\nShadowEnable=1\r\nShadowSize=4\r\n") +
            Obj("Box", "b", "Size=100,50\r\nShadowEnable=1\r\nAlpha2=0\r\nFillMode=HGradient\r\n"));
  // A task ahead of the shadows holds the worker.
  std::promise<void> release;
  // The task captures the shared future by value and waits on it, so the worker blocks until
  // release is set.
  std::shared_future<void> released = release.get_future().share();
  PostImageTask(
      Queue.get(), [released](TImageTask*) { released.wait(); }, u"hold", u"", u"", 0);
  // This update and draw queue the new shadows behind the held task, and in the meantime both
  // objects keep their old shadows.
  Rig->Slide->UpdateAtTime(0.5, true);
  Frame();
  Rig->Slide->UpdateAtTime(0.7, true);
  EXPECT_EQ(image->Shadow, oldImage) << "the old shadow is drawn meanwhile";
  EXPECT_EQ(box->Shadow, oldBox);
  // Freeing the worker lets the rebuilt shadows arrive: blur 4 for the picture and an end alpha of
  // 0 for the box.
  release.set_value();
  ASSERT_TRUE(WaitForNewShadow(image, oldImage.get()));
  EXPECT_EQ(image->Shadow->Params.Blur, 4);
  ASSERT_TRUE(WaitForNewShadow(box, oldBox.get()));
  EXPECT_EQ(box->Shadow->Params.EndAlpha, 0);
}

TEST_F(kvQivObjects4Shadows, AnObjectGoneBeforeItsShadowLeavesNothingBehind) {
  // A first shadow is made, new parameters then queue a rebuild, and the picture is replaced by a
  // box while that task may still be running.
  Rig->Load(Obj("Image", "i", "ImageName=big.png\r\nShadowEnable=1\r\n"));
  Rig->Slide->UpdateAtTime(0, true);
  Rig->Load(Obj("Image", "i", "ImageName=big.png\r\nShadowEnable=1\r\nShadowSize=30\r\n"));
  Rig->Slide->UpdateAtTime(1, true);
  Rig->Load(Obj("Box", "other"));  // the picture goes while its shadow may be building
  // After the queue is stopped, the slide should hold only the new box.
  StopImageTaskQueue(Queue.get());
  EXPECT_EQ(Rig->Slide->GetChildCount(), 1);
}

}  // namespace

// ---- second background and borrowed objects
