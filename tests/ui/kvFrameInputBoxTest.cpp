/*
 * Checks the input box made by CreateInputBox and shown by RunInputBox in real offscreen windows.
 * Make builds a box with a caption and prompt, showing an edit or, when choices separated by "|"
 * are given, a combo. Run shows the box modally while a 20 ms timer calls a step callback once the
 * box is visible, and the callback types, presses keys or clicks. RunInputBox returns whether the
 * answer was accepted and writes the text back only then. The helpers reach the box's controls and
 * window through Box, which CreateInputBox fills.
 */
#include "ui/kvFrameInputBox.h"

#include <functional>

#include "tests/ui/FormTestUtils.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameControlHelpers.h"
#include "ui/kvFrameEdit.h"
#include "ui/kvFrameOptionsProps.h"

namespace {

// Input boxes in real (offscreen) windows beside the program's own form.
class kvFrameInputBox : public TFormBesideMainTest {
 protected:
  TRef<TFormServices> Make(const UnicodeString& choices, bool password, const UnicodeString& ok = u"",
                           const UnicodeString& cancel = u"") {
    // CreateInputBox fills Box, which every other helper reads.
    return CreateInputBox(Box, u"Caption", u"Prompt:", choices, ok, cancel, password);
  }
  // Shows the box made by Make from text; every 20 ms step (1, 2, ...) runs
  // once it shows, until it closes.
  bool Run(UnicodeString& text, const std::function<void(int32_t step)>& step) {
    // Timer ticks before the box shows are skipped, so step 1 is the first tick with the box
    // visible.
    int32_t n = 0;
    TMultiTimerLink steps;
    steps.Interval = 20;
    steps.Callback = [&](TTimerEvent*) {
      if (Box->Services->IsVisible()) step(++n);
    };
    steps.SetActive(true);
    // RunInputBox returns only after the box closes, so every step runs inside it; with no owner
    // given it is nullptr.
    bool ok = RunInputBox(Box, nullptr, text);
    steps.Stop();
    return ok;
  }
  void Key(uint16_t key, int32_t kind = kkDown) {
    // Keys go to the box's form without any shift state.
    static_cast<TDrawFormServices*>(Box->Services)->Form->DoKeyboard(0, key, kind);
  }
  void Type(const UnicodeString& text) {
    for (char16_t ch : text) Key(ch, kkChar);
  }
  void Click(TFrameButton* button) {
    TRect r = RootRect(button);
    HWND wnd = HandleOf(static_cast<TDrawFormServices*>(Box->Services)->Form);
    // The centre of the button's rect in root coordinates, used as a point in the box's window.
    int32_t x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
    // A move, then a left press and a release at the same point, as a real click would arrive.
    Host()->InjectMouseMotion(wnd, x, y);
    Host()->InjectMouseButton(wnd, x, y, mbLeft, true);
    Host()->InjectMouseButton(wnd, x, y, mbLeft, false);
  }
  // Null when the value control is not an edit, as with choices.
  TFrameEdit* Edit() { return dynamic_cast<TFrameEdit*>(Box->ValueProp->ValueControl); }

