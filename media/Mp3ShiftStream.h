// A view of a stream that starts at an offset of it: MPEG data inside a
// RIFF file read as if it started at 0. It does not own the inner stream's
// use: closing it hands the inner stream to the close hook.
#pragma once

#include "core/kvStream.h"

class TMp3ShiftStream : public TStream {
 public:
  // Positions inner at shift.
  void Create(TStream* inner, int64_t shift);

  int64_t GetPosition() override { return Inner->GetPosition() - Shift; }
  void SetPosition(int64_t position) override { Inner->SetPosition(position + Shift); }
  int64_t GetSize() override { return Inner->GetSize() - Shift; }
  // Not possible: an assertion failure.
  void SetSize(int64_t size) override;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    return Inner->ReadData(buffer, offset, count);
  }
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    return Inner->WriteData(buffer, offset, count);
  }

  TRef<TStream> Inner;
  int64_t Shift = 0;

 protected:
  void Dispose() override;
};
