/*
 * Tests the effect manager, which reads the transition definitions of a project tree and writes
 * into that tree whatever it lacks: the default time, a reference for every slide without a
 * transition, and built-in effects. Each test builds a project text with ProjectWith or
 * ProjectText and loads it into a tree. It then constructs the manager over that tree with a
 * screen size and checks both the manager's answers and the tree it changed. The queries cover
 * listing and finding effects, following slide references, enabled states, transition times, and
 * expanding a custom effect into variants.
 */
#include "show/container/QivEffManager.h"

#include <gtest/gtest.h>

#include <string>

#include "show/container/kvQivSource2.h"
#include "tests/show/container/ContainerTestFiles.h"
#include "tests/show/container/ProjectTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

// The custom definition of the examples: fields a (3 options, 011) and b
// (2 options, 10), so 6 variants; each variant key names its section.
const std::string CustomDefinition =
    "object custom\r\nkey=checked\r\nchecked=1\r\nsectionfield=a,b\r\na=011\r\nb=10\r\n"
    "slide_010_10=v2\r\nslide_100_01=v1\r\nslide_100_10=v0\r\nslide_001_10=v4\r\n"
    "userprops=2\r\nprop1=id:speed;caption:Speed\r\nprop2=id:a;caption:Field\r\nspeed=7\r\nbstyle=3\r\n"
    "end\r\n";
// One section per value named by CustomDefinition's slide_ keys, each called effect_ plus that
// value; the variants that have no key get no section.
const std::string CustomSections =
    "[effect_v0]\r\nname=zero\r\n[effect_v1]\r\nname=one\r\n[effect_v2]\r\nname=two\r\n[effect_v4]\r\nname=four\r\n";

// Builds a project whose slides end at 1000, 2000 and so on, with one slide per entry of slides;
// for example two entries give stops {1000, 2000}. Non-empty definitions go into a TheEffect
// object in Main with time=1200. Empty definitions leave Main without TheEffect, so the manager
// has to create it.
TRef<TIniFile> ProjectWith(const std::string& definitions, const std::vector<std::string>& slides = {},
                           const std::string& extra = "") {
  std::vector<int> stops;
  // The max with 1 keeps one slide, ending at 1000, when slides is empty, because a project needs
  // at least one slide.
  for (size_t i = 0; i < std::max<size_t>(slides.size(), 1); ++i) stops.push_back(int(1000 * (i + 1)));
  std::string main = definitions.empty() ? "" : "object TheEffect:AnEffect\r\ntime=1200\r\n" + definitions + "end";
  return Project(ProjectText(stops, slides, main, extra));
}

// Joins the names of all listed effects in index order, each followed by one space, so five
// effects read as "a b c d e ".
std::string Names(TQIVEffectManager* manager) {
  std::string names;
  for (int32_t i = 0; i < manager->GetEffectCount(); ++i) names += Utf8(manager->GetEffect(i)->GetName()) + " ";
  return names;
}

// The dissolve object sits directly in Main, not inside TheEffect, so the manager finds no
// TheEffect and creates it.
TEST(QivEffManager, MissingNodesAreCreated) {
  TRef<TIniFile> project = Project(ProjectText({1000, 2000}, {}, "object dissolve\r\nend"));
  // A width and height of 0 make the manager fall back to 1920 by 1080.
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 0, 0);
  EXPECT_EQ(manager->GetScreenWidth(), 1920);
  EXPECT_EQ(manager->GetScreenHeight(), 1080);
  EXPECT_EQ(manager->GetDefaultTimeText(), u"2000");
  // The default time is written into the tree itself, not only kept by the manager.
  TIniItem* time = project->FindPath(u"Main:TheEffect:time", u':', false);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->GetString(), u"2000");
  TEffectProp* slide = manager->GetSlideEffect(1);
  ASSERT_NE(slide, nullptr);
  EXPECT_TRUE(slide->IsReference());
  EXPECT_EQ(slide->GetName(), u"default");
  // The second slide had no TheEffect object; the manager created one holding ref=default.
  EXPECT_EQ(TIniItem::GetString(project->FindPath(u"Slide2:TheEffect:ref", u':', false)), u"default");
  // Only indexes from 0 to the slide count minus one give a slide; 2 and -1 are both out of range
  // here.
  EXPECT_EQ(manager->GetSlideEffect(2), nullptr);
  EXPECT_EQ(manager->GetSlideEffect(-1), nullptr);
  // Nothing enabled: "default" slides cut.
  EXPECT_EQ(manager->GetEffectTime(0), 0);
  // A null project fails an assertion; AssertionText captures the message so the test can compare
  // it.
  EXPECT_EQ(AssertionText([] { New<TQIVEffectManager>(nullptr, 0, 0); }),
            "$There is no IniFile for EffectRuller (QivEffManager, line 1084)");
}

