// The window system's rule of whose keys the program gets, with the
// display's events and their times given.
#include "platform/host/video/HostPersonAtKeyboard.h"

#include <gtest/gtest.h>

namespace {

constexpr HWND Show = 0x10010, Box = 0x10011;
constexpr unsigned long OtherProgram = 77, ShowWindow = 78;

// The show's window on the screen since 0; a box over it, shown by the
// program at 100, that waits for the person's click and comes up on the
// screen at seenAt, the window manager listing the other program's window
// and the show's.
TPersonAtKeyboard WithWaitingBox(int64_t seenAt) {
  TPersonAtKeyboard person;
  person.Showing(Show);
  person.Seen(Show, 0);
  person.SetWaits(Box, Show, true, {OtherProgram, ShowWindow});
  person.Showing(Box);
  if (seenAt > 0) person.Seen(Box, seenAt);
  return person;
}

// A press on the box, or on the show under it, ends its wait only once the
// box has been on the screen a second, counted from when the display
// showed it, however long before the program asked; the person is then at
// the keyboard.
TEST(HostPersonAtKeyboard, APressEndsAWaitOnlyAfterTheFirstSecondOnTheScreen) {
  const struct {
    const char* Name;
    int64_t SeenAt;  // 0: not on the screen yet
    HWND On;
    int64_t At;
    bool Ends;
  } cases[] = {
      {"on the box 0.4 s after a late map", 2700, Box, 3100, false},
      {"on the box 0.99 s after a late map", 2700, Box, 3699, false},
      {"on the box 1 s after a late map", 2700, Box, 3700, true},
      {"on the show 0.4 s after a late map", 2700, Show, 3100, false},
      {"on the show 1.3 s after a late map", 2700, Show, 4000, true},
      {"on the box, never on the screen", 0, Box, 9000, false},
      {"on the box 1.3 s after a prompt map", 150, Box, 1450, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPersonAtKeyboard person = WithWaitingBox(c.SeenAt);
    const std::vector<HWND> ended = person.ButtonPressed(c.On, c.At);
    EXPECT_EQ(ended, c.Ends ? std::vector<HWND>{Box} : std::vector<HWND>{});
    if (c.Ends) person.WaitsEnd(ended);
    EXPECT_EQ(person.Waits(Box), !c.Ends);
    EXPECT_EQ(person.PersonHere(), c.Ends);
  }
}

// The keyboard a window manager gives or offers a waiting box, or the
// show, is the person's coming only after both the window it came to and
// the box have been on the screen a second, with every program there when
// the box began to wait still listed; without a window manager's list,
// never.
TEST(HostPersonAtKeyboard, AWindowManagersFocusEndsAWaitOnlyAfterTheFirstSecond) {
  const std::vector<unsigned long> listed = {OtherProgram, ShowWindow}, gone = {ShowWindow};
  const struct {
    const char* Name;
    HWND To;
    int64_t At;
    std::vector<unsigned long> Listed;
    bool Ends;
  } cases[] = {
      {"to the box on a click 0.4 s after a late map", Box, 3100, listed, false},
      {"to the show 0.4 s after a late map", Show, 3100, listed, false},
      {"to the box 1.3 s after a late map", Box, 4000, listed, true},
      {"to the show 1.3 s after a late map", Show, 4000, listed, true},
      {"to the box 1.3 s after, the other program closed", Box, 4000, gone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPersonAtKeyboard person = WithWaitingBox(2700);
    EXPECT_EQ(person.MayHaveCome(c.To, c.At, [&] { return c.Listed; }),
              c.Ends ? std::vector<HWND>{Box} : std::vector<HWND>{});
  }
  TPersonAtKeyboard person;
  person.Showing(Show);
  person.Seen(Show, 0);
  person.SetWaits(Box, Show, true, {});
  person.Showing(Box);
  person.Seen(Box, 100);
  EXPECT_TRUE(person.MayHaveCome(Box, 5000, [&] { return listed; }).empty()) << "no window manager's list";
}

// Keys are the person's from a second after the keyboard came, while no
// window waits for a click; the keyboard leaving takes that back. A window
// hidden and shown again starts its first second anew.
TEST(HostPersonAtKeyboard, KeysCountAfterTheKeyboardsFirstSecondAndWindowsStartAnewWhenShownAgain) {
  TPersonAtKeyboard person;
  person.Showing(Show);
  person.Seen(Show, 0);
  EXPECT_TRUE(person.KeyboardCame(0));
  EXPECT_FALSE(person.KeyboardCame(500)) << "it was here already";
  person.KeyPressed(999);
  EXPECT_FALSE(person.PersonHere()) << "a key in the keyboard's first second";
  person.SetWaits(Box, Show, true, {OtherProgram});
  person.KeyPressed(2000);
  EXPECT_FALSE(person.PersonHere()) << "a key while a box waits";
  person.SetWaits(Box, Show, false);
  person.KeyPressed(2000);
  EXPECT_TRUE(person.PersonHere());
  person.KeyboardLeft();
  EXPECT_FALSE(person.PersonHere());
  EXPECT_FALSE(person.KeyboardHere());

  person.Hidden(Show);
  EXPECT_FALSE(person.WasSeen(Show));
  person.Showing(Show);
  person.Seen(Show, 5000);
  person.Seen(Show, 5800);  // a later exposure starts nothing
  EXPECT_FALSE(person.PastFirstSecond(Show, 5999));
  EXPECT_TRUE(person.PastFirstSecond(Show, 6000));
  EXPECT_TRUE(person.ButtonPressed(Show, 5500).empty());
  EXPECT_FALSE(person.PersonHere()) << "a press in the window's first second";
  person.ButtonPressed(Show, 6100);
  EXPECT_TRUE(person.PersonHere());
  person.Forget(Show);
  EXPECT_FALSE(person.WasSeen(Show));
}

}  // namespace
