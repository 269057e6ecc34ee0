/*
 * Tests TQivText on slides loaded through TTextSlideRig. They cover its keys and defaults, its
 * lines and macros, its rendering and tint colours, and the rule of a single comment per tree.
 * They also cover one rendering at the largest key-frame scale, length limits per text and per
 * slide, texts whose stored layout cannot be measured, the shadow, captions, rebuilds on an image
 * task queue and hit testing by line. The kvQivTextDrawing fixture renders one frame per slide and
 * compares the recorded draw calls against an empty slide's.
 */
#include "show/model/kvQivText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "core/sxLog.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/kvCompoundBitmap.h"
#include "render3d/DrawManager3D3.h"
#include "show/model/kvQivTextRules.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivTextTestUtils.h"
#include "text/kvQivTextThread.h"
#include "text/kvTextImage.h"

namespace {

std::vector<UnicodeString> TextLines(TStringList* list) {
  std::vector<UnicodeString> lines;
  for (int32_t i = 0; i < list->GetCount(); ++i) lines.push_back(list->GetString(i));
  return lines;
}

TEST(kvQivText, KeysAndDefaults) {
  TTextSlideRig rig;
  // Object {1} sets only the font and alignment keys, so its other fields show the defaults.
  // Object {2} sets a colour but neither hover nor click colour.
  rig.Load(TextObj("{1}", "Hi", "TextAlign=Justify\r\nFontName=Liberation Serif\r\nFontStyle=Bold,Italic\r\n") +
           TextObj("{2}", "Hi", "TextAlign=right\r\nLineSpacing=20\r\nTextColor=10,20,30\r\n"));
  TQivText* a = rig.Object<TQivText>({0});
  TQivText* b = rig.Object<TQivText>({1});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->TextAlign, 1);  // unknown names keep Center
  EXPECT_EQ(a->FontName, u"Liberation Serif");
  // The style list "Bold,Italic" reads as 3.
  EXPECT_EQ(a->FontStyle, 3);
  // With no key given, the shadow is on, antialiasing off and the colour white.
  EXPECT_TRUE(a->ShadowEnable);
  EXPECT_FALSE(a->Antialiased);
  EXPECT_EQ(a->TextColor, MakeFColor(255, 255, 255));
  EXPECT_EQ(b->TextAlign, 2);
  EXPECT_EQ(b->LineSpacing, 20);
  EXPECT_EQ(b->TextColor, MakeFColor(10, 20, 30));
  // Hover and click default to the text colour.
  EXPECT_EQ(b->TextColorHover, MakeFColor(10, 20, 30));
  EXPECT_EQ(b->TextColorClick, MakeFColor(10, 20, 30));
}

TEST(kvQivText, LinesOfTheValue) {
  TTextSlideRig rig;
  rig.Load(TextObj("{1}", "") + TextObj("{2}", "x") + TextObj("{3}", "\\n\\n") + TextObj("{4}", "a\\nC:\\\\b") +
           TextObj("{5}", "C:\\b"));
  struct Case {
    bool AllEmpty;
    std::vector<UnicodeString> Lines;
  } cases[] = {
      {true, {u" "}},
      {false, {u"x"}},
      {true, {u"", u"", u"", u" "}},
      {false, {u"a", u"C:\\b"}},
      // Not a valid escaped text: taken as it stands.
      {false, {u"C:\\b"}},
  };
  // Case i belongs to the i-th object loaded, reached as child {i}.
  for (int i = 0; i < 5; ++i) {
    TQivText* text = rig.Object<TQivText>({i});
    EXPECT_EQ(text->AllLinesEmpty, cases[i].AllEmpty) << i;
    EXPECT_EQ(TextLines(text->Lines.get()), cases[i].Lines) << i;
  }
}

