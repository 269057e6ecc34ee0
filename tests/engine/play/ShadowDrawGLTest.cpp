// Captions' words and their shadows on the OpenGL back-end (llvmpipe): a
// black shadow draws through its word's program, so a slide of captions
// draws word after shadow without changing the program, and it looks as it
// did drawn straight through the fixed stages, to the bit.
#include "effects/ShadowGenerator2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/kvImage.h"
#include "platform/host/video/HostGLRenderer.h"
#include "tests/support/FunctionItem.h"
#include "tests/support/OffscreenDrawerTest.h"

namespace {

constexpr int32_t ShadowFrameW = 240, ShadowFrameH = 120;
constexpr int32_t WordSide = 32;

// A word as the text renderer leaves it: white ink with soft edges, the
// margins white at alpha 0 (straight), drawn premultiplied.
TRef<TImage> WordPicture(int32_t seed) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(WordSide, WordSide, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < WordSide; ++y)
    for (int32_t x = 0; x < WordSide; ++x) {
      const double stroke = std::abs(std::sin((x + seed) * 0.45) * 6 - (y - 16));
      const uint32_t a = x < 4 || x >= 28 || y < 6 || y >= 26 ? 0 : uint32_t(std::clamp(255 - stroke * 60, 0.0, 255.0));
      reinterpret_cast<TARGB*>(bitmap->Row(y))[x] = MakeARGB(255, 255, 255, uint8_t(a));
    }
  TRef<TImage> picture = SysImageFromBitmap(bitmap.get(), true, u"word" + IntToStr(seed));
  TagInkBounds(picture->Store.get(), bitmap.get());
  return picture;
}

// A shadow as the shadow maker leaves it: white, its alpha a soft blur of
// the object's shape inside a margin, its ink tagged.
TRef<TShadow> ShadowPicture(int32_t seed) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(WordSide, WordSide, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < WordSide; ++y)
    for (int32_t x = 0; x < WordSide; ++x) {
      const double dx = (x - 15.5) / 10, dy = (y - 15.5 - seed % 3) / 7;
      const double a = 230 * std::exp(-(dx * dx + dy * dy) * 1.7);
      reinterpret_cast<TARGB*>(bitmap->Row(y))[x] = MakeARGB(255, 255, 255, uint8_t(a < 2 ? 0 : a));
    }
  TRef<TShadow> shadow = New<TShadow>();
  shadow->Params.SetRect(0, 0, 20, 20);
  shadow->Size = 20;
  shadow->Image = SysImageFromBitmap(bitmap.get(), true, u"shadow" + IntToStr(seed));
  TagInkBounds(shadow->Image->Store.get(), bitmap.get());
  return shadow;
}

// How a caption draws: its shadow, then its word over it.
struct TCaptionDraw {
  T3DPoint At;
  float Scale;
  float Opacity;
  TFColor ShadowColour;
};

void DrawWord(T3DDrawer* drawer, TImage* word, const TCaptionDraw& c) {
  TImageDrawParams params;
  params.Premultiplied = true;
  params.Opacity = c.Opacity;
  params.Tinted = 1;
  params.TintColour = TFColor{255, 255, 255};
  drawer->DrawImage(word, c.At, TFloatPoint{0, 0}, T3DPoint{c.Scale, 0, 0}, T3DPoint{0, c.Scale, 0}, params);
}

// The shadow at 10 % of its size to the right, its picture's margin
// around the word's 20 x 20.
constexpr float ShadowDistance = 10;

void DrawShadow(T3DDrawer* drawer, TShadow* shadow, const TCaptionDraw& c) {
  shadow->Draw(drawer, c.At, TFloatPoint{0, 0}, T3DPoint{c.Scale, 0, 0}, T3DPoint{0, c.Scale, 0}, ShadowDistance, 0,
               c.Opacity * 0.8f, c.ShadowColour);
}

