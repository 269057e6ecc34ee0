/*
 * Tests the single-line frame edit control by sending it synthetic keys, typed text and mouse
 * events, then checking its text, its caret and anchor, its scroll offsets, its painted runs and
 * its posted menu. The fixture builds a 100×15 edit at (10,20) under the root frame. Most tests
 * begin with Start. The fixture's Clipboard gives access to a fake clipboard whose Text the tests
 * both read and set. The blink test swaps the tick source for a counter it advances by hand, and
 * puts the old source back at the end.
 */
#include "ui/kvStdFrameEdit.h"

#include <gtest/gtest.h>

#include "core/kvTimer2.h"
#include "tests/ui/EditTestUtils.h"
#include "tests/ui/FakeFormServices.h"

namespace {

using namespace edit_test;

// Letter shortcuts are sent as the uppercase character code together with fsCtrl, for example
// Ctrl+Z as KeyZ.
constexpr uint16_t KeyA = 'A', KeyC = 'C', KeyV = 'V', KeyY = 'Y', KeyZ = 'Z';

class kvStdFrameEdit : public ::testing::Test, public TEditFixture {
 protected:
  kvStdFrameEdit() {
    // The 15-pixel height is the clip height the paint test expects. The 10-pixel left edge is why
    // the mouse tests add 10 to each x.
    Edit = CreateEditText(Root->CreateChildFrame(), u"edit");
    Edit->SetPosition(10, 20);
    Edit->SetSize(100, 15);
  }
  // Focused, with text and the caret at pos (no undo step of its own).
  void Start(const UnicodeString& text, int32_t pos) {
    Edit->SetFocus();
    Edit->SetText(text);
    // Clearing the history here keeps the SetText above from becoming a step. That is why, in the
    // first test, a second Ctrl+Z leaves the text empty instead of restoring an earlier value.
    Edit->Undo.reset();
    Edit->SetSelection(pos, pos);
  }
  UnicodeString Text() { return Edit->GetText(); }
  // The caret comes first and the anchor second, so {0, 3} means the caret is at 0 and the
  // selection runs to 3.
  TPoint Selection() { return TPoint{Edit->Caret, Edit->Anchor}; }