// The project's own definitions come first, in their order; then each built-in (default,
// defowntime, quick) is appended unless a definition already has its name.
TEST(QivEffManager, DefinitionsThenMissingBuiltins) {
  TRef<TIniFile> project = ProjectWith("object dissolve\r\nstdidx=2\r\nend\r\nobject custom\r\nend\r\n");
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 800, 600);
  EXPECT_EQ(Names(manager.get()), "dissolve custom default defowntime quick ");
  EXPECT_EQ(manager->GetEffect(5), nullptr);
  EXPECT_EQ(manager->GetEffect(-1), nullptr);
  // FindEffect ignores letter case and returns the same object that GetEffect gives for that
  // index.
  EXPECT_EQ(manager->FindEffect(u"DISSOLVE"), manager->GetEffect(0));
  EXPECT_EQ(manager->FindEffect(u"quick"), manager->GetEffect(4));
  EXPECT_EQ(manager->FindEffect(u"nothing"), nullptr);
  // stdidx sets the effect index; custom has no stdidx, so its index is -1.
  EXPECT_EQ(manager->GetEffect(0)->GetEffectIndex(), 2);
  EXPECT_EQ(manager->GetEffect(1)->GetEffectIndex(), -1);
  // Each built-in gets its own node, named after it and carrying a group key.
  TIniList* builtin = manager->GetEffect(3)->GetNode();
  EXPECT_EQ(builtin->GetString(), u"defowntime");
  EXPECT_EQ(builtin->ReadString(u"group", u""), u"GroupFromProjectOptions");
  EXPECT_EQ(manager->GetEffect(4)->GetNode()->ReadString(u"group", u""), u"GroupBasic");
  EXPECT_EQ(manager->GetScreenWidth(), 800);

  // This project defines quick itself, so only default and defowntime are added.
  TRef<TIniFile> own = ProjectWith("object quick\r\nend\r\n");
  EXPECT_EQ(Names(New<TQIVEffectManager>(own.get(), 0, 0).get()), "quick default defowntime ");
}

// The cases show three states. A listed field with no '1' digit gives 0, and so does a key that is
// missing. Fields made only of '1' digits give 2. Fields that each hold a '1' but also a '0' give
// 1.
TEST(QivEffManager, EnabledStates) {
  struct TCase {
    std::string Keys;
    int32_t Enabled;
  };
  const TCase cases[] = {
      {"key=action,direction\r\naction=10\r\ndirection=000", 0},
      {"key=action,direction\r\naction=10\r\ndirection=010", 1},
      {"key=action,direction\r\naction=1\r\ndirection=11", 2},
      {"key=action,direction\r\naction=1", 0},  // a missing key has no "1"
      {"checked=1", 2},                         // no keys: checked decides
      {"checked=0", 0},
  };
  for (const TCase& c : cases) {
    TRef<TIniFile> project = ProjectWith("object hourhand\r\n" + c.Keys + "\r\nend\r\n");
    TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 0, 0);
    EXPECT_EQ(manager->GetEffect(0)->IsEnabled(), c.Enabled) << c.Keys;
    // The built-ins are not counted as enabled here, so AnyEnabled follows hourhand alone.
    EXPECT_EQ(manager->AnyEnabled(), c.Enabled != 0) << c.Keys;
  }
}

