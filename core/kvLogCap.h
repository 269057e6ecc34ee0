// Lines that may repeat without bound: a library's messages about a damaged
// file, a damaged project's complaint for each of its slides. Each kind of
// line (any stable pointer, such as its format text) gets a few lines and
// the source a bounded number in all; the last line a kind may write says
// that more of its kind are left out, and Finish counts what was left out.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/sxTypes.h"

class TLogLineCap {
 public:
  static constexpr int32_t LinesPerKind = 10;
  static constexpr int32_t LinesInAll = 1000;

  // linesPerKind: the lines each kind gets (LinesPerKind unless given).
  explicit TLogLineCap(const char16_t* source, int32_t linesPerKind = LinesPerKind)
      : Source(source), PerKind(linesPerKind) {}
  // Writes "<source>: <text>" to the player's log unless the kind or the
  // source used up its lines; whether text was written.
  bool Write(const void* kind, const UnicodeString& text);
  // "<source>: N more lines not logged" when lines were left out; the
  // counts start again.
  void Finish();
  // The counts start again (tests).
  void Reset();

 private:
  const char16_t* Source;
  const int32_t PerKind;
  std::mutex Lock;
  std::unordered_map<const void*, int32_t> Kinds;
  int32_t Written = 0;
  int64_t Dropped = 0;
};

// A line said once for each name: a file opened again for every slide that
// plays it would say the same of itself each time. The names said are kept
// up to MaxNames; past them the kind says nothing more.
class TLogOncePerName {
 public:
  static constexpr size_t MaxNames = 1000;

  // Writes text to the player's log unless a line was written for name
  // already; whether it was written.
  bool Write(const UnicodeString& name, const UnicodeString& text);
  // The names are forgotten (tests).
  void Reset();

 private:
  std::mutex Lock;
  std::unordered_set<UnicodeString> Said;
};