// The same shadow drawn as the player drew it before: a straight picture,
// tinted, through the fixed stages.
void DrawShadowStraight(T3DDrawer* drawer, TShadow* shadow, const TCaptionDraw& c) {
  TImageDrawParams params;
  params.Opacity = c.Opacity * 0.8f;
  params.Tinted = 1;
  params.TintColour = c.ShadowColour;
  const float margin = (float(shadow->Image->Info.Size.X) - 20) * 0.5f;
  const float pushed = shadow->Size * ShadowDistance / 100 * c.Scale;
  const T3DPoint at{c.At.X + pushed - margin * c.Scale, c.At.Y - margin * c.Scale, 0};
  drawer->DrawImage(shadow->Image.get(), at, TFloatPoint{0, 0}, T3DPoint{c.Scale, 0, 0}, T3DPoint{0, c.Scale, 0},
                    params);
}

int32_t WorstChannelOf(const TSysBitmap* a, const TSysBitmap* b, int32_t& differing) {
  int32_t worst = 0;
  differing = 0;
  for (int32_t y = 0; y < ShadowFrameH; ++y)
    for (int32_t x = 0; x < ShadowFrameW; ++x) {
      const TARGB p = reinterpret_cast<const TARGB*>(a->Row(y))[x];
      const TARGB q = reinterpret_cast<const TARGB*>(b->Row(y))[x];
      int32_t most = 0;
      for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((p >> shift) & 255) - int((q >> shift) & 255)));
      worst = std::max(worst, most);
      differing += most != 0;
    }
  return worst;
}

class ShadowDrawGL : public OffscreenDrawerTest {
 protected:
  ShadowDrawGL() : OffscreenDrawerTest(ShadowFrameW, ShadowFrameH) {}
  void SetUp() override {
    OffscreenDrawerTest::SetUp();
    for (int32_t i = 0; i < 20; ++i) {
      Words.push_back(WordPicture(i));
      Shadows.push_back(ShadowPicture(i));
    }
  }
  // A background of two colours, then the captions, each of pictures of
  // its own whose textures are made first, word then shadow, as a slide's
  // objects make theirs.
  TRef<TSysBitmap> Frame(const std::vector<TCaptionDraw>& captions, bool straightShadows) {
    std::vector<TRef<TImage>> words;
    std::vector<TRef<TShadow>> shadows;
    for (size_t i = 0; i < captions.size(); ++i) {
      words.push_back(WordPicture(int32_t(i)));
      shadows.push_back(ShadowPicture(int32_t(i)));
      TImageDrawParams word;
      word.Premultiplied = true;
      Drawer->PreloadTexture(words.back().get(), word);
      if (straightShadows)
        Drawer->PreloadTexture(shadows.back()->Image.get(), TImageDrawParams{});
      else
        shadows.back()->PreloadTexture(Drawer.get(), captions[i].ShadowColour);
    }
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      TBoxDrawParams background;
      background.Mode = 6;
      background.Colour1 = MakeARGB(230, 190, 40, 255);
      background.Colour2 = MakeARGB(20, 70, 200, 255);
      d->DrawBox(T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{float(ShadowFrameW), 0, 0},
                 T3DPoint{0, float(ShadowFrameH), 0}, background);
      for (size_t i = 0; i < captions.size(); ++i) {
        if (straightShadows)
          DrawShadowStraight(d, shadows[i].get(), captions[i]);
        else
          DrawShadow(d, shadows[i].get(), captions[i]);
        DrawWord(d, words[i].get(), captions[i]);
      }
    });
    return Compose(root.get());
  }
  std::vector<TRef<TImage>> Words;
  std::vector<TRef<TShadow>> Shadows;
};

// Forty captions' words and shadows drawn one after another: each change
// of the program between them cost llvmpipe a copy of its drawing state.
TEST_F(ShadowDrawGL, CaptionsWithShadowsKeepOneProgram) {
  std::vector<TCaptionDraw> captions;
  for (int32_t i = 0; i < 40; ++i)
    captions.push_back({T3DPoint{float(i % 10) * 22 + 4, float(i / 10) * 28 + 2, 0}, 0.75f, 100, TFColor{0, 0, 0}});
  auto* renderer = dynamic_cast<THostGLRenderer*>(Screen->Renderer.get());
  ASSERT_NE(renderer, nullptr);
  int64_t changes = -1;
  TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
    // The first pair sets the program; what follows keeps it.
    DrawShadow(d, Shadows[0].get(), captions[0]);
    DrawWord(d, Words[0].get(), captions[0]);
    const int64_t before = renderer->ProgramChanges;
    for (size_t i = 1; i < captions.size(); ++i) {
      DrawShadow(d, Shadows[i % Shadows.size()].get(), captions[i]);
      DrawWord(d, Words[i % Words.size()].get(), captions[i]);
    }
    changes = renderer->ProgramChanges - before;
  });
  ASSERT_NE(Compose(root.get()), nullptr);
  EXPECT_LE(changes, 2) << "78 draws of words and shadows changed the program " << changes << " times";
}

