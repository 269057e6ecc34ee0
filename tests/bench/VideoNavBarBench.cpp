// The video-style navigation bar through one frame of a playing show, 1600
// pixels wide: a frame in which a new second starts redraws the knob and
// the time digits; beside it, the whole bar drawn again (every part).
// Items are frames.
#include <benchmark/benchmark.h>

#include <string>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "engine/VideoNavBar.h"

namespace {

// Pixel layout of a 1600 × 40 bar; every picture name in it goes through OnLoadPicture in MakeBar.
const char Description[] = R"(
[Common]
BgLeft=8
BgRight=8
flnm_back=back
[Pixel positions]
BarSize=1600,40
TrackHeight=6
BtnSize=32,32
DigitSize=12,20
VolumeControlLength=120
LeftSpace=8
ButtonsTrackSpace=12
TrackDigitsSpace=8
DigitsSoundBtnSpace=8
SoundBtnTrackSpace=8
RightSpace=8
[Trackbar]
flnm_Line=line
flnm_Polzun=knob
[Buttons]
flnm_Normal=strip
flnm_Hover=strip
flnm_Click=strip
)";

TRef<TSysBitmap> Solid(int32_t width, int32_t height, TARGB color) {
  TRef<TSysBitmap> b = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  FillSysBitmapRect(b.get(), TRect{0, 0, width, height}, color);
  return b;
}

TRef<TVideoNavBar> MakeBar() {
  TRef<TVideoNavBar> bar = New<TVideoNavBar>();
  // "back", "line" and "knob" get their own sizes; any other name, here the buttons' "strip", gets
  // a 224 × 32 bitmap, seven 32-pixel button images side by side.
  bar->OnLoadPicture = [](TCustomNavBar*, const UnicodeString& name) -> TRef<TImage> {
    auto picture = [&name](TRef<TSysBitmap> bitmap) { return ImageFromBitmap(bitmap.get(), true, name); };
    if (name == u"back") return picture(Solid(32, 40, 0xC0202020));
    if (name == u"line") return picture(Solid(16, 6, 0xFF808080));
    if (name == u"knob") return picture(Solid(12, 16, 0xFFFFFFFF));
    return picture(Solid(7 * 32, 32, 0xFF40A040));
  };
  TRef<TIniFile> description = New<TIniFile>();
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // Subtracting one leaves out the raw string's terminating null.
  stream->Write(AsBytes(std::string_view(Description)), int32_t(sizeof(Description) - 1));
  stream->SetPosition(0);
  description->LoadFromStream(stream.get());
  bar->LoadDescription(description, u"");
  // A duration of 600000 ms (ten minutes) gives the knob and digits a span to move through.
  bar->OnGetDuration = [] { return 600000.0; };
  bar->SetBarSize(1600);
  bar->SetScale(1);
  bar->SetButtons(std::vector<int32_t>{0, 1});
  bar->SetVolume(0.5);
  return bar;
}

void BM_VideoNavBarNewSecond(benchmark::State& state) {
  TRef<TVideoNavBar> bar = MakeBar();
  double time = 0;
  for (auto _ : state) {
    // Each step adds 1000 ms, so every Update lands on a new second.
    time += 1000;
    bar->Update(time);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoNavBarNewSecond)->Unit(benchmark::kMicrosecond);

void BM_VideoNavBarWholeRedraw(benchmark::State& state) {
  TRef<TVideoNavBar> bar = MakeBar();
  for (auto _ : state) {
    // Both are set to -1 before each redraw so that values from the previous iteration do not
    // carry over into this one.
    bar->LastKnobX = bar->LastSeconds = -1;
    bar->Redraw(vrPlay | vrButtons | vrTrack | vrSound | vrVolume);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoNavBarWholeRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