// TheEffect's time is 1200 and dissolve is checked; each slide's reference, with or without its
// own time, is checked against GetEffectTime.
TEST(QivEffManager, TransitionTimes) {
  TRef<TIniFile> project =
      ProjectWith("object dissolve\r\nchecked=1\r\nend\r\n",
                  {"ref=default", "ref=defowntime", "ref=defowntime\r\ntime=300", "ref=quick\r\ntime=300",
                   "ref=dissolve\r\ntime=450", "ref=dissolve"});
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 0, 0);
  // default and defowntime without a time give 1200; a time of 300 counts for defowntime but quick
  // gives 0; dissolve gives its own 450, and 0 without a time.
  const int32_t expected[] = {1200, 1200, 300, 0, 450, 0};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(manager->GetEffectTime(i), expected[i]) << i;
  // Index -1 gives the default time.
  EXPECT_EQ(manager->GetEffectTime(-1), 1200);
  // defowntime took the default time as its own, and keeps it.
  EXPECT_EQ(TIniItem::GetString(project->FindPath(u"Slide2:TheEffect:time", u':', false)), u"1200");
  // Changing the default afterwards moves the slides that use default, but not defowntime, which
  // had already copied 1200 into its own time key.
  project->FindPath(u"Main:TheEffect:time", u':', false)->SetString(u"900");
  EXPECT_EQ(manager->GetEffectTime(1), 1200);
  EXPECT_EQ(manager->GetEffectTime(0), 900);
}

TEST(QivEffManager, ReferencesToReferencesEnd) {
  // A definition that is itself a reference (even to itself) names nothing:
  // values come from TheEffect, the family falls back to dissolve.
  TRef<TIniFile> project = ProjectWith("object loop:AnEffect\r\nref=loop\r\nend\r\n", {"ref=loop\r\ntime=500"});
  // The definition loop refers to itself, and slide 0 refers to loop with its own time.
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 0, 0);
  TEffectProp* slide = manager->GetSlideEffect(0);
  // Following the chain ends without a definition node rather than looping.
  EXPECT_EQ(slide->GetDefinition(), nullptr);
  EXPECT_EQ(slide->GetEffectIndex(), 2);
  EXPECT_EQ(slide->ReadText(u"caption"), u"");
  EXPECT_EQ(slide->ReadText(u"direction"), u"");
  EXPECT_EQ(manager->GetEffect(0)->GetEffectIndex(), 2);
  // The definition's own node has no time, so the text comes from TheEffect.
  EXPECT_EQ(manager->GetEffect(0)->ReadText(u"time"), u"1200");
}

// Field a has 3 options and b has 2, giving 3 × 2 = 6 variants. Variant i uses option i / 2 of a
// and option i % 2 of b, and its key sets one digit per field. For example, variant 3 takes option
// 1 of a and option 1 of b, which gives slide_010_01. A variant is checked when both chosen digits
// are '1' in a=011 and b=10; that holds for variants 2 and 4.
TEST(QivEffManager, CustomVariants) {
  TRef<TIniFile> project = ProjectWith(CustomDefinition, {}, CustomSections);
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 640, 480);
  TEffectProp* custom = manager->FindEffect(u"custom");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->GetVariantCount(), 6);
  struct TCase {
    int32_t Variant;
    bool Checked;
    std::string Key;
  };
  const TCase cases[] = {
      {0, false, "slide_100_10"}, {1, false, "slide_100_01"}, {2, true, "slide_010_10"},
      {3, false, "slide_010_01"}, {4, true, "slide_001_10"},  {5, false, "slide_001_01"},
      {6, false, "slide_100_10"},  // past the count: unchecked (the key wraps)
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(custom->IsVariantChecked(c.Variant), c.Checked) << c.Variant;
    EXPECT_EQ(Utf8(custom->GetVariantKey(c.Variant)), c.Key) << c.Variant;
  }
  // GetVariantNode follows the variant's key to the section named effect_ plus the key's value.
  EXPECT_EQ(custom->GetVariantNode(2, false), project->FindSection(u"effect_v2"));
  EXPECT_EQ(custom->GetVariantNode(3, false), nullptr);  // no key slide_010_01

  // CreateVariantSection returns a new description section. It holds the variant section's keys, a
  // Root Container object with the user properties, and display keys.
  TRef<TIniSection> description = custom->CreateVariantSection(2);
  ASSERT_TRUE(description);
  EXPECT_EQ(description->GetName(), u"effect_v2");
  EXPECT_EQ(description->ReadString(u"name", u""), u"two");
  // User properties: speed is written, a (a section field) is not.
  TIniObject* container = description->FindObjectOfType(u"Container", u"Root");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->ReadString(u"prop1", u""), u"id:speed;caption:Speed");
  EXPECT_EQ(container->ReadString(u"speed", u""), u"7");
  // prop2 has the id a, which is a section field, so it is left out of the container.
  EXPECT_EQ(container->FindKey(u"prop2"), nullptr);
  // The "?" default tells a missing key apart; the screen keys come from the 640 by 480 given to
  // the constructor.
  for (auto [key, value] : {std::pair{u"CustomEffBg", u"0"}, {u"bstyle", u"3"}, {u"bcolor1", u"16711680"},
                            {u"bcolor2", u"0"}, {u"bcolorStyle", u"1"}, {u"TransparentBg", u"0"}, {u"CoverMode", u"1"},
                            {u"opt_scr_width", u"640"}, {u"opt_scr_height", u"480"}})
    EXPECT_EQ(description->ReadString(key, u"?"), value) << Utf8(key);
  // The project's own section is left as it was.
  EXPECT_EQ(project->FindSection(u"effect_v2")->FindKey(u"CoverMode"), nullptr);
}

