/*
 * Resamples PCM blocks from 8-, 16-, 24- or 32-bit integer or 32-bit float input with 1, 2 or 6
 * channels to 8- or 16-bit mono or stereo, using a quadratic through the last three input frames.
 * Prepare stores both formats and predicts the output size by running the same phase stepping as
 * Convert without reading data. Convert writes the samples and carries Phase and the previous two
 * frames into the next block. Blocks must therefore go through Prepare and then Convert, one block
 * after another, in order.
 */
#include "media/PcmResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Reads a little-endian signed 16-bit value.
int32_t ReadInt16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

double Round(double v) { return std::nearbyint(v); }

// One sample of the output's 16-bit range.
int32_t InterpolatedSample(double current, double last, double beforeLast, double t) {
  // The quadratic passes through beforeLast at t=0, last at t=1 and current at t=2, scaled by 2.
  // For example, t=2 gives current·2·1 + 0 + 0 = 2·current.
  double v = current * t * (t - 1) + 2 * last * t * (2 - t) + beforeLast * (t - 1) * (t - 2);
  // v is twice the value: round, then halve toward zero.
  double sample = std::trunc(Round(v) / 2);
  return int32_t(std::clamp(sample, -32768.0, 32767.0));
}
}  // namespace

bool TPcmResampler::SupportsInput(const TWaveFormatEx& format) {
  uint16_t bits = format.BitsPerSample;
  // Six channels are taken only as 16-bit integers.
  if (format.Channels == 6) return bits == 16 && format.FormatTag != WAVE_FORMAT_IEEE_FLOAT;
  if (format.Channels != 1 && format.Channels != 2) return false;
  if (format.FormatTag == WAVE_FORMAT_IEEE_FLOAT) return bits == 32;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool TPcmResampler::SupportsOutput(const TWaveFormatEx& format) {
  return (format.Channels == 1 || format.Channels == 2) && (format.BitsPerSample == 8 || format.BitsPerSample == 16);
}

uint32_t TPcmResampler::Prepare(const TWaveFormatEx& source, const TWaveFormatEx& target, uint32_t inputBytes) {
  SrcRate = source.SamplesPerSec;
  SrcChannels = source.Channels;
  SrcBits = source.BitsPerSample;
  SrcFloat = source.FormatTag == WAVE_FORMAT_IEEE_FLOAT;
  InputBytes = inputBytes;
  DstRate = target.SamplesPerSec;
  DstChannels = target.Channels;
  DstBits = target.BitsPerSample;
  OutputBytes = 0;
  // Fewer than 8 bits per sample or a zero target rate yield no output.
  if (SrcBits < 8 || DstRate == 0) return 0;
  double values = double(InputBytes) / double(SrcBits / 8);
  // Input frames per output frame; from 44100 to 22050 the step is 2, giving one output frame per
  // two input frames.
  double step = double(SrcRate) / double(DstRate);
  double p = Phase;
  double consumed = 0, frames = 0;
  // Any channel count other than 2 or 6 is stepped as mono.
  uint32_t perFrame = SrcChannels == 2 ? 2 : SrcChannels == 6 ? 6 : 1;
  uint64_t outValues = 0;
  while (consumed < values) {
    frames += 1;
    consumed += perFrame;
    while (p < frames) {
      outValues += DstChannels == 2 ? 2 : 1;
      p += step;
    }
  }
  // Each output value takes 2 bytes at 16 bits and 1 byte at 8 bits.
  OutputBytes = uint32_t(DstBits == 16 ? outValues * 2 : outValues);
  return OutputBytes;
}

uint32_t TPcmResampler::Convert(const uint8_t* input, uint8_t* output) {
  if (SrcBits < 8 || DstRate == 0) return 0;
  uint32_t bytesPerValue = SrcBits / 8;
  uint32_t values = InputBytes / bytesPerValue;
  double step = double(SrcRate) / double(DstRate);
  double p = Phase;
  uint32_t frame = 0;
  uint32_t read = 0;
  auto value = [&](uint32_t index) -> double {
    const uint8_t* at = input + size_t(index) * bytesPerValue;
    switch (SrcBits) {
      case 8:
        // Unsigned 8-bit data is centred on 128 and scaled up by 256 to the 16-bit range.
        return (int32_t(at[0]) - 128) * 256;
      case 16:
        return ReadInt16(at);
      case 24:
        // The lowest byte of a little-endian 24-bit value is dropped.
        return ReadInt16(at + 1);  // the upper two bytes
      default:
        if (SrcFloat) {
          float f;
          std::memcpy(&f, at, 4);
          // Loud samples are clamped at the output; a sample that is no
          // number is silence, and an infinite one as loud as can be.
          double v = double(f) * 32767.0;
          return std::isnan(v) ? 0.0 : Round(std::clamp(v, -1e9, 1e9));
        }
        return ReadInt16(at + 2);  // integers: the upper 16 bits
    }
  };
  while (read < values) {
    double left, right;
    if (SrcChannels == 6) {
      if (read + 6 > values) break;
      double c[6];
      for (int32_t i = 0; i < 6; ++i) c[i] = value(read + uint32_t(i));
      // Sums of four channels with no scaling; indices 1 and 5 go to both sides, and loud sums are
      // clamped in InterpolatedSample.
      left = c[0] + c[1] + c[3] + c[5];
      right = c[1] + c[2] + c[4] + c[5];
      read += 6;
    } else if (SrcChannels == 2) {
      if (read + 2 > values) break;
      left = value(read);
      right = value(read + 1);
      read += 2;
    } else {
      left = right = value(read);
      read += 1;
    }
    ++frame;
    while (p < frame) {
      // p lies from frame-1 up to frame, so t runs from 1 to below 2, between the previous frame
      // and this one.
      double t = 2 + p - frame;
      int32_t l = InterpolatedSample(left, Left1, Left2, t);
      int32_t r = SrcChannels == 1 ? l : InterpolatedSample(right, Right1, Right2, t);
      auto put = [&](int32_t sample) {
        if (DstBits == 16) {
          auto s = uint16_t(int16_t(sample));
          *output++ = uint8_t(s);
          *output++ = uint8_t(s >> 8);
        } else {
          *output++ = uint8_t(sample / 256 + 128);
        }
      };
      if (DstChannels == 2) {
        put(l);
        put(r);
      } else {
        // Mono output averages the two sides.
        put((l + r) / 2);
      }
      p += step;
    }
    Left2 = Left1;
    Left1 = left;
    Right2 = Right1;
    Right1 = right;
  }
  // Phase is kept relative to the next block's first frame; the return value is the number of
  // input frames read.
  Phase = p - frame;
  return frame;
}
