#include "ui/kvFrameMessageBox.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/kvTimer2.h"
#include "platform/win/kvForms.h"
#include "platform/win/winWndAPI.h"
#include "tests/support/DrawnOrder.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/ui/FormTestUtils.h"
#include "tests/ui/StyledTestUtils.h"
#include "text/BidiIsolates.h"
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

// A word wider than the limit (a long argument or address) goes on over
// rows of their own, each as full as the limit allows, never split inside
// a surrogate pair; the box stays as wide as the limit.
TEST(kvFrameMessageBox, AWordWiderThanTheLimitGoesOnOverRowsOfItsOwn) {
  UnicodeString pairs;
  for (int i = 0; i < 120; ++i) pairs += u"\U0001D400";
  for (const UnicodeString& word : {UnicodeString(100, u'W'), pairs}) {
    TBoxOnFixture b(96);
    ASSERT_GT(b.Measure(word), 1000);
    b.Box->AddLine(u"short " + word + u" tail", 420);
    const std::vector<TFrameCaption*>& rows = b.Box->Lines;
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0]->Text, u"short ");
    UnicodeString joined;
    for (size_t i = 0; i < rows.size(); ++i) {
      joined += rows[i]->Text;
      EXPECT_LE(rows[i]->Width, 420) << "row " << i;
      EXPECT_FALSE(rows[i]->Text.back() >= 0xD800 && rows[i]->Text.back() <= 0xDBFF) << "a pair split after row " << i;
      // Full: the next row's first character would not have fitted.
      if (i > 0 && i + 2 < rows.size()) {
        size_t next = rows[i + 1]->Text.size() > 1 && rows[i + 1]->Text[0] >= 0xD800 ? 2 : 1;
        EXPECT_GT(b.Measure(rows[i]->Text + rows[i + 1]->Text.substr(0, next)), 420) << "row " << i;
      }
    }
    EXPECT_EQ(joined, u"short " + word + u" tail");
    EXPECT_LE(b.Box->TextPanel->Width, b.Box->Sc(16) + 420 + b.Box->Sc(16));
  }
}

// A right-to-left run wider than a row goes on over rows as any word does,
// its isolate closed at each row's end and opened again on the next: each
// row draws its part of the run as one part, and "-45.pdf" after it stays
// on its right instead of joining it.
TEST(kvFrameMessageBox, AnIsolateCutByARowBreakIsClosedAndOpenedAgain) {
  UnicodeString hebrew;
  for (int i = 0; i < 150; ++i) hebrew += char16_t(0x05D0 + i % 27);
  const UnicodeString line = u"short " + IsolateRightToLeftRuns(u"x" + hebrew + u"-45.pdf") + u" tail";
  TBoxOnFixture b(96);
  ASSERT_GT(b.Measure(hebrew), 2 * 420);
  b.Box->AddLine(line, 420);
  const std::vector<TFrameCaption*>& rows = b.Box->Lines;
  ASSERT_GE(rows.size(), 4u);
  auto withoutIsolates = [](UnicodeString text) {
    std::erase_if(text, IsIsolateControl);
    return text;
  };
  UnicodeString joined;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const UnicodeString& row = rows[i]->Text;
    joined += withoutIsolates(row);
    EXPECT_LE(rows[i]->Width, 420);
    EXPECT_EQ(std::count(row.begin(), row.end(), u'\u2067'), std::count(row.begin(), row.end(), u'\u2069'));
    EXPECT_EQ(DrawnOutOfOrder(row), "");
  }
  EXPECT_EQ(joined, withoutIsolates(line));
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