// A shadow looks as it did drawn straight through the fixed stages, to the
// bit: black (drawn premultiplied through its word's program) at its size,
// made smaller (its mip levels), enlarged, faint; coloured (drawn straight
// still), over a background of two colours.
TEST_F(ShadowDrawGL, ShadowsLookAsStraightOnes) {
  struct TCase {
    const char* Name;
    float Scale, Opacity;
    TFColor Colour;
  };
  for (const TCase& c : {TCase{"at its size", 1, 100, TFColor{0, 0, 0}}, TCase{"smaller", 0.37f, 100, TFColor{0, 0, 0}},
                         TCase{"larger", 2.3f, 100, TFColor{0, 0, 0}}, TCase{"faint", 1, 23, TFColor{0, 0, 0}},
                         TCase{"coloured", 1.4f, 71, TFColor{200, 40, 120}}}) {
    SCOPED_TRACE(c.Name);
    std::vector<TCaptionDraw> captions;
    for (int32_t i = 0; i < 12; ++i)
      captions.push_back({T3DPoint{float(i % 6) * 40 * c.Scale / 2 + 3.3f, float(i / 6) * 50 * c.Scale / 2 + 5.6f, 0},
                          c.Scale, c.Opacity, c.Colour});
    TRef<TSysBitmap> straight = Frame(captions, true);
    TRef<TSysBitmap> drawn = Frame(captions, false);
    ASSERT_NE(straight, nullptr);
    ASSERT_NE(drawn, nullptr);
    int32_t differing = 0;
    EXPECT_EQ(WorstChannelOf(straight.get(), drawn.get(), differing), 0) << differing << " pixels differ";
  }
}

// Why black: over every level of a background, at every alpha, black
// blended premultiplied gives what it gave blended straight (a colour
// moves by a level in most pixels: llvmpipe blends a straight source by
// rounding of its own).
class ShadowDrawGLLevels : public OffscreenDrawerTest {
 protected:
  ShadowDrawGLLevels() : OffscreenDrawerTest(256, 256) {}
};

TEST_F(ShadowDrawGLLevels, BlackBlendsPremultipliedAsStraight) {
  TRef<TSysBitmap> levels = NewSysBitmap(256, 256, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> alphas = NewSysBitmap(256, 256, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      reinterpret_cast<TARGB*>(levels->Row(y))[x] = MakeARGB(uint32_t(x), uint32_t(x), uint32_t(x), 255);
      reinterpret_cast<TARGB*>(alphas->Row(y))[x] = MakeARGB(255, 255, 255, uint32_t(y));
    }
  TRef<TImage> background = SysImageFromBitmap(levels.get(), false, u"levels");
  TRef<TImage> shadow = SysImageFromBitmap(alphas.get(), false, u"alphas");
  auto frame = [&](bool premultiplied) {
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      const TImageDrawParams opaque;
      d->DrawImage(background.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                   opaque);
      TImageDrawParams params;
      params.Tinted = 1;
      params.TintColour = TFColor{0, 0, 0};
      params.Premultiplied = premultiplied;
      d->DrawImage(shadow.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, params);
    });
    return Compose(root.get());
  };
  TRef<TSysBitmap> straight = frame(false), premultiplied = frame(true);
  ASSERT_NE(straight, nullptr);
  ASSERT_NE(premultiplied, nullptr);
  int32_t differing = 0;
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x)
      differing += reinterpret_cast<const TARGB*>(straight->Row(y))[x] !=
                   reinterpret_cast<const TARGB*>(premultiplied->Row(y))[x];
  EXPECT_EQ(differing, 0);
}

}  // namespace