TEST(kvQivText, ColoursOfTheRenderingAndTheTint) {
  TTextSlideRig rig;
  rig.Load(TextObj("{1}", "Same", "TextColor=200,10,20\r\n") +
           TextObj("{2}", "Differ", "TextColor=200,10,20\r\nTextColorHover=0,0,255\r\n"));
  // Updating at time 0 builds each picture.
  rig.Slide()->UpdateAtTime(0, true);
  TQivText* same = rig.Object<TQivText>({0});
  TQivText* differ = rig.Object<TQivText>({1});
  ASSERT_TRUE(same->Picture);
  ASSERT_TRUE(differ->Picture);
  EXPECT_EQ(same->TextParams.Color, 0xFFC80A14u);
  // Hover differs here, so the picture is rendered white and the colour comes from the tint.
  // Setting the mouse state to 1 switches the tint to the hover colour.
  EXPECT_EQ(differ->TextParams.Color, 0xFFFFFFFFu);
  TImageDrawParams params;
  differ->GetDrawParams(params, nullptr);
  EXPECT_EQ(params.TintColour, MakeFColor(200, 10, 20));
  differ->SetMouseState(1);
  differ->GetDrawParams(params, nullptr);
  EXPECT_EQ(params.TintColour, MakeFColor(0, 0, 255));
  EXPECT_EQ(params.Tinted, 1);
}

TEST(kvQivText, OnlyOneCommentInATree) {
  TTextSlideRig rig;
  rig.Load(TextObj("{1}", "a", "IsComment=1\r\n") + Obj("Box", "{b}", "", TextObj("{2}", "b")));
  TQivText* first = rig.Object<TQivText>({0});
  TQivText* second = rig.Object<TQivText>({1, 0});
  EXPECT_TRUE(first->IsComment);
  // The second text sits inside a Box. Marking it as the comment still clears the flag on the
  // first, so the rule spans the whole tree.
  second->SetIsComment(true);
  EXPECT_TRUE(second->IsComment);
  EXPECT_FALSE(first->IsComment);
}

