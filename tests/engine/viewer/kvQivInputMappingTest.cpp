/*
 * Checks the key and mouse actions that TInputMappingClass builds from a project's settings.
 * Project writes the given [Main] options plus a slide count of 7, and each test reads the
 * resulting table through FindKey, MouseAction or ParseMouseOption. The cases cover the default
 * key table, options that remove keys, mouse option text, and the screen-saver and exit-on-move
 * modes.
 */
#include "engine/kvQivInputMapping.h"

#include <gtest/gtest.h>

#include "core/kvIni.h"

namespace {
// Modifier and button bits, combined with | as the shift argument of FindKey and MouseAction.
constexpr uint32_t Win = 1, Shift = 2, Alt = 4, Ctrl = 8, LeftButton = 16;

TRef<TIniFile> Project(std::initializer_list<std::pair<const char16_t*, const char16_t*>> mainKeys) {
  TRef<TIniFile> project = New<TIniFile>();
  for (auto& [key, value] : mainKeys) project->WriteString(u"Main", key, value);
  // The End key's target value is taken from this count.
  project->WriteString(u"Times", u"opt_slidescount", u"7");
  return project;
}

// Gives -1 where FindKey has no entry; kind 1 is the only kind mapped by default, as the end of
// KeyTable shows.
int32_t KeyCode(TInputMappingClass* mapping, uint32_t shift, uint32_t key, int32_t kind = 1) {
  TKeyMap* entry = mapping->FindKey(shift, key, kind);
  return entry ? entry->Action.Code : -1;
}
}  // namespace

TEST(kvQivInputMapping, KeyTable) {
  TRef<TInputMappingClass> mapping = New<TInputMappingClass>(Project({}).get());
  struct TCase {
    uint32_t Shift;
    uint32_t Key;
    int32_t Code;  // -1: no entry
  } cases[] = {
      {0, 27, pcExit},           {0, 32, pcPause},          {0, 19, pcPause},          {0, 179, pcPause},
      {Ctrl, 80, pcPause},       {0, 80, -1},               {Ctrl | Shift, 80, -1},    {Ctrl | Win, 80, pcPause},
      {0, 178, pcStop},          {0, 37, pcPrevSlide},      {0, 33, pcPrevSlide},      {0, 166, pcPrevSlide},
      {0, 177, pcPrevSlide},     {0, 38, pcPrevSlide},      {0, 39, pcNextSlide},      {Win, 39, pcNextSlide},
      {Shift, 39, -1},           {Alt, 39, -1},             {LeftButton, 39, pcNextSlide}, {0, 34, pcNextSlide},
      {0, 167, pcNextSlide},     {0, 176, pcNextSlide},     {0, 40, pcNextSlide},      {0, 36, pcGotoSlide},
      {0, 35, pcGotoSlide},      {0, 112, pcHelp},          {0, 65, -1},               {0, 300, -1},
  };
  // In these cases Win and LeftButton bits do not block a match, while Shift or Alt do: for key
  // 39, Win or LeftButton still gives next slide, but Shift or Alt gives no entry. Likewise 80
  // pauses with Ctrl or Ctrl|Win, not with Ctrl|Shift.
  for (const TCase& c : cases) EXPECT_EQ(KeyCode(mapping.get(), c.Shift, c.Key), c.Code) << c.Key << " " << c.Shift;
  // Home goes to the first slide, End to the slide count.
  EXPECT_EQ(mapping->FindKey(0, 36, 1)->Action.Value, 0);
  // 7 is the opt_slidescount written by Project.
  EXPECT_EQ(mapping->FindKey(0, 35, 1)->Action.Value, 7);
  // Only key downs are mapped.
  EXPECT_EQ(KeyCode(mapping.get(), 0, 27, 0), -1);
  EXPECT_EQ(KeyCode(mapping.get(), 0, 27, 2), -1);
}

