/*
 * Shifts every position and the size of an inner stream by Shift, so data starting at Shift reads
 * as if it started at 0.
 */
#include "media/Mp3ShiftStream.h"

#include "core/sxExceptions.h"

void TMp3ShiftStream::Create(TStream* inner, int64_t shift) {
  TStream::Create();
  Inner = TRef<TStream>::Share(inner);
  Shift = shift;
  Inner->SetPosition(shift);
}

void TMp3ShiftStream::SetSize(int64_t) { AssertFailure(u"", "Mp3ShiftStream", 60); }

void TMp3ShiftStream::Dispose() {
  Inner.reset();
  TStream::Dispose();
}
