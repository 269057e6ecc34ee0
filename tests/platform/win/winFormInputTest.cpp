/*
 * Tests the Windows input decoding that turns window messages into form events: key messages with
 * Alt-code composition and suppression, single-byte code page conversion, wheel notches with a
 * carried remainder, mouse buttons with shift state, and the key name and cursor tables.
 * TKeyFeeder wraps DecodeKeyMessage, keeps one TKeyDecodeState across calls so a sequence of
 * messages can build one character, and records every event the decoder reports. Each case gets a
 * fresh feeder so state never carries over, while the global wheel remainder is reset before and
 * after its test.
 */
#include "platform/win/winFormInput.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win/kvInputTypes.h"

namespace {

// One reported event; Characters treats Kind 2 as a typed character.
struct TKeyEvent {
  uint16_t Key;
  int32_t Kind;
  bool operator==(const TKeyEvent&) const = default;
};

// Feeds key messages through the decoder and collects what reaches the form.
class TKeyFeeder {
 public:
  // The state persists across calls, and every key message must count as decoded. Setting key to 0
  // on a kind-1 event is how the callback suppresses a key-down, since the decoder reads the
  // change back through the reference.
  void Feed(uint32_t msg, WPARAM wParam, uint32_t keyData) {
    TWndMessage message{msg, wParam, static_cast<LPARAM>(keyData), 0};
    EXPECT_TRUE(DecodeKeyMessage(message, [this](uint32_t, uint16_t& key, int32_t kind) {
      Events.push_back({key, kind});
      if (Suppress && kind == 1) key = 0;
    }, State, true));
  }
  // Alt held, keypad digits typed, Alt released: what Linux sends for it.
  void AltCode(std::initializer_list<uint16_t> keypadKeys) {
    Feed(WM_SYSKEYDOWN, VK_MENU, 0x20380001);
    for (uint16_t key : keypadKeys) {
      Feed(WM_SYSKEYDOWN, key, 0x20000001);
      Feed(WM_SYSKEYUP, key, 0xE0000001);
    }
    Feed(WM_KEYUP, VK_MENU, 0xC0380001);
    Feed(WM_SYSCHAR, 0, 0xC0380001);
  }
  std::vector<uint16_t> Characters() const {
    std::vector<uint16_t> chars;
    for (const TKeyEvent& e : Events)
      if (e.Kind == 2) chars.push_back(e.Key);
    return chars;
  }

