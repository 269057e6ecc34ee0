/*
 * Reads the frame-work counters as one snapshot and turns the difference between two snapshots
 * into a short English phrase. Each counter is loaded separately with relaxed order, so counts
 * added concurrently may land in the snapshot for some counters and not for others.
 */
#include "core/kvFrameWork.h"

TFrameWorkCounts TFrameWork::Counts() const {
  TFrameWorkCounts counts;
  counts.ProgramsBuilt = ProgramsBuilt.load(std::memory_order_relaxed);
  counts.ProgramsFirstDrawn = ProgramsFirstDrawn.load(std::memory_order_relaxed);
  counts.BytesUploaded = BytesUploaded.load(std::memory_order_relaxed);
  counts.SlidesPrepared = SlidesPrepared.load(std::memory_order_relaxed);
  counts.WaitedMicroseconds = WaitedMicroseconds.load(std::memory_order_relaxed);
  counts.StatesFirstDrawn = StatesFirstDrawn.load(std::memory_order_relaxed);
  return counts;
}

TFrameWork& MainThreadWork() {
  // The function-local static is built on first call, thread-safely under C++11 rules, and lives
  // until the program exits.
  static TFrameWork work;
  return work;
}

namespace {
UnicodeString Count(int64_t n, const char16_t* one, const char16_t* many) {
  // n is narrowed to 32 bits for printing. The singular word is used only when n is exactly 1.
  return IntToStr(int32_t(n)) + u" " + (n == 1 ? one : many);
}
}  // namespace

UnicodeString DescribeFrameWork(const TFrameWorkCounts& before, const TFrameWorkCounts& after) {
  UnicodeString text;
  auto add = [&](const UnicodeString& part) { text += (text.empty() ? u"" : u", ") + part; };
  if (int64_t n = after.ProgramsBuilt - before.ProgramsBuilt; n > 0)
    add(u"built " + Count(n, u"program", u"programs"));
  if (int64_t n = after.ProgramsFirstDrawn - before.ProgramsFirstDrawn; n > 0)
    add(u"drew with " + Count(n, u"program", u"programs") + u" for the first time");
  if (int64_t n = after.StatesFirstDrawn - before.StatesFirstDrawn; n > 0)
    add(u"drew in " + Count(n, u"new drawing state", u"new drawing states"));
  // Bytes become decimal megabytes with one decimal place, so 31,600,000 bytes reads as 31.6 MB.
  if (int64_t n = after.BytesUploaded - before.BytesUploaded; n > 0)
    add(u"uploaded " + FloatToStrTrim(double(n) / 1e6, 1) + u" MB of pictures");
  if (int64_t n = after.SlidesPrepared - before.SlidesPrepared; n > 0)
    add(u"prepared " + Count(n, u"slide", u"slides"));
  // Waits under 1000 µs are left out. Integer division truncates, so 40,500 µs prints as 40 ms.
  if (int64_t n = after.WaitedMicroseconds - before.WaitedMicroseconds; n >= 1000)
    add(u"waited " + IntToStr(int32_t(n / 1000)) + u" ms for other threads");
  return text.empty() ? UnicodeString(u"nothing counted") : text;
}
