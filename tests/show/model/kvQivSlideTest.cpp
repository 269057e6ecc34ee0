#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/kvScopeEnd.h"
#include "effects/kvDrawFilter.h"
#include "render3d/Dev3DExt2.h"
#include "show/container/kvQivFileAccessor2.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/support/AssertionText.h"
#include "tests/support/FunctionItem.h"
#include "tests/support/StandInLevelStore.h"
#include "tests/support/TempFolder.h"

namespace {

// A project: Main, Times of three slides and one section per test slide.
const std::string Project =
    "[Main]\r\nopt_bstyle=1\r\nopt_bcolor=255\r\n"
    "[Times]\r\nopt_slidescount=3\r\nopt_synchpos0=500\r\nopt_synchpos1=4000\r\nopt_synchpos2=9000\r\n"
    "opt_synchpos3=12000\r\n";

class kvQivSlideProject : public ::testing::Test {
 protected:
  void Load(const std::string& slide, int32_t index = 1, double own = 0, double next = 0) {
    File = LoadIni(Project + "[Slide]\r\n" + slide);
    ASSERT_TRUE(File);
    Rig.Slide->LoadFromProject(File->FindSection(u"Main"), File->FindSection(u"Slide"), File->FindSection(u"Times"),
                               false, index, own, next, false);
  }
  TSlideRig Rig{nullptr, &ShowFactory};
  TRef<TIniFile> File;
};

TEST_F(kvQivSlideProject, TimesOfTheSlides) {
  struct {
    int32_t Index;
    double Begin, Stop;
  } cases[] = {{0, 0, 4000}, {1, 4000, 9000}, {2, 9000, 12000}, {3, 12000, 12000}, {4, 0, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    Load("", c.Index, 300, 700);
    EXPECT_EQ(Rig.Slide->SlideBegin, c.Begin) << c.Index;
    EXPECT_EQ(Rig.Slide->SlideStop, c.Stop) << c.Index;
    EXPECT_EQ(Rig.Slide->GetOriginTime(koPrevEffectEnd), c.Begin + 300) << c.Index;
    EXPECT_EQ(Rig.Slide->GetOriginTime(koSlideEnd), c.Stop + 700) << c.Index;
  }
  EXPECT_EQ(AssertionText([&] { Rig.Slide->GetOriginTime(4); }), "Assertion failed (kvQivSlide, line 2)");
}

TEST_F(kvQivSlideProject, ScaleModesRescaleTheKeyTimes) {
  const std::string tree = "object Container:Root\r\n" +
                           Obj("Text", "a", "", KeyPoint("Time=0\r\n") + KeyPoint("Time=1000\r\n")) + "end\r\n";
  struct {
    const char* Keys;
    double Expected;
  } cases[] = {
      {"", 1000},
      {"ScaleMode=1\r\nScaleTimes=1000,0,1000\r\n", 3000},  // span 6000 over 2000
      {"ScaleMode=2\r\nScaleTimes=2500,0,1000\r\n", 2000},  // 5000 without the outgoing transition, over 2500
      {"ScaleMode=1\r\nScaleTimes=0,0,0\r\n", 1000},        // no denominator: unscaled
      {"ScaleMode=3\r\nScaleTimes=1000,0,1000\r\n", 1000},
  };
  for (const auto& c : cases) {
    Load(c.Keys + tree, 1, 0, 1000);
    ASSERT_EQ(Rig.Slide->RootProps->ChildCount(), 1) << c.Keys;
    EXPECT_DOUBLE_EQ(Rig.Slide->RootProps->Child(0)->KeyFrame(1)->Time, c.Expected) << c.Keys;
  }
  EXPECT_EQ(Rig.Slide->GetChildCount(), 1);
  EXPECT_EQ(Rig.Slide->Name.View(), "Slide");
}

// The slide's objects come from the first block of type Root, whatever its
// name; a block named Root of another type is no root.
TEST_F(kvQivSlideProject, TheTreeComesFromTheFirstBlockOfTypeRoot) {
  const std::string a = Obj("Box", "a"), b = Obj("Box", "b");
  struct {
    std::string Slide;
    std::vector<UnicodeString> Objects;
  } cases[] = {
      {"object Container:Root\r\n" + a + b + "end\r\n", {u"a", u"b"}},
      {"object Root:Container\r\n" + a + b + "end\r\n", {}},
      {"object Root:Box\r\n" + a + "end\r\nobject Main:root\r\n" + b + "end\r\n", {u"b"}},
      {"object x:Root\r\n" + a + "end\r\nobject y:Root\r\n" + b + "end\r\n", {u"a"}},
      {"object Root\r\n" + a + "end\r\n", {}},
      {a, {}},
  };
  for (const auto& c : cases) {
    Load(c.Slide);
    std::vector<UnicodeString> objects;
    for (int32_t i = 0; i < Rig.Slide->GetChildCount(); ++i) objects.push_back(Rig.Slide->GetChild(i)->GetGuid());
    EXPECT_EQ(objects, c.Objects) << c.Slide;
  }
}

TEST_F(kvQivSlideProject, BackgroundKeys) {
  struct {
    const char* Keys;
    uint8_t Style;
    TFColor Color1, Color2;
    const char16_t* File;
    float Size;
  } cases[] = {
      {"", 0, {0, 0, 255}, {0, 0, 0}, u"", 100},  // "opt_" keys of Main
      {"bstyle=1\r\nbcolor=65280\r\n", 0, {0, 255, 0}, {0, 0, 0}, u"", 100},
      {"bstyle=3\r\nbcolorstyle=0\r\nbcolor1=255\r\nbcolor2=255\r\n", 0, {0, 0, 0}, {0, 0, 0}, u"", 100},
      {"bstyle=3\r\nbcolorstyle=1\r\nbcolor1=255\r\nbcolor2=16711680\r\n", 2, {0, 0, 255}, {255, 0, 0}, u"", 100},
      {"bstyle=3\r\nbcolorstyle=2\r\nbcolor1=255\r\n", 1, {0, 0, 255}, {0, 0, 0}, u"", 100},
      {"bstyle=2\r\nbfn=back.png\r\nbsize=50\r\n", 3, {0, 0, 0}, {0, 0, 0}, u"back.png", 50},
      {"bstyle=2\r\nbfn=\r\n", 0, {0, 0, 0}, {0, 0, 0}, u"", 100},
      {"bstyle=7\r\nbcolor=255\r\n", 0, {0, 0, 0}, {0, 0, 0}, u"", 100},
  };
  for (const auto& c : cases) {
    Load(c.Keys);
    const TSlideBackground& b = Rig.Slide->Background;
    EXPECT_EQ(b.Style, c.Style) << c.Keys;
    EXPECT_EQ(b.Color1, c.Color1) << c.Keys;
    EXPECT_EQ(b.Color2, c.Color2) << c.Keys;
    EXPECT_EQ(b.FileName, c.File) << c.Keys;
    EXPECT_EQ(b.Size, c.Size) << c.Keys;
  }
}

TEST_F(kvQivSlideProject, UpdatesAtOneTimeWithoutChangeDoNoWork) {
  Load("object Container:Root\r\n" + Obj("Text", "a", "", KeyPoint("Time=0\r\n")) + "end\r\n");
  Rig.Slide->UpdateAtTime(5000, true);
  Rig.Slide->UpdateFrameValues(true);
  TQivObjectProps* props = Rig.Slide->RootProps->Child(0);
  double evaluated = props->LastTime();
  Rig.Slide->UpdateAtTime(5000, true);
  EXPECT_EQ(props->LastTime(), evaluated);
  Rig.Slide->UpdateAtTime(5001, true);
  EXPECT_NE(props->LastTime(), evaluated);
  EXPECT_EQ(Rig.Slide->LocalTime, 1001);
}

TEST_F(kvQivSlideProject, MainImageOfATree) {
  Load("object Container:Root\r\n" +
       Obj("Box", "a", "",
           Obj("Image", "i1", "ImageName=first.png\r\n") +
               Obj("Image", "i2", "ImageName=second.png\r\nImageIndex=0\r\n")) +
       Obj("Image", "i3", "ImageName=third.png\r\nImageIndex=1\r\n") + "end\r\n");
  UnicodeString name;
  TPoint size{-1, -1};
  TQivObject* found = FindMainImage(Rig.Slide.get(), name, size);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetGuid(), u"i2");
  EXPECT_EQ(name, u"second.png");
  EXPECT_EQ(size, (TPoint{-1, -1})) << "not loaded: the size stays";
  EXPECT_EQ(MainImageFinder, &FindMainImage);
}

// Background pictures and drawing on the recording back-end.
class kvQivSlideDrawing : public ComposerTest {
 protected:
  void SetUp() override {
    ComposerTest::SetUp();
    Source = New<TFolderSource>(Folder.Path());
    Accessor = New<TFileAccessor>(Source.get());
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      TPngSpec png;
      png.Width = 100;
      png.Height = 100;
      Write(name, EncodePng(png));
    }
    Rig = std::make_unique<TSlideRig>(Accessor.get(), &ShowFactory);
  }
  void TearDown() override {
    Rig.reset();
    ComposerTest::TearDown();
  }
  void Write(const std::string& name, const TBytes& bytes) {
    std::ofstream(Folder.HostPath() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A 100 x 100 picture of half-transparent red.
  void WriteTranslucent(const std::string& name) {
    TPngSpec translucent;
    translucent.Width = translucent.Height = 100;
    translucent.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
    translucent.Pixel = [](int, int) { return 0x80FF0000u; };
    Write(name, EncodePng(translucent));
  }
  void Load(const std::string& slide) {
    File = LoadIni(Project + "[Slide]\r\n" + slide);
    ASSERT_TRUE(File);
    Rig->Slide->LoadFromProject(File->FindSection(u"Main"), File->FindSection(u"Slide"), File->FindSection(u"Times"),
                                true, 1, 0, 0, false);
    Rig->Slide->UpdateAtTime(4000, true);
  }
  // The slide drawn as a frame; below 255 as a layer of that alpha.
  std::vector<TRecDraw> Frame(uint8_t layerAlpha = 255) {
    Engine->Draws.clear();
    Drawer->DrawLayerAt(Rig->Slide.get(), Window, layerAlpha);
    return Engine->Draws;
  }

  TTempFolder Folder;
  TRef<TFileSource> Source;
  TRef<TFileAccessor> Accessor;
  std::unique_ptr<TSlideRig> Rig;
  TRef<TIniFile> File;
};

TEST_F(kvQivSlideDrawing, ASolidBackgroundUsesTheColourAsRead) {
  Rig->Host->ColorProfile = TRef<TColorProfile>::Share(AdobeRGBProfile);
  Load("bstyle=1\r\nbcolor=1310920\r\n");  // R 200, G 0, B 20
  const TSlideBackground& b = Rig->Slide->Background;
  EXPECT_NE(b.DrawColor1, b.Color1) << "converted for the gradients";
  std::vector<TRecDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_FALSE(draws[0].Vertices.empty());
  EXPECT_EQ(draws[0].Vertices[0].Diffuse, 0xFFC80014u);
  EXPECT_EQ(Rig->Slide->MainSection->ReadString(u"opt_bcolor", u""), u"255") << "sections were copied";
}

TEST_F(kvQivSlideDrawing, GradientsUseTheConvertedColours) {
  Load("bstyle=3\r\nbcolorstyle=2\r\nbcolor1=255\r\nbcolor2=16711680\r\n");
  std::vector<TRecDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  uint32_t left = 0, right = 0;
  float minX = 1e9f, maxX = -1e9f;
  for (const TVertexParams& v : draws[0].Vertices) {
    if (v.X < minX) minX = v.X, left = v.Diffuse;
    if (v.X > maxX) maxX = v.X, right = v.Diffuse;
  }
  EXPECT_EQ(left, 0xFFFF0000u) << "horizontal: colour 1 on the left";
  EXPECT_EQ(right, 0xFF0000FFu);
}

TEST_F(kvQivSlideDrawing, TheBackgroundCacheKeepsTwoPictures) {
  Load("bstyle=2\r\nbfn=a.png\r\nbsize=50\r\n");
  TSlideBackground b = Rig->Slide->Background;
  for (const char16_t* name : {u"a.png", u"b.png", u"c.png", u"c.png"}) {
    b.FileName = name;
    ASSERT_NE(Rig->Slide->GetBackgroundPicture(b), nullptr) << std::u16string(name).size();
  }
  ASSERT_EQ(Rig->Slide->BackgroundPictures.size(), 2u);
  EXPECT_EQ(Rig->Slide->BackgroundPictures[0].Key, u"SlideBg: 50:b.png");
  EXPECT_EQ(Rig->Slide->BackgroundPictures[1].Key, u"SlideBg: 50:c.png");
  // Half the slide's width: a 100 px picture for 960 px tiles is kept.
  EXPECT_EQ(Rig->Slide->BackgroundPictures[1].TileWidth, 960);
  EXPECT_EQ(Rig->Slide->BackgroundPictures[1].Picture->Info.Size, (TPoint{100, 100}));
  b.FileName = u"missing.png";
  EXPECT_NE(Rig->Slide->GetBackgroundPicture(b), nullptr) << "the accessor's placeholder";
}

TEST_F(kvQivSlideDrawing, TilesAreNeverSmallerThanAHundredthOfTheSlide) {
  struct {
    const char* Size;
    size_t MaxTiles;
  } cases[] = {{"50", 9}, {"0.0001", 101 * 101}, {"-5", 101 * 101}};
  for (const auto& c : cases) {
    Load(std::string("bstyle=2\r\nbfn=a.png\r\nbsize=") + c.Size + "\r\n");
    std::vector<TRecDraw> draws = Frame();
    EXPECT_GE(draws.size(), 1u) << c.Size;
    EXPECT_LE(draws.size(), c.MaxTiles) << c.Size;
  }
}

// A transition may fade such a slide in directly, at the drawer's layer alpha.
TEST_F(kvQivSlideDrawing, OneOpaqueLayerIsAnOpaqueBackgroundAlone) {
  WriteTranslucent("alpha.png");
  const struct {
    std::string Slide;
    bool OneLayer;
  } cases[] = {
      {"bstyle=1\r\nbcolor=255\r\n", false},  // a plain fill takes its alpha twice
      {"bstyle=3\r\nbcolorstyle=1\r\nbcolor1=255\r\nbcolor2=16711680\r\n", true},
      {"bstyle=2\r\nbfn=a.png\r\nbsize=100\r\n", true},
      {"bstyle=2\r\nbfn=a.png\r\nbsize=50\r\n", false},  // tiles
      {"bstyle=2\r\nbfn=alpha.png\r\nbsize=100\r\n", false},
      {"bstyle=2\r\nbfn=a.png\r\nbsize=100\r\nobject Container:Root\r\n" + Obj("Text", "t", "W=10\r\nH=10\r\n") +
           "end\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Slide);
    Load(c.Slide);
    TDrawParams own = Window;
    own.LogicalSize = TFloatPoint{Rig->Slide->SourceSize.Width, Rig->Slide->SourceSize.Height};
    EXPECT_EQ(Rig->Slide->DrawsOneOpaqueLayer(own), c.OneLayer);
    EXPECT_FALSE(Rig->Slide->DrawsOneOpaqueLayer(Window)) << "drawn at another size";
  }
  Load("bstyle=3\r\nbcolorstyle=1\r\nbcolor1=255\r\nbcolor2=16711680\r\n");
  TDrawParams own = Window;
  own.LogicalSize = TFloatPoint{Rig->Slide->SourceSize.Width, Rig->Slide->SourceSize.Height};
  Rig->Slide->SetSecondBackground(0.5f, 0, TFColor{255, 0, 0}, TFColor{0, 0, 0}, u"", 100);
  EXPECT_FALSE(Rig->Slide->DrawsOneOpaqueLayer(own)) << "a second background over it";
  Rig->Slide->SetSecondBackground(0, 0, TFColor{255, 0, 0}, TFColor{0, 0, 0}, u"", 100);
  ASSERT_TRUE(Rig->Slide->DrawsOneOpaqueLayer(own));
  std::vector<TRecDraw> draws = Frame(100);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].Vertices[0].Diffuse >> 24, 100u) << "the background takes the layer alpha";
}

// A transition may copy such a slide from a render of it: nothing that lay
// under it shows anywhere in its view.
TEST_F(kvQivSlideDrawing, AllOfTheViewIsPaintedUnderAnOpaquePhotoOrBackground) {
  WriteTranslucent("alpha.png");
  const std::string gradient = "bstyle=3\r\nbcolorstyle=1\r\nbcolor1=255\r\nbcolor2=16711680\r\n";
  const std::string photo =
      "object Container:Root\r\n" + Obj("Image", "p", "ImageName=a.png\r\nFitMode=Cover\r\n", KeyPoint("Time=0\r\n")) +
      "end\r\n";
  const std::string text = "object Container:Root\r\n" + Obj("Text", "t", "W=10\r\nH=10\r\n") + "end\r\n";
  const struct {
    const char* Name;
    std::string Slide;
    bool Painted;
  } cases[] = {
      {"a photo over the view", photo, true},
      {"an opaque background", gradient, true},
      {"an opaque background under a caption", gradient + text, true},
      {"a plain fill", "bstyle=1\r\nbcolor=255\r\n", false},
      {"a background picture with alpha", "bstyle=2\r\nbfn=alpha.png\r\nbsize=100\r\n", false},
      {"a caption alone", text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Load(c.Slide);
    Rig->Slide->UpdateAtTime(4000, true);
    const TSingleSize size = Rig->Slide->SourceSize;
    TDrawParams own;
    own.PixelRect = TRect{0, 0, int32_t(size.Width), int32_t(size.Height)};
    own.ViewRect = TFloatRect{0, 0, size.Width, size.Height};
    own.LogicalSize = TFloatPoint{size.Width, size.Height};
    EXPECT_EQ(Rig->Slide->PaintsAllOfItsView(own, Drawer.get()), c.Painted);
    EXPECT_TRUE(Rig->Slide->MarksItsChanges());
    // The background's edges across pixels leave part of them bare.
    TDrawParams between = own;
    between.ViewRect = TFloatRect{0.5f, 0, size.Width + 0.5f, size.Height};
    between.PixelRect = TRect{0, 0, int32_t(size.Width) + 1, int32_t(size.Height)};
    if (c.Slide == gradient) {
      EXPECT_FALSE(Rig->Slide->PaintsAllOfItsView(between, Drawer.get())) << "between pixels";
    }
  }
}

// An opaque picture over all of the view hides what lies under it: the
// backgrounds and the layers before it are not drawn.
TEST_F(kvQivSlideDrawing, OpaquePicturesOverTheViewHideTheLayersUnderThem) {
  WriteTranslucent("alpha.png");
  auto photo = [](const std::string& guid, const std::string& keys, const std::string& frames = "") {
    return Obj("Image", guid, "ImageName=a.png\r\nFitMode=Cover\r\n" + keys,
               frames.empty() ? KeyPoint("Time=0\r\n") : frames);
  };
  const std::string text = Obj("Text", "t", "W=10\r\nH=10\r\n");
  const std::string fadeIn = KeyPoint("Time=0\r\nOpacity=0\r\n") + KeyPoint("Time=1000\r\nOpacity=100\r\n");
  const std::string glide = KeyPoint("Time=0\r\nPosition=10,0\r\n") + KeyPoint("Time=1000\r\nPosition=0,0\r\n");
  const struct {
    const char* Name;
    std::string Objects;
    double Time;  // of the show; the slide begins at 4000
    int32_t Cover;
  } cases[] = {
      {"a photo over the slide", photo("p", ""), 4000, 0},
      {"the last of two", photo("p", "") + photo("q", ""), 4000, 1},
      {"a caption over it", photo("p", "") + text, 4000, 0},
      {"a text alone", text, 4000, -1},
      {"placed into the slide", Obj("Image", "p", "ImageName=a.png\r\n", KeyPoint("Time=0\r\n")), 4000, -1},
      {"half opaque", photo("p", "", KeyPoint("Time=0\r\nOpacity=50\r\n")), 4000, -1},
      {"a picture with alpha", Obj("Image", "p", "ImageName=alpha.png\r\nFitMode=Cover\r\n", KeyPoint("Time=0\r\n")),
       4000, -1},
      {"blurred", photo("p", "", KeyPoint("Time=0\r\nBlur=1\r\n")), 4000, -1},
      {"smaller", photo("p", "", KeyPoint("Time=0\r\nScaleX=90\r\n")), 4000, -1},
      {"mirrored", photo("p", "", KeyPoint("Time=0\r\nScaleX=-100\r\n")), 4000, -1},
      {"moved aside", photo("p", "", KeyPoint("Time=0\r\nPosition=1,0\r\n")), 4000, -1},
      {"turned", photo("p", "", KeyPoint("Time=0\r\nAngle=2\r\n")), 4000, -1},
      {"turned in depth", photo("p", "", KeyPoint("Time=0\r\nAngleY=5\r\n")), 4000, -1},
      {"fading in", photo("p", "", fadeIn), 4500, -1},
      {"faded in", photo("p", "", fadeIn), 5000, 0},
      {"gliding in", photo("p", "", glide), 4500, -1},
      {"come to rest", photo("p", "", glide), 5000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Load("object Container:Root\r\n" + c.Objects + "end\r\n");
    Rig->Slide->UpdateAtTime(c.Time, true);
    TDrawParams own;
    const TSingleSize size = Rig->Slide->SourceSize;
    own.PixelRect = TRect{0, 0, int32_t(size.Width), int32_t(size.Height)};
    own.ViewRect = TFloatRect{0, 0, size.Width, size.Height};
    own.LogicalSize = TFloatPoint{size.Width, size.Height};
    EXPECT_EQ(Rig->Slide->TopCoveringChild(own, Drawer.get()), c.Cover);
    TDrawParams aside = own;
    aside.Origin = TFloatPoint{10, 0};
    EXPECT_EQ(Rig->Slide->TopCoveringChild(aside, Drawer.get()), -1) << "a strip of the view left bare";
    int32_t underAlpha = 0;
    TRef<TFunctionItem> layer =
        New<TFunctionItem>([&](T3DDrawer* d) { underAlpha = Rig->Slide->TopCoveringChild(own, d); });
    Drawer->DrawLayerAt(layer.get(), Window, 128);
    EXPECT_EQ(underAlpha, -1) << "under a layer alpha";
  }
  // Drawn: the second photo alone, the background and the first one hidden.
  Load("bstyle=1\r\nbcolor=255\r\nobject Container:Root\r\n" + photo("p", "") + photo("q", "") + "end\r\n");
  TDrawParams own;
  own.PixelRect = TRect{0, 0, 1920, 1080};
  own.ViewRect = TFloatRect{0, 0, 1920, 1080};
  own.LogicalSize = TFloatPoint{1920, 1080};
  Engine->Draws.clear();
  Drawer->DrawItemAt(Rig->Slide.get(), own);
  const size_t hidden = Engine->Draws.size();
  Rig->Slide->SkipsHiddenLayers = false;
  Engine->Draws.clear();
  Drawer->DrawItemAt(Rig->Slide.get(), own);
  const size_t all = Engine->Draws.size();
  Rig->Slide->SkipsHiddenLayers = true;
  EXPECT_GE(hidden, 1u);
  EXPECT_EQ(all, 2 * hidden + 1) << "the background and the first photo";
  EXPECT_FALSE(Rig->Slide->GetChild(0)->NeedsRedraw()) << "the hidden photo's frame is over";
}

TEST_F(kvQivSlideDrawing, ForeignObjectsDrawUnderTheChildren) {
  Load("object Container:Root\r\n" + Obj("Text", "own", "W=10\r\nH=10\r\n") + "end\r\n");
  TSlideRig other(Accessor.get(), &ShowFactory);
  other.Load(Obj("Text", "foreign", "W=10\r\nH=10\r\n"));
  other.Slide->UpdateAtTime(0, true);
  Rig->Slide->SetForeignObjects(other.Slide.get(), nullptr);
  ASSERT_EQ(Rig->Slide->UnderObjects.size(), 1u);
  Frame();
  EXPECT_EQ(other.Block({0})->Draws, 1);
  EXPECT_EQ(Rig->Block({0})->Draws, 1);
  Rig->Slide->SetForeignObjects(nullptr, nullptr);
  EXPECT_EQ(Rig->Slide->UnderObjects.size(), 1u) << "a missing slide leaves the list";
  Rig->Slide->UnderObjects.clear();
}

TEST_F(kvQivSlideDrawing, ResourcesAndTheSlidesTransition) {
  Load("object Container:Root\r\n" + Obj("Image", "i", "ImageName=a.png\r\n") + "end\r\n");
  TRef<TQivEffect> effect = New<TQivEffect>(int32_t(ekCustom));
  Rig->Slide->Transition = New<TQivFilter>(effect.get(), 1000.0, 0.1f);
  Rig->Slide->CreateResources(Drawer.get());
  EXPECT_EQ(Rig->Slide->LastDrawer, Drawer.get());
  EXPECT_NE(dynamic_cast<TDrawFilter*>(Rig->Slide->Transition->Filter.get()), nullptr);
  auto* image = dynamic_cast<TQivImage*>(Rig->Slide->GetChild(0));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->MinLevel, image->Level) << "the picture's texture was made";
  TRefObject* filter = Rig->Slide->Transition->Filter.get();
  Rig->Slide->CreateResources(Drawer.get());
  EXPECT_EQ(Rig->Slide->Transition->Filter.get(), filter) << "once per drawer";
}

// A picture whose level cannot be made: memory runs out.
class TStarvedStore : public TBitmapStore {
 public:
  void Create(TPoint size) {
    TBitmapStore::Create();
    Info.Size = size;
    Info.PixelFormat = PixelFormatA8R8G8B8;
  }
  void CreateMipLevel(TMipLevelResult&, int32_t, TPixelFormat*, TBitmapClass) override { throw std::bad_alloc(); }
};

// A picture whose resources fail (its texture does not fit in the textures'
// budget, or memory runs out while it is made) shows its load-error
// placeholder, said in the log; the rest of its slide is made and drawn.
TEST_F(kvQivSlideDrawing, APictureWhoseResourcesFailShowsItsLoadError) {
  TPngSpec big;
  big.Width = big.Height = 2000;
  Write("big.png", EncodePng(big));
  TRef<TCallbackHandle> provider = Source->AddCallback([](TFileSource*, const UnicodeString& name) -> TRef<TImage> {
    if (name != u"starved.png") return nullptr;
    return New<TImage>(New<TStarvedStore>(TPoint{800, 600}).get());
  });
  TPictureBudget& textures = PictureTextures();
  const int64_t saved = textures.GetLimit();
  TAtScopeEnd restore([&] { textures.SetLimit(saved); });
  const struct {
    const char16_t* Name;
    int64_t Room;  // of the textures' budget; 0: as it is
    const char* Why;
  } cases[] = {
      // a.png's tile and the placeholder's fit, a tile of the big one's does not.
      {u"big.png", TileTextureBytes(512, 512) - 1, "its texture does not fit in the textures' budget"},
      {u"starved.png", 0, "out of memory"},
  };
  for (const auto& c : cases) {
    const std::string name = UnicodeToStdUtf8(c.Name);
    SCOPED_TRACE(name);
    // The old rig first: it gives back the factory it found, which a new
    // rig made before its end would have lost.
    Rig.reset();
    Rig = std::make_unique<TSlideRig>(Accessor.get(), &ShowFactory);
    Load("object Container:Root\r\n" + Obj("Image", "failing", "ImageName=" + name + "\r\n") +
         Obj("Image", "fine", "ImageName=a.png\r\n") + "end\r\n");
    textures.SetLimit(c.Room > 0 ? textures.InUse() + c.Room : saved);
    Log->Lines.clear();
    EXPECT_NO_THROW(Rig->Slide->CreateResources(Drawer.get()));
    auto* failing = dynamic_cast<TQivImage*>(Rig->Slide->GetChild(0));
    auto* fine = dynamic_cast<TQivImage*>(Rig->Slide->GetChild(1));
    ASSERT_TRUE(failing && fine);
    ASSERT_TRUE(failing->Picture) << "the placeholder";
    EXPECT_EQ(failing->Picture->Info.Size, MakeMissingMediaPicture(c.Name, true, false)->Info.Size);
    ASSERT_TRUE(fine->Picture);
    EXPECT_EQ(fine->Picture->Info.Size, (TPoint{100, 100}));
    const std::string line = "Slide: the picture \"" + name + "\" shows its load error: " + c.Why;
    EXPECT_EQ(std::count(Log->Lines.begin(), Log->Lines.end(), line), 1);
    std::vector<TRecDraw> draws;
    EXPECT_NO_THROW(draws = Frame());
    EXPECT_EQ(std::count_if(draws.begin(), draws.end(), [](const TRecDraw& d) { return d.Textures.size() == 1; }), 2)
        << "beside the background, the placeholder and the other picture";
    // The show's next pass builds the slide again: the picture fails again
    // and shows its placeholder, without a second line.
    Rig.reset();
    Rig = std::make_unique<TSlideRig>(Accessor.get(), &ShowFactory);
    Load("object Container:Root\r\n" + Obj("Image", "failing", "ImageName=" + name + "\r\n") + "end\r\n");
    EXPECT_NO_THROW(Rig->Slide->CreateResources(Drawer.get()));
    failing = dynamic_cast<TQivImage*>(Rig->Slide->GetChild(0));
    ASSERT_TRUE(failing && failing->Picture);
    EXPECT_EQ(failing->Picture->Info.Size, MakeMissingMediaPicture(c.Name, true, false)->Info.Size);
    EXPECT_EQ(std::count(Log->Lines.begin(), Log->Lines.end(), line), 1) << "said once for the show";
  }
}

}  // namespace

namespace {

TEST_F(kvQivSlideDrawing, SecondBackgroundAndBlendObjects) {
  Load("bstyle=1\r\nbcolor=255\r\n");
  Rig->Slide->SetSecondBackground(0.5f, 0, TFColor{255, 0, 0}, TFColor{0, 0, 0}, u"", 100);
  std::vector<TRecDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 2u) << "the background, then the second one";
  EXPECT_EQ(draws[0].Vertices[0].Diffuse, 0xFFFF0000u);
  EXPECT_EQ(draws[1].Vertices[0].Diffuse >> 24, 128u * 128 / 255) << "blended by half";
  Rig->Slide->SetSecondBackground(0, 0, TFColor{255, 0, 0}, TFColor{0, 0, 0}, u"", 100);
  EXPECT_EQ(Frame().size(), 1u) << "nothing at a blend of 0";

