// A root control with control styles read from a small styles text whose
// states all differ, on the fake frame device, for the styled controls'
// tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/kvStream.h"
#include "tests/support/FakeFrameDevice.h"
#include "tests/support/TextFrameDevice.h"
#include "ui/kvFrameCaption.h"
#include "ui/kvFrameControlStyles.h"
#include "ui/kvFrameControls.h"

namespace styled_test {

// Counts the events it is sent.
class TCounter : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, uint32_t, void*) override { ++Count; }
  int32_t Count = 0;
};

// Every state its own fill; "hittest" a circle, so corners miss.
inline std::string StatesText(const char* fills[6]) {
  const char* names[6] = {"def", "hot", "down", "focused", "disabled", "press"};
  std::string text;
  for (int i = 0; i < 6; ++i) text += std::string("object ") + names[i] + "\r\n  fone = " + fills[i] + "\r\nend\r\n";
  text += "object hittest\r\n  fone = 1\r\n  round = 100\r\nend\r\n";
  return text;
}

inline std::string TestStylesText() {
  const char* fills[6] = {"0.1", "0.2", "0.3", "0.4", "0.5", "0.6"};
  std::string states = StatesText(fills);
  return "[lightcolors]\r\nmin = #F0F0F0\r\nmax = #101010\r\n"
         "[default]\r\nobject def\r\n  fone = 0\r\nend\r\n"
         "[btn]\r\ndef_w = 85\r\ncontent_marg = 10,6,10,6\r\n" +
         states + "[spdbtn]\r\ndef_w = 29\r\ndef_h = 27\r\ndrop_w = 16\r\ncontent_marg = 4,3,4,3\r\n" + states +
         "[thumb]\r\n" + states;
}

// With the "scroll" section (16-pixel bars) and its arrow icon.
inline std::string ScrollStylesText() {
  const char* fills[6] = {"0.11", "0.22", "0.33", "0.44", "0.55", "0.66"};
  return TestStylesText() + "[scroll]\r\n" + StatesText(fills) +
         "[icons]\r\nobject Arrow:vi\r\nsize = 5,9\r\nobject p:vl\r\npath = m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\nend\r\n"
         "end\r\n";
}

// Scroll bars and a "txt" section whose selection differs from its
// default state, for lists.
inline std::string ListStylesText() {
  return ScrollStylesText() + "[txt]\r\nobject def\r\n  fone = 0\r\nend\r\nobject sel\r\n  fone = 0.7\r\nend\r\n";
}
// List items are 21 pixels high on the fake device: a 15-pixel line and
// the theme's 3-pixel margins.
constexpr int32_t ListItemHeight = 21;

class TStyledRoot : public TFrameControl {
 public:
  TControlStyles* GetControlStyles() override { return Styles.get(); }
  TRef<TControlStyles> Styles;
};

class TStyledFixture {
 public:
  // measuredText: text elements measured with the installed fonts.
  explicit TStyledFixture(float dpi = 96, bool measuredText = false, const std::string& text = TestStylesText())
      : TStyledFixture(measuredText ? TRef<TFakeFrameDevice>(New<TTextFrameDevice>(dpi)) : New<TFakeFrameDevice>(dpi),
                       text) {}
  // On a device of the test's own.
  TStyledFixture(TRef<TFakeFrameDevice> device, const std::string& text) : Device(std::move(device)) {
    TRef<TStringStream> stream = New<TStringStream>(AnsiString(text));
    Store = New<TStylesStore>(stream.get(), u"lightcolors");
    // The control owns a reference of its frame.
    Root = New<TStyledRoot>(TRef<TDrawFrame>::Share(Device->Root.get()).Detach());
    Root->Styles = New<TControlStyles>(Store.get(), Device.get());
    Root->SetSize(640, 480);
  }
  ~TStyledFixture() {
    Root.reset();
    Store.reset();
    Device.reset();
  }
  // Mouse through the device, as a form routes it (root coordinates).
  void Mouse(int32_t x, int32_t y, int32_t kind, int32_t button = mbNone, uint32_t shift = 0) {
    Device->Layout();
    Device->Route(x, y, shift, kind, button);
  }
  void Press(int32_t x, int32_t y) { Mouse(x, y, mkDown, mbLeft, fsLeftButton); }
  void Release(int32_t x, int32_t y) { Mouse(x, y, mkUp, mbLeft, 0); }
  void Move(int32_t x, int32_t y, bool held = false) {
    Mouse(x, y, mkMove, mbNone, held ? uint32_t(fsLeftButton) : 0u);
  }

  TRef<TFakeFrameDevice> Device;
  TRef<TStylesStore> Store;
  TRef<TStyledRoot> Root;
};

// The text colour of a control's caption follows the enabled state: the
// styles' text colour while enabled, the 3D shadow colour while the control
// or its parent is disabled. The control is a child of the fixture's root.
inline void ExpectCaptionGreysWithItsControl(TStyledFixture& f, TFrameControl* control, TFrameCaption* caption) {
  TFColor normal = f.Root->Styles->Font.TextColor;
  TARGB shadow = f.Root->Styles->Shadow3D;
  TFColor grey = MakeFColor(RedOf(shadow), GreenOf(shadow), BlueOf(shadow));
  ASSERT_NE(normal, grey);
  auto expectColour = [&](TFColor colour, const char* when) { EXPECT_EQ(caption->Font.TextColor, colour) << when; };
  expectColour(normal, "enabled");
  control->SetEnabled(false);
  expectColour(grey, "disabled");
  control->SetEnabled(true);
  expectColour(normal, "enabled again");
  f.Root->SetEnabled(false);
  expectColour(grey, "parent disabled");
  f.Root->SetEnabled(true);
  expectColour(normal, "parent enabled again");
}

}  // namespace styled_test