TEST(QivEffManager, SlideOverridingOnlyItsLastFieldChecksWhatBothAllow) {
  // The slide overrides b only. Field a, which it lacks, allows only its
  // first digit; it must narrow b's choice rather than replace it.
  struct TCase {
    std::string B;
    std::string Checked;
  };
  const TCase cases[] = {{"01", "01"}, {"10", "10"}, {"11", "11"}, {"00", "00"}, {"011", "011"}};
  for (const TCase& c : cases) {
    // The slide refers to custom and overrides only b, with the case's text.
    TRef<TIniFile> project = ProjectWith(CustomDefinition, {"ref=custom\r\nb=" + c.B}, CustomSections);
    TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 0, 0);
    TEffectProp* slide = manager->GetSlideEffect(0);
    // The variant count follows the length of the slide's b text alone: "011" gives 3 variants and
    // "01" gives 2.
    ASSERT_EQ(slide->GetVariantCount(), int32_t(c.B.size())) << c.B;
    std::string checked;
    // Builds one character per variant, '1' for checked, so the result can be compared with b's
    // text.
    for (int32_t j = 0; j < slide->GetVariantCount(); ++j) checked += slide->IsVariantChecked(j) ? '1' : '0';
    EXPECT_EQ(checked, c.Checked) << c.B;
  }
  // Overriding the first field only: the lacking last field allows only
  // variant 0, whatever a allows.
  TRef<TIniFile> project = ProjectWith(CustomDefinition, {"ref=custom\r\na=101"}, CustomSections);
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 0, 0);
  TEffectProp* slide = manager->GetSlideEffect(0);
  // With a=101 only variant 0 is checked, although a allows options 0 and 2.
  EXPECT_TRUE(slide->IsVariantChecked(0));
  EXPECT_FALSE(slide->IsVariantChecked(1));
  EXPECT_FALSE(slide->IsVariantChecked(2));
}

TEST(QivEffManager, CustomWithoutFieldsUsesSlideOne) {
  // sectionfield names only checked, so there is no option field to multiply, and custom has a
  // single variant.
  TRef<TIniFile> project = ProjectWith("object custom\r\nchecked=1\r\nsectionfield=checked\r\nend\r\n");
  TRef<TQIVEffectManager> manager = New<TQIVEffectManager>(project.get(), 0, 0);
  TEffectProp* custom = manager->FindEffect(u"custom");
  EXPECT_EQ(custom->GetVariantCount(), 1);
  EXPECT_TRUE(custom->IsVariantChecked(0));
  // Past the single variant the key is empty, unlike the six-variant case, where variant 6 wraps.
  EXPECT_EQ(custom->GetVariantKey(1), u"");
  // With true, the missing section is created as effect_custom, and custom's node gets slide_1
  // naming it.
  TIniList* section = custom->GetVariantNode(0, true);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->GetName(), u"effect_custom");
  EXPECT_EQ(custom->GetNode()->ReadString(u"slide_1", u""), u"custom");
}

}  // namespace
