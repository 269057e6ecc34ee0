/*
 * Provides the compression manager's stream calls with an MS-ADPCM decoder. acmStreamOpen checks
 * both formats, reads samples per block and the coefficient pairs, and stores the stream under a
 * new handle in a map guarded by a mutex. A header must be prepared before acmStreamConvert, which
 * decodes whole blocks. Each block starts from its own header, so no decoder state carries over
 * between calls.
 */
#include "platform/host/audio/HostAcm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "media/winAcmAPI.h"

namespace {
const int32_t AdaptationTable[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
const int16_t StandardCoefficients[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};

struct TChannelState {
  int32_t Coef1 = 0, Coef2 = 0;
  int32_t Delta = 0;
  int32_t Sample1 = 0, Sample2 = 0;
};

// Coefficients are scaled by 256, so the prediction from the last two samples is divided by 256.
// The signed nibble (0xF is -1) times the step is added and the sum clamped to 16 bits. The step
// then scales by table value / 256: nibble 7 triples it (768). It stays at least 16, and the cap
// at INT_MAX / 768 keeps the next product in range.
int16_t ExpandNibble(TChannelState& c, uint32_t nibble) {
  int32_t predictor = (c.Sample1 * c.Coef1 + c.Sample2 * c.Coef2) / 256;
  int32_t signedNibble = (nibble & 8) ? int32_t(nibble) - 16 : int32_t(nibble);
  predictor += signedNibble * c.Delta;
  predictor = std::clamp(predictor, -32768, 32767);
  c.Sample2 = c.Sample1;
  c.Sample1 = predictor;
  c.Delta = (AdaptationTable[nibble] * c.Delta) >> 8;
  if (c.Delta < 16) c.Delta = 16;
  if (c.Delta > INT_MAX / 768) c.Delta = INT_MAX / 768;
  return int16_t(predictor);
}

int16_t Le16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

struct TAdpcmStream {
  uint32_t Channels = 0;
  uint32_t BlockAlign = 0;
  uint32_t SamplesPerBlock = 0;
  std::vector<int16_t> Coefficients;

  // Partial blocks give nothing: 1000 bytes at BlockAlign 256 make 3 blocks × 500 samples × 1
  // channel × 2 bytes = 3000.
  uint32_t OutputBytes(uint32_t input) const { return input / BlockAlign * SamplesPerBlock * Channels * 2; }
};

class THostAcm : public TAcmAPI {
 public:
  uint32_t acmStreamOpen(THandle& stream, const TWaveFormatEx* source, const TWaveFormatEx* dest) override {
    stream = 0;
    if (!source || !dest || source->FormatTag != WAVE_FORMAT_ADPCM || dest->FormatTag != WAVE_FORMAT_PCM ||
        dest->BitsPerSample != 16 || (source->Channels != 1 && source->Channels != 2) ||
        dest->Channels != source->Channels || dest->SamplesPerSec != source->SamplesPerSec || source->ExtraSize < 4)
      return ACMERR_NOTPOSSIBLE;
    TAdpcmStream s;
    s.Channels = source->Channels;
    s.BlockAlign = source->BlockAlign;
    // The extra bytes follow the format record directly: samples per block, the pair count, then
    // the pairs.
    const auto* extra = reinterpret_cast<const uint8_t*>(source + 1);
    s.SamplesPerBlock = uint16_t(Le16(extra));
    uint32_t count = uint16_t(Le16(extra + 2));
    if (s.BlockAlign < 7 * s.Channels || s.SamplesPerBlock < 2 || count > 256 || source->ExtraSize < 4 + count * 4)
      return ACMERR_NOTPOSSIBLE;
    // Samples per block cannot exceed what the block's nibbles hold.
    uint32_t capacity = (s.BlockAlign - 7 * s.Channels) * 2 / s.Channels + 2;
    // Each channel's header takes 7 bytes and supplies two samples. For example, mono at
    // BlockAlign 256 gives (256 - 7) * 2 + 2 = 500.
    if (s.SamplesPerBlock > capacity) return ACMERR_NOTPOSSIBLE;
    for (uint32_t i = 0; i < count * 2; ++i) s.Coefficients.push_back(Le16(extra + 4 + 2 * i));
    // A format without its own pairs uses the seven standard ones.
    if (s.Coefficients.empty()) s.Coefficients.assign(std::begin(StandardCoefficients), std::end(StandardCoefficients));
    std::lock_guard guard(Lock);
    // Handles start at 1, so 0 stays the value a failed open leaves.
    stream = ++LastHandle;
    Streams[stream] = std::move(s);
    return MMSYSERR_NOERROR;
  }

  uint32_t acmStreamSize(THandle stream, uint32_t input, uint32_t& output, uint32_t flags) override {
    std::lock_guard guard(Lock);
    auto it = Streams.find(stream);
    if (it == Streams.end()) return MMSYSERR_INVALHANDLE;
    if (flags != ACM_STREAMSIZEF_SOURCE) return MMSYSERR_INVALPARAM;
    output = it->second.OutputBytes(input);
    return MMSYSERR_NOERROR;
  }

  uint32_t acmStreamPrepareHeader(THandle stream, TAcmStreamHeader& header) override {
    std::lock_guard guard(Lock);
    if (!Streams.count(stream)) return MMSYSERR_INVALHANDLE;
    // Status 1 marks the header as prepared; convert refuses any other value.
    header.Status = 1;
    return MMSYSERR_NOERROR;
  }

  uint32_t acmStreamConvert(THandle stream, TAcmStreamHeader& header, uint32_t) override {
    TAdpcmStream s;
    {
      std::lock_guard guard(Lock);
      auto it = Streams.find(stream);
      if (it == Streams.end()) return MMSYSERR_INVALHANDLE;
      // The stream is copied so that decoding runs without the lock held.
      s = it->second;
    }
    if (header.Status != 1) return ACMERR_UNPREPARED;
    header.SourceLengthUsed = header.DestLengthUsed = 0;
    uint32_t blockBytes = s.SamplesPerBlock * s.Channels * 2;
    // Whole blocks only, while the destination has room for them.
    while (header.SourceLength - header.SourceLengthUsed >= s.BlockAlign &&
           header.DestLength - header.DestLengthUsed >= blockBytes) {
      auto* out = reinterpret_cast<int16_t*>(header.Dest + header.DestLengthUsed);
      uint32_t samples = DecodeMsAdpcmBlock(std::span(header.Source + header.SourceLengthUsed, s.BlockAlign),
                                            s.Channels, s.Coefficients, s.SamplesPerBlock, out);
      header.SourceLengthUsed += s.BlockAlign;
      // Bytes used are counted from the samples the block actually yielded, two bytes each.
      header.DestLengthUsed += samples * 2;
    }
    return MMSYSERR_NOERROR;
  }

  uint32_t acmStreamUnprepareHeader(THandle stream, TAcmStreamHeader& header) override {
    std::lock_guard guard(Lock);
    if (!Streams.count(stream)) return MMSYSERR_INVALHANDLE;
    header.Status = 0;
    return MMSYSERR_NOERROR;
  }

  uint32_t acmStreamClose(THandle stream) override {
    std::lock_guard guard(Lock);
    return Streams.erase(stream) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
  }

 private:
  std::mutex Lock;
  std::map<THandle, TAdpcmStream> Streams;
  THandle LastHandle = 0;
};
}  // namespace

uint32_t DecodeMsAdpcmBlock(std::span<const uint8_t> block, uint32_t channels, std::span<const int16_t> coefficients,
                            uint32_t samplesPerBlock, int16_t* output) {
  // Seven header bytes per channel are the least a block can have.
  if (channels < 1 || channels > 2 || block.size() < 7 * channels || samplesPerBlock < 2) return 0;
  TChannelState state[2];
  const uint8_t* p = block.data();
  size_t pairs = coefficients.size() / 2;
  for (uint32_t c = 0; c < channels; ++c) {
    // An index past the table selects its last pair; with no pairs both coefficients are 0.
    size_t predictor = std::min<size_t>(p[c], pairs ? pairs - 1 : 0);
    state[c].Coef1 = pairs ? coefficients[2 * predictor] : 0;
    state[c].Coef2 = pairs ? coefficients[2 * predictor + 1] : 0;
  }
  p += channels;
  for (uint32_t c = 0; c < channels; ++c, p += 2) state[c].Delta = Le16(p);
  for (uint32_t c = 0; c < channels; ++c, p += 2) state[c].Sample1 = Le16(p);
  for (uint32_t c = 0; c < channels; ++c, p += 2) state[c].Sample2 = Le16(p);
  uint32_t written = 0;
  // The older header sample is written before the newer one.
  for (uint32_t c = 0; c < channels; ++c) output[written++] = int16_t(state[c].Sample2);
  for (uint32_t c = 0; c < channels; ++c) output[written++] = int16_t(state[c].Sample1);
  const uint8_t* end = block.data() + block.size();
  uint32_t total = samplesPerBlock * channels;
  uint32_t channel = 0;
  for (; p < end && written < total; ++p) {
    // The high nibble comes first; in stereo, successive nibbles alternate between the channels.
    for (uint32_t shift : {4u, 0u}) {
      if (written >= total) break;
      output[written++] = ExpandNibble(state[channel], (*p >> shift) & 0x0F);
      channel = channels == 2 ? channel ^ 1u : 0;
    }
  }
  return written;
}

void InitHostAcm() {
  // Kept for the process: converters reach it without holding it.
  static THostAcm* api = new THostAcm;
  AcmAPIClass = api;
}

void DoneHostAcm() { AcmAPIClass = nullptr; }
