// The music of a project: its Music objects read through the project
// source and the music source into play lists and comment descriptions,
// and every description (or an input that is one) read by the composite
// description reader, written back, asked for its media information and
// mixed for a few seconds with one seek, its items playing a short wave.
// A damaged project gives silence or the specified fallback, never a
// crash, a hang or a failed check.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/kvUTF8.h"
#include "media/CompositeDecoder.h"
#include "media/kvQivMusicSource2.h"
#include "show/container/kvQivSlideRandom.h"
#include "tests/fuzz/MediaFuzzSupport.h"
#include "tests/media/WaveTestFiles.h"
#include "tests/support/FakeMusicDevice.h"

namespace {

// Every file of a mix: a short 22.05 kHz mono ramp.
TRef<TStream> OpenItemFile(TRefObject*, const UnicodeString&) {
  static const std::vector<uint8_t> wave = [] {
    TWaveLayout layout;
    layout.Channels = 1;
    layout.Rate = 22050;
    std::vector<int16_t> samples(6615);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 7);
    return MakeWave(layout, Samples16(samples));
  }();
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(wave, int32_t(wave.size()));
  stream->SetPosition(0);
  return stream;
}

TFakeMusicDevice* Player() {
  static TFakeMusicDevice* player = [] {
    TFakeMusicDevice* made = New<TFakeMusicDevice>().Detach();
    made->SetOnOpenStream(&OpenItemFile);
    return made;
  }();
  return player;
}

void StepEnvelopes(TCompositeParams* mix) {
  size_t items = 0;
  for (const TRef<TCompositeItem>& item : mix->Items) {
    if (++items > 16) break;
    TVolumeParamsList* envelopes = item->Envelopes.get();
    envelopes->CompileAll(std::min(item->Duration, mix->Duration - item->TimeLine));
    envelopes->Seek(0);
    for (int64_t position : {int64_t(0), int64_t(4), CompositeBytes(100), CompositeBytes(mix->Duration)})
      envelopes->Step(position);
    bool unity = false;
    double factor = envelopes->Factor(unity);
    FUZZ_CHECK(!std::isnan(factor));
  }
}

void Mix(const UnicodeString& text, const TMediaInfo& info, int32_t duration) {
  TRef<TWavConverter> mixer = CreateCompositeConverter(Player(), text);
  if (!mixer->Open(info)) return;
  DecodeSome(mixer.get(), 1);
  mixer->SeekMs(uint32_t(duration / 2));
  DecodeSome(mixer.get(), 0.5);
}

void CheckDescription(const UnicodeString& text) {
  if (!IsCompositeDescription(text)) return;
  TRef<TCompositeParams> mix = New<TCompositeParams>();
  bool loaded = mix->LoadFromText(text);
  TMediaInfo info;
  FUZZ_CHECK(CompositeMediaInfo(text, info) == loaded);
  if (!loaded) return;
  FUZZ_CHECK(mix->Duration >= 1 && !mix->Items.empty());
  // What is written reads back as the same description.
  UnicodeString written = mix->ToText();
  TRef<TCompositeParams> again = New<TCompositeParams>();
  FUZZ_CHECK(again->LoadFromText(written));
  FUZZ_CHECK(again->ToText() == written);
  StepEnvelopes(mix.get());
  if (mix->Items.size() <= 16) Mix(text, info, mix->Duration);
}

void ReadProject(const uint8_t* data, size_t size) {
  TRef<TIniFile> project = FuzzIni(data, size);
  if (!project) return;
  TRef<TQivSource> source;
  try {
    source = New<TQivSource>(DefaultAccessor.get(), project.get());
  } catch (const EAssertionFailed& e) {
    FUZZ_CHECK(e.Message.starts_with(u"Incorrect time"));
    return;
  }
  TRef<TQivMusicSource> music = New<TQivMusicSource>(source.get());
  FUZZ_CHECK(!music->Enabled || music->SlideCount() == source->SlideCount);
  for (int32_t i = 0; i < music->MainList->Count() && i < 4; ++i) {
    TPlayEntry entry = music->MainList->GetItem(i);
    FUZZ_CHECK(entry.Duration >= 0);
    CheckDescription(entry.FileName);
  }
  for (int32_t i = 0; i < music->SlideCount() && i < 8; ++i) {
    TSlideMusicInfo* slide = music->GetSlide(i);
    FUZZ_CHECK(slide->CommentDuration >= 0);
    if (!slide->Comment.empty()) CheckDescription(slide->Comment);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartMediaFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A description alone, as a channel receives it.
  if (bytes.starts_with("9213AB40-")) {
    CheckDescription(FuzzText(bytes));
    return 0;
  }
  ReadProject(data, size);
  // The order lists live per project path for the process: each input
  // starts without them.
  DoneQivSlideRandom();
  Player()->TakeJournal();
  return 0;
}
