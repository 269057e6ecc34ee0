// Sound captured by SDL's disk driver (44.1 kHz, stereo, 16 bits: the
// output device's format), mixed to mono, and measures of it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

constexpr double DiskAudioRate = 44100;

inline std::vector<float> ReadDiskAudioMono(const std::filesystem::path& capture) {
  std::vector<float> mono;
  std::ifstream bytes(capture, std::ios::binary);
  int16_t frame[2];
  while (bytes.read(reinterpret_cast<char*>(frame), sizeof frame)) mono.push_back((frame[0] + frame[1]) / 65536.0f);
  return mono;
}

// Strength of one frequency in a stretch of the mono mix (Goertzel),
// normalised to the stretch's length.
inline double ToneLevel(const std::vector<float>& samples, size_t from, size_t count, double hz,
                        double rate = DiskAudioRate) {
  double k = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i) {
    double s0 = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / double(count);
}

inline double Rms(const std::vector<float>& samples, size_t from, size_t count) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i, ++n) sum += samples[i] * samples[i];
  return n ? std::sqrt(sum / double(n)) : 0;
}
