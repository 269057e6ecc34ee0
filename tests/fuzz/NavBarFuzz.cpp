// A navigation-bar description with its pictures, loaded by the
// navigation panel as a show's overlay loads it: the button bar or the
// video-style bar it names, sized, given the project's buttons, updated at
// a few times and pointed at across its picture. The input is the
// description, then up to four pictures (FuzzParts.h); each file name the
// description asks for reads one of them. A description the bar refuses
// raises its error while loading (the overlay then shows no bar); any
// other damage gives a bar with less on it, never a crash, a hang or a
// failed check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/kvCaseFolding.h"
#include "engine/NavBar2.h"
#include "engine/QivNavigationPanel3.h"
#include "engine/VideoNavBar.h"
#include "tests/fuzz/MediaFuzzSupport.h"

namespace {

// The player's units the panel needs: the bars it makes by name.
const TUnit PlayerUnits[] = {
    {"NavBar2", &InitNavBar2, &DoneNavBar2},
    {"VideoNavBar", &InitVideoNavBar, &DoneVideoNavBar},
};

constexpr const char16_t* DescriptionName = u"nav\\bar.ini";

class TPartsSource : public TFileSource {
 public:
  TRef<TStream> OpenFile(const UnicodeString& name) override {
    if (name == DescriptionName) return Stream(Parts[0]);
    if (Parts.size() < 2) return nullptr;
    // The same name reads the same picture.
    uint32_t hash = 2166136261u;
    for (char16_t c : FoldCase(name)) hash = (hash ^ c) * 16777619u;
    return Stream(Parts[1 + hash % (Parts.size() - 1)]);
  }
  static TRef<TStream> Stream(std::string_view bytes) {
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    if (!bytes.empty())
      stream->Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), int32_t(bytes.size()));
    stream->SetPosition(0);
    return stream;
  }
  std::vector<std::string_view> Parts;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartMediaFuzzUnits(PlayerUnits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TPartsSource> source = New<TPartsSource>();
  source->Parts = FuzzParts(data, size, 5);
  // The last byte picks the panel's options, as the project's would.
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  TRef<TNavPanel> panel = New<TNavPanel>();
  panel->Accessor = New<TFileAccessor>(source.get());
  for (const char16_t* name : {u"home", u"backward", u"pause", u"forward", u"print", u"help", u"exit"})
    panel->ButtonNames->Add(name);
  panel->ShowBackground = options & 1;
  panel->Hue = (options >> 1 & 7) * 45;
  bool playing = true;
  panel->IsPlaying = [&playing] { return playing; };
  int32_t seeks = 0;
  panel->Seek = [&seeks](double) { ++seeks; };
  panel->SetVolume = [](double volume) { FUZZ_CHECK(volume >= 0 && volume <= 1); };
  int32_t nextItem = 0;
  auto show = [&nextItem](TImage* image, const TImageDrawParams&, const TRect&, int32_t& index) {
    FUZZ_CHECK(image && image->GetBitmap());
    if (index < 0) index = nextItem++;
  };
  panel->SetNavBarImage = show;
  panel->SetNavExitImage = show;
  const TRect view{0, 0, 800, 600};
  panel->SetPlacement(float(5 + (options >> 4)), TFloatPoint{0, 90}, TFloatPoint{0, 100}, view);
  // As the overlay loads it: a description the bar refuses costs the show
  // its bar, not the show.
  try {
    panel->Load(DescriptionName, 60000, 0.5, options & 0x40, options & 0x80);
  } catch (const Exception&) {
    panel->Bar = nullptr;
  }
  if (!panel->Bar) return 0;
  FUZZ_CHECK(panel->Bar->Buttons.size() <= size_t(panel->ButtonNames->GetCount()));

  for (double time : {0.0, 500.0, 30000.0, 90000.0}) panel->Update(time);
  // The pointer across the bar: moves, a click where it lands, a drag.
  const TRect bar = panel->BarRect;
  for (int32_t step = 0; step <= 8; ++step) {
    int32_t x = bar.Left + (bar.Right - bar.Left) * step / 8;
    int32_t y = (bar.Top + bar.Bottom) / 2;
    TQivActionInfo action;
    panel->MouseMove(0, x, y, action);
    if (step % 3 == 1) {
      panel->MouseDown(1, 16, x, y, action);
      panel->MouseMove(16, x + 5, y, action);
      panel->MouseUp(1, 0, x + 5, y, action);
    }
    playing = !playing;
    panel->Update(1000.0 * step);
  }
  TQivActionInfo action;
  panel->MouseMove(0, view.Right - 2, view.Top + 2, action);
  panel->MouseMove(0, -100, -100, action);
  panel->Update(2000);
  return 0;
}
