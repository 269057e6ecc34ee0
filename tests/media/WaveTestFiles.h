// Small RIFF/WAVE and MPEG files made by the tests, and a log that keeps
// its lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/sxLog.h"

// Describes the header MakeWave writes, defaulting to 44100 Hz stereo 16-bit with tag 1; tests set
// tag 3 for float. BeforeFmt and BeforeData are extra chunks written in order ahead of fmt and
// data. PadOddChunks governs only those extra chunks, since fmt and data are always padded.
struct TWaveLayout {
  uint16_t Tag = 1;
  uint16_t Channels = 2;
  uint32_t Rate = 44100;
  uint16_t Bits = 16;
  int64_t ByteRate = -1;      // -1: rate × block align
  uint32_t DataSize = ~0u;    // ~0u: the size of the data given
  bool StreamingSize = false; // 0xFFFFFFFF in the data chunk header
  std::vector<std::pair<std::string, std::vector<uint8_t>>> BeforeFmt, BeforeData;
  bool PadOddChunks = true;
};

// Writes the low bytes of value in little-endian order, as many as bytes asks for, up to 8.
inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// An explicit size is written in place of the payload length, letting a header disagree with its
// data. The pad byte after an odd payload is not counted in the size.
inline void PutChunk(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& payload, bool pad,
                     uint32_t size = ~0u) {
  out.insert(out.end(), id.begin(), id.end());
  PutLe(out, size == ~0u ? payload.size() : size, 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (pad && (payload.size() & 1)) out.push_back(0);
}

inline std::vector<uint8_t> MakeWave(const TWaveLayout& layout, const std::vector<uint8_t>& data) {
  // The RIFF size is left at 0 here and filled in once all chunks are written.
  std::vector<uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, payload] : layout.BeforeFmt) PutChunk(out, id, payload, layout.PadOddChunks);
  std::vector<uint8_t> fmt;
  // Bytes per frame: 2 × 16 / 8 = 4, and 24-bit mono gives 3.
  uint16_t align = uint16_t(layout.Channels * layout.Bits / 8);
  PutLe(fmt, layout.Tag, 2);
  PutLe(fmt, layout.Channels, 2);
  PutLe(fmt, layout.Rate, 4);
  PutLe(fmt, layout.ByteRate < 0 ? layout.Rate * align : uint64_t(layout.ByteRate), 4);
  PutLe(fmt, align, 2);
  PutLe(fmt, layout.Bits, 2);
  PutChunk(out, "fmt ", fmt, true);
  for (const auto& [id, payload] : layout.BeforeData) PutChunk(out, id, payload, layout.PadOddChunks);
  // StreamingSize wins over DataSize, which wins over the real data length.
  uint32_t size = layout.StreamingSize ? 0xFFFFFFFFu : layout.DataSize != ~0u ? layout.DataSize : uint32_t(data.size());
  PutChunk(out, "data", data, true, size);
  // The RIFF size counts everything after its own 8-byte id and size field.
  uint32_t riff = uint32_t(out.size() - 8);
  std::memcpy(&out[4], &riff, 4);
  return out;
}

// Interleaved 16-bit samples as bytes.
inline std::vector<uint8_t> Samples16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

inline std::vector<int16_t> AsSamples16(const uint8_t* data, size_t bytes) {
  // An odd trailing byte is dropped.
  std::vector<int16_t> out(bytes / 2);
  std::memcpy(out.data(), data, out.size() * 2);
  return out;
}

class TCaptureLog : public TLog {
 public:
  void Output(const UnicodeString& text) override { Lines.push_back(text); }
  // True when any captured line starts with the given text; rfind at position 0 only tests a
  // prefix.
  bool Has(const UnicodeString& start) const {
    for (const auto& line : Lines)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }
  std::vector<UnicodeString> Lines;
};

// Installs a capturing log for the scope and puts the previous one back.
class TLogCapture {
 public:
  // The current log is shared into Previous before SetLog replaces it, so it stays alive for the
  // destructor to restore.
  TLogCapture() : Previous(TRef<TLog>::Share(GetLog())), Log(New<TCaptureLog>()) { SetLog(Log); }
  ~TLogCapture() { SetLog(Previous); }
  TCaptureLog* operator->() const { return Log.get(); }

 private:
  TRef<TLog> Previous;
  TRef<TCaptureLog> Log;
};

// MPEG frames: a 4-byte header followed by zeros.
inline std::vector<uint8_t> MpegFrames(const uint8_t header[4], uint32_t frameBytes, uint32_t count) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    out.insert(out.end(), header, header + 4);
    out.resize(out.size() + frameBytes - 4, 0);
  }
  return out;
}