  TSlideRig other(Accessor.get(), &ShowFactory);
  other.Load(Obj("Text", "foreign", "W=10\r\nH=10\r\n"));
  other.Slide->UpdateAtTime(0, true);
  Rig->Slide->SetSecondBackground(1, 0, TFColor{255, 0, 0}, TFColor{0, 0, 0}, u"", 100);
  Rig->Slide->SetForeignObjects(nullptr, other.Slide.get());
  Frame();
  EXPECT_EQ(other.Block({0})->Draws, 1) << "drawn into the blended target";
  Rig->Slide->BlendObjects.clear();
}

}  // namespace

namespace {

// The stand-in decoder of a zoom's finer levels, held at its start until
// let go: the test ends the show or the slide while a worker decodes.
class THeldDecode {
 public:
  ~THeldDecode() { LetGo(); }
  void Decode() {
    std::unique_lock lock(Lock);
    ++Waiting;
    Changed.notify_all();
    Changed.wait(lock, [this] { return Free; });
  }
  bool WaitForADecode() {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(30), [this] { return Waiting > 0; });
  }
  void LetGo() {
    {
      std::lock_guard guard(Lock);
      Free = true;
    }
    Changed.notify_all();
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  int32_t Waiting = 0;
  bool Free = false;
};

class kvQivSlideWorkers : public kvQivSlideDrawing {
 protected:
  void SetUp() override {
    kvQivSlideDrawing::SetUp();
    TPngSpec big;
    big.Width = big.Height = 1024;
    Write("big.png", EncodePng(big));
  }
  // A show's device, screen and drawer again, after a test ended them.
  void Reopen() {
    Device = New<TDrawDevice>(THandle(1));
    Device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, 0);
    MakeScreen();
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
  }
  void EndShow() {
    Drawer.reset();
    Screen.reset();
    Device.reset();
  }
  // A zoom of a 1024 x 1024 picture on the rig's slide, its levels decoded
  // by decode, drawn until its worker makes a finer level (null where the
  // slide has no picture).
  TQivImage* ZoomMakingALevel(TSlideRig& rig, std::function<void(TPoint)> decode) {
    rig.Load(
        Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n",
            KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=4000\r\nScaleX=100\r\nScaleY=100\r\n")));
    rig.Slide->UpdateAtTime(0, true);
    auto* image = dynamic_cast<TQivImage*>(rig.Slide->GetChild(0));
    if (!image) return nullptr;
    image->Picture = New<TImage>(New<TStandInLevelStore>(TPoint{1024, 1024}, std::move(decode)).get());
    image->Zoom.StartLevel();
    image->DecodeDrawnLevel();
    rig.Slide->CreateResources(Drawer.get());
    for (double t = 0; t <= 4000 && !image->Zoom.MakesLevel(); t += 40) {
      rig.Slide->UpdateAtTime(t, true);
      Drawer->DrawItemAt(rig.Slide.get(), Window);
    }
    return image;
  }
  // The slide goes; its worker lets go of the job with the rest (a slide
  // that goes lets go of the workers of slides gone before that have ended).
  void SlideGoesWithItsWorker(TSlideRig& rig, const TRef<TZoomLevelJob>& job) {
    rig.Slide.reset();
    for (int32_t i = 0; i < 6000 && job->GetRefCount() > 1; ++i) {
      New<TQivSlide>(rig.Host.get(), 0, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(job->GetRefCount(), 1);
  }
};

// A zoom's finer level is being made when its show ends (the drawer, the
// screen and the device go) and its slide goes, in either order, the slide
// not having left the view: its worker uses nothing of the device after
// it went, makes no level for it and, once done, lets go of what it held
// (it held the drawer, which it then let go after its screen, or filled a
// texture of the screen gone).
TEST_F(kvQivSlideWorkers, AZoomsWorkerUsesNothingOfADeviceThatWent) {
  for (const bool slideFirst : {true, false}) {
    SCOPED_TRACE(slideFirst ? "the slide goes, then the show" : "the show goes, then the slide");
    if (!Drawer) Reopen();
    THeldDecode decode;
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TQivImage* image = ZoomMakingALevel(rig, [&decode](TPoint) { decode.Decode(); });
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Zoom.MakesLevel());
    ASSERT_TRUE(decode.WaitForADecode());
    TRef<TZoomLevelJob> job = image->Zoom.Job;
    if (slideFirst) rig.Slide.reset();
    EndShow();
    decode.LetGo();
    for (int32_t i = 0; i < 6000 && !job->Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(job->Done());
    EXPECT_EQ(job->Outcome.load(), TZoomOutcome::Failed) << "no level made for a device that went";
    SlideGoesWithItsWorker(rig, job);
  }
}

// The show ends (its slide gone first or not) while a zoom's worker fills
// the texture of its finer level: the drawer's end waits for the fill,
// and the device goes only after it (the screen let the texture's device
// copy go under the worker filling it).
TEST_F(kvQivSlideWorkers, TheShowsEndWaitsForAZoomsWorkerFillingItsTexture) {
  for (const bool slideFirst : {true, false}) {
    SCOPED_TRACE(slideFirst ? "the slide goes, then the show" : "the show goes, then the slide");
    if (!Drawer) Reopen();
    // The worker's first lock of a texture held until the drawer's end has
    // begun.
    std::mutex lock;
    std::condition_variable changed;
    bool filling = false, filled = false;
    const std::thread::id drawing = std::this_thread::get_id();
    TRef<TDrawerUse> use = TRef<TDrawerUse>::Share(Drawer->OffThreadUse.get());
    Engine->OnLock = [&] {
      if (std::this_thread::get_id() == drawing) return;
      {
        std::lock_guard guard(lock);
        if (filling) return;
        filling = true;
      }
      changed.notify_all();
      for (int32_t i = 0; i < 6000 && !use->Ending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard guard(lock);
      filled = true;
    };
    TAtScopeEnd noHook([this] { Engine->OnLock = nullptr; });
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TQivImage* image = ZoomMakingALevel(rig, [](TPoint) {});
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Zoom.MakesLevel());
    TRef<TZoomLevelJob> job = image->Zoom.Job;
    {
      std::unique_lock wait(lock);
      ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(30), [&] { return filling; }));
    }
    if (slideFirst) rig.Slide.reset();
    EndShow();
    {
      std::lock_guard guard(lock);
      EXPECT_TRUE(filled) << "the device went while the worker filled its texture";
    }
    for (int32_t i = 0; i < 6000 && !job->Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(job->Done());
    SlideGoesWithItsWorker(rig, job);
  }
}

// A progressive JPEG's store as its decodes are charged: every level finer
// than its eighth needs the file's coefficients as working memory, more
// than a decode before a slide's first frame may take; its eighth (read
// from its DC scans) and the levels halved from it need none. Counts the
// finer levels it reads, and keeps the last one's.
constexpr int64_t ProgressiveLikeCoefficients = LongDecodeWorkingBytes + (16 << 20);
class TProgressiveLikeStore : public TLevelDecodingStore {
 public:
  void Create(TPoint size) {
    TLevelDecodingStore::Create(u"progressive.jpg", size, 0, PixelFormatA8R8G8B8, DefaultLoadParams);
  }
  std::atomic<int32_t> FinerReads{0};
  std::atomic<int32_t> FinerRead{-1};
  std::atomic<int32_t> PartReads{0};

 protected:
  int64_t FileLevelCost(int32_t r) override { return ReducedSide(Info.Size.X, r) * ReducedSide(Info.Size.Y, r) * 4; }
  int64_t FileLevelWorkingBytes(int32_t r) override { return r < 3 ? ProgressiveLikeCoefficients : 0; }
  TRef<TBitmap> DecodeFileLevel(int32_t r, bool&) override {
    if (r < 3) {
      ++FinerReads;
      FinerRead = r;
    }
    return NewSysBitmap(int32_t(ReducedSide(Info.Size.X, r)), int32_t(ReducedSide(Info.Size.Y, r)),
                        PixelFormatA8R8G8B8);
  }
  // Parts are read as its levels are, the first scans giving an early
  // quarter meanwhile.
  TRef<TBitmap> DecodeFilePart(int32_t r, const TRect& part) override {
    if (r < 3) ++PartReads;
    return NewSysBitmap(part.Width(), part.Height(), PixelFormatA8R8G8B8);
  }
  int64_t FilePartCost(int32_t r, const TRect& part) override {
    return int64_t(part.Width()) * part.Height() * 4 + FileLevelWorkingBytes(r);
  }
  int64_t FileEarlyCost(int32_t r) override { return r < 3 ? ProgressiveLikeCoefficients / 64 : 0; }
  int32_t LargestFileReduction() override { return 3; }
  bool HoldsFile() override { return true; }
};

// The decoded pictures' budget, where it has no room (`room` false), left
// with half the room a progressive-like store's coefficients take, until
// it goes or is restored.
class TProgressiveLikeBudget {
 public:
  explicit TProgressiveLikeBudget(bool room) : Saved(DecodedPictures().GetLimit()) {
    if (!room) DecodedPictures().SetLimit(DecodedPictures().InUse() + ProgressiveLikeCoefficients / 2);
  }
  ~TProgressiveLikeBudget() { Restore(); }
  void Restore() { DecodedPictures().SetLimit(Saved); }

 private:
  int64_t Saved;
};

// The rig's slide of big.png drawn by `keys` (key points), its picture read
// from `store`; null where the slide has no picture.
TQivImage* LoadProgressiveLike(TSlideRig& rig, const std::string& keys, TProgressiveLikeStore* store) {
  rig.Load(Obj("Image", "a", "ImageName=big.png\r\nFitMode=None\r\n", keys));
  rig.Slide->UpdateAtTime(0, true);
  auto* image = dynamic_cast<TQivImage*>(rig.Slide->GetChild(0));
  if (image) image->Picture = New<TImage>(store);
  return image;
}

// A slide whose picture would start from its eighth (the level its frame
// needs would hold the build for the coefficients' decode) has that level
// made before the picture is drawn where it is built well ahead of its
// time and the budget has room for the decode: before its texture, so that
// it starts from it. Where the budget is short, nothing is made ahead (nor
// marked as failed), and in a slide needed now nothing is tried: the
// picture starts from its eighth and its zoom makes the level once the
// slide is drawn, as the budget allows then, reading it once.
TEST_F(kvQivSlideWorkers, TheLevelAFrameNeedsIsMadeBeforeTheSlideShowsWhereTheBudgetHasRoom) {
  const struct {
    const char* Name;
    double AheadMs;
    bool Room;
    bool StartsFromIt;
  } cases[] = {{"built ahead, the budget has room", 3000, true, true},
               {"built ahead, the budget is short", 3000, false, false},
               {"needed now", 0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TRef<TProgressiveLikeStore> store = New<TProgressiveLikeStore>(TPoint{1024, 1024});
    TQivImage* image = LoadProgressiveLike(rig, KeyPoint("Time=0\r\nScaleX=60\r\nScaleY=60\r\n"), store.get());
    ASSERT_NE(image, nullptr);
    TProgressiveLikeBudget budget(c.Room);
    rig.Slide->BuiltAheadMs = c.AheadMs;
    rig.Slide->CreateResources(Drawer.get());
    const TRef<TDeferredLevel> ahead = image->LevelMadeAhead();
    if (c.StartsFromIt) {
      EXPECT_FALSE(ahead) << "nothing left to make";
      EXPECT_EQ(store->FinerReads.load(), 1);
      EXPECT_LT(image->Level, 3);
      EXPECT_EQ(image->Level, store->FinerRead.load()) << "started from the level its frame needs";
      continue;
    }
    EXPECT_EQ(image->Level, 3) << "started from its eighth";
    // Built ahead, tried again once the build is over: the budget is short.
    EXPECT_EQ(bool(ahead), c.AheadMs > 0);
    for (int32_t i = 0; ahead && i < 3000 && !ahead->Done.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(!ahead || ahead->Done.load());
    EXPECT_EQ(store->FinerReads.load(), 0) << "nothing made before the slide is drawn";
    EXPECT_FALSE(ahead && store->ShowsLoadError(ahead->Level)) << "put off, not refused";
    budget.Restore();
    for (int32_t i = 0; i < 1000 && image->Level == 3; ++i) {
      rig.Slide->UpdateAtTime(40, true);
      Drawer->DrawItemAt(rig.Slide.get(), Window);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(image->Level, 3) << "its zoom draws the level its frame needs";
    EXPECT_EQ(image->Level, store->FinerRead.load());
    EXPECT_EQ(store->FinerReads.load(), 1) << "read once";
  }
}

// A zoom that starts from its eighth and needs a finer level within its
// first second, of a store whose finer reads take seconds (a progressive
// JPEG's reads every coefficient once, then keeps them for its parts): in
// a slide built ahead of its time, a part of that level is read before the
// slide is drawn, where the budget has room for the read then, and nothing
// of it is kept but what the store keeps from the read; in a slide needed
// now, its zoom reads it as before.
TEST_F(kvQivSlideWorkers, AZoomsSlowFirstLevelIsReadBeforeTheSlideShowsWhereItIsBuiltAhead) {
  const struct {
    const char* Name;
    double AheadMs;
    bool Room;
    bool Read;
  } cases[] = {{"built ahead, the budget has room", 3000, true, true},
               {"built ahead, the budget is short", 3000, false, false},
               {"needed now", 0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSlideRig rig(Accessor.get(), &ShowFactory);
    TRef<TProgressiveLikeStore> store = New<TProgressiveLikeStore>(TPoint{1024, 1024});
    TQivImage* image = LoadProgressiveLike(
        rig, KeyPoint("Time=0\r\nScaleX=5\r\nScaleY=5\r\n") + KeyPoint("Time=1000\r\nScaleX=100\r\nScaleY=100\r\n"),
        store.get());
    ASSERT_NE(image, nullptr);
    TProgressiveLikeBudget budget(c.Room);
    rig.Slide->BuiltAheadMs = c.AheadMs;
    rig.Slide->CreateResources(Drawer.get());
    const int32_t start = image->Level;
    ASSERT_EQ(start, 3) << "started from its eighth, the level its first frame needs";
    const TRef<TDeferredLevel> ahead = image->LevelMadeAhead();
    ASSERT_EQ(bool(ahead), c.AheadMs > 0) << "a read ahead only for a slide built ahead";
    if (!ahead) {
      EXPECT_EQ(store->PartReads.load() + store->FinerReads.load(), 0);
      continue;
    }
    EXPECT_LT(ahead->Level, start) << "a finer level than it starts from";
    for (int32_t i = 0; i < 3000 && !ahead->Done.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ahead->Done.load());
    EXPECT_EQ(store->PartReads.load(), c.Read ? 1 : 0) << "read before the slide is drawn";
    EXPECT_EQ(store->FinerReads.load(), 0) << "no finer level kept";
    EXPECT_EQ(image->Level, start);
    EXPECT_FALSE(store->ShowsLoadError(ahead->Level));
  }
}

}  // namespace
