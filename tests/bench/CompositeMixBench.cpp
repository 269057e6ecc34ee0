// The composite mixer: 8 overlapping 44.1 kHz stereo items with volume
// envelopes (and their 10 ms fades) decoded from WAV data in memory and
// mixed block by block, beside a plain 32-bit sum and clamp of the same
// decoded blocks. Items are output frames; one second is 44100 of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "media/CompositeDecoder.h"
#include "media/MusicTypes.h"

namespace {
constexpr int Items = 8;
constexpr uint32_t Seconds = 20;
// 2500 frames of 16-bit stereo are 10000 bytes, about 57 ms at 44.1 kHz.
constexpr uint32_t BlockFrames = 2500;

std::vector<uint8_t> NoiseWave(uint32_t seed) {
  std::mt19937 random(seed);
  // 44100 frames × 4 bytes × 20 s = 3,528,000 bytes of samples.
  uint32_t data = 44100 * 4 * Seconds;
  std::vector<uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                           1,   0,   2,   0,   0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
  // The data size follows the "data" tag, low byte first, so samples start at byte 44, which
  // BM_PlainSumOfEightBlocks relies on.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(data >> (8 * i)));
  for (uint32_t i = 0; i < data / 2; ++i) {
    // Samples range from -8000 to 7999, so eight added together can pass the 16-bit range and need
    // the clamp.
    int16_t s = int16_t(int32_t(random() % 16000) - 8000);
    out.push_back(uint8_t(s));
    out.push_back(uint8_t(uint16_t(s) >> 8));
  }
  // The RIFF size counts everything after the tag and the size field itself.
  uint32_t riff = uint32_t(out.size() - 8);
  std::memcpy(&out[4], &riff, 4);
  return out;
}

void BM_CompositeMixEightItems(benchmark::State& state) {
  std::map<UnicodeString, std::vector<uint8_t>> files;
  auto params = New<TCompositeParams>();
  params->Duration = int32_t(Seconds * 1000);
  for (int i = 0; i < Items; ++i) {
    UnicodeString name = u"item" + IntToStr(i) + u".wav";
    files[name] = NoiseWave(uint32_t(i));
    TCompositeItem* item = params->AddItem(name, 0);
    item->Duration = int32_t(Seconds * 1000);
    TVolumeParams* envelope = item->AddEnvelope();
    // Item i's envelope runs from 200+100i at 0 ms to 1000-50i at 20000 ms, e.g. item 7 goes from
    // 900 to 650.
    envelope->AddPoint(0, 200 + 100 * i);
    envelope->AddPoint(int32_t(Seconds * 1000), 1000 - 50 * i);
  }
  auto player = New<TMusicPlayerClass>();
  // Names missing from the map get an empty vector added by operator[], so they open as empty
  // streams.
  player->SetOnOpenStream([&files](TRefObject*, const UnicodeString& name) -> TRef<TStream> {
    auto stream = New<TMemoryStream>();
    const auto& bytes = files[name];
    stream->WriteData(bytes, 0, int32_t(bytes.size()));
    stream->SetPosition(0);
    return stream;
  });
  UnicodeString text = params->ToText();
  TMediaInfo info;
  CompositeMediaInfo(text, info);
  auto mixer = CreateCompositeConverter(player.get(), text);
  mixer->Open(info);
  uint32_t position = 0;
  for (auto _ : state) {
    // The mixer rewinds before the last second (837900 frames): after 335 blocks (837500 frames)
    // the next block would end at 840000, so the untimed seek comes first.
    if (position + BlockFrames > 44100 * (Seconds - 1)) {
      state.PauseTiming();
      mixer->SeekMs(0);
      position = 0;
      state.ResumeTiming();
    }
    mixer->FillOutput(BlockFrames * 4);
    benchmark::DoNotOptimize(mixer->Output->Data);
    // Consuming the block makes the next fill produce new frames.
    mixer->Output->Consume(BlockFrames * 4);
    position += BlockFrames;
  }
  state.SetItemsProcessed(state.iterations() * BlockFrames);
}
BENCHMARK(BM_CompositeMixEightItems);

void BM_PlainSumOfEightBlocks(benchmark::State& state) {
  std::vector<std::vector<int16_t>> blocks;
  for (int i = 0; i < Items; ++i) {
    auto wave = NoiseWave(uint32_t(i));
    blocks.emplace_back(BlockFrames * 2);
    // Each block is the first 2500 frames after the 44-byte header.
    std::memcpy(blocks.back().data(), wave.data() + 44, BlockFrames * 4);
  }
  std::vector<int32_t> sum(BlockFrames * 2);
  std::vector<int16_t> out(BlockFrames * 2);
  for (auto _ : state) {
    std::fill(sum.begin(), sum.end(), 0);
    for (const auto& block : blocks)
      for (uint32_t i = 0; i < BlockFrames * 2; ++i) sum[i] += block[i];
    for (uint32_t i = 0; i < BlockFrames * 2; ++i) out[i] = int16_t(std::clamp(sum[i], -32768, 32767));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * BlockFrames);
}
BENCHMARK(BM_PlainSumOfEightBlocks);
}  // namespace