TEST(kvQivInputMapping, WithoutControlKeysOnlyEscapeAndF1) {
  // With opt_synchpermitcontrol at 0, every navigation and pause key is dropped, including
  // Ctrl+80, and only 27 and 112 stay.
  TRef<TInputMappingClass> mapping = New<TInputMappingClass>(Project({{u"opt_synchpermitcontrol", u"0"}}).get());
  EXPECT_EQ(KeyCode(mapping.get(), 0, 27), pcExit);
  EXPECT_EQ(KeyCode(mapping.get(), 0, 112), pcHelp);
  for (uint32_t key : {32u, 19u, 179u, 178u, 37u, 39u, 34u, 33u, 36u, 35u, 38u, 40u})
    EXPECT_EQ(KeyCode(mapping.get(), 0, key), -1) << key;
  EXPECT_EQ(KeyCode(mapping.get(), Ctrl, 80), -1);

  // opt_lockf1 removes the 112 entry even though control keys are allowed.
  TRef<TInputMappingClass> locked = New<TInputMappingClass>(Project({{u"opt_lockf1", u"1"}}).get());
  EXPECT_EQ(KeyCode(locked.get(), 0, 112), -1);
}

TEST(kvQivInputMapping, MouseOptions) {
  struct TCase {
    const char16_t* Text;
    int32_t Code;
  } cases[] = {{u"Exit", pcExit},   {u"exit", pcNone},     {u"Next slide", pcNextSlide}, {u"Prev. slide", pcPrevSlide},
               {u"Help", pcHelp},   {u"Pause", pcPause},   {u"Go to first", pcGotoSlide}, {u"", pcNone},
               {u"Exit ", pcNone}};
  // Matching is exact and case-sensitive: "exit", a trailing space or empty text all give pcNone.
  for (const TCase& c : cases) EXPECT_EQ(ParseMouseOption(c.Text).Code, c.Code);

  TRef<TInputMappingClass> mapping = New<TInputMappingClass>(
      Project({{u"opt_leftmouse", u"Next slide"}, {u"opt_rightmouse", u"Prev. slide"}, {u"opt_dblclick", u"Exit"}}).get());
  // Here the fourth argument selects the button (1 uses opt_leftmouse, 4 opt_rightmouse, 5
  // nothing) and the fifth the event (1 does nothing, 2 acts, 3 uses opt_dblclick).
  EXPECT_EQ(mapping->MouseAction(0, 5, 5, 1, 1).Code, pcNone);  // a press never acts
  EXPECT_EQ(mapping->MouseAction(0, 5, 5, 1, 2).Code, pcNextSlide);
  EXPECT_EQ(mapping->MouseAction(0, 5, 5, 4, 2).Code, pcPrevSlide);
  EXPECT_EQ(mapping->MouseAction(0, 5, 5, 5, 2).Code, pcNone);
  EXPECT_EQ(mapping->MouseAction(0, 5, 5, 1, 3).Code, pcExit);
  EXPECT_EQ(mapping->MouseAction(0, 5, 5, 0, 0).Code, pcNone);
}

TEST(kvQivInputMapping, ScreenSaverEndsOnAnyKeyButtonOrMove) {
  TRef<TInputMappingClass> mapping = New<TInputMappingClass>(Project({{u"opt_ssaver", u"1"}}).get());
  // In screen-saver mode every kind and modifier maps to exit, even key codes outside the normal
  // table such as 400.
  EXPECT_EQ(KeyCode(mapping.get(), 0, 65, 0), pcExit);  // a release of any key
  EXPECT_EQ(KeyCode(mapping.get(), Shift, 400, 2), pcExit);
  EXPECT_EQ(mapping->MouseAction(LeftButton, 10, 10, 1, 1).Code, pcExit);
  // The first move only records the position; a move of 3 by 2 stays under the threshold, while
  // one of 10 exits.
  EXPECT_EQ(mapping->MouseAction(0, 10, 10, 0, 0).Code, pcNone);  // first position
  EXPECT_EQ(mapping->MouseAction(0, 13, 12, 0, 0).Code, pcNone);
  EXPECT_EQ(mapping->MouseAction(0, 20, 10, 0, 0).Code, pcExit);

  // opt_exitonmove leaves keys as they were (65 still has no entry) but exits on a 9-pixel move
  // from the recorded origin.
  TRef<TInputMappingClass> onMove = New<TInputMappingClass>(Project({{u"opt_exitonmove", u"1"}}).get());
  EXPECT_EQ(KeyCode(onMove.get(), 0, 65), -1);
  // This call sets the origin that the next move is measured from.
  onMove->MouseAction(0, 0, 0, 0, 0);
  EXPECT_EQ(onMove->MouseAction(0, 0, 9, 0, 0).Code, pcExit);
}