  TFrameEditText* Edit = nullptr;
  TClipboardScope Clipboard;
};

// Ctrl+Z and Ctrl+Y both report themselves handled. The redo brings "abc" back with the caret at
// its start, and after one undo Ctrl+Shift+Z redoes it again.
TEST_F(kvStdFrameEdit, TypingUndoesAsOneStepAndRedoesSelected) {
  Start(u"", 0);
  Type(u"abc");
  EXPECT_EQ(Text(), u"abc");
  Key(KeyZ, fsCtrl);
  EXPECT_TRUE(LastHandled);
  EXPECT_EQ(Text(), u"");
  Key(KeyY, fsCtrl);
  EXPECT_EQ(Text(), u"abc");
  EXPECT_EQ(Selection(), (TPoint{0, 3})) << "the text comes back selected";
  Key(KeyZ, fsCtrl);
  Key(KeyZ, fsCtrl | fsShiftKey);
  EXPECT_EQ(Text(), u"abc") << "Ctrl+Shift+Z redoes too";
  // The first undo removes the typing. The second has no step left and leaves the empty text
  // unchanged.
  Key(KeyZ, fsCtrl);
  Key(KeyZ, fsCtrl);
  EXPECT_EQ(Text(), u"") << "nothing more to undo";
}

TEST_F(kvStdFrameEdit, BackspacesInARowUndoAsOneStep) {
  // Three backspaces at the end join into one step that removes "def". The backspace after moving
  // left is a separate step that removes only "b".
  Start(u"abcdef", 6);
  for (int i = 0; i < 3; ++i) Key(VK_BACK);
  EXPECT_EQ(Text(), u"abc");
  Key(VK_LEFT);
  Key(VK_BACK);  // elsewhere: a new step
  EXPECT_EQ(Text(), u"ac");
  Key(KeyZ, fsCtrl);
  EXPECT_EQ(Text(), u"abc");
  Key(KeyZ, fsCtrl);
  EXPECT_EQ(Text(), u"abcdef");
  EXPECT_EQ(Selection(), (TPoint{6, 3})) << "the removed text selected, the caret at its end";
  // With both steps undone, CanApply(false) reports that nothing can be applied.
  EXPECT_EQ(Edit->Undo->CanApply(false), false);
}

// Typing over a selection and then undoing restores both ends. For {4, 1}, "bcd" is replaced by
// "X", and the undo brings the caret back to 4 with the anchor at 1.
TEST_F(kvStdFrameEdit, UndoOfAReplacedSelectionRestoresItsDirection) {
  struct TCase {
    int32_t Caret, Anchor;
    TPoint Restored;
  } cases[] = {
      {4, 1, {4, 1}},  // extended to the right: the caret at the end
      {1, 4, {1, 4}},  // to the left: at the start
      {3, 0, {3, 0}},  // from the text's start
  };
  for (const TCase& c : cases) {
    Start(u"abcdef", 0);
    Edit->SetSelection(c.Caret, c.Anchor);
    Type(u"X");
    Key(KeyZ, fsCtrl);
    EXPECT_EQ(Text(), u"abcdef");
    EXPECT_EQ(Selection(), c.Restored) << c.Caret << "," << c.Anchor;
  }
}

TEST_F(kvStdFrameEdit, WordsAndCaretKeys) {
  EXPECT_EQ(NextWordStart(u"one, two", 1), 6);
  // A start position past the end of "one" (4 in a 3-character text) comes back unchanged.
  EXPECT_EQ(NextWordStart(u"one", 4), 4);
  EXPECT_EQ(PrevWordStart(u"one, two", 8), 5);
  EXPECT_EQ(PrevWordStart(u"one, two", 5), 0);
  EXPECT_EQ(PrevWordStart(u"x_\u00e9t\u00e9", 5), 2) << "'_' delimits, letters above 127 do not";
  struct TCase {
    uint16_t Key;
    uint32_t Shift;
    int32_t From;
    const char16_t* Text;
    TPoint Selection;
  } cases[] = {
      {VK_LEFT, fsCtrl, 8, u"one, two", {5, 5}},
      {VK_RIGHT, fsCtrl, 0, u"one, two", {5, 5}},
      {VK_RIGHT, fsShiftKey, 2, u"one, two", {3, 2}},
      {VK_HOME, fsShiftKey, 3, u"one, two", {0, 3}},
      {VK_END, 0, 3, u"one, two", {8, 8}},
      {VK_BACK, fsCtrl, 8, u"one, ", {5, 5}},
      {VK_DELETE, fsCtrl, 0, u"two", {0, 0}},
      {VK_DELETE, 0, 3, u"one two", {3, 3}},
      {VK_BACK, fsCtrl | fsShiftKey, 8, u"one, two", {8, 8}},
  };
  for (const TCase& c : cases) {
    Start(u"one, two", c.From);
    Key(c.Key, c.Shift);
    // The key counts as handled in every row, including the last one, where Ctrl+Shift+Backspace
    // changes neither the text nor the selection.
    EXPECT_TRUE(LastHandled);
    EXPECT_EQ(Text(), c.Text) << c.Key << " from " << c.From;
    EXPECT_EQ(Selection(), c.Selection) << c.Key << " from " << c.From;
  }
}

TEST_F(kvStdFrameEdit, SurrogatePairsAreNeverSplit) {
  // U+1F600 takes two UTF-16 units, at positions 1 and 2, so 'b' is at 3. Left moves from 3
  // straight to 1, and one backspace removes both units.
  Start(u"a\U0001F600b", 3);
  Key(VK_LEFT);
  EXPECT_EQ(Edit->Caret, 1);
  Key(VK_RIGHT);
  EXPECT_EQ(Edit->Caret, 3);
  Key(VK_BACK);
  EXPECT_EQ(Text(), u"ab");
}

TEST_F(kvStdFrameEdit, ClipboardKeysAndMask) {
  Start(u"secret", 0);
  Edit->SetSelection(6, 0);
  Key(KeyC, fsCtrl);
  EXPECT_EQ(Clipboard.Fake->Text, u"secret");
  Clipboard.Fake->Text = u"XY";
  Edit->SetSelection(3, 3);
  Key(KeyV, fsCtrl);
  EXPECT_EQ(Text(), u"secXYret");
  Key(VK_INSERT, fsShiftKey);
  EXPECT_EQ(Text(), u"secXYXYret");
  // The caret at 0 and the anchor at 3 select "sec", which a plain Delete then removes.
  Edit->SetSelection(0, 3);
  Key(VK_DELETE);
  EXPECT_EQ(Text(), u"XYXYret");
  EXPECT_EQ(Clipboard.Fake->Text, u"XY") << "a plain Delete leaves the clipboard alone";
  Edit->SetSelection(0, 2);
  Key(VK_DELETE, fsShiftKey);
  EXPECT_EQ(Text(), u"XYret");
  EXPECT_EQ(Clipboard.Fake->Text, u"XY") << "Shift+Delete cuts";

  // After masking, Ctrl+C leaves the clipboard empty instead of keeping the earlier "XY".
  Edit->SetPasswordChar(u'*');
  Edit->SelectAll();
  Key(KeyC, fsCtrl);
  EXPECT_EQ(Clipboard.Fake->Text, u"") << "a masked text is never copied";
  Key(KeyA, fsCtrl);
  Key(VK_LEFT, fsCtrl);
  EXPECT_EQ(Edit->Caret, 0) << "word keys see the real text";
  TRef<TTextSurface> surface = New<TTextSurface>();
  Edit->Paint(surface.get());
  ASSERT_FALSE(surface->Drawn.empty());
  // The five stars stand for the five characters of "XYret".
  EXPECT_EQ(surface->Drawn[0].Text, u"*****");
}

TEST_F(kvStdFrameEdit, ReadOnlyMovesSelectsAndCopiesOnly) {
  Start(u"abc", 3);
  // Backspace, Delete, both paste shortcuts and typing all leave "abc" as it is. The typed
  // character is also reported as not handled.
  Edit->SetReadOnly(true);
  for (uint16_t key : {uint16_t(VK_BACK), uint16_t(VK_DELETE)}) Key(key);
  Key(KeyV, fsCtrl);
  Key(VK_INSERT, fsShiftKey);
  Type(u"x");
  EXPECT_FALSE(LastHandled);
  EXPECT_EQ(Text(), u"abc");
  Key(VK_LEFT, fsShiftKey);
  // Selection and copying still work: Shift+Left moves the caret from 3 to 2, and Ctrl+C then
  // copies "c".
  EXPECT_EQ(Selection(), (TPoint{2, 3}));
  Key(KeyC, fsCtrl);
  EXPECT_EQ(Clipboard.Fake->Text, u"c");
}

TEST_F(kvStdFrameEdit, ScrollsBy64PixelsToKeepTheCaretVisible) {
  Start(u"", 0);
  Type(UnicodeString(30, u'w'));  // 300 pixels in 100
  EXPECT_EQ(Edit->ScrollX, 201) << "at most the text width less the visible width";
  // 300 − 201 = 99, so the caret at the end of the text sits at the last column of the field.
  EXPECT_EQ(Edit->CaretPixelX, 99);
  Edit->SetSelection(14, 14);  // caret at 140
  EXPECT_EQ(Edit->ScrollX, 137);
  Key(VK_HOME);
  EXPECT_EQ(Edit->ScrollX, 0);
  Edit->SetSelection(11, 11);  // 110: one step to the right
  // After Home the offset is 0. Moving the caret to pixel 110 goes one 64-pixel step past the
  // 100-pixel field, so the offset becomes 64 and the caret shows at 110 − 64 = 46.
  EXPECT_EQ(Edit->ScrollX, 64);
  EXPECT_EQ(Edit->CaretPixelX, 46);
}

TEST_F(kvStdFrameEdit, MouseClicksFocusDragsAndDoubleClicks) {
  Edit->SetText(u"one two");
  // The press lands 12 pixels into the text, since the edit's left edge is at 10.
  Press(10 + 12, 25);  // in 'o' / 'n', right half of nothing: position 1
  EXPECT_TRUE(Edit->Focused);
  EXPECT_EQ(Selection(), (TPoint{7, 0})) << "taking the focus selects everything";
  Mouse(10 + 40, 25, mkMove, mbNone, fsLeftButton);
  EXPECT_EQ(Selection(), (TPoint{7, 0})) << "no drag selection in the focusing press";
  Release(10 + 40, 25);
  Press(10 + 16, 25);
  EXPECT_EQ(Selection(), (TPoint{2, 2})) << "16 is nearer 20 than 10";
  Mouse(10 + 44, 25, mkMove, mbNone, fsLeftButton);
  EXPECT_EQ(Selection(), (TPoint{4, 2})) << "a tie goes left";
  Release(10 + 44, 25);
  // A double-click at local x 12 hits "one" and selects it up to 4, so the trailing space is
  // included.
  Mouse(10 + 12, 25, mkDoubleClick, mbLeft, fsLeftButton);
  EXPECT_EQ(Selection(), (TPoint{4, 0})) << "the word and the space after it";
  EXPECT_EQ(Device->Route(10 + 12, 25, 0, mkMove, mbNone), 3) << "the I-beam";
}

TEST_F(kvStdFrameEdit, RightClickPostsTheMenuWithWhatCanRun) {
  // Posting a menu needs services that carry the fake menus and know the root control. The root is
  // cleared again at the end.
  TRef<TFakeServices> services = New<TFakeServices>(3);
  TRef<TFakeMenus> menus = New<TFakeMenus>();
  services->Menus = menus;
  services->SetRootControl(Root.get());
  Start(u"abc", 3);
  Edit->SelectAll();
  Mouse(20, 25, mkDown, mbRight, fsRightButton);
  Mouse(20, 25, mkUp, mbRight, 0);
  auto* menu = dynamic_cast<TMenuDesc*>(menus->Menu.get());
  ASSERT_NE(menu, nullptr);
  // The right button goes down and up at (20, 25), and the fake menus record (120, 75) as the
  // posting point.
  EXPECT_EQ(menus->Posted, (TPoint{120, 75}));
  ASSERT_EQ(menu->Count(), 9);
  std::vector<bool> disabled;
  for (const TMenuItemDesc& item : menu->Items) disabled.push_back(item.Disabled);
  // Nothing to undo, redo or paste; the whole text is selected.
  EXPECT_EQ(disabled, (std::vector<bool>{true, true, false, false, false, true, false, false, true}));
  // The posted menu carries its own Disabled flags. Disabling entries in it does not change the
  // items returned by EditContextMenu().
  EXPECT_FALSE(EditContextMenu()->Items[0].Disabled) << "the unit's own description stays as it is";
  // Menu selections act on the edit. Delete removes the selected "abc", and the Undo at index 0
  // brings it back.
  menu->Select(6);  // Delete
  EXPECT_EQ(Text(), u"");
  menu->Select(0);  // Undo
  EXPECT_EQ(Text(), u"abc");
  services->SetRootControl(nullptr);
}

TEST_F(kvStdFrameEdit, PaintsSelectionAndCaretInTheirColours) {
  Start(u"abcd", 1);
  Edit->SetSelection(3, 1);
  TRef<TTextSurface> surface = New<TTextSurface>();
  Edit->Paint(surface.get());
  ASSERT_EQ(surface->Drawn.size(), 3u);
  EXPECT_EQ(surface->Drawn[0].Clip, (TRect{0, 0, 100, 15}));
  // With characters 10 pixels wide, the selection of "bc" runs from 10 to 29.
  EXPECT_EQ(surface->Drawn[1].Clip, (TRect{10, 0, 29, 15})) << "from one end to the other less one";
  EXPECT_EQ(surface->Drawn[1].Font.TextColor, MakeFColor(0xFF, 0xFF, 0xF0));
  EXPECT_EQ(surface->Drawn[1].Font.BackColor, MakeFColor(0x30, 0x60, 0xC0));
  EXPECT_FALSE(surface->Drawn[1].Font.Transparent);
  EXPECT_EQ(surface->Drawn[2].Clip, (TRect{30, 0, 31, 15})) << "the caret column";
  ASSERT_EQ(surface->Fills.size(), 1u) << "no background of its own";
  EXPECT_EQ(surface->Fills[0].Color, 0xFF000000u) << "the inverse of the white field";
  TFontParams font;
  Root->GetFont(font);
  TFColor t = font.TextColor;
  // The expected caret text colour is the root font's text colour with each channel inverted,
  // passed in B, G, R order.
  EXPECT_EQ(surface->Drawn[2].Font.TextColor, (TFColor{uint8_t(255 - t.B), uint8_t(255 - t.G), uint8_t(255 - t.R)}));
}

uint32_t StdEditTicks = 0;
// This replaces the real clock, so the blink test controls time only through StdEditTicks.
uint32_t StdEditTestTicks() { return StdEditTicks; }

TEST_F(kvStdFrameEdit, TheCaretBlinksWhileFocused) {
  TTickSource old = SetTickSource(&StdEditTestTicks);
  Start(u"ab", 1);
  auto step = [&](uint32_t ms) {
    // Advancing the counter and then running the animations is the only way the caret's visibility
    // changes in this test.
    StdEditTicks += ms;
    Device->RunAnimations();
  };
  // The running totals of 100, 550 and 1050 ms put the checks on alternate sides of each toggle.
  step(100);
  EXPECT_TRUE(Edit->CaretVisible);
  step(450);
  EXPECT_FALSE(Edit->CaretVisible);
  step(500);
  EXPECT_TRUE(Edit->CaretVisible);
  Key(VK_LEFT);
  step(400);
  EXPECT_TRUE(Edit->CaretVisible) << "a caret move restarts the period";
  // Once the edit loses focus, its caret stays hidden however much time passes.
  Root->SetFocusedChild(nullptr);
  EXPECT_FALSE(Edit->CaretVisible);
  step(600);
  step(600);
  EXPECT_FALSE(Edit->CaretVisible);
  // The old source is put back so that later tests do not read this counter.
  SetTickSource(old);
}

}  // namespace
