/*
 * Tests TQivObjectProps, the tree of per-object property nodes loaded from slide text. It checks
 * block type names and mod targets, the start-up table checks, and reloads that match nodes by
 * GUID and keep the objects hung on them. It also checks the limit on block size, retiming and
 * aspect, and key-frame evaluation with group bits, equal times and modifiers. Further tests cover
 * reuse of modifiers and filters by revision, editing and deleting key frames, and a seeded check
 * that evaluating one loaded slide at a run of times gives the same values as a fresh load at each
 * time. LoadSlide wraps the body in a Container root, and Reload loads new text into that same
 * root so node identities can be compared.
 */
#include "show/model/kvQivObjectProps.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/core/IniTestUtils.h"

namespace {

// A slide written as object text: the root block holds the objects.
struct TSlide {
  // Kept with Root because the key frames' Node() reads back text from these nodes.
  TRef<TIniFile> File;
  TRef<TQivObjectProps> Root;
};

// The times give the span (2000 by default), then the two effect times used by key origins: 400
// and 600 in the origins test.
TSlide LoadSlide(const std::string& body, TSlideTimes times = {2000, 0, 0}) {
  TSlide slide;
  slide.File = LoadIni("object Container:Root\r\n" + body + "end\r\n");
  EXPECT_TRUE(slide.File);
  slide.Root = New<TQivObjectProps>();
  slide.Root->Load(slide.File->FirstObject(), times);
  return slide;
}

void Reload(TSlide& slide, const std::string& body, TSlideTimes times = {2000, 0, 0}) {
  slide.File = LoadIni("object Container:Root\r\n" + body + "end\r\n");
  slide.Root->Load(slide.File->FirstObject(), times);
}

// A block of the given type and GUID, with any keys or nested blocks inside it.
std::string Object(const std::string& type, const std::string& guid, const std::string& inner = "") {
  return "object o:" + type + "\r\nGUID=" + guid + "\r\n" + inner + "end\r\n";
}

std::string Key(const std::string& keys, const std::string& inner = "") {
  return "object k:KeyPoint\r\n" + keys + inner + "end\r\n";
}

std::string Mod(const std::string& dst, const std::string& fn, const std::string& more = "") {
  return "object Mod:Mod\r\ndst=" + dst + "\r\nfn=" + fn + "\r\n" + more + "end\r\n";
}

// Counts the releases of the objects the tests hang on nodes.
int ReleasedObjects = 0;
class TProbe : public TRefObject {
 protected:
  // Counts each release, so a reload can show how many hung objects it let go.
  void Dispose() override {
    ++ReleasedObjects;
    TRefObject::Dispose();
  }
};

TEST(kvQivObjectPropsTest, Kinds) {
  struct {
    const char16_t* Name;
    uint8_t Kind;
  } cases[] = {
      {u"Image", 4},        {u"iMAGE", 4},    {u"Images", 0}, {u"", 0},       {u"VIEWPORT", 9}, {u"ViewPort", 9},
      {u"Video", 8},        {u"AniImage", 5}, {u"Box", 2},    {u"Button", 7}, {u"Buttons", 0},  {u"maskcontent", 11},
      {u"MaskStencil", 10}, {u"Splitter", 3}, {u"Frame", 1},  {u"Text", 6},   {u"KeyPoint", 0}, {u"x", 0}};
  // Names match in either case but only as whole words, so "Images", "Buttons", "KeyPoint" and the
  // empty name all give 0. The message shows the name's length.
  for (const auto& c : cases) EXPECT_EQ(ObjectKindFromName(c.Name), c.Kind) << std::u16string(c.Name).size();
  EXPECT_EQ(ObjectKindName(9), u"ViewPort");
  // Kind 5 matches the name "AniImage" but gives no name back.
  EXPECT_EQ(ObjectKindName(5), u"");

  TSlide slide = LoadSlide(Object("Image", "a", "AnimEnable=1\r\n") + Object("Image", "b", "AnimEnable=true\r\n") +
                           Object("Thing", "c"));
  // AnimEnable=1 turns an Image into okAniImage, "true" does not, and an unknown type "Thing"
  // gives okNone.
  EXPECT_EQ(slide.Root->Child(0)->Kind(), okAniImage);
  EXPECT_EQ(slide.Root->Child(1)->Kind(), okImage);
  EXPECT_EQ(slide.Root->Child(2)->Kind(), okNone);
}

TEST(kvQivObjectPropsTest, ModTargets) {
  struct {
    const char* Text;
    bool Valid;
    int32_t Group;
    int32_t Row;
  } cases[] = {
      {"Pos.X", true, 1, 1},     {"Opacity", true, 0, 0}, {"Opacity.T", true, 0, -1}, {"frame.s", true, 7, 12},
      {"Pos.Q", false, 1, -1},   {"", false, -1, -1},     {"Pos.t", true, 1, -1},     {"Pos.Y.t", false, -1, -1},
      {"Center.Y", true, 4, 10}, {"Scale", false, 2, -1}, {"Color.t", true, 6, -1},   {"Angle", true, 3, 6},
  };
  // A trailing t or T names the group's time, row -1, as in Pos.t or Opacity.T. Names match in
  // either case: frame.s is 7,12. An unknown field (Pos.Q), a time after a field (Pos.Y.t) and
  // Scale without a field are invalid. Group and row are checked only for valid targets.
  for (const auto& c : cases) {
    int32_t group = -9, row = -9;
    EXPECT_EQ(ParseModTarget(TByteString(c.Text), group, row), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(group, c.Group) << c.Text;
      EXPECT_EQ(row, c.Row) << c.Text;
    }
  }
}

TEST(kvQivObjectPropsTest, StartUpChecksPass) {
  EXPECT_NO_THROW(CheckKeyFrameTable());
  EXPECT_NO_THROW(CheckObjectKindNames());
  // The key-frame table ends with one more entry, past the last row, whose group is 255.
  EXPECT_EQ(KeyFrameParams[ParamRowCount].Group, 255);
}

TEST(kvQivObjectPropsTest, ReloadKeepsNodesByGuid) {
  TSlide slide = LoadSlide(Object("Box", "A") + Object("Box", "B") + Object("Box", "C"));
  ASSERT_EQ(slide.Root->ChildCount(), 3);
  TQivObjectProps* a = slide.Root->Child(0);
  TQivObjectProps* b = slide.Root->Child(1);
  TQivObjectProps* c = slide.Root->Child(2);
  // A probe is hung on each node so that the reload can show which objects survive and which are
  // released.
  for (int i = 0; i < 3; ++i) slide.Root->Child(i)->Object = New<TProbe>();
  TRefObject* objectOfA = a->Object.get();

  Reload(slide, Object("Box", "C") + Object("Box", "A") + Object("Box", "B"));
  ASSERT_EQ(slide.Root->ChildCount(), 3);
  // The reordered text gets back the same three nodes, in the new order, with their objects and
  // parent links updated.
  EXPECT_EQ(slide.Root->Child(0), c);
  EXPECT_EQ(slide.Root->Child(1), a);
  EXPECT_EQ(slide.Root->Child(2), b);
  EXPECT_EQ(a->Object.get(), objectOfA);
  EXPECT_EQ(a->IndexInParent(), 1);
  EXPECT_EQ(a->Parent(), slide.Root.get());

  ReleasedObjects = 0;
  Reload(slide, Object("Box", "A") + Object("Box", "D"));
  ASSERT_EQ(slide.Root->ChildCount(), 2);
  EXPECT_EQ(slide.Root->Child(0), a);
  // D does not take over B's node: it gets a fresh node with no object, while B and C are
  // released.
  EXPECT_NE(slide.Root->Child(1)->Guid().View(), "B");
  EXPECT_EQ(slide.Root->Child(1)->Guid().View(), "D");
  EXPECT_FALSE(slide.Root->Child(1)->Object);
  EXPECT_EQ(ReleasedObjects, 2);  // B and C went
}

TEST(kvQivObjectPropsTest, DuplicateGuidsAndMissingGuids) {
  TSlide slide = LoadSlide(Object("Box", "X") + Object("Box", "X"));
  TQivObjectProps* first = slide.Root->Child(0);
  TQivObjectProps* second = slide.Root->Child(1);
  Reload(slide, Object("Box", "Y") + Object("Box", "X") + Object("Box", "X") + Object("Box", "X"));
  ASSERT_EQ(slide.Root->ChildCount(), 4);
  // Duplicate GUIDs are matched in order, so the first two X blocks get the old nodes back and the
  // third X gets a new one.
  EXPECT_EQ(slide.Root->Child(1), first);
  EXPECT_EQ(slide.Root->Child(2), second);
  EXPECT_NE(slide.Root->Child(3), first);

  // A damaged block loses only itself.
  TSlide damaged = LoadSlide(Object("Box", "A") + "object o:Box\r\nend\r\n" + Object("Text", "B") +
                             "object o:Box\r\nGUID=\r\nend\r\n");
  // The block with no GUID key and the block with an empty GUID are both dropped, so Text B lands
  // at index 1.
  ASSERT_EQ(damaged.Root->ChildCount(), 2);
  EXPECT_EQ(damaged.Root->Child(1)->Guid().View(), "B");
  EXPECT_EQ(damaged.Root->Child(1)->IndexInParent(), 1);
  // Nothing is added to the block left out: millions of them cost their text only.
  TIniObject* block = damaged.File->FirstObject()->FirstObject();
  block = damaged.File->FirstObject()->NextObject(block);
  EXPECT_EQ(block->FindKey(u"GUID"), nullptr);
}

// A block holds at most 100,000 objects (a few hundred kilobytes of
// deflated project can hold millions); the rest are left out.
TEST(kvQivObjectPropsTest, ABlockHoldsAtMostAHundredThousandObjects) {
  std::string boxes;
  const std::string box = Object("Box", "b");
  // Reserves the full text up front so the 100,002 appends do not keep growing the string.
  boxes.reserve(box.size() * 100002);
  for (int i = 0; i < 100002; ++i) boxes += box;
  TSlide slide = LoadSlide(boxes);
  // All the boxes share GUID "b". The last two past 100,000 are dropped.
  EXPECT_EQ(slide.Root->ChildCount(), 100000);
}

TEST(kvQivObjectPropsTest, ManyChildrenFoundThroughTheIndex) {
  std::string forward, backward;
  for (int i = 0; i < 100; ++i) forward += Object("Box", "G" + std::to_string(i));
  for (int i = 99; i >= 0; --i) backward += Object("Box", "G" + std::to_string(i));
  TSlide slide = LoadSlide(forward);
  std::vector<TQivObjectProps*> nodes;
  for (int i = 0; i < 100; ++i) nodes.push_back(slide.Root->Child(i));
  Reload(slide, backward);
  // Reversed text gives each of the 100 nodes back at the mirrored index, each found by its GUID.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(slide.Root->Child(i), nodes[size_t(99 - i)]) << i;
}

TEST(kvQivObjectPropsTest, SetTimingScalesKeyTimes) {
  struct {
    float Scale;
    double First;
    double Second;
  } cases[] = {{0, 1001, 1003}, {0.00005f, 1001, 1003}, {1.5f, 1502, 1504}, {1, 1001, 1003}};
  for (const auto& c : cases) {
    TSlide slide = LoadSlide(Object("Box", "A", Key("Time=1001\r\n") + Key("Time=1003\r\n")));
    slide.Root->SetTiming({4000, 0, 0}, c.Scale);
    TQivObjectProps* box = slide.Root->Child(0);
    EXPECT_EQ(box->KeyFrame(0)->Time, c.First) << c.Scale;
    EXPECT_EQ(box->KeyFrame(1)->Time, c.Second) << c.Scale;
    EXPECT_EQ(box->Times().Span, 4000);
    EXPECT_DOUBLE_EQ(box->TimeScale, c.Scale < 1e-4f ? 1.0 : double(c.Scale));
  }
}

// A slide retimed after it was drawn once (its changes taken) still
// follows its key frames at their new times.
TEST(kvQivObjectPropsTest, SetTimingAfterADrawnFrameRebuildsTheSegments) {
  TSlide slide = LoadSlide(Object("Box", "A", Key("Time=0\r\nOpacity=0\r\n") + Key("Time=1000\r\nOpacity=100\r\n")));
  TQivObjectProps* box = slide.Root->Child(0);
  slide.Root->Evaluate(500, true);
  EXPECT_FLOAT_EQ(box->Value(0), 50);
  // Marks the frame's changes as taken before retiming, the case where segments built earlier must
  // be rebuilt.
  box->MarkSynced();
  slide.Root->SetTiming({4000, 0, 0}, 2);
  slide.Root->Evaluate(500, true);
  // With scale 2 the keys move to 0 and 2000, so 500 reads 25 and 1500 reads 75.
  EXPECT_FLOAT_EQ(box->Value(0), 25);
  slide.Root->Evaluate(1500, true);
  EXPECT_FLOAT_EQ(box->Value(0), 75);
}

TEST(kvQivObjectPropsTest, ApplyAspect) {
  struct {
    const char* Keys;
    float X;
    float Y;
  } cases[] = {
      {"EnableAspect=1\r\nAspect=2\r\n", 0.01f, 0.02f},    {"EnableAspect=1\r\nAspect=0.5\r\n", 0.02f, 0.01f},
      {"EnableAspect=1\r\nAspect=1\r\n", 0.01f, 0.01f},    {"EnableAspect=1\r\n", 0.01f, 0.01f},
      {"EnableAspect=true\r\nAspect=2\r\n", 0.01f, 0.01f}, {"EnableAspect=1\r\nAspect=-2\r\n", 0.01f, 0.01f},
  };
  for (const auto& c : cases) {
    TSlide slide = LoadSlide(Object("Image", "A", c.Keys));
    TQivObjectProps* image = slide.Root->Child(0);
    // With 100 by 100 each unit scale is 1/100. Aspect 2 doubles Y to 0.02, and 0.5 doubles X
    // instead. A missing aspect, "true" and a negative aspect change nothing.
    image->ApplyAspect(100, 100);
    EXPECT_FLOAT_EQ(image->UnitScaleX, c.X) << c.Keys;
    EXPECT_FLOAT_EQ(image->UnitScaleY, c.Y) << c.Keys;
  }
  TSlide slide = LoadSlide(Object("Image", "A", "EnableAspect=1\r\nAspect=2\r\n"));
  // A zero first size still leaves Y at 1/100, with no aspect applied.
  slide.Root->Child(0)->ApplyAspect(0, 100);
  EXPECT_FLOAT_EQ(slide.Root->Child(0)->UnitScaleY, 0.01f);
}

// The value of a row of the first object at a time.
float ValueAt(TSlide& slide, double time, int32_t row) {
  slide.Root->Evaluate(time, true);
  return slide.Root->Child(0)->Value(row);
}

// Rows: 0 is opacity, 1 and 2 are position X and Y, 10 is centre Y and 11 is blur. Untouched rows
// such as 4 read 100. Worked cases: 250 of 0 to 100 over 1000 is 25, with clamping before the
// first key and after the last. The middle key with grps=1 has no position bit, so X goes from 0
// to 100 past it and reads 50 at 500.
TEST(kvQivObjectPropsTest, Evaluate) {
  struct {
    const char* Name;
    std::string Object;
    double Time;
    int32_t Row;
    float Expected;
  } cases[] = {
      {"quarter", Object("Box", "A", Key("Time=0\r\nOpacity=0\r\n") + Key("Time=1000\r\nOpacity=100\r\n")), 250, 0, 25},
      {"after last", Object("Box", "A", Key("Time=0\r\nOpacity=0\r\n") + Key("Time=1000\r\nOpacity=100\r\n")), 1500, 0,
       100},
      {"before first", Object("Box", "A", Key("Time=0\r\nOpacity=0\r\n") + Key("Time=1000\r\nOpacity=100\r\n")), -100,
       0, 0},
      {"key without the group",
       Object("Box", "A",
              Key("Time=0\r\ngrps=3\r\nPosition=0,0\r\n") + Key("Time=500\r\ngrps=1\r\nPosition=999,999\r\n") +
                  Key("Time=1000\r\ngrps=3\r\nPosition=100,40\r\n")),
       500, 1, 50},
      {"same time, before",
       Object("Box", "A",
              Key("Time=0\r\nOpacity=0\r\n") + Key("Time=500\r\nOpacity=20\r\n") + Key("Time=500\r\nOpacity=80\r\n") +
                  Key("Time=1000\r\nOpacity=100\r\n")),
       499.5, 0, 19.98f},
      {"same time, at",
       Object("Box", "A",
              Key("Time=0\r\nOpacity=0\r\n") + Key("Time=500\r\nOpacity=20\r\n") + Key("Time=500\r\nOpacity=80\r\n") +
                  Key("Time=1000\r\nOpacity=100\r\n")),
       500, 0, 80},
      {"same time, after",
       Object("Box", "A",
              Key("Time=0\r\nOpacity=0\r\n") + Key("Time=500\r\nOpacity=20\r\n") + Key("Time=500\r\nOpacity=80\r\n") +
                  Key("Time=1000\r\nOpacity=100\r\n")),
       750, 0, 90},
      {"one key", Object("Box", "A", Key("Time=300\r\nOpacity=50\r\n")), 0, 0, 50},
      {"one key later", Object("Box", "A", Key("Time=300\r\nOpacity=50\r\n")), 1900, 0, 50},
      {"one key, other rows", Object("Box", "A", Key("Time=300\r\nOpacity=50\r\n")), 1900, 4, 100},
      {"zoomed pan",
       Object("Image", "A", Key("Time=0\r\nZoom=100\r\nOffsX=0\r\n") + Key("Time=1000\r\nZoom=200\r\nOffsX=100\r\n")),
       500, prFrameX, 100},
      {"zoom", Object("Image", "A", Key("Time=0\r\nZoom=100\r\n") + Key("Time=1000\r\nZoom=200\r\n")), 500, prFrameS,
       150},
      {"box grps 1 keeps pos",
       Object("Box", "A",
              Key("Time=0\r\ngrps=1\r\nOpacity=10\r\nPosition=5,5\r\n") +
                  Key("Time=1000\r\ngrps=1\r\nOpacity=30\r\nPosition=9,9\r\n")),
       500, 1, 0},
      {"box grps 1 reads opacity",
       Object("Box", "A", Key("Time=0\r\ngrps=1\r\nOpacity=10\r\n") + Key("Time=1000\r\ngrps=1\r\nOpacity=30\r\n")),
       500, 0, 20},
      {"text without frame",
       Object("Text", "A", Key("Time=0\r\nZoom=300\r\nBlur=4\r\n") + Key("Time=1000\r\nZoom=300\r\nBlur=8\r\n")), 500,
       prFrameS, 100},
      {"text blur", Object("Text", "A", Key("Time=0\r\nBlur=4\r\n") + Key("Time=1000\r\nBlur=8\r\n")), 500, 11, 6},
      {"splitter", Object("Splitter", "A", Key("Time=0\r\nOpacity=0\r\n") + Key("Time=1000\r\nOpacity=0\r\n")), 500, 0,
       100},
      {"no key", Object("Box", "A"), 500, 4, 100},
      {"center y", Object("Box", "A", Key("Time=0\r\nCenterPos=0,-50\r\n") + Key("Time=1000\r\nCenterPos=0,50\r\n")),
       250, 10, -25},
  };
  // Of two keys at 500, just before the time follows the first (19.98 toward 20), and at or after
  // it follows the second (80, then 90 at 750). A single key holds its value at all times. Text
  // ignores Zoom for FrameS, a Splitter keeps opacity 100, and a Box with grps=1 reads position 0.
  for (auto& c : cases) {
    TSlide slide = LoadSlide(c.Object);
    EXPECT_NEAR(ValueAt(slide, c.Time, c.Row), c.Expected, 1e-3) << c.Name;
  }
}

TEST(kvQivObjectPropsTest, KeyPointTimesAndOrigins) {
  TSlide slide =
      LoadSlide(Object("Box", "A",
                       Key("Time=1500.75\r\n") + Key("Time=10\r\nOrigin=slideend\r\n") +
                           Key("Time=-5\r\nOrigin=PrevEffectEnd\r\n") + Key("Time=x\r\nOrigin=NextEffectBegin\r\n")),
                {3000, 400, 600});
  TQivObjectProps* box = slide.Root->Child(0);
  ASSERT_EQ(box->KeyFrameCount(), 4);
  // Sorted by time: 395, 1500, 2400, 3010.
  EXPECT_EQ(box->KeyFrame(0)->Time, 395);
  EXPECT_EQ(box->KeyFrame(1)->Time, 1500);
  EXPECT_EQ(box->KeyFrame(2)->Time, 2400);
  EXPECT_EQ(box->KeyFrame(3)->Time, 3010);
  EXPECT_EQ(box->KeyFrame(3)->Origin(), koSlideEnd);
  // After sorting, each key frame's Index matches its place.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(box->KeyFrame(i)->Index(), i);
}

TEST(kvQivObjectPropsTest, Modifiers) {
  TSlide time = LoadSlide(Object(
      "Box", "A", Key("Time=0\r\nOpacity=0\r\n", Mod("Opacity.t", "t*t")) + Key("Time=1000\r\nOpacity=100\r\n")));
  // Opacity.t = t*t: at 500 t is 0.5, so the time becomes 0.25 and opacity 25. At 900 it is 0.81,
  // so opacity is 81.
  EXPECT_NEAR(ValueAt(time, 500, 0), 25, 1e-4);
  EXPECT_NEAR(ValueAt(time, 900, 0), 81, 1e-3);

  TSlide value = LoadSlide(
      Object("Box", "A",
             Key("Time=0\r\nPosition=10,3\r\n", Mod("Pos.X", "value * 2")) + Key("Time=1000\r\nPosition=30,3\r\n")));
  // X goes from 10 to 30, giving 20 at 500, and is doubled to 40. Y, row 2, keeps 3.
  EXPECT_NEAR(ValueAt(value, 500, 1), 40, 1e-4);
  EXPECT_NEAR(value.Root->Child(0)->Value(2), 3, 1e-6);

  // A formula reading an earlier row sees it evaluated.
  TSlide other = LoadSlide(Object(
      "Box", "A", Key("Time=0\r\nOpacity=10\r\n", Mod("Pos.Y", "Opacity + 1")) + Key("Time=1000\r\nOpacity=30\r\n")));
  // Opacity is 20 at 500, so Y reads 21.
  EXPECT_NEAR(ValueAt(other, 500, 2), 21, 1e-4);

  // One key point with a modifier animates towards the slide's end.
  TSlide one = LoadSlide(Object("Box", "A", Key("Time=1000\r\nOpacity=50\r\n", Mod("Opacity", "value * t"))));
  // The slide ends at 2000, so 1500 is t = 0.5 and 50 * 0.5 is 25.
  EXPECT_NEAR(ValueAt(one, 500, 0), 50, 1e-4);   // before the key point: its value
  EXPECT_NEAR(ValueAt(one, 1500, 0), 25, 1e-4);  // half way to the slide's end
  EXPECT_NEAR(ValueAt(one, 1000, 0), 50, 1e-4);
}

TEST(kvQivObjectPropsTest, ModifiersAreReusedUntilTheRevisionChanges) {
  auto body = [](const std::string& rev) {
    return Object("Box", "A",
                  Key("Time=0\r\nOpacity=0\r\n", Mod("Opacity", "value + 1", "id={M}\r\n$rev=" + rev + "\r\n")) +
                      Key("Time=1000\r\nOpacity=100\r\n"));
  };
  TSlide slide = LoadSlide(body("1"));
  TObjectFilter* first = slide.Root->Child(0)->KeyFrame(0)->ValueMods().GetChain(0);
  ASSERT_TRUE(first);
  // Sharing the first chain keeps it alive, so an equal address after the reload can only mean the
  // same object was reused.
  TRef<TObjectFilter> keep = TRef<TObjectFilter>::Share(first);  // its address stays taken
  EXPECT_NEAR(ValueAt(slide, 500, 0), 51, 1e-4);
  Reload(slide, body("1"));
  // The same id and revision keep the same modifier, and there is still just one.
  EXPECT_EQ(slide.Root->Child(0)->KeyFrame(0)->ValueMods().GetChain(0), first);
  EXPECT_EQ(slide.Root->Child(0)->KeyFrame(0)->GetModifierCount(), 1);
  Reload(slide, body("2"));
  TObjectFilter* second = slide.Root->Child(0)->KeyFrame(0)->ValueMods().GetChain(0);
  ASSERT_TRUE(second);
  // Revision 2 builds a new modifier. It still reads 50 + 1 = 51 at 500.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Revision(), 2);
  EXPECT_NEAR(ValueAt(slide, 500, 0), 51, 1e-4);
  // Bad targets are dropped.
  TSlide bad = LoadSlide(Object("Box", "A", Key("Time=0\r\n", Mod("Pos.Q", "1") + Mod("", "1"))));
  // The Pos.Q and empty targets are dropped, leaving none.
  EXPECT_EQ(bad.Root->Child(0)->KeyFrame(0)->GetModifierCount(), 0);
}

TEST(kvQivObjectPropsTest, FiltersAreReadAndReused) {
  auto body = [](const std::string& rev) {
    return Object("Image", "A",
                  Key("Time=0\r\n", "object Invert:Filter\r\nid={F}\r\n$rev=" + rev +
                                        "\r\nend\r\nobject Nothing:Filter\r\nend\r\nobject HSL:Filter\r\nend\r\n"));
  };
  TSlide slide = LoadSlide(body("0"));
  TObjectFilter* head = slide.Root->Child(0)->KeyFrame(0)->Filters();
  ASSERT_TRUE(head);
  ASSERT_TRUE(head->Next);
  // The unknown Nothing filter is dropped. The last filter in the text, HSL, heads the chain, with
  // Invert after it.
  EXPECT_EQ(head->GetCaption(), u"HSL");
  TObjectFilter* invert = head->Next.get();
  Reload(slide, body("0"));
  // Invert has the same id and revision, so it is the same object after the reload, and the whole
  // chain counts as fkCube.
  EXPECT_EQ(slide.Root->Child(0)->KeyFrame(0)->Filters()->Next.get(), invert);
  EXPECT_EQ(GetChainKind(slide.Root->Child(0)->KeyFrame(0)->Filters()), fkCube);
}

TEST(kvQivObjectPropsTest, SetParamValue) {
  TSlide slide = LoadSlide(Object(
      "Box", "A", Key("Time=0\r\ngrps=1\r\nPosition=10,20\r\n") + Key("Time=1000\r\ngrps=1\r\nPosition=10,20\r\n")));
  TQivObjectProps* box = slide.Root->Child(0);
  // grps=1 lacks the Pos bit, so Y reads 0.
  EXPECT_EQ(ValueAt(slide, 500, 2), 0);  // no Pos bit yet
  int32_t changes = box->ChangeCounter();
  // One edit raises the change counter by one. It writes "10,5.25", keeping X, and turns grps 1
  // into 3 so the position counts.
  box->KeyFrame(0)->SetParamValue(2, 5.25f);
  EXPECT_EQ(box->ChangeCounter(), changes + 1);
  EXPECT_EQ(TIniList::ReadString(box->KeyFrame(0)->Node(), u"Position", u""), u"10,5.25");
  EXPECT_EQ(TIniList::ReadString(box->KeyFrame(0)->Node(), u"grps", u""), u"3");
  box->KeyFrame(1)->SetParamValue(0, 33.3333333f);
  // The float's own value, 33.333332, is written, not the longer decimal typed in.
  EXPECT_EQ(TIniList::ReadString(box->KeyFrame(1)->Node(), u"Opacity", u""), u"33.333332");
  box->KeyFrame(1)->SetParamValue(2, 7);
  EXPECT_NEAR(ValueAt(slide, 0, 2), 5.25f, 1e-6);
  EXPECT_NEAR(ValueAt(slide, 0, 1), 10, 1e-6);
  EXPECT_NEAR(ValueAt(slide, 1000, 2), 7, 1e-6);
  // Row 15 is out of range for both set and get.
  EXPECT_THROW(box->KeyFrame(0)->SetParamValue(15, 1), EAssertionFailed);
  EXPECT_THROW(box->KeyFrame(0)->GetParamValue(15), EAssertionFailed);

  // A shared key missing its first field keeps it empty.
  TSlide center = LoadSlide(Object("Box", "A", Key("Time=0\r\n")));
  center.Root->Child(0)->KeyFrame(0)->SetParamValue(10, 4);
  // Setting centre Y, row 10, on a key with no CenterPos leaves the X field empty.
  EXPECT_EQ(TIniList::ReadString(center.Root->Child(0)->KeyFrame(0)->Node(), u"CenterPos", u""), u",4");

  TSlide splitter = LoadSlide(Object("Splitter", "A", Key("Time=0\r\n")));
  splitter.Root->Child(0)->KeyFrame(0)->SetParamValue(0, 4);
  // A Splitter's key gets no Opacity key.
  EXPECT_FALSE(TIniList::FindKey(splitter.Root->Child(0)->KeyFrame(0)->Node(), u"Opacity"));
}

TEST(kvQivObjectPropsTest, DeleteKeyFrame) {
  TSlide slide = LoadSlide(
      Object("Box", "A",
             Key("Time=0\r\nOpacity=0\r\n") + Key("Time=500\r\nOpacity=90\r\n") + Key("Time=1000\r\nOpacity=100\r\n")));
  TQivObjectProps* box = slide.Root->Child(0);
  EXPECT_NEAR(ValueAt(slide, 500, 0), 90, 1e-4);
  box->DeleteKeyFrame(1);
  ASSERT_EQ(box->KeyFrameCount(), 2);
  EXPECT_EQ(box->KeyFrame(1)->Index(), 1);
  // With the middle key gone, 500 lies half way from 0 to 100.
  EXPECT_NEAR(ValueAt(slide, 500, 0), 50, 1e-4);
  // A key frame released from outside leaves its owner's list.
  TRef<TQivKeyFrame> held = TRef<TQivKeyFrame>::Share(box->KeyFrame(0));
  // The shared reference plus the list's give two. This call drops the list's reference, and the
  // Detach()->Release() below drops the last one, which takes the key frame out of its owner's
  // list.
  held->Release();  // the list's reference
  held.Detach()->Release();
  EXPECT_EQ(box->KeyFrameCount(), 1);
  EXPECT_EQ(box->KeyFrame(0)->Index(), 0);
  // Only the key at 1000 with opacity 100 is left, so every time reads 100.
  EXPECT_NEAR(ValueAt(slide, 500, 0), 100, 1e-4);
}

// Key frames made from a seed: several objects, random times (some equal),
// group bits and values.
std::string RandomSlide(uint32_t seed) {
  std::mt19937 random(seed);
  std::string body;
  for (int object = 0; object < 4; ++object) {
    std::string keys;
    // Each object gets 0 to 5 keys at times among -100, 150, 400, 650 and 900, so equal times
    // happen often. Each key has random group bits and values, and the second key also gets a
    // Pos.t modifier.
    int count = int(random() % 6);
    for (int k = 0; k < count; ++k) {
      int time = int(random() % 5) * 250 - 100;
      keys += Key("Time=" + std::to_string(time) + "\r\ngrps=" + std::to_string(random() % 256) + "\r\nOpacity=" +
                      std::to_string(random() % 100) + "\r\nPosition=" + std::to_string(random() % 50) + "," +
                      std::to_string(random() % 50) + "\r\nZoom=" + std::to_string(100 + random() % 100) +
                      "\r\nOffsX=" + std::to_string(random() % 100) + "\r\n",
                  k == 1 ? Mod("Pos.t", "t*t") : "");
    }
    // Objects alternate between Text and Image.
    body += Object(object % 2 ? "Image" : "Text", "G" + std::to_string(object), keys);
  }
  return body;
}

TEST(kvQivObjectPropsTest, IncrementalWalkMatchesFreshEvaluation) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::string body = RandomSlide(seed);
    TSlide walked = LoadSlide(body);
    std::mt19937 random(seed * 77);
    for (int step = 0; step < 25; ++step) {
      // Times from -200 to 2399 step back and forth, so the walked slide is evaluated out of order
      // as well as in order.
      double time = double(int(random() % 2600) - 200);
      if (step % 5 == 0) time = double(int(random() % 5) * 250 - 100);  // exactly on key times
      walked.Root->Evaluate(time, true);
      TSlide fresh = LoadSlide(body);
      fresh.Root->Evaluate(time, true);
      for (int o = 0; o < walked.Root->ChildCount(); ++o)
        for (int r = 0; r < ParamRowCount; ++r)
          ASSERT_EQ(walked.Root->Child(o)->Value(r), fresh.Root->Child(o)->Value(r))
              << "seed " << seed << " time " << time << " object " << o << " row " << r;
    }
  }
}

}  // namespace