  TKeyDecodeState State;
  std::vector<TKeyEvent> Events;
  bool Suppress = false;
};

// Maps a digit to its keypad key code: Pad(3) is VK_NUMPAD3.
constexpr uint16_t Pad(int digit) { return static_cast<uint16_t>(VK_NUMPAD0 + digit); }

TEST(winFormInput, AltCodes) {
  struct TCase {
    const char* Name;
    std::initializer_list<uint16_t> Keys;
    std::vector<uint16_t> Expected;
  };
  // Per the case names, a leading 0 reads the code in page 1252 and no leading 0 reads it in page
  // 437. With Num Lock off, Insert, Down and PageDown stand for keypad 0, 2 and 3. Eleven nines
  // check that the running value stays bounded.
  const TCase cases[] = {
      {"0233 in the ANSI page 1252", {Pad(0), Pad(2), Pad(3), Pad(3)}, {0x00E9}},
      {"233 in the OEM page 437", {Pad(2), Pad(3), Pad(3)}, {0x0398}},
      {"1, a control code's glyph", {Pad(1)}, {0x263A}},
      {"0 alone gives nothing", {Pad(0)}, {}},
      {"32 is the space", {Pad(3), Pad(2)}, {0x0020}},
      {"256 and above give nothing", {Pad(2), Pad(5), Pad(6)}, {}},
      {"keypad digits with Num Lock off", {VK_INSERT, VK_DOWN, VK_NEXT, VK_NEXT}, {0x00E9}},
      {"a very long code stays bounded", {Pad(9), Pad(9), Pad(9), Pad(9), Pad(9), Pad(9), Pad(9), Pad(9), Pad(9), Pad(9), Pad(9)}, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TKeyFeeder feeder;
    feeder.AltCode(test.Keys);
    EXPECT_EQ(feeder.Characters(), test.Expected);
    // After Alt is released the decoder must be back in mode 0, whatever the code was, so the next
    // sequence starts clean.
    EXPECT_EQ(feeder.State.Mode, 0);
  }
}

TEST(winFormInput, CodePages) {
  // One byte goes through the given page, and a value above a byte such as 0x141 comes back
  // unchanged. AltCodeToChar yields 0 for zero and negative codes.
  EXPECT_EQ(ByteToWideChar(0x80, 1252), 0x20AC);
  EXPECT_EQ(ByteToWideChar(0x80, CP_OEMCP), 0x00C7);
  EXPECT_EQ(ByteToWideChar(0x7F, CP_OEMCP), 0x2302);
  EXPECT_EQ(ByteToWideChar(0xFF, CP_OEMCP), 0x00A0);
  EXPECT_EQ(ByteToWideChar(0x141, 1252), 0x141);
  EXPECT_EQ(AltCodeToChar(0, true), 0);
  EXPECT_EQ(AltCodeToChar(-5, true), 0);
  EXPECT_EQ(AltCodeToChar(31, false), 0x25BC);
}

TEST(winFormInput, ASuppressedKeyDropsItsCharacter) {
  TKeyFeeder feeder;
  feeder.Suppress = true;
  // Suppressing the key-down sets LastSuppressed, which drops the WM_CHAR that follows it; the
  // next key-down, B, is not suppressed and its character gets through.
  feeder.Feed(WM_KEYDOWN, 'A', 0x001E0001);
  EXPECT_TRUE(feeder.State.LastSuppressed);
  feeder.Feed(WM_CHAR, 'a', 0x001E0001);
  EXPECT_EQ(feeder.Characters(), std::vector<uint16_t>{});
  feeder.Suppress = false;
  feeder.Feed(WM_KEYDOWN, 'B', 0x00300001);
  feeder.Feed(WM_CHAR, 'b', 0x00300001);
  // A packed character carries its unit in the high word.
  feeder.Feed(WM_CHAR, 0xFF | (0x263Au << 16), 0);
  EXPECT_EQ(feeder.Characters(), (std::vector<uint16_t>{'b', 0x263A}));
  TWndMessage other{WM_MOUSEMOVE, 0, 0, 0};
  // A message that is not a key message reports false.
  EXPECT_FALSE(DecodeKeyMessage(other, [](uint32_t, uint16_t&, int32_t) {}, feeder.State, true));
}

TEST(winFormInput, WheelNotchesKeepTheirRemainder) {
  struct TStep {
    int32_t Delta;
    std::vector<int32_t> Notches;
    int32_t Remainder;
  };
  // Notches are counted per 120 of accumulated delta: 60 leaves 60; another 60 makes 120, so one
  // notch and 0 left; -200 gives one notch down with -80 left; -40 brings that to -120, one notch
  // and 0 left; 250 gives two notches with 10 left.
  const TStep steps[] = {{60, {}, 60}, {60, {1}, 0}, {-200, {-1}, -80}, {-40, {-1}, 0}, {250, {2}, 10}};
  WheelRemainder() = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Delta);
    std::vector<int32_t> notches;
    // The delta goes into the high word of WPARAM as 16 bits; LPARAM carries x 5 and y 6.
    TWndMessage message{WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint32_t>(step.Delta & 0xFFFF) << 16),
                        MakeLParam(5, 6), 0};
    EXPECT_TRUE(DecodeWheelMessage(0, message, [&](uint32_t, int32_t x, int32_t y, int32_t n) {
      EXPECT_EQ(x, 5);
      EXPECT_EQ(y, 6);
      notches.push_back(n);
    }));
    EXPECT_EQ(notches, step.Notches);
    EXPECT_EQ(WheelRemainder(), step.Remainder);
  }
  // Reset so later tests start with no remainder.
  WheelRemainder() = 0;
}

