#include "ui/kvFrameMessageBox.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/win/kvForms.h"
#include "platform/win/winWndAPI.h"
#include "tests/ui/FormTestUtils.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/kvDrawFormServices.h"

using styled_test::TStyledFixture;

namespace {

// A box on the styled fixture's root (no form): layout only.
struct TBoxOnFixture {
  explicit TBoxOnFixture(float dpi) : F(dpi, true) { Box = New<TFrameMessageBox>(F.Root.get()).get(); }
  int32_t Measure(const UnicodeString& text) {
    TRef<TFrameCaption> caption = CreateCaption(Box->TextPanel->CreateChildFrame(), u"probe");
    caption->SetText(text);
    int32_t width = caption->GetAutoWidth();
    Box->TextPanel->RemoveChildControl(caption->Index);
    return width;
  }
  TStyledFixture F;
  TFrameMessageBox* Box = nullptr;
};

// The first word of text with the blanks after it.
UnicodeString FirstWord(const UnicodeString& text) {
  size_t i = 0;
  while (i < text.size() && text[i] > 32) ++i;
  while (i < text.size() && text[i] < 33) ++i;
  return text.substr(0, i);
}

}  // namespace

TEST(kvFrameMessageBox, AmpersandsAreAllDeleted) {
  struct {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {{u"&Yes", u"Yes"}, {u"&&No", u"No"}, {u"a&&&b&", u"ab"}, {u"", u""}, {u"plain", u"plain"}};
  for (auto c : cases) {
    UnicodeString out = u"old";
    StripAllAmpersands(out, c.In);
    EXPECT_EQ(out, c.Out);
  }
}

TEST(kvFrameMessageBox, LinesWrapBeforeWordsAtTheScaledLimit) {
  for (float dpi : {96.f, 144.f}) {
    TBoxOnFixture b(dpi);
    int32_t limit = b.Box->Sc(MessageBoxMaxLineWidth);
    EXPECT_EQ(limit, dpi == 96 ? 420 : 630);
    UnicodeString text;
    for (int i = 0; i < 40; ++i) text += (i % 3 ? u"wrapping " : u"words&  ");
    text += u"end";
    b.Box->AddLine(text, limit);
    ASSERT_GE(b.Box->Lines.size(), 3u) << dpi;
    UnicodeString joined;
    for (size_t i = 0; i < b.Box->Lines.size(); ++i) {
      TFrameCaption* line = b.Box->Lines[i];
      joined += line->Text;
      EXPECT_LE(line->Width, limit) << dpi;
      // Greedy: the next line's first word would not have fitted.
      if (i + 1 < b.Box->Lines.size()) {
        EXPECT_GT(b.Measure(line->Text + FirstWord(b.Box->Lines[i + 1]->Text)), limit) << dpi << " line " << i;
      }
    }
    UnicodeString expected;
    StripAllAmpersands(expected, text);
    EXPECT_EQ(joined, expected);
  }
}

TEST(kvFrameMessageBox, AWordWiderThanTheLimitGetsALineOfItsOwn) {
  TBoxOnFixture b(96);
  UnicodeString word(100, u'W');
  ASSERT_GT(b.Measure(word), 1000);
  b.Box->AddLine(u"short " + word + u" tail", 420);
  ASSERT_EQ(b.Box->Lines.size(), 3u);
  EXPECT_EQ(b.Box->Lines[0]->Text, u"short ");
  EXPECT_EQ(b.Box->Lines[1]->Text, word + u" ");
  EXPECT_EQ(b.Box->Lines[2]->Text, u"tail");
  EXPECT_GT(b.Box->Lines[1]->Width, 1000);
  // The box widens to the line.
  EXPECT_EQ(b.Box->TextPanel->Width, b.Box->Sc(16) + b.Box->Lines[1]->Width + b.Box->Sc(16));
}

TEST(kvFrameMessageBox, LayoutOfTextIconCheckBoxAndButtons) {
  for (float dpi : {96.f, 144.f}) {
    TBoxOnFixture b(dpi);
    TFrameMessageBox* box = b.Box;
    auto sc = [&](int32_t n) { return box->Sc(n); };
    const UnicodeString buttons[] = {u"&Yes", u"&&No", u"Cancel"};
    UnicodeString check = u"&Remember";
    TMessageBoxRequest request;
    request.Text = u"One\rTwo\nstill two\rThree";
    request.Buttons = buttons;
    request.CheckText = &check;
    request.Checked = 1;
    LoadStockIcon(request.Icon, 1);
    ASSERT_NE(request.Icon.Image, nullptr);
    FillMessageBox(box, request);

    ASSERT_EQ(box->Lines.size(), 3u) << "line feeds do not separate";
    EXPECT_EQ(box->Lines[1]->Text, u"Two\nstill two");
    ASSERT_EQ(box->Buttons.size(), 3u);
    EXPECT_EQ(box->Buttons[0]->GetCaptionControl()->Text, u"Yes");
    EXPECT_EQ(box->Buttons[1]->GetCaptionControl()->Text, u"No");
    ASSERT_EQ(box->ExtraControls.size(), 1u);
    auto* checkBox = dynamic_cast<TFrameCheckBox*>(box->ExtraControls[0]);
    ASSERT_NE(checkBox, nullptr);
    EXPECT_TRUE(checkBox->IsChecked());
    EXPECT_EQ(checkBox->GetCaptionControl()->Text, u"Remember");

    // Icon column, text beside it, the check box under the text.
    TFrameImage* icon = box->IconImage;
    int32_t textHeight = 0;
    for (TFrameCaption* line : box->Lines) textHeight += line->Height;
    int32_t block = std::max(icon->Height, textHeight);
    int32_t textLeft = icon->Width + sc(24) + sc(16);
    EXPECT_EQ(icon->GetPosition(), (TPoint{sc(24), sc(24) + (block - icon->Height) / 2})) << dpi;
    EXPECT_EQ(box->Lines[0]->GetPosition(), (TPoint{textLeft, sc(24) + (block - textHeight) / 2})) << dpi;
    EXPECT_EQ(box->Lines[2]->GetPosition().Y, box->Lines[1]->GetPosition().Y + box->Lines[1]->Height);
    EXPECT_EQ(checkBox->GetPosition(), (TPoint{textLeft, sc(24) + sc(15) + block + 1})) << dpi;
    EXPECT_EQ(box->TextPanel->Height, block + 1 + checkBox->Height + 2 * sc(24)) << dpi;

    // Buttons right-aligned in their row, last to first.
    int32_t width = box->TextPanel->Width;
    EXPECT_GE(width, sc(250));
    EXPECT_GE(box->Buttons[0]->Width, sc(85)) << "at least the style's width";
    EXPECT_EQ(box->Buttons[2]->GetBoundsRect().Right, width - sc(10));
    EXPECT_EQ(box->Buttons[1]->GetBoundsRect().Right, box->Buttons[2]->GetPosition().X - sc(8));
    EXPECT_EQ(box->Buttons[0]->GetBoundsRect().Right, box->Buttons[1]->GetPosition().X - sc(8));
    int32_t h = box->Buttons[0]->Height;
    EXPECT_EQ(box->ButtonPanel->GetBoundsRect(),
              (TRect{0, box->TextPanel->Height, width, box->TextPanel->Height + h + 2 * (h / 2)}));
    EXPECT_EQ(box->Buttons[0]->GetPosition().Y, (box->ButtonPanel->Height - h) / 2);
  }
}

TEST(kvFrameMessageBox, AShortMessageWithoutIconKeepsTheMinimumWidth) {
  TBoxOnFixture b(96);
  TMessageBoxRequest request;
  request.Text = u"Hi";
  FillMessageBox(b.Box, request);
  ASSERT_EQ(b.Box->Buttons.size(), 1u);
  EXPECT_EQ(b.Box->Buttons[0]->GetCaptionControl()->Text, u"Ok");
  EXPECT_EQ(b.Box->IconImage->Width, 0);
  EXPECT_EQ(b.Box->Lines[0]->GetPosition().X, 16);
  EXPECT_EQ(b.Box->TextPanel->Width, 250);
}

// ---- Boxes shown modally in real (offscreen) windows ----

class kvFrameMessageBoxShown : public TFormBesideMainTest {
 protected:
  // Makes and fills a box, then shows it over owner; every 20 ms step
  // (1, 2, ...) runs once it shows, until it closes.
  int32_t Run(TMessageBoxRequest request, const std::function<void(int32_t step)>& step,
              TFormServices* owner = nullptr) {
    TRef<TFormServices> services = CreateMessageBoxForm(Box);
    FillMessageBox(Box, request);
    int32_t n = 0;
    TMultiTimerLink steps;
    steps.Interval = 20;
    steps.Callback = [&](TTimerEvent*) {
      if (Box->Services->IsVisible()) step(++n);
    };
    steps.SetActive(true);
    int32_t result = RunMessageBox(Box, owner, request.CancelIndex);
    steps.Stop();
    if (auto* check = Box->ExtraControls.empty() ? nullptr : dynamic_cast<TFrameCheckBox*>(Box->ExtraControls[0]))
      Checked = check->IsChecked();
    Box = nullptr;
    return result;
  }
  void Key(uint16_t key) { static_cast<TDrawFormServices*>(Box->Services)->Form->DoKeyboard(0, key, kkDown); }
  void ClickButton(int32_t index) {
    TFrameButton* button = Box->Buttons[size_t(index)];
    TRect r = button->GetBoundsRect();
    HWND wnd = HandleOf(static_cast<TDrawFormServices*>(Box->Services)->Form);
    int32_t x = (r.Left + r.Right) / 2, y = Box->ButtonPanel->GetPosition().Y + (r.Top + r.Bottom) / 2;
    Host()->InjectMouseMotion(wnd, x, y);
    Host()->InjectMouseButton(wnd, x, y, mbLeft, true);
    Host()->InjectMouseButton(wnd, x, y, mbLeft, false);
  }

  TFrameMessageBox* Box = nullptr;
  bool Checked = false;
};

TEST_F(kvFrameMessageBoxShown, EnterEscAndClicksChooseTheButton) {
  const UnicodeString three[] = {u"Yes", u"No", u"Cancel"};
  const UnicodeString two[] = {u"A", u"B"};
  enum { Enter, Esc, ClickMiddle, Frame };
  struct {
    std::span<const UnicodeString> Buttons;
    int32_t Default, Cancel, Action, Expected;
  } cases[] = {
      {three, 0, 2, Enter, 0},
      {three, 0, 2, Esc, 2},
      {three, 0, 2, ClickMiddle, 1},
      {three, 0, 2, Frame, 2},
      {{}, 0, 0, Enter, 0},
      {{}, 0, 0, Esc, 0},
      {{}, 0, 5, Esc, 0},
      // The default button is never the cancel button: Esc does nothing.
      {two, 1, 1, Esc, -1},
  };
  for (auto c : cases) {
    TMessageBoxRequest request;
    request.Text = u"Question?";
    request.Buttons = c.Buttons;
    request.DefaultIndex = c.Default;
    request.CancelIndex = c.Cancel;
    bool stillOpen = false;
    int32_t result = Run(request, [&](int32_t step) {
      if (step == 2) {
        if (c.Action == Enter) Key(13);
        if (c.Action == Esc) Key(27);
        if (c.Action == ClickMiddle) ClickButton(1);
        if (c.Action == Frame) Box->Services->Close(0);
      } else if (step == 12) {
        stillOpen = true;
        Box->Services->Close(0);
      }
    });
    if (c.Expected >= 0) {
      EXPECT_EQ(result, c.Expected) << "action " << c.Action << " default " << c.Default;
      EXPECT_FALSE(stillOpen);
    } else {
      EXPECT_TRUE(stillOpen);
      EXPECT_EQ(result, c.Cancel);
    }
  }
}

TEST_F(kvFrameMessageBoxShown, TheCheckBoxStateComesBackAlsoWhenCancelled) {
  const UnicodeString buttons[] = {u"Ok", u"Cancel"};
  UnicodeString check = u"Don't ask again";
  for (bool toggle : {false, true}) {
    TMessageBoxRequest request;
    request.Text = u"Go on?";
    request.Buttons = buttons;
    request.CheckText = &check;
    request.Checked = 1;
    request.CancelIndex = 1;
    int32_t result = Run(request, [&](int32_t step) {
      if (step == 2 && toggle) static_cast<TFrameCheckBox*>(Box->ExtraControls[0])->Toggle();
      if (step == 3) Key(27);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Checked, !toggle);
  }
  // Through the public call.
  uint8_t checked = 1;
  TMultiTimerLink closer;
  closer.Interval = 50;
  closer.Callback = [](TTimerEvent*) {
    if (HWND wnd = WindowSystem().GetActiveWindow()) WindowSystem().PostMessage(wnd, WM_CLOSE, 0, 0);
  };
  closer.SetActive(true);
  EXPECT_EQ(ShowMessageBoxEx(nullptr, u"Text", u"Caption", &check, buttons, checked, {}, 0, 1), 1);
  closer.Stop();
  EXPECT_EQ(checked, 1);
}

TEST_F(kvFrameMessageBoxShown, CentredOnTheScreenOrOverTheOwner) {
  TRef<TFormServices> owner = CreateFormServices(2, false);
  owner->SetBounds({40, 30, 440, 330});
  for (TFormServices* over : {static_cast<TFormServices*>(nullptr), owner.get()}) {
    TRect bounds;
    Run(
        {},
        [&](int32_t step) {
          if (step == 1) {
            bounds = Box->Services->GetBounds();
            Box->Services->Close(0);
          }
        },
        over);
    TRect area = over ? owner->GetBounds() : PrimaryWorkArea();
    EXPECT_NEAR(bounds.Left + bounds.Right, area.Left + area.Right, 1);
    EXPECT_NEAR(bounds.Top + bounds.Bottom, area.Top + area.Bottom, 1);
    EXPECT_GE(bounds.Width(), 250);
  }
  static_cast<TDrawFormServices*>(owner.get())->Form->Hide();
}

namespace {
// The window layer on a desktop as the case describes it: windows seen or
// not, the system's own box shown (recorded) or failing (no zenity).
class TDesktopBoxes : public TWndAPI {
 public:
  int32_t SystemMessageBox(HWND, const UnicodeString& text, const UnicodeString& caption, uint32_t) override {
    if (!SystemBoxWorks) return 0;
    SystemBoxes.push_back(caption + u"|" + text);
    return IDOK;
  }
  bool HasDisplay() override { return Display; }
  bool Display = true;
  bool SystemBoxWorks = true;
  std::vector<UnicodeString> SystemBoxes;
};

// The drawn box shown now (not owner), as "caption|line line", closed.
UnicodeString CloseDrawnBox(TFormServices* owner) {
  HWND wnd = WindowSystem().GetActiveWindow();
  auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
  if (!form || !form->Services || form->Services == owner || !form->Services->IsVisible()) return {};
  auto* box = dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild());
  if (!box) return {};
  UnicodeString shown = form->Services->GetCaption() + u"|";
  for (TFrameCaption* line : box->Lines) shown += line->Text;
  shown += u"|icon " + IntToStr(box->IconImage && box->IconImage->Bitmap ? 1 : 0);
  WindowSystem().PostMessage(wnd, WM_CLOSE, 0, 0);
  return shown;
}
}  // namespace

// The window layer's box: the system's where it can be shown, the drawn one
// over the owner where it cannot, and standard error where nobody sees a
// window (a box there would wait for ever).
TEST_F(kvFrameMessageBoxShown, TheWindowLayersBoxFallsBackToTheDrawnOne) {
  TRef<TWndAPI> saved = TRef<TWndAPI>::Share(WndAPI());
  TRef<TDesktopBoxes> desktop = New<TDesktopBoxes>();
  SetWndAPI(desktop);
  TRef<TFormServices> owner = CreateFormServices(1, false);
  owner->SetBounds({40, 30, 640, 430});
  owner->ShowForm();
  HWND ownerWindow = HandleOf(static_cast<TDrawFormServices*>(owner.get())->Form);
  struct {
    bool Display, SystemBoxWorks;
    uint32_t Flags;
    const char16_t* System;
    const char16_t* Drawn;
    const char* Error;
  } cases[] = {
      {true, true, 0x30, u"Title|Two\rlines", u"", ""},      {true, false, 0x30, u"", u"Title|Twolines|icon 1", ""},
      {true, false, 0, u"", u"Title|Twolines|icon 0", ""},   {false, true, 0x30, u"", u"", "Title: Two\nlines\n"},
      {false, false, 0x30, u"", u"", "Title: Two\nlines\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Display) + std::to_string(c.SystemBoxWorks) + " " + std::to_string(c.Flags));
    desktop->Display = c.Display;
    desktop->SystemBoxWorks = c.SystemBoxWorks;
    desktop->SystemBoxes.clear();
    UnicodeString drawn;
    TMultiTimerLink closer;
    closer.Interval = 20;
    closer.Callback = [&](TTimerEvent*) {
      if (drawn.empty()) drawn = CloseDrawnBox(owner.get());
    };
    closer.SetActive(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(WndAPI()->MessageBox(ownerWindow, u"Two\rlines", u"Title", c.Flags), IDOK);
    std::string error = testing::internal::GetCapturedStderr();
    closer.Stop();
    EXPECT_EQ(desktop->SystemBoxes, std::vector<UnicodeString>(*c.System ? 1 : 0, c.System));
    EXPECT_EQ(drawn, c.Drawn);
    EXPECT_EQ(error, c.Error);
  }
  SetWndAPI(saved);
  static_cast<TDrawFormServices*>(owner.get())->Form->Hide();
}
