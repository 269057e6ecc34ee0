// MPEG audio through libmpg123 with the program's own reader over a
// TStream. TMP3Source is what libmpg123 reads; TMP3Decoder owns one
// libmpg123 handle. Failures are logged with the call's name and code and
// become false results.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvStream.h"

struct mpg123_handle_struct;

class TMP3Source : public TRefObject {
 public:
  void Create(TStream* stream);
  // libmpg123's reader callbacks (opaque = the source); public for tests.
  static long ReadCallback(void* source, void* buffer, size_t count);
  static int64_t SeekCallback(void* source, int64_t offset, int whence);

  TRef<TStream> Stream;
  TRef<TStream> Cache;  // only while the file is scanned
  int64_t Position = 0;
};

class TMP3Decoder : public TRefObject {
 public:
  void Create();
  bool Open(TStream* stream, const UnicodeString& fileName);
  bool Read();
  bool Seek(int64_t sample);
  bool SeekMs(uint32_t ms);
  void Close();

  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(Buffer.data()); }

  TRef<TMP3Source> Source;
  mpg123_handle_struct* Handle = nullptr;
  bool InitFailed = false;
  double DurationMs = 0;
  int64_t LengthSamples = 0;
  int32_t Channels = 0;
  int32_t Rate = 0;
  int32_t Bitrate = 0;
  int32_t BytesPerSample = 2;
  int32_t Encoding = 0;
  size_t OutBlockBytes = 0;
  std::vector<uint32_t> Buffer;
  size_t BytesDone = 0;
  bool EndOfStream = false;
  int64_t SamplesDone = 0;

 protected:
  void Dispose() override;
};

void InitMpg123Decoder();
void DoneMpg123Decoder();