  TInputBoxFrame* Box = nullptr;
};

TEST_F(kvFrameInputBox, ThePromptAboveTheAnswerAndTwoButtonsFillTheForm) {
  for (bool withChoices : {false, true}) {
    SCOPED_TRACE(withChoices ? "choices" : "edit");
    TRef<TFormServices> services = Make(withChoices ? u"a|b" : u"", false);
    EXPECT_EQ(services->GetCaption(), u"Caption");
    TFrameOptionsList* list = Box->OptionsList;
    ASSERT_EQ(list->Lines.size(), 2u);
    ASSERT_EQ(list->Lines[0]->Props.size(), 1u);
    EXPECT_EQ(list->Lines[0]->Props[0]->GetText(), u"Prompt:");
    EXPECT_EQ(list->Lines[1]->Props[0], Box->ValueProp);
    EXPECT_EQ(dynamic_cast<TComboProp*>(Box->ValueProp) != nullptr, withChoices);
    EXPECT_EQ(Edit() != nullptr, !withChoices);
    EXPECT_EQ(list->Insets, (TRect{15, 15, 15, 15}));
    // With no column stops, the answer takes the whole line.
    EXPECT_EQ(list->GetFormat(0)->Count(), 0) << "no column stops: the answer spans the line";

    // Sized to the content: the list covers the box, the buttons below the
    // answer's line.
    EXPECT_EQ(Box->Width, withChoices ? 300 : 350);
    EXPECT_EQ(RootRect(list), RootRect(Box));
    // Line bounds are in the list's inner panel, so its Y offset turns the bottom of the answer's
    // line into box coordinates.
    int32_t linesBottom = list->Lines[1]->GetBoundsRect().Bottom + list->Inner->GetPosition().Y;
    EXPECT_EQ(Box->ButtonsPanel->GetPosition().Y, linesBottom + 15);
    EXPECT_EQ(Box->ButtonsPanel->GetBoundsRect().Bottom, Box->Height);
    EXPECT_FALSE(list->IsScrollBarShown());

    // Default captions; Enter and Esc reach OK and Cancel.
    EXPECT_EQ(Box->OkButton->GetCaptionControl()->Text, u"Ok");
    EXPECT_EQ(Box->CancelButton->GetCaptionControl()->Text, u"Cancel");
    // Enter reaches OK because it is the default button.
    EXPECT_TRUE(Box->OkButton->IsDefault());
    EXPECT_EQ(Box->ButtonsPanel->Buttons, (std::vector<TFrameButton*>{Box->OkButton, Box->CancelButton}));
  }
  // Given captions replace the defaults.
  TRef<TFormServices> worded = Make(u"", false, u"Yes", u"No");
  EXPECT_EQ(Box->OkButton->GetCaptionControl()->Text, u"Yes");
  EXPECT_EQ(Box->CancelButton->GetCaptionControl()->Text, u"No");
}

TEST_F(kvFrameInputBox, OnlyOkAnswersAndAnyOtherCloseKeepsTheText) {
  enum { Enter, Esc, ClickOk, ClickCancel, CloseWindow };
  struct {
    int32_t Action;
    bool Ok;
  } cases[] = {{Enter, true}, {Esc, false}, {ClickOk, true}, {ClickCancel, false}, {CloseWindow, false}};
  // Of the five ways to close, only Enter and an OK click return true and write "new"; the others
  // return false and leave "old".
  for (auto c : cases) {
    SCOPED_TRACE(c.Action);
    TRef<TFormServices> services = Make(u"", false);
    UnicodeString text = u"old";
    UnicodeString shown;
    bool ok = Run(text, [&](int32_t step) {
      if (step == 1) {
        // The edit starts with the caller's text.
        shown = Edit()->GetText();
        // The starting text is selected: typing replaces it.
        Type(u"new");
      } else if (step == 2) {
        if (c.Action == Enter) Key(13);
        if (c.Action == Esc) Key(27);
        if (c.Action == ClickOk) Click(Box->OkButton);
        if (c.Action == ClickCancel) Click(Box->CancelButton);
        if (c.Action == CloseWindow)
          WindowSystem().PostMessage(HandleOf(static_cast<TDrawFormServices*>(Box->Services)->Form), WM_CLOSE, 0, 0);
      } else if (step == 20) {
        // At step 20, about 400 ms, the box is closed by force so a stuck case fails instead of
        // hanging.
        Box->Services->Close(0);
        ADD_FAILURE() << "still open";
      }
    });
    EXPECT_EQ(shown, u"old");
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(text, c.Ok ? u"new" : u"old");
  }
}

TEST_F(kvFrameInputBox, APasswordShowsEveryCharacterAsACircle) {
  TRef<TFormServices> services = Make(u"", true);
  UnicodeString text;
  int32_t shownWidth = 0, circlesWidth = 0, textWidth = 0;
  bool ok = Run(text, [&](int32_t step) {
    if (step == 1) Type(u"S3cr&t");
    if (step == 2) {
      // The text is laid out as the mask: as wide as six circles.
      TTextStore* store = Edit()->Inner->TextStore.get();
      shownWidth = store->GetTextWidth();
      auto width = [&](const UnicodeString& s) {
        return store->Frame->CreateTextElement(s, 1, int32_t(s.size()), store->Font, 0)->GetTextWidth();
      };
      circlesWidth = width(UnicodeString(6, u'\u25CF'));
      // The real text's width, which must differ for the check to mean anything.
      textWidth = width(u"S3cr&t");
      Key(13);
    }
  });
  EXPECT_TRUE(ok);
  // The answer is the typed text, not the mask.
  EXPECT_EQ(text, u"S3cr&t");
  EXPECT_EQ(Edit()->Inner->TextStore->PasswordChar, u'\u25CF');
  EXPECT_EQ(shownWidth, circlesWidth);
  EXPECT_NE(circlesWidth, textWidth);
}

TEST_F(kvFrameInputBox, ChoicesStartAtTheGivenTextAndAnswerTheChosenOne) {
  struct {
    const char16_t* Text;
    const char16_t* Shown;
    const char16_t* Choose;  // index as text, or nil
    const char16_t* Answer;
  } cases[] = {
      {u"green", u"green", nullptr, u"green"},
      {u"green", u"green", u"2", u"blue"},
      // Only a choice can be the answer: another text leaves the first.
      {u"purple", u"red", nullptr, u"red"},
      {u"", u"red", u"1", u"green"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(UnicodeToStdUtf8(c.Text));
    TRef<TFormServices> services = Make(u"red|green|blue", false);
    UnicodeString text = c.Text;
    UnicodeString shown;
    bool ok = Run(text, [&](int32_t step) {
      if (step != 1) return;
      auto* combo = static_cast<TComboProp*>(Box->ValueProp);
      shown = combo->CaptionControl->Text;
      UnicodeString value;
      // Sets the choice from its index given as text; indexes count from zero, so "2" picks blue.
      if (c.Choose) combo->GetValueText(value, c.Choose, true);
      Key(13);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(shown, c.Shown);
    EXPECT_EQ(text, c.Answer);
  }
}

TEST_F(kvFrameInputBox, CentredOverTheOwner) {
  TRef<TFormServices> owner = CreateFormServices(2, false);
  owner->SetBounds({40, 30, 640, 530});
  TRect bounds;
  TRef<TFormServices> services = Make(u"", false);
  TMultiTimerLink closer;
  closer.Interval = 20;
  // The first tick with the box visible records its bounds and then closes it with 0, so
  // RunInputBox returns false.
  closer.Callback = [&](TTimerEvent*) {
    if (!Box->Services->IsVisible()) return;
    bounds = Box->Services->GetBounds();
    Box->Services->Close(0);
  };
  closer.SetActive(true);
  UnicodeString text;
  EXPECT_FALSE(RunInputBox(Box, owner.get(), text));
  closer.Stop();
  // Centred over the owner means the sums of opposite edges match the owner's, 40 + 640 and 30 +
  // 530, within 1 for odd halves.
  EXPECT_NEAR(bounds.Left + bounds.Right, 40 + 640, 1);
  EXPECT_NEAR(bounds.Top + bounds.Bottom, 30 + 530, 1);
  // The owner form was shown for the box and is hidden before the test ends.
  static_cast<TDrawFormServices*>(owner.get())->Form->Hide();
}

}  // namespace