struct TCall {
  int32_t Button, Kind, X, Y;
  uint32_t Shift;
  friend bool operator==(const TCall&, const TCall&) = default;
};

TEST(winFormInput, MouseMessages) {
  struct TCase {
    uint32_t Msg;
    WPARAM Keys;
    std::vector<TCall> Expected;
  };
  // Buttons are 0 for a move, 1 left, 4 right and 5 middle; kinds are 0 move, 1 down and 2 up. A
  // double click yields a down and then a kind-3 event. The -3 shows x keeps its sign, and the MK
  // flags become ss shift flags.
  const TCase cases[] = {
      {WM_MOUSEMOVE, 0, {{0, 0, -3, 4, 0}}},
      {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, {{1, 1, -3, 4, ssLeft | ssShift}}},
      {WM_RBUTTONUP, MK_CONTROL, {{4, 2, -3, 4, ssCtrl}}},
      {WM_MBUTTONDOWN, MK_MBUTTON, {{5, 1, -3, 4, ssMiddle}}},
      {WM_LBUTTONDBLCLK, MK_LBUTTON, {{1, 1, -3, 4, ssLeft}, {1, 3, -3, 4, ssLeft}}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Msg);
    std::vector<TCall> calls;
    TWndMessage message{test.Msg, test.Keys, MakeLParam(-3, 4), 0};
    EXPECT_TRUE(DecodeMouseMessage(message, [&](uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
      calls.push_back({button, kind, x, y, shift});
    }));
    EXPECT_EQ(calls, test.Expected);
  }
}

TEST(kvInputTypes, KeyNamesAndShortcuts) {
  struct TCase {
    uint32_t Key;
    bool Display;
    const char16_t* Name;
  };
  // Display true gives short names (PgUp, Question) and false the long ones (PageUp,
  // QuestionMark); unnamed codes are # plus at least two uppercase hex digits, as 7 gives #07 and
  // 300 gives #12C.
  const TCase cases[] = {
      {33, true, u"PgUp"},   {33, false, u"PageUp"},  {65, true, u"A"},          {7, true, u"#07"},
      {0, true, u"#00"},     {300, true, u"#12C"},    {8, false, u"BackSpace"},  {91, true, u"LWin"},
      {191, false, u"QuestionMark"}, {191, true, u"Question"}, {96, false, u"Numpad0"}, {123, true, u"F12"},
      {21, false, u"Hangul"}, {25, false, u"Kanji"},  {18, true, u"Alt"},        {145, false, u"ScrollLock"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Key);
    EXPECT_EQ(KeyName(test.Key, test.Display), test.Name);
  }
  // Key 0 gives empty text whatever the modifiers; otherwise the modifiers come in the order Cmd,
  // Shift, Alt, Ctrl before the display name.
  EXPECT_EQ(ShortcutToText({0, ssShift | ssCtrl}), u"");
  EXPECT_EQ(ShortcutToText({112, ssShift | ssCtrl}), u"Shift+Ctrl+F1");
  EXPECT_EQ(ShortcutToText({33, ssCmd | ssShift | ssAlt | ssCtrl}), u"Cmd+Shift+Alt+Ctrl+PgUp");
}

TEST(kvInputTypes, CursorIds) {
  struct TCase {
    int32_t Id;
    uint32_t System;
  };
  // Ids 0 to 9 each have their own system cursor; 10 and above give the same value as 0, and
  // negative ids give 0.
  const TCase cases[] = {{0, 32512}, {1, 32644}, {2, 32645}, {3, 32513}, {4, 32649}, {5, 32515},
                         {6, 32643}, {7, 32642}, {8, 32646}, {9, 32514}, {10, 32512}, {999, 32512},
                         {-1, 0}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Id);
    EXPECT_EQ(SystemCursorOfId(test.Id), test.System);
  }
}

}  // namespace