// A question read whole (what a program would run, what an address leads
// to) is shown only when all of it fits the screen's work area, its
// ampersands too; only an address's path may give way to a "…", never the
// rows that hold its scheme and host.
TEST(kvFrameMessageBox, AQuestionReadWholeFitsTheWorkAreaOrIsNotShown) {
  static TRect work;
  TScreenAreasSource saved = ScreenAreasSource;
  ScreenAreasSource = [] { return std::vector<TScreenArea>{{work, work, true}}; };
  auto codes = [](size_t n) {
    UnicodeString text;
    for (size_t i = 0; i < n; ++i) text += u"<U+2060>";
    return text;
  };
  UnicodeString sixteen = u"/usr/bin/touch";
  for (int i = 0; i < 16; ++i) sixteen += u"\r    " + codes(34);
  UnicodeString host = u"https://example.org", path = u"/" + codes(500) + u"/end";
  struct TCase {
    const char* Name;
    TRect Work;
    UnicodeString Text;
    int32_t ShortenLine;
    size_t KeepStart;
    bool Fits, Shortened;
  } cases[] = {
      {"a short command", {0, 0, 1280, 720}, u"Run?\r/usr/bin/tool\r    a&&b", -1, 0, true, false},
      {"sixteen arguments of codes", {0, 0, 1280, 720}, sixteen, -1, 0, false, false},
      {"the same on a taller screen", {0, 0, 1920, 4000}, sixteen, -1, 0, true, false},
      {"a command among codes", {0, 0, 1280, 720}, u"Run?\r" + codes(225) + u";touch x;" + codes(225), -1, 0, false,
       false},
      {"buttons wider than the screen", {0, 0, 200, 720}, u"Run?", -1, 0, false, false},
      {"an address's long path", {0, 0, 1280, 720}, u"Open?\r" + host + path + u"\rwith x.", 1, host.size(), true,
       true},
      {"an address's long host", {0, 0, 1280, 720}, u"Open?\r" + host + path + u"\rwith x.", 1,
       host.size() + path.size() - 4, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    work = c.Work;
    TBoxOnFixture b(96);
    const UnicodeString buttons[] = {u"Run", u"Don't run", u"End the show"};
    TMessageBoxRequest request;
    request.Text = c.Text;
    request.Buttons = buttons;
    request.Whole = true;
    request.ShortenLine = c.ShortenLine;
    request.KeepStart = c.KeepStart;
    EXPECT_EQ(FillMessageBox(b.Box, request), c.Fits);
    UnicodeString joined;
    size_t ellipsis = 0;
    for (size_t i = 0; i < b.Box->Lines.size(); ++i) {
      if (b.Box->Lines[i]->Text == u"\u2026") ellipsis = joined.size();
      joined += b.Box->Lines[i]->Text;
    }
    if (c.Fits) {
      EXPECT_LE(b.Box->TextPanel->Height + b.Box->ButtonPanel->Height, c.Work.Height());
      EXPECT_LE(b.Box->TextPanel->Width, c.Work.Width());
    }
    if (c.Shortened && c.Fits) {
      // Everything before the "…" is the text's start, the kept part whole.
      ASSERT_GT(ellipsis, 0u);
      UnicodeString text = c.Text;
      std::erase(text, u'\r');
      EXPECT_EQ(joined.substr(0, ellipsis), text.substr(0, ellipsis));
      EXPECT_GE(ellipsis, UnicodeString(u"Open?").size() + c.KeepStart);
    } else if (!c.Shortened) {
      UnicodeString text = c.Text;
      std::erase(text, u'\r');
      EXPECT_EQ(joined, text) << "every row shown as given";
    }
  }
  ScreenAreasSource = saved;
}

// The start an address keeps whole is counted in its characters, not in
// the isolates the layout adds around right-to-left runs and at row breaks
// inside them: a host of Hebrew labels over several rows stays whole above
// the "…".
TEST(kvFrameMessageBox, TheKeptStartCountsNoIsolateControls) {
  TScreenAreasSource saved = ScreenAreasSource;
  ScreenAreasSource = [] { return std::vector<TScreenArea>{{{0, 0, 1280, 720}, {0, 0, 1280, 720}, true}}; };
  UnicodeString host = u"https://", path = u"/";
  for (int i = 0; i < 60; ++i) host += u"\u05D0\u05D1\u05D2\u05D3.";
  for (int i = 0; i < 500; ++i) path += u"<U+2060>";
  auto withoutIsolates = [](UnicodeString text) {
    std::erase_if(text, IsIsolateControl);
    return text;
  };
  const UnicodeString buttons[] = {u"Open", u"Don't open", u"End the show"};
  TMessageBoxRequest request;
  request.Text = u"Open?\r" + IsolateRightToLeftRuns(host + path) + u"\rwith x.";
  request.Buttons = buttons;
  request.Whole = true;
  request.ShortenLine = 1;
  request.KeepStart = host.size();
  TBoxOnFixture b(96);
  EXPECT_TRUE(FillMessageBox(b.Box, request));
  UnicodeString kept;
  bool shortened = false;
  for (TFrameCaption* row : b.Box->Lines) {
    if (row->Text == u"\u2026") {
      shortened = true;
      break;
    }
    kept += withoutIsolates(row->Text);
  }
  ASSERT_TRUE(shortened);
  EXPECT_GE(kept.size(), UnicodeString(u"Open?").size() + host.size());
  EXPECT_EQ(kept, (u"Open?" + host + path).substr(0, kept.size()));
  ScreenAreasSource = saved;
}

// The accepting button's rule, as a person's moves, the box's moves, the
// focus and presses reach it; the box is ready at 1000 ms, its button at
// (100, 100)-(200, 130) until the box moves, the margin 16 px. The box
// watches the pointer every 20 ms: a pointer resting off the button is
// seen there once the box is ready.
TEST(kvFrameMessageBox, TheAcceptingButtonCountsOnlyAPressBegunAfterTheDelayAndAMoveOntoIt) {
  struct TStep {
    int64_t At;
    // "at": the pointer is at Place ("held at": a mouse button held);
    // "box": the box (and button) moved
    // down by Place.Y; "press", "key": a press begins; "keyfocus",
    // "focus", "blur": the button took the focus by a key, another way, or
    // lost it.
    std::string What;
    TPoint Place;
  };
  const TPoint off{50, 50}, on{150, 115};
  struct {
    const char* Name;
    TPoint PointerAtStart;
    std::vector<TStep> Steps;
    bool Counts;
  } cases[] = {
      {"clicked through: the pointer rests on it as it comes", on, {{100, "at", on}, {1500, "press", {}}}, false},
      {"moves on the button only, never off it", on, {{300, "at", {160, 115}}, {600, "at", {170, 120}}, {2000, "press", {}}},
       false},
      {"off, then onto it once ready, pressed", off, {{1010, "at", off}, {1100, "at", on}, {1200, "press", {}}}, true},
      {"a glide onto it in the first second, clicks until 2 s", off,
       {{200, "at", {150, 60}}, {500, "at", {150, 90}}, {800, "at", on}, {1000, "press", {}}, {1010, "at", on},
        {1300, "press", {}}, {1600, "press", {}}, {2000, "press", {}}},
       false},
      {"the same glide once ready, a click at 1.6 s", off,
       {{1010, "at", off}, {1200, "at", {150, 60}}, {1300, "at", {150, 90}}, {1400, "at", on}, {1600, "press", {}}},
       true},
      {"onto it, pressed before ready", off, {{200, "at", on}, {900, "press", {}}}, false},
      {"dragged onto it once ready, let go, pressed", off,
       {{1010, "held at", off}, {1100, "held at", {150, 90}}, {1200, "held at", on}, {1300, "at", on},
        {1500, "press", {}}},
       false},
      {"pressed once ready, never moved onto it", off, {{1500, "press", {}}}, false},
      {"on as it came, off and back on once ready, pressed", on,
       {{1010, "at", on}, {1100, "at", {250, 115}}, {1200, "at", on}, {1300, "press", {}}}, true},
      {"on as it came, off and back on in the first second", on,
       {{300, "at", {250, 115}}, {400, "at", on}, {1010, "at", on}, {1200, "press", {}}}, false},
      {"on as it came, off by less than the margin and back on", on,
       {{1010, "at", on}, {1100, "at", {210, 115}}, {1200, "at", on}, {1300, "press", {}}}, false},
      {"left it again before the press: entered counts", off,
       {{1010, "at", off}, {1100, "at", on}, {1200, "at", off}, {1300, "press", {}}}, true},
      {"an early press, then a later one", off,
       {{900, "press", {}}, {1010, "at", off}, {1100, "at", on}, {1300, "press", {}}}, true},
      {"pressed, then moved onto it: the press began before", off,
       {{1010, "at", off}, {1300, "press", {}}, {1400, "at", on}}, false},
      {"a window manager moves the box under the resting pointer", {150, 140},
       {{50, "box", {0, 22}}, {60, "at", {150, 140}}, {1010, "at", {150, 140}}, {1500, "press", {}}}, false},
      {"moved under the pointer, then moved within the button", {150, 140},
       {{50, "box", {0, 22}}, {1010, "at", {150, 140}}, {1300, "at", {152, 141}}, {1500, "press", {}}}, false},
      {"moved to 2 px beside the resting pointer, a twitch onto it", {150, 154},
       {{50, "box", {0, 22}}, {1010, "at", {150, 154}}, {1200, "at", {150, 150}}, {1300, "press", {}}}, false},
      {"moved away from the pointer, then the pointer onto the button", on,
       {{50, "box", {0, 60}}, {1010, "at", on}, {1100, "at", {150, 170}}, {1500, "press", {}}}, true},
      {"a key once ready, a key moved the focus there once ready", off, {{1100, "keyfocus", {}}, {1200, "key", {}}},
       true},
      {"a key once ready, the button focused from the start", off, {{0, "focus", {}}, {1100, "key", {}}}, false},
      {"a key once ready, a key moved the focus there before", off, {{800, "keyfocus", {}}, {1100, "key", {}}}, false},
      {"a key before ready", off, {{800, "key", {}}}, false},
      {"the focus moved on again before the key", off,
       {{1100, "keyfocus", {}}, {1150, "blur", {}}, {1200, "key", {}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDeliberateClick rule;
    rule.Start(1000, c.PointerAtStart, 16);
    TRect button{100, 100, 200, 130};
    for (const TStep& step : c.Steps) {
      if (step.What == "at" || step.What == "held at") rule.PointerAt(step.At, step.Place, step.What != "at", button);
      if (step.What == "box") button = {100, 100 + step.Place.Y, 200, 130 + step.Place.Y};
      if (step.What == "press" || step.What == "key") rule.PressBegan(step.At, step.What == "press");
      if (step.What == "keyfocus" || step.What == "focus") rule.FocusChanged(step.At, true, step.What == "keyfocus");
      if (step.What == "blur") rule.FocusChanged(step.At, false, false);
    }
    EXPECT_EQ(rule.TakeClick(), c.Counts);
    EXPECT_FALSE(rule.TakeClick()) << "a click without a new press";
  }
  TDeliberateClick never;
  never.PressBegan(5000, false);
  EXPECT_FALSE(never.TakeClick()) << "a box that never appeared";
}

// A box 300 x 150 with three buttons along its bottom; the pointer on a
// button (within the margin) moves the box.
TEST(kvFrameMessageBox, TheBoxGoesWhereNoButtonIsUnderThePointer) {
  const TRect buttons[] = {{20, 110, 100, 135}, {110, 110, 190, 135}, {200, 110, 290, 135}};
  const TRect text{0, 0, 300, 100};
  const TRect screen{0, 0, 1280, 720};
  struct {
    const char* Name;
    TRect Bounds;
    TPoint Pointer;
    TRect Work;
    TRect Expected;
  } cases[] = {
      {"off the buttons: stays", {490, 285, 790, 435}, {10, 10}, screen, {490, 285, 790, 435}},
      {"on the text: stays", {490, 285, 790, 435}, {640, 320}, screen, {490, 285, 790, 435}},
      {"on the first button: the pointer over the text's middle", {490, 285, 790, 435}, {550, 407}, screen,
       {490, 357, 790, 507}},
      {"just under the buttons, within the margin", {490, 285, 790, 435}, {740, 430}, screen, {490, 380, 790, 530}},
      {"near the work area's bottom: above the pointer", {490, 340, 790, 490}, {550, 462}, {0, 0, 1280, 500},
       {490, 296, 790, 446}},
      {"as tall as the work area: left of the pointer", {490, 285, 790, 435}, {550, 407}, {0, 285, 1280, 435},
       {234, 285, 534, 435}},
      {"at the work area's left edge: right of it", {0, 285, 300, 435}, {60, 407}, {0, 285, 1280, 435},
       {77, 285, 377, 435}},
      {"nowhere to go: over the text as far as the work area allows", {490, 285, 790, 435}, {550, 407},
       {490, 285, 790, 435}, {490, 285, 790, 435}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRect placed = PlaceBoxOffPointer(c.Bounds, buttons, text, c.Pointer, c.Work, 16);
    EXPECT_EQ(placed, c.Expected) << placed.Left << "," << placed.Top << "," << placed.Right << "," << placed.Bottom;
    EXPECT_EQ(IntersectRects(placed, c.Work), placed) << "inside the work area";
  }
}

// ---- Boxes shown modally in real (offscreen) windows ----

class kvFrameMessageBoxShown : public TFormBesideMainTest {
 protected:
  // Makes and fills a box, then shows it over owner; every 20 ms step
  // (1, 2, ...) runs once it shows, until it closes. A box still up after
  // 5 s fails the test and is closed: the cases close theirs sooner.
  int32_t Run(TMessageBoxRequest request, const std::function<void(int32_t step)>& step,
              TFormServices* owner = nullptr) {
    TRef<TFormServices> services = CreateMessageBoxForm(Box);
    FillMessageBox(Box, request);
    int32_t n = 0;
    int64_t shownAt = 0;
    TMultiTimerLink steps;
    steps.Interval = 20;
    steps.Callback = [&](TTimerEvent*) {
      if (!Box->Services->IsVisible()) return;
      if (n == 0) shownAt = GetTimeMs();
      if (GetTimeMs() - shownAt > 5000 * SanitizerSlowdown) {
        ADD_FAILURE() << "the box is still up";
        shownAt = INT64_MAX / 2;
        Box->Services->Close(0);
        return;
      }
      step(++n);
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
    MovePointer(wnd, x, y);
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
  // Off every box: a box moves off the pointer (the test below).
  Host()->SetCursorPos({0, 0});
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
TRect ScreenRectOf(TFrameControl* control) {
  TPoint at = control->ClientToScreen(0, 0);
  return {at.X, at.Y, at.X + control->Width, at.Y + control->Height};
}
bool Contains(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }
TPoint Middle(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }
}  // namespace

// A show that asks while a person clicks on through it: the pointer lies
// where the centred box's "Run" would be. The box comes up with no button
// under the pointer, which lies over its text; with the pointer elsewhere
// it stays centred.
TEST_F(kvFrameMessageBoxShown, TheBoxComesUpWithNoButtonUnderThePointer) {
  TRef<TFormServices> owner = CreateFormServices(2, false);
  owner->SetBounds({40, 30, 640, 430});
  const UnicodeString buttons[] = {u"Run", u"Don't run", u"End the show"};
  TMessageBoxRequest request;
  request.Text = u"The show wants to run this program:\r/usr/bin/true";
  request.Buttons = buttons;
  request.DefaultIndex = 1;
  request.CancelIndex = 1;
  request.DeliberateIndex = 0;
  struct TSeen {
    TRect Bounds, Text;
    std::vector<TRect> Buttons;
  };
  auto show = [&](TPoint pointer) {
    Host()->SetCursorPos(pointer);
    TSeen seen;
    Run(
        request,
        [&](int32_t step) {
          if (step != 1) return;
          seen.Bounds = Box->Services->GetBounds();
          seen.Text = ScreenRectOf(Box->TextPanel);
          for (TFrameButton* button : Box->Buttons) seen.Buttons.push_back(ScreenRectOf(button));
          Box->Services->Close(0);
        },
        owner.get());
    return seen;
  };
  TSeen centred = show({0, 0});
  TRect area = owner->GetBounds();
  EXPECT_NEAR(centred.Bounds.Left + centred.Bounds.Right, area.Left + area.Right, 1);
  EXPECT_NEAR(centred.Bounds.Top + centred.Bounds.Bottom, area.Top + area.Bottom, 1);
  ASSERT_EQ(centred.Buttons.size(), 3u);
  for (const TRect& under : centred.Buttons) {
    TPoint pointer = Middle(under);
    TSeen moved = show(pointer);
    ASSERT_EQ(moved.Buttons.size(), 3u);
    for (const TRect& button : moved.Buttons) EXPECT_FALSE(Contains(button, pointer)) << "a button under the pointer";
    EXPECT_TRUE(Contains(moved.Text, pointer)) << "the pointer over the box's text";
    EXPECT_EQ(moved.Bounds.Width(), centred.Bounds.Width());
  }
  static_cast<TDrawFormServices*>(owner.get())->Form->Hide();
}

// The accepting button counts a mouse press only when the pointer moved
// onto it from the margin away once the box took input, and a press only
// when it began after that: one held from the box's first moments and let
// go later answers nothing, nor does a click on the button the pointer
// reached then. A key press counts once a key gave the button the focus
// after the box took input.
TEST_F(kvFrameMessageBoxShown, TheAcceptingButtonTakesOnlyADeliberatePress) {
  const UnicodeString buttons[] = {u"Run", u"Don't run", u"End the show"};
  TMessageBoxRequest request;
  request.Text = u"Run it?";
  request.Buttons = buttons;
  request.DefaultIndex = 1;
  request.CancelIndex = 1;
  request.InputDelayMs = 300;
  request.DeliberateIndex = 0;
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Space on the focused button" : "the mouse");
    Host()->SetCursorPos({0, 0});
    int64_t shownAt = 0;
    int phase = 0;
    bool openAfterTheEarlyPress = false;
    int32_t result = Run(request, [&](int32_t step) {
      HWND wnd = HandleOf(static_cast<TDrawFormServices*>(Box->Services)->Form);
      TFrameButton* run = Box->Buttons[0];
      TRect r = run->GetBoundsRect();
      int32_t x = (r.Left + r.Right) / 2, y = Box->ButtonPanel->GetPosition().Y + (r.Top + r.Bottom) / 2;
      auto press = [&](bool down) {
        if (byKey)
          Host()->InjectKey(VK_SPACE, down);
        else
          Host()->InjectMouseButton(wnd, x, y, mbLeft, down);
      };
      int64_t since = step == 1 ? 0 : GetTimeMs() - shownAt;
      if (step == 1) {
        shownAt = GetTimeMs();
        // Onto "Run" and pressed at once: the press begins too early.
        MovePointer(wnd, x, y);
        if (!byKey) press(true);
      } else if (phase == 0 && since >= 450) {
        if (!byKey) press(false);
        phase = 1;
      } else if (phase == 1 && since >= 550) {
        // A click where the pointer rests since the box's first moments.
        if (!byKey) {
          press(true);
          press(false);
        }
        phase = 2;
      } else if (phase == 2 && since >= 650) {
        openAfterTheEarlyPress = Box->Result < 0;
        // From "Don't run" to "Run" by a key, or off "Run" to the box's top
        // and back onto it, once the box takes input.
        if (byKey) {
          Host()->InjectKey(VK_LEFT, true);
          Host()->InjectKey(VK_LEFT, false);
        } else {
          MovePointer(wnd, x, 2);
        }
        phase = 3;
      } else if (phase == 3 && since >= 750) {
        if (!byKey) MovePointer(wnd, x, y);
        press(true);
        press(false);
        phase = 4;
      } else if (phase == 4 && since >= 1500) {
        Box->Services->Close(0);
      }
    });
    EXPECT_TRUE(openAfterTheEarlyPress) << "the press begun before the box took input, or a click on \"Run\" "
                                           "reached in them, answered it";
    EXPECT_EQ(result, 0) << "the press begun later did not";
  }
}

// Keys and clicks in the box's first moments move no focus, nor do a held
// key's repeats, and a press that does not count leaves it on "Don't run",
// so that Enter and Space then answer "Don't run"; they answer "Run" only
// where a key pressed once the box took input (at 400 ms here) moved the
// focus there. Tab and the arrows stop at the row's ends; the up and down
// arrows move nothing.
TEST_F(kvFrameMessageBoxShown, NothingEarlyGivesTheAcceptingButtonTheFocus) {
  const UnicodeString buttons[] = {u"Run", u"Don't run", u"End the show"};
  TMessageBoxRequest request;
  request.Text = u"Run it?";
  request.Buttons = buttons;
  request.DefaultIndex = 1;
  // A box left unanswered closes with 2: 1 is only "Don't run" itself.
  request.CancelIndex = 2;
  request.InputDelayMs = 400;
  request.DeliberateIndex = 0;
  struct {
    const char* Name;
    std::vector<std::pair<int64_t, std::string>> Steps;  // ms after the box came up
    int32_t Answer;
  } cases[] = {
      {"Left early, Enter once ready", {{100, "left"}, {600, "enter"}}, 1},
      {"Up early, Space once ready", {{100, "up"}, {600, "space"}}, 1},
      {"Tab twice early, Enter once ready", {{100, "tab"}, {150, "tab"}, {600, "enter"}}, 1},
      {"a click on Run early, Enter once ready", {{100, "click"}, {600, "enter"}}, 1},
      {"a click on Run early, Space once ready", {{100, "click"}, {600, "space"}}, 1},
      {"Left once ready, then Enter", {{500, "left"}, {600, "enter"}}, 0},
      {"Left once ready, then Space", {{500, "left"}, {600, "space"}}, 0},
      {"Left twice once ready: the row ends at Run", {{500, "left"}, {520, "left"}, {600, "enter"}}, 0},
      {"Up once ready, then Enter", {{500, "up"}, {600, "enter"}}, 1},
      {"Right thrice and Left once ready: the row ends at End the show",
       {{500, "right"}, {520, "right"}, {540, "right"}, {560, "left"}, {600, "enter"}}, 1},
      {"Down twice once ready, then Enter", {{500, "down"}, {520, "down"}, {600, "enter"}}, 1},
      {"Tab twice and Left once ready: Tab ends at End the show",
       {{500, "tab"}, {520, "tab"}, {540, "left"}, {600, "enter"}}, 1},
      {"Right held from the first moments: its repeats once ready",
       {{100, "right down"}, {500, "right down"}, {550, "right down"}, {600, "right up"}, {700, "enter"}}, 1},
      {"Right pressed once ready and held: one step, then Left",
       {{500, "right down"}, {550, "right down"}, {600, "right down"}, {650, "right up"}, {700, "left"},
        {750, "enter"}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Host()->SetCursorPos({0, 0});
    int64_t shownAt = 0;
    size_t next = 0;
    int32_t answer = Run(request, [&](int32_t step) {
      if (step == 1) shownAt = GetTimeMs();
      if (next == c.Steps.size()) {
        if (GetTimeMs() - shownAt >= 1500) Box->Services->Close(0);
        return;
      }
      if (GetTimeMs() - shownAt < c.Steps[next].first) return;
      const std::string& what = c.Steps[next++].second;
      auto key = [](uint16_t vk) {
        Host()->InjectKey(vk, true);
        Host()->InjectKey(vk, false);
      };
      if (what == "left") key(VK_LEFT);
      if (what == "right") key(VK_RIGHT);
      if (what == "right down" || what == "right up") Host()->InjectKey(VK_RIGHT, what == "right down");
      if (what == "up") key(VK_UP);
      if (what == "down") key(VK_DOWN);
      if (what == "tab") key(VK_TAB);
      if (what == "enter") key(VK_RETURN);
      if (what == "space") key(VK_SPACE);
      if (what == "click") ClickButton(0);
    });
    EXPECT_EQ(answer, c.Answer);
  }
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
