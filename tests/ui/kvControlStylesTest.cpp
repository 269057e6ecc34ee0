/*
 * Tests the styles store that is read from a styles text. It covers colour parsing against a
 * colour section's ramp from min to max, named keys and '#' hex values, and the finding of style
 * sections and states, with fallback to the default section. It also covers states cached per
 * scale as keys on the ini objects, the colours a control-styles object derives, icons, and the
 * program-wide stores. Stores come from text through a string stream: either a small text or the
 * built-in DefaultStylesText, read with its light or dark colour section.
 */
#include "ui/kvControlStyles.h"

#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"
#include "ui/kvFrameControlStyles.h"

namespace {

// colors names the section of the text whose keys and min/max ramp the store uses for colours.
TRef<TStylesStore> StoreOf(const std::string& text, const char16_t* colors = u"lightcolors") {
  TRef<TStringStream> stream = New<TStringStream>(AnsiString(text));
  return New<TStylesStore>(stream.get(), colors);
}

TRef<TStylesStore> BuiltIn(int32_t theme) {
  return StoreOf(std::string(DefaultStylesText), theme == 0 ? u"lightcolors" : u"darkcolors");
}

TARGB TextColorOf(TStyleState* state) { return FColorToARGB(state->Font.TextColor, 255); }

// One table over both themes of the built-in text.
TEST(kvControlStyles, ColourValuesOfBothThemes) {
  TRef<TStylesStore> light = BuiltIn(0), dark = BuiltIn(1);
  EXPECT_FALSE(light->IsDark());
  EXPECT_TRUE(dark->IsDark());
  struct Case {
    const char16_t* Text;
    TARGB Light, Dark;
  } cases[] = {
      {u"0", 0xFFF0F0F0, 0xFF383838},         {u"1", 0xFF101010, 0xFFF0F0F0},
      {u"0.5", 0xFF808080, 0xFF949494},       {u"-0.05", 0xFFFBFBFB, 0xFF2F2F2F},
      {u"2", 0xFF000000, 0xFFFFFFFF},         {u"-3", 0xFFFFFFFF, 0xFF000000},
      {u"0.5abc", 0xFF808080, 0xFF949494},    {u"selfone", 0xFF1080C0, 0xFF0078D7},
      {u"ScrollDef", 0xFFC8C8C8, 0xFF6F6F6F}, {u"#FFFFE0", 0xFFFFFFE0, 0xFFFFFFE0},
      {u"#12345", 0xFF012345, 0xFF012345},    {u"nosuchname", 0x12345678, 0x12345678},
      {u"", 0x12345678, 0x12345678},
      // Beyond what a number holds: clamped like any position off the ramp.
      {u"1000000000000000000000000000000000000000000000000000000000000", 0xFF000000, 0xFFFFFFFF},
      {u"-1000000000000000000000000000000000000000000000000000000000000", 0xFFFFFFFF, 0xFF000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(light->ParseColor(c.Text, 0x12345678), c.Light) << UnicodeToStdUtf8(c.Text);
    EXPECT_EQ(dark->ParseColor(c.Text, 0x12345678), c.Dark) << UnicodeToStdUtf8(c.Text);
  }
  // GetColor reads a key first, then the name itself as a value.
  EXPECT_EQ(light->GetColor(u"min", 0), 0xFFF0F0F0u);
  // A leading digit makes a value a ramp position, so names like 3DShadow
  // are read as keys only.
  EXPECT_EQ(light->GetColor(u"3DShadow", 0), 0xFF969696u);
  EXPECT_EQ(dark->GetColor(u"3DShadow", 0), 0xFF828282u);
  EXPECT_EQ(light->ParseColor(u"3DShadow", 0), 0xFF000000u);
  EXPECT_EQ(light->GetColor(u"0.4", 0), light->RampColor(0.4f));
  // The ramp has 256 entries; its last entry is max and its first is min.
  EXPECT_EQ(light->Ramp[255], light->MaxColor);
  EXPECT_EQ(dark->Ramp[0], dark->MinColor);
}

TEST(kvControlStyles, ColourNamesThatComeBackToThemselvesGiveTheDefault) {
  TRef<TStylesStore> store = StoreOf(
      "[lightcolors]\r\nmin = #000000\r\nmax = #FFFFFF\r\na = b\r\nb = a\r\nself = self\r\nc = d\r\nd = 0.5\r\n");
  EXPECT_EQ(store->ParseColor(u"a", 0xFF010203), 0xFF010203u);
  EXPECT_EQ(store->ParseColor(u"self", 0xFF010203), 0xFF010203u);
  EXPECT_EQ(store->GetColor(u"a", 0xFF010203), 0xFF010203u);
  // On a ramp from 000000 to FFFFFF, 0.5 gives 0x80 in each channel.
  EXPECT_EQ(store->ParseColor(u"c", 0), 0xFF808080u);
}

TEST(kvControlStyles, StatesOfBothThemes) {
  for (int32_t theme : {0, 1}) {
    SCOPED_TRACE(theme);
    TRef<TStylesStore> store = BuiltIn(theme);
    TIniList* defaults = store->Ini->FindSection(u"default");
    TIniList* lightBtn = store->Ini->FindSection(u"light_btn");
    TIniList* radio = store->Ini->FindSection(u"radiobtn");

    // Buttons: light_btn on the light theme; btn has no states, so the dark
    // theme falls back to default.
    TStyleItem* btn = store->GetStyleItem(u"btn");
    // Section names are matched without regard to case.
    EXPECT_EQ(store->GetStyleItem(u"BTN"), btn);
    TStyleState* hot = btn->GetState(u"hot", 1);
    // In the light theme the state object comes from light_btn; in the dark theme it comes from
    // the default section.
    EXPECT_EQ(hot->Object, (theme == 0 ? lightBtn : defaults)->FindObject(u"hot"));
    EXPECT_EQ(TextColorOf(hot), theme == 0 ? 0xFF0078D7u : 0xFF0078D7u);
    EXPECT_EQ(store->GetStyleItem(u"spdbtn")->GetState(u"down", 1)->Object,
              (theme == 0 ? lightBtn : defaults)->FindObject(u"down"));

    // radiobtn's press is read from its hot object.
    EXPECT_EQ(store->GetState(u"radiobtn", u"press", 1)->Object, radio->FindObject(u"hot"));
    EXPECT_EQ(store->GetState(u"radiobtn", u"focused", 1)->Object, defaults->FindObject(u"focused"));
    // An unknown state gives the store's DefObject, while an unknown section falls back to the
    // default section's object.
    EXPECT_EQ(store->GetState(u"radiobtn", u"nosuchstate", 1)->Object, store->DefObject);
    EXPECT_EQ(store->GetState(u"nosuchsection", u"hot", 1)->Object, defaults->FindObject(u"hot"));

    // selfone through the colour section; framecolor only changes the frame.
    TStyleState* focused = store->GetState(u"default", u"focused", 1);
    EXPECT_EQ(TextColorOf(focused), theme == 0 ? 0xFF1080C0u : 0xFF0078D7u);
    // The frame colour of the focused state equals its text colour, and its fill stays the default
    // fill.
    EXPECT_EQ(focused->FrameColor, TextColorOf(focused));
    EXPECT_EQ(focused->Fone, store->DefaultFone);
    TStyleState* text = store->GetState(u"txt", u"def", 1);
    EXPECT_EQ(text->FrameColor, store->RampColor(0.8f));
    // The ramp colour for 1 gets full alpha when it becomes the text colour, and the fill −0.1
    // lies past the ramp's min.
    EXPECT_EQ(TextColorOf(text), store->RampColor(1) | 0xFF000000u);
    EXPECT_EQ(text->Fone, store->RampColor(-0.1f));
    EXPECT_TRUE(text->Font.Transparent);
    EXPECT_EQ(store->GetState(u"default", u"info", 1)->Fone, 0xFFFFFFE0u);
  }
}

TEST(kvControlStyles, StatesAreCachedPerScale) {
  TRef<TStylesStore> store = BuiltIn(0);
  TStyleState* one = store->GetState(u"default", u"hot", 1);
  EXPECT_EQ(store->GetState(u"default", u"hot", 1), one);
  TStyleState* other = store->GetState(u"default", u"hot", 1.25f);
  EXPECT_NE(other, one);
  EXPECT_EQ(other->Scale, 1.25f);
  TIniObject* hot = store->Ini->FindSection(u"default")->FindObject(u"hot");
  // The first state made at scale 1.25 is stored under "%idx125" on the ini object, and its value
  // is the index of the last entry in States.
  EXPECT_EQ(TIniItem::GetInt(hot->FindKey(u"%idx125"), -1), int32_t(store->States.size() - 1));
  EXPECT_EQ(store->GetState(u"default", u"hot", 1.25f), other);
  // Scale 1 has no suffix; other scales append the scale times 100, as 1.5 gives 150 and 0 gives
  // 0.
  EXPECT_EQ(StateCacheKey(1), u"%idx");
  EXPECT_EQ(StateCacheKey(1.5f), u"%idx150");
  EXPECT_EQ(StateCacheKey(0), u"%idx0");
  // A state first made unscaled becomes the scaled one in place.
  TStyleState* down = store->GetState(u"default", u"down", 0);
  EXPECT_EQ(down->Generator, nullptr);
  // A state made at scale 0 has no generator, and GetImage asserts on it.
  EXPECT_EQ(AssertionText([&] { down->GetImage(5, 5); }), "TStyleState.Scale=0 (kvControlStyles, line 702)");
  // Asking at scale 2 returns the same object, now with scale 2 and a generator.
  EXPECT_EQ(store->GetState(u"default", u"down", 2), down);
  EXPECT_EQ(down->Scale, 2.0f);
  EXPECT_NE(down->Generator, nullptr);
  // The alias reads the same object, so it shares its states.
  EXPECT_EQ(store->GetState(u"radiobtn", u"press", 1), store->GetState(u"radiobtn", u"hot", 1));
}

TEST(kvControlStyles, ControlStylesOfADevice) {
  TRef<TStylesStore> store = BuiltIn(0);
  // With no device, the scale is 1.
  TRef<TControlStyles> styles = New<TControlStyles>(store.get(), nullptr);
  EXPECT_EQ(styles->ScaleX, 1.0);
  EXPECT_EQ(styles->DefState, store->GetState(u"default", u"def", 1));
  EXPECT_EQ(styles->SelFone, 0xFF1080C0u);
  EXPECT_EQ(styles->DialogFone, 0xFFFBFBFBu);
  // MixColor blends SelFone toward DefaultFone with weight 96, the weight LerpARGB is given.
  EXPECT_EQ(styles->MixColor, LerpARGB(styles->SelFone, styles->DefaultFone, 96));
  EXPECT_EQ(styles->Shadow3D, store->RampColor(0.4f));
  EXPECT_EQ(FColorToARGB(styles->MutedDialogFont.BackColor, 255), 0xFFFBFBFBu);
  TRef<TStylesStore> dark = BuiltIn(1);
  TRef<TControlStyles> darkStyles = New<TControlStyles>(dark.get(), nullptr);
  EXPECT_TRUE(darkStyles->IsDark());
  EXPECT_EQ(darkStyles->ShadeColor, dark->RampColor(-0.2f));
}

TEST(kvControlStyles, IconsResolveRampColours) {
  TRef<TStylesStore> store = BuiltIn(0);
  // An unknown icon gives null and not an empty image.
  EXPECT_EQ(store->GetIcon(u"NoSuchIcon", 16, 16, 0xFF000000, 0), nullptr);
  TRef<TImage> arrow = store->GetIcon(u"Arrow", 10, 18, 0xFF000000, 0);
  ASSERT_NE(arrow, nullptr);
  // The icon's bitmap takes the width that was asked for, 10.
  EXPECT_EQ(arrow->GetBitmap()->Width, 10);
  TRef<TImage> sep = store->GetIcon(u"DropDownSep", 16, 21, 0xFF000000, 0);
  ASSERT_NE(sep, nullptr);
  for (const char16_t* name : {u"CheckBox", u"Check", u"CheckNet", u"CheckOpt", u"DropDown"})
    EXPECT_NE(store->GetIcon(name, 13, 13, 0xFF000000, 0), nullptr) << UnicodeToStdUtf8(name);
}

TEST(kvControlStyles, ProgramStoresFallBackToTheBuiltInText) {
  TStylesStore* light = GetStylesStore(0);
  // GetStylesStore returns the same store on each call for a theme.
  EXPECT_EQ(GetStylesStore(0), light);
  EXPECT_FALSE(light->IsDark());
  EXPECT_TRUE(GetStylesStore(1)->IsDark());
  EXPECT_EQ(light->GetColor(u"selfone", 0), 0xFF1080C0u);
}

}  // namespace
