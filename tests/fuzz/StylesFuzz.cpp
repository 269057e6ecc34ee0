// A control-style description read into the styles store and condensed as
// a form's root control condenses it, on a device of 96, 144 or 192 DPI:
// colours with their ramp and chains of names, every state of the control
// kinds the styled controls ask for, drawn at a few sizes and hit-tested,
// and the vector icons of [icons]. A "9patch" state that is drawn is the
// store's internal error ("a 9patch state is an internal error"); anything
// else is drawn, or falls back to [default], without a crash, a hang or a
// failed check.
#include <cstddef>
#include <cstdint>
#include <set>

#include "tests/fuzz/ImagingFuzzSupport.h"
#include "tests/support/FakeFrameDevice.h"
#include "text/TextUnits.h"
#include "ui/UiUnits.h"
#include "ui/kvFrameControlStyles.h"

namespace {

const char16_t* const Kinds[] = {u"btn",      u"spdbtn",   u"scroll", u"thumb",   u"txt",       u"edit",
                                 u"checkbox", u"radiobtn", u"link",   u"default", u"light_btn", u"missing"};
const char16_t* const States[] = {u"def",     u"hot", u"down", u"press", u"focused", u"disabled",
                                  u"hittest", u"sel", u"info", u"dlg",   u"checked"};

bool IsNinePatchFailure(const EAssertionFailed& e) {
  return e.Message == u"Assertion failed (kvControlStyles, line 705)";
}

void DrawState(TStyleState* state) {
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {40, 20}, {6, 90}}) {
    TRef<TStageView> view = state->GetImage(w, h);
    if (!view) continue;
    TImage* image = view->GetImage();
    if (image) FUZZ_CHECK(image->GetBitmap());
    view->HitTest(w / 2, h / 2);
    view->HitTest(0, 0);
  }
}

void DrawKinds(TControlStyles* styles) {
  const float scale = float(styles->ScaleX);
  std::set<TStyleState*> drawn;
  for (const char16_t* kind : Kinds) {
    TStyleItem* item = styles->GetStyleItem(kind);
    FUZZ_CHECK(item && item == styles->GetStyleItem(kind));
    for (const char16_t* name : States) {
      TStyleState* state = item->GetState(name, scale);
      FUZZ_CHECK(state && state == item->GetState(name, scale));
      // Kinds share states through [default]: each is drawn once.
      if (state->Typ == 0 && drawn.insert(state).second) DrawState(state);
    }
  }
}

void DrawIcons(TStylesStore* store) {
  TIniList* icons = store->Ini->FindSection(u"icons");
  if (!icons || icons == store->Ini.get()) return;
  for (int32_t i = 0, drawn = 0; i < icons->Count() && drawn < 8; ++i) {
    auto* object = dynamic_cast<TIniObject*>(icons->GetItem(i));
    if (!object) continue;
    ++drawn;
    for (auto [w, h, rotation] : {std::tuple{16, 16, 0}, {5, 40, 90}}) {
      TRef<TImage> image = store->GetIcon(object->GetName(), w, h, 0xFF204080, rotation);
      if (image) FUZZ_CHECK(image->GetBitmap());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), TextUnits(), UiUnits()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  TRef<TStylesStore> store = New<TStylesStore>(stream.get(), last & 1 ? u"darkcolors" : u"lightcolors");
  for (const char16_t* name : {u"min", u"max", u"selfone", u"3DLight", u"fone", u"#FF00FF", u"0.5", u"-3"})
    store->GetColor(name, 0xFF000000);
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>(96.0f * (1 + (last >> 1) % 3) / 2 + 48);
  try {
    TRef<TControlStyles> styles = New<TControlStyles>(store.get(), device.get());
    FUZZ_CHECK(styles->DefState && styles->TextState && styles->SelState && styles->InfoState);
    DrawKinds(styles.get());
  } catch (const EAssertionFailed& e) {
    FUZZ_CHECK(IsNinePatchFailure(e));
  }
  DrawIcons(store.get());
  return 0;
}
