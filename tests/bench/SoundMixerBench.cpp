// The sound output's mixer: one 512-frame period (11.6 ms at 44.1 kHz) of
// 16 playing buffers of mixed formats (rates converted, 8-bit and mono
// widened, gains applied), beside summing and clamping the same number of
// 16-bit samples already in the device format. Items are output frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "media/SoundMixer.h"

namespace {
constexpr uint32_t Period = 512;
constexpr int Buffers = 16;

void BM_MixSixteenBuffersOfMixedFormats(benchmark::State& state) {
  auto mixer = New<TSoundMixer>(Period);
  const TWaveFormatEx formats[] = {PcmFormat(44100, 2, 16), PcmFormat(22050, 1, 8),  PcmFormat(48000, 2, 16),
                                   PcmFormat(11025, 2, 8),  PcmFormat(32000, 1, 16), PcmFormat(44100, 1, 16),
                                   PcmFormat(22050, 2, 16), PcmFormat(8000, 1, 8)};
  std::mt19937 random(7);
  std::vector<TRef<TSoundBuffer>> buffers;
  for (int i = 0; i < Buffers; ++i) {
    const TWaveFormatEx& format = formats[i % 8];
    uint32_t bytes = format.AvgBytesPerSec * 2;
    auto buffer = mixer->CreateSoundBuffer(format, bytes, false);
    TSoundRegion first, second;
    buffer->Lock(0, bytes, first, second);
    for (uint32_t b = 0; b < bytes; ++b) first.Data[b] = uint8_t(random());
    buffer->Unlock(first, second);
    buffer->SetVolume(-300 * (i % 4));
    buffer->Play();
    buffers.push_back(buffer);
  }
  std::vector<int16_t> out(Period * 2);
  for (auto _ : state) {
    mixer->Render(out.data(), Period);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * Period);
}
BENCHMARK(BM_MixSixteenBuffersOfMixedFormats);

void BM_SumDeviceFormatSamples(benchmark::State& state) {
  std::mt19937 random(7);
  std::vector<int16_t> samples(size_t(Buffers) * Period * 2);
  for (auto& s : samples) s = int16_t(random());
  std::vector<int32_t> sum(Period * 2);
  std::vector<int16_t> out(Period * 2);
  for (auto _ : state) {
    std::fill(sum.begin(), sum.end(), 0);
    for (int b = 0; b < Buffers; ++b) {
      const int16_t* source = samples.data() + size_t(b) * Period * 2;
      for (uint32_t i = 0; i < Period * 2; ++i) sum[i] += source[i];
    }
    for (uint32_t i = 0; i < Period * 2; ++i) out[i] = int16_t(std::clamp(sum[i], -32768, 32767));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * Period);
}
BENCHMARK(BM_SumDeviceFormatSamples);
}  // namespace