TEST(kvQivText, RenderedOnceAtTheLargestKeyFrameScale) {
  TTextSlideRig rig;
  rig.Load(TextObj(
      "{1}", "Zoom", "",
      KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n") + KeyPoint("Time=1000\r\nScaleX=300\r\nScaleY=300\r\n")));
  rig.Slide()->UpdateAtTime(0, true);
  TQivText* text = rig.Object<TQivText>({0});
  ASSERT_TRUE(text->Picture);
  const TFloatPoint size = text->LastSize;
  ASSERT_GT(size.Y, 0);
  // Mirrors the rule tested in kvQivTextRulesTest: the largest key scale, 300 %, of the slide's
  // needed height over the line height, halved until the 30000-pixel side and 10000000-pixel area
  // limits hold.
  double s = 300 * rig.Slide()->NeededSize.Height / 100 / size.Y;
  while (s * size.Y > 30000 || s * size.X > 30000 || s * s * size.X * size.Y > 10000000) s /= 2;
  EXPECT_FLOAT_EQ(text->RenderScale, float(s));
  TImage* picture = text->Picture.get();
  // Zooming through the key frames reuses the same picture, so it is never rebuilt at a new scale.
  for (double t : {250.0, 500.0, 1000.0}) rig.Slide()->UpdateAtTime(t, true);
  EXPECT_EQ(text->Picture.get(), picture);
  // On screen the text keeps its share of the slide's height.
  EXPECT_NEAR(text->EffScaleY * text->SourceSize.Height, 3 * 1080, 1);
}

TEST(kvQivText, SlideIndexMacroOnTheThirdSlide) {
  TTextSlideRig rig;
  // Set before loading. The zero-based index 2 expands to "3".
  rig.Slide()->SlideIndex = 2;
  rig.Load(TextObj("{1}", "<%slideindex%>"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivText* text = rig.Object<TQivText>({0});
  EXPECT_EQ(TextLines(text->ExpandedLines.get()), std::vector<UnicodeString>{u"3"});
}

// Counts UTF-16 units, the same units the length limits use.
int64_t TotalLength(TStringList* list) {
  int64_t total = 0;
  for (int32_t i = 0; i < list->GetCount(); ++i) total += int64_t(list->GetString(i).size());
  return total;
}

// Captures each log line so the test can count the cut messages.
class TLinesLog : public TLog {
 public:
  void Output(const UnicodeString& text) override { Lines.push_back(text); }
  std::vector<UnicodeString> Lines;
};

TEST(kvQivText, ItsTextAndItsMacrosValuesAreCutAtTheLimit) {
  // The previous log is restored right after the update, before any ASSERT can end the test early
  // and leave this log in place.
  TRef<TLog> previous = TRef<TLog>::Share(GetLog());
  TRef<TLinesLog> log = New<TLinesLog>();
  SetLog(log);
  TTextSlideRig rig;
  // A text longer than the limit; a short text whose macros give more.
  const std::string folder = "C:\\" + std::string(2000, 'f') + "\\t.jpg";
  std::string macros;
  for (int i = 0; i < 20; ++i) macros += "<%MainImg.PathNameExt%>";
  rig.Load(TextObj("{1}", std::string(MaxTextLength + 100, 'a') + "\\nmore") +
           TextObj("{2}", macros, "ImageIndex=1\r\nImageName=" + folder + "\r\n"));
  rig.Slide()->UpdateAtTime(0, true);
  SetLog(previous);
  TQivText* written = rig.Object<TQivText>({0});
  TQivText* expanded = rig.Object<TQivText>({1});
  ASSERT_TRUE(written && expanded);
  // The first line is cut to exactly the limit and the line "more" after it goes.
  EXPECT_EQ(TotalLength(written->Lines.get()), MaxTextLength);
  EXPECT_EQ(written->Lines->GetCount(), 1) << "the lines after the cut go";
  // Lines keep the macros as written. Only ExpandedLines is cut.
  EXPECT_EQ(TotalLength(expanded->Lines.get()), int64_t(macros.size()));
  EXPECT_EQ(TotalLength(expanded->ExpandedLines.get()), MaxTextLength);
  auto logged = [&](const char16_t* part) {
    return std::count_if(log->Lines.begin(), log->Lines.end(),
                         [&](const UnicodeString& line) { return line.find(part) != UnicodeString::npos; });
  };
  EXPECT_GE(logged(u"{1}: cut to its first"), 1);
  EXPECT_EQ(logged(u"{2}: its macros' values cut"), 1) << "once per text, not once per layout";
}

// Fifty texts of the limit each took minutes to lay out: the texts of a
// slide show MaxSlideTextLength units together, the later ones what the
// earlier have left (each cut logged), and a slide of its own starts anew.
TEST(kvQivText, TheTextsOfASlideShareOneLimit) {
  TRef<TLog> previous = TRef<TLog>::Share(GetLog());
  TRef<TLinesLog> log = New<TLinesLog>();
  SetLog(log);
  // The rig's child 0 is the short text {s}, so text "{n}" is child n + 1. The short text plus
  // MaxTextLength / 3 units of the next whole text fill the slide's limit, and every text after
  // that is left empty.
  const int32_t count = MaxSlideTextLength / MaxTextLength + 2;
  const int32_t partial = MaxTextLength / 3;
  std::string body = TextObj("{s}", std::string(size_t(MaxTextLength - partial), 's'));
  for (int32_t i = 0; i < count; ++i) body += TextObj("{" + std::to_string(i) + "}", std::string(MaxTextLength, 'a'));
  TTextSlideRig rig;
  // Lengths are checked right after loading. The cut needs no update.
  rig.Load(body);
  TTextSlideRig other;
  other.Load(TextObj("{o}", std::string(MaxTextLength, 'o')));
  SetLog(previous);
  int64_t total = 0;
  std::vector<int64_t> lengths;
  for (int32_t i = 0; i <= count; ++i) {
    TQivText* text = rig.Object<TQivText>({i});
    ASSERT_TRUE(text) << i;
    lengths.push_back(TotalLength(text->Lines.get()));
    total += lengths.back();
  }
  EXPECT_EQ(total, MaxSlideTextLength);
  // The short text and three whole ones; the next gets what is left.
  EXPECT_EQ(lengths[size_t(MaxSlideTextLength / MaxTextLength)], partial);
  EXPECT_EQ(lengths.back(), 0);
  // The slide's remaining allowance ends at zero.
  EXPECT_EQ(rig.Slide()->TextLengthLeft, 0);
  // A second slide starts with its own full allowance.
  EXPECT_EQ(TotalLength(other.Object<TQivText>({0})->Lines.get()), MaxTextLength);
  // Child k = MaxSlideTextLength / MaxTextLength is the text named "{k−1}". Its message states the
  // partial length and the slide limit.
  const std::string cut = "{" + std::to_string(MaxSlideTextLength / MaxTextLength - 1) + "}: cut to its first " +
                          std::to_string(partial) + " characters (what its slide's texts had left of " +
                          std::to_string(MaxSlideTextLength) + ")";
  EXPECT_TRUE(std::any_of(log->Lines.begin(), log->Lines.end(),
                          [&](const UnicodeString& line) { return line.find(Utf8ToUnicode(cut)) != UnicodeString::npos; }))
      << cut;
}

TEST(kvQivText, MainPictureThatIsATextHasOnlyItsName) {
  TTextSlideRig rig;
  rig.Load(
      TextObj("{1}", "<%MainImg.FileName%>|<%MainImg.Exif.Comment%>", "ImageIndex=1\r\nImageName=C:\\d\\t.jpg\r\n"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivText* text = rig.Object<TQivText>({0});
  // FileName expands to the name without folder or extension, and the Exif comment expands to
  // nothing.
  EXPECT_EQ(TextLines(text->ExpandedLines.get()), std::vector<UnicodeString>{u"t|"});
}

TEST(kvQivText, UnmeasurableTextHasNoPicture) {
  TTextSlideRig probe;
  probe.Load(TextObj("{1}", "gone"));
  probe.Slide()->UpdateAtTime(0, true);
  // A first slide lays out the text once, to learn the key under which its layout is stored.
  const UnicodeString key = probe.Object<TQivText>({0})->MeasureKey;
  ASSERT_FALSE(key.empty());
  const std::string entry = UnicodeToStdUtf8(VectorTextEntryName(TextKeyToVectorTextKey(key)));
  // The show's stored layout of the text: without lines (no height), or damaged.
  for (const std::string& stored : {std::string(28, '\0'), std::string()}) {
    TTextSlideRig rig;
    // The stored entry is written before loading, so measuring the text reads it instead of a
    // fresh layout.
    rig.Write(entry, stored);
    rig.Load(TextObj("{1}", "gone"));
    rig.Slide()->UpdateAtTime(0, true);
    TQivText* text = rig.Object<TQivText>({0});
    EXPECT_FALSE(text->Picture) << stored.size();
    EXPECT_EQ(text->SourceSize.Height, 0);
    TFloatPoint local;
    // The text would be centred at 960, 540. With no picture and zero height nothing is hit there.
    EXPECT_EQ(rig.Slide()->HitTest({960, 540}, {}, local), nullptr);
  }
}

TEST(kvQivText, ItsShadowFollowsTheLetters) {
  TTextSlideRig rig;
  // Two words far apart: nothing between them casts a shadow.
  rig.Load(TextObj("{1}", "HH                              HH", "ShadowEnable=1\r\nFontStyle=Bold\r\n"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivText* text = rig.Object<TQivText>({0});
  ASSERT_TRUE(text->Picture);
  ASSERT_TRUE(text->Shadow && text->Shadow->Image);
  auto* shadow =
      static_cast<TSysBitmap*>(text->Shadow->Image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class));
  ASSERT_TRUE(shadow);
  const int32_t w = shadow->Width;
  // Scans the middle row of the shadow's top mip level in 32-bit ARGB.
  const TFColorA* row = shadow->Rows32(shadow->Height / 2);
  int32_t peak = 0;
  // The peak is searched in the left quarter only, where the first word lies.
  for (int32_t x = 0; x < w / 4; ++x)
    if (row[x].A > row[peak].A) peak = x;
  EXPECT_GT(row[peak].A, 100) << "the first word casts a shadow";
  uint8_t right = 0;
  for (int32_t x = w - w / 4; x < w; ++x) right = std::max(right, row[x].A);
  EXPECT_GT(right, 100) << "the last word casts a shadow";
  EXPECT_EQ(row[w / 2].A, 0) << "none between the words";
  // A soft edge: the alpha falls off through many levels towards the gap.
  std::set<uint8_t> levels;
  // Counts the distinct alphas from the peak towards the middle, stopping at the first fully
  // transparent pixel.
  for (int32_t x = peak; x < w / 2 && row[x].A > 0; ++x) levels.insert(row[x].A);
  EXPECT_GE(levels.size(), 4u);
}

TEST(kvQivText, CaptionKeepsItsFirstLine) {
  TTextSlideRig rig;
  rig.WriteTheme("aqua", "Color=1,2,3\r\n");
  // The text is a child of a Button using the theme "aqua", which makes it a caption.
  rig.Load(Obj("Button", "{b}", "Theme=aqua\r\n", TextObj("{1}", "one\\ntwo\\nthree")));
  TQivText* caption = rig.Object<TQivText>({0, 0});
  ASSERT_TRUE(caption);
  EXPECT_TRUE(caption->IsCaption());
  EXPECT_EQ(TextLines(caption->Lines.get()), std::vector<UnicodeString>{u"one"});
  // The caption lets clicks through, has no shadow and takes its colour from the theme's Color.
  EXPECT_TRUE(caption->TranspForClick);
  EXPECT_FALSE(caption->ShadowEnable);
  EXPECT_EQ(caption->TextColor, MakeFColor(1, 2, 3));
}

}  // namespace

namespace {

TEST(kvQivText, LaterBuildsOnTheTaskQueue) {
  TTextSlideRig rig;
  TRef<TImageTaskQueue> queue = New<TImageTaskQueue>();
  ASSERT_TRUE(queue->Start());
  // With a queue on the host, builds after the first one run as queued jobs.
  rig.Rig->Host->ImageTaskQueue = queue;
  rig.Load(TextObj("{1}", "Queued"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivText* text = rig.Object<TQivText>({0});
  // The first build is at once.
  ASSERT_TRUE(text->Picture);
  TRef<TImage> first = text->Picture;
  // All three colours are set the same, so the new picture renders in green itself rather than
  // white; 0xFF008000 is 0, 128, 0, opaque.
  for (auto set : {&TQivText::SetTextColor, &TQivText::SetHoverColor, &TQivText::SetClickColor})
    (text->*set)(MakeFColor(0, 128, 0));
  text->UpdateLayout(false);
  ASSERT_TRUE(text->TextJob);
  // The old picture shows until the new one is taken.
  EXPECT_EQ(text->Picture, first);
  // Polls for up to 500 × 10 ms. Each UpdateLayout call checks whether the job has finished and
  // takes its picture.
  for (int i = 0; i < 500 && text->TextJob; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text->UpdateLayout(false);
  }
  ASSERT_FALSE(text->TextJob);
  ASSERT_TRUE(text->Picture);
  EXPECT_NE(text->Picture, first);
  EXPECT_EQ(text->TextParams.Color, 0xFF008000u);
}

}  // namespace

namespace {

TEST(kvQivText, HitsOnlyItsLines) {
  TTextSlideRig rig;
  // The top line "i" is narrow and the bottom line is wide. Screen y grows downwards, so +0.25
  // lies on the wide line and −0.25 on the narrow one.
  rig.Load(TextObj("{1}", "i\\nWWWWWWWWWWWW"));
  rig.Slide()->UpdateAtTime(0, true);
  TQivText* text = rig.Object<TQivText>({0});
  ASSERT_TRUE(text->Picture);
  // Drawing renders the bitmap, which lists its line rectangles.
  ASSERT_TRUE(text->Picture->GetBitmap());
  const float width = float(text->EffScaleX * text->SourceSize.Width);
  const float height = float(text->EffScaleY * text->SourceSize.Height);
  ASSERT_GT(width, 0);
  struct Case {
    float X, Y;  // shares of the text's size from its centre
    bool Hit;
  } cases[] = {{0, 0.25f, true}, {0.4f, 0.25f, true}, {0, -0.25f, true}, {0.4f, -0.25f, false}, {0.6f, 0.25f, false}};
  for (const Case& c : cases) {
    TFloatPoint local;
    TQivObject* hit = rig.Slide()->HitTest({960 + c.X * width, 540 + c.Y * height}, {}, local);
    EXPECT_EQ(hit == text, c.Hit) << c.X << "," << c.Y;
  }
}

}  // namespace

// ---- drawing

namespace {

class kvQivTextDrawing : public ComposerTest {
 protected:
  // The draw calls of one frame of the slide.
  size_t Draws(TTextSlideRig& rig) {
    rig.Slide()->UpdateAtTime(0, true);
    rig.Slide()->CreateResources(Drawer.get());
    Engine->Draws.clear();
    EXPECT_TRUE(Drawer->DrawItemAt(rig.Slide(), Window));
    return Engine->Draws.size();
  }
};

TEST_F(kvQivTextDrawing, ATextDrawsItsPictureAndAnUnmeasurableOneNothing) {
  TTextSlideRig empty;
  empty.Load("");
  const size_t none = Draws(empty);
  TTextSlideRig shown;
  shown.Load(TextObj("{1}", "Shown", "ShadowEnable=0\r\n"));
  EXPECT_GT(Draws(shown), none);

  TTextSlideRig probe;
  probe.Load(TextObj("{1}", "gone", "ShadowEnable=0\r\n"));
  probe.Slide()->UpdateAtTime(0, true);
  const std::string entry =
      UnicodeToStdUtf8(VectorTextEntryName(TextKeyToVectorTextKey(probe.Object<TQivText>({0})->MeasureKey)));
  TTextSlideRig gone;
  // The same stored entry as in UnmeasurableTextHasNoPicture. The text then adds no draw at all.
  gone.Write(entry, std::string(28, '\0'));
  gone.Load(TextObj("{1}", "gone", "ShadowEnable=0\r\n"));
  EXPECT_EQ(Draws(gone), none);
  EXPECT_FALSE(gone.Object<TQivText>({0})->Picture);
}

TEST_F(kvQivTextDrawing, ColourGlyphsKeepTheirColoursInATextOfAnotherColour) {
  if (!std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
    GTEST_SKIP() << "needs fonts-noto-color-emoji";
  // White text shows the colours as they are; over black text the colour
  // glyphs are drawn again, untinted.
  TTextSlideRig white, black;
  white.Load(TextObj("{1}", "x", "ShadowEnable=0\r\n"));
  black.Load(TextObj("{1}", "x", "ShadowEnable=0\r\nTextColor=0,0,0\r\n"));
  for (TTextSlideRig* rig : {&white, &black}) {
    TQivText* text = rig->Object<TQivText>({0});
    text->Lines->Clear();
    text->Lines->Add(u"a \U0001F600");  // a grinning face
    text->MarkTextDirty();
  }
  const size_t whiteDraws = Draws(white);
  // The engine's record is cleared for each frame, so indices below refer to the black frame. Its
  // first whiteDraws draws match the white frame's, and any extra draws are the colour glyphs
  // drawn again.
  const size_t blackDraws = Draws(black);
  ASSERT_GT(blackDraws, whiteDraws);
  for (size_t i = whiteDraws; i < blackDraws; ++i) {
    ASSERT_FALSE(Engine->Draws[i].Vertices.empty());
    // Only the RGB part is checked: each redrawn glyph vertex is white, whatever its alpha.
    for (const TVertexParams& v : Engine->Draws[i].Vertices) EXPECT_EQ(v.Diffuse | 0xFF000000u, 0xFFFFFFFFu) << i;
  }
  // The last draw shared with the white frame is the text itself, tinted black.
  const TVertexParams& tinted = Engine->Draws[whiteDraws - 1].Vertices.front();
  EXPECT_EQ(tinted.Diffuse & 0x00FFFFFFu, 0u) << "the text itself is tinted black";
}

// The screen rectangle a draw covers.
TFloatRect DrawBounds(const TRecDraw& draw) {
  TFloatRect r = EmptyFloatRect;
  for (const TVertexParams& v : draw.Vertices) {
    r.Left = std::min(r.Left, v.X);
    r.Top = std::min(r.Top, v.Y);
    r.Right = std::max(r.Right, v.X);
    r.Bottom = std::max(r.Bottom, v.Y);
  }
  return r;
}

TEST_F(kvQivTextDrawing, ACompoundPictureDrawsEachPartWhereThePictureShowsIt) {
  TTextSlideRig rig;
  rig.Load(TextObj("{1}", "Parts and more parts", "ShadowEnable=1\r\nAntialiased=0\r\nTextColor=200,100,50\r\n",
                   KeyPoint("Time=0\r\nOpacity=50\r\nScaleX=3\r\nScaleY=3\r\n")));
  TTextSlideRig empty;
  empty.Load("");
  const size_t none = Draws(empty);
  const size_t whole = Draws(rig);
  ASSERT_GT(whole, none + 1) << "the shadow and the picture";
  // The picture is drawn last, after its shadow, so the last draw gives its screen rectangle.
  const TFloatRect picture = DrawBounds(Engine->Draws.back());
  TQivText* text = rig.Object<TQivText>({0});
  const TPoint size = text->Picture->Info.Size;

  // Two parts: the left half and a quarter at the bottom right.
  TRef<TCompoundBitmap> compound = New<TCompoundBitmap>(size.X, size.Y, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> left = FilledBitmap(size.X / 2, size.Y, PixelFormatA8R8G8B8, 255);
  TRef<TSysBitmap> corner = FilledBitmap(size.X / 4, size.Y / 2, PixelFormatA8R8G8B8, 255);
  compound->AddPart(left.get(), false, 0, 0);
  compound->AddPart(corner.get(), false, size.X - size.X / 4, size.Y - size.Y / 2);
  // Tagging the picture's store with the compound bitmap makes drawing place each part on its own.
  text->Picture->Store->AddTag(compound.get());
  ASSERT_EQ(Draws(rig), none + 2) << "one quad a part, no shadow";

  // The text colour at the text's opacity: 255 × 50 / 100 truncated.
  const TARGB tint = MakeARGB(200, 100, 50, 127);
  // Screen pixels per picture pixel along each axis, used to map each part's placement onto the
  // screen.
  const float sx = FloatRectWidth(picture) / float(size.X), sy = FloatRectHeight(picture) / float(size.Y);
  for (int32_t i = 0; i < 2; ++i) {
    const TRecDraw& draw = Engine->Draws[none + size_t(i)];
    ASSERT_FALSE(draw.Vertices.empty());
    for (const TVertexParams& v : draw.Vertices) EXPECT_EQ(v.Diffuse, tint) << i;
    // The part's (jittered) centre and size in the picture, on the screen.
    const TPartPlacement& at = compound->Parts[size_t(i)].Placement;
    const TFloatRect r = DrawBounds(draw);
    EXPECT_NEAR((r.Left + r.Right) / 2, picture.Left + at.X * sx, 0.5f) << i;
    EXPECT_NEAR((r.Top + r.Bottom) / 2, picture.Top + at.Y * sy, 0.5f) << i;
    EXPECT_NEAR(FloatRectWidth(r), 2 * at.HalfWidth * sx, 0.5f) << i;
    EXPECT_NEAR(FloatRectHeight(r), 2 * at.HalfHeight * sy, 0.5f) << i;
  }
}

}  // namespace
