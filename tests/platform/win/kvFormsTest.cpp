/*
 * Checks a form driven by a windowless controller instead of a window. Each test builds a form
 * through MakeWindowless, subscribes a recording handler to every event code from zero to
 * feAdjustBounds, and drives the form in one of several ways: setters, SetBounds, keyboard and
 * wheel input, or batches passed to the controller's UpdateForm. It then compares the codes that
 * were logged. A change of kind fuX shows in the log as fuX + 1. The fixture holds the form and
 * the log through TRef, and releasing the form is what fires the disposing event and lowers
 * GetFormCount.
 */
#include "platform/win/kvForms.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/AssertionText.h"
#include "tests/support/WindowlessController.h"

namespace {

// Used as the controller factory, so every fixture form carries a TWindowlessController.
// TFormFixture::Controller relies on this for its cast.
void MakeWindowless(TKvForm* form) { New<TWindowlessController>(form); }

// Records the events of a form, with what the keyboard and bounds events
// carry; may change them.
class TEventLog : public TEventHandler {
 public:
  // Logs every tag before looking at it. Only the keyboard, adjust-bounds and wheel tags have
  // their data read, because the type behind data depends on the tag.
  void HandleEvent(TRefObject*, uint32_t tag, void* data) override {
    Events.push_back(static_cast<int32_t>(tag));
    if (tag == feKeyboard && SuppressKey) static_cast<TKeybordData*>(data)->Key = 0;
    if (tag == feAdjustBounds && MinWidth) {
      TRect& rect = static_cast<TAdjustBoundsData*>(data)->Rect;
      // Only Right moves, so a rect that is too narrow grows to the right. With MinWidth 250, {0,
      // 0, 100, 100} becomes {0, 0, 250, 100}.
      if (rect.Width() < MinWidth) rect.Right = rect.Left + MinWidth;
    }
    if (tag == feWheel) Notches = static_cast<TMouseWheelData*>(data)->Notches;
  }
  std::vector<int32_t> Events;
  bool SuppressKey = false;
  // Zero leaves the adjusted rect as it is.
  int32_t MinWidth = 0;
  int32_t Notches = 0;
};

struct TFormFixture {
  TFormFixture() {
    Form = New<TKvForm>(&MakeWindowless);
    Log = New<TEventLog>();
    // One handler for each code in the range, so disposing, keyboard, wheel, bounds and every
    // change notification compared below reach the log.
    for (int32_t key = 0; key <= feAdjustBounds; ++key) Form->Events->Subscribe(key, Log.get());
  }
  // The static cast holds only because the form was built with MakeWindowless.
  TWindowlessController* Controller() { return static_cast<TWindowlessController*>(Form->Controller.get()); }
  TRef<TKvForm> Form;
  TRef<TEventLog> Log;
};

TEST(kvForms, NewFormState) {
  TFormFixture f;
  EXPECT_EQ(f.Form->Bounds, (TRect{10, 10, 110, 60}));  // the controller's default bounds
  EXPECT_EQ(f.Form->BorderStyle, 1);
  EXPECT_EQ(f.Form->BorderIcons, 7u);
  EXPECT_EQ(f.Form->Color, 0xFFFFFFFFu);
  // The fixture's form is the only live one, so it is both the first form and the whole count.
  EXPECT_EQ(FirstForm(), f.Form.get());
  EXPECT_EQ(GetFormCount(), 1);
  // The default colour is read when a form is built. Channels 0x10, 0x20, 0x30 become 0xFF102030
  // with a full alpha byte. The reset keeps later forms at the plain default.
  SetDefaultFormColor(MakeFColor(0x10, 0x20, 0x30));
  TRef<TKvForm> coloured = New<TKvForm>(&MakeWindowless);
  EXPECT_EQ(coloured->Color, 0xFF102030u);
  ResetDefaultFormColor();
  EXPECT_EQ(GetFormCount(), 2);
  // Releasing the only reference removes the form from the count.
  coloured.reset();
  EXPECT_EQ(GetFormCount(), 1);
}

// feAdjustBounds always comes first. Then the size change fires before the position change, and
// each fires only if that part changed. {20, 30, 120, 80} keeps the 100 by 50 size of {10, 10,
// 110, 60}, so only the position fires. Repeating the same bounds logs the adjust alone.
TEST(kvForms, SetBoundsFiresSizeBeforePositionAndOnlyWhatChanged) {
  TFormFixture f;
  f.Form->SetBounds({20, 30, 120, 80});  // same size, new position
  EXPECT_EQ(f.Log->Events, (std::vector<int32_t>{feAdjustBounds, fuPosition + 1}));
  f.Log->Events.clear();
  f.Form->SetBounds({0, 0, 300, 200});
  EXPECT_EQ(f.Log->Events, (std::vector<int32_t>{feAdjustBounds, fuSize + 1, fuPosition + 1}));
  EXPECT_EQ(f.Form->Bounds, (TRect{0, 0, 300, 200}));
  f.Log->Events.clear();
  f.Form->SetBounds({0, 0, 300, 200});
  EXPECT_EQ(f.Log->Events, (std::vector<int32_t>{feAdjustBounds}));
}

// Bounds takes the rect as the subscriber left it, not the rect that was asked for.
TEST(kvForms, AnAdjustSubscriberChangesWhatIsRecorded) {
  TFormFixture f;
  f.Log->MinWidth = 250;
  f.Form->SetBounds({0, 0, 100, 100});
  EXPECT_EQ(f.Form->Bounds, (TRect{0, 0, 250, 100}));
}

// Calling each setter twice with the same value must log exactly one notification, of that
// setter's kind plus one.
TEST(kvForms, SettersWithoutWindowRecordAndNotify) {
  struct TCase {
    const char* Name;
    std::function<void(TKvForm&)> Set;
    int32_t Event;
  };
  const TCase cases[] = {
      {"caption", [](TKvForm& f) { f.SetCaption(u"Show"); }, fuCaption + 1},
      {"cursor", [](TKvForm& f) { f.SetCursor(-11); }, fuCursor + 1},
      {"visible", [](TKvForm& f) { f.SetVisible(true); }, fuVisible + 1},
      {"taskbar", [](TKvForm& f) { f.SetShowInTaskbar(true); }, fuShowInTaskbar + 1},
      {"window state", [](TKvForm& f) { f.SetWindowState(wsMaximized); }, fuWindowState + 1},
      {"border style", [](TKvForm& f) { f.SetBorderStyle(0); }, fuBorderStyle + 1},
      {"border icons", [](TKvForm& f) { f.SetBorderIcons(1); }, fuBorderIcons + 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // A fresh fixture per case keeps one case's events out of the next.
    TFormFixture f;
    test.Set(*f.Form);
    test.Set(*f.Form);  // the same value again changes nothing
    EXPECT_EQ(f.Log->Events, std::vector<int32_t>{test.Event});
  }
}

// DoKeyboard takes the key by reference, so zeroing Key in a subscriber clears the caller's
// variable. The wheel's notch count, -3 here, reaches the subscriber unchanged.
TEST(kvForms, KeyboardSubscriberMaySuppressTheKey) {
  TFormFixture f;
  uint16_t key = 'A';
  f.Form->DoKeyboard(0, key, 1);
  EXPECT_EQ(key, 'A');
  f.Log->SuppressKey = true;
  f.Form->DoKeyboard(0, key, 1);
  EXPECT_EQ(key, 0);
  f.Form->DoMouseWheel(0, 1, 2, -3);
  EXPECT_EQ(f.Log->Notches, -3);
}

// While the owner's controller has a ModalChild, Close leaves the owner open with close action
// caNone. An activation is also redirected: the owner stays inactive and the modal child is
// activated and flashed once. Clearing ModalChild restores the normal close (caHide) and
// activation.
TEST(kvForms, AModalFormOverAFormTakesItsCloseAndActivation) {
  TFormFixture owner, modal;
  owner.Controller()->ModalChild = modal.Controller();
  owner.Form->Close();
  EXPECT_EQ(owner.Controller()->Closes, 0);
  EXPECT_EQ(owner.Controller()->GetCloseAction(), caNone);
  TFormUpdate activated;
  activated.Kind = fuActivated;
  owner.Controller()->UpdateForm(&activated, 1);
  EXPECT_FALSE(owner.Form->Active);
  EXPECT_EQ(modal.Controller()->Activations, 1);
  EXPECT_EQ(modal.Controller()->Flashes, 1);
  owner.Controller()->ModalChild = nullptr;
  owner.Form->Close();
  EXPECT_EQ(owner.Controller()->Closes, 1);
  EXPECT_EQ(owner.Controller()->GetCloseAction(), caHide);
  owner.Controller()->UpdateForm(&activated, 1);
  EXPECT_TRUE(owner.Form->Active);
}

// UpdateForm applies the whole batch before notifying anyone. The visible handler already sees the
// caption from the second update, and the notifications then follow in batch order.
TEST(kvForms, UpdatesAreAllAppliedBeforeAnyNotification) {
  TFormFixture f;
  TFormUpdate updates[2];
  updates[0].Kind = fuVisible;
  updates[0].Visible = true;
  updates[1].Kind = fuCaption;
  updates[1].Caption = u"Late";
  std::vector<UnicodeString> captionsSeen;
  struct TPeek : TEventHandler {
    void HandleEvent(TRefObject* sender, uint32_t, void*) override { Seen->push_back(static_cast<TKvForm*>(sender)->Caption); }
    std::vector<UnicodeString>* Seen = nullptr;
  };
  TRef<TPeek> peek = New<TPeek>();
  peek->Seen = &captionsSeen;
  f.Form->Events->Subscribe(fuVisible + 1, peek.get());
  f.Controller()->UpdateForm(updates, 2);
  EXPECT_EQ(captionsSeen, std::vector<UnicodeString>{u"Late"});
  EXPECT_EQ(f.Log->Events, (std::vector<int32_t>{fuVisible + 1, fuCaption + 1}));
}

// Each call must fail an assertion rather than go on: an empty batch, a capture-changed update, a
// kind beyond the known ones, a form with no factory, a factory that attaches nothing, and a
// second factory installed over the first.
TEST(kvForms, ConsistencyFailures) {
  TFormFixture f;
  TFormUpdate capture;
  capture.Kind = fuCaptureChanged;
  TFormUpdate beyond;
  beyond.Kind = 13;
  EXPECT_EQ(AssertionText([&] { f.Controller()->UpdateForm(&capture, 0); }), "Assertion failed (kvForms, line 729)");
  EXPECT_EQ(AssertionText([&] { f.Controller()->UpdateForm(&capture, 1); }), "Assertion failed (kvForms, line 821)");
  EXPECT_EQ(AssertionText([&] { f.Controller()->UpdateForm(&beyond, 1); }), "Assertion failed (kvForms, line 822)");
  EXPECT_EQ(AssertionText([] { New<TKvForm>(); }), "Assertion failed (kvForms, line 364)");
  EXPECT_EQ(AssertionText([] { New<TKvForm>([](TKvForm*) {}); }), "Assertion failed (kvForms, line 367)");
  // Once a factory is installed, New<TKvForm>() without an argument uses it. Clearing it at the
  // end keeps the other tests on explicit factories.
  SetFormControllerFactory(&MakeWindowless);
  EXPECT_EQ(AssertionText([] { SetFormControllerFactory(&MakeWindowless); }), "Assertion failed (kvForms, line 324)");
  EXPECT_EQ(New<TKvForm>()->BorderStyle, 1);  // the installed factory serves
  SetFormControllerFactory(nullptr);
}

// The log outlives the form through its own reference. Releasing the form logs only feDisposing
// and no change events.
TEST(kvForms, DisposingFiresEventZeroLast) {
  TFormFixture f;
  TRef<TEventLog> log = f.Log;
  f.Form.reset();
  EXPECT_EQ(log->Events, std::vector<int32_t>{feDisposing});
  EXPECT_EQ(GetFormCount(), 0);
}

}  // namespace
