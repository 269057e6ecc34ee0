/*
 * Caps repetitive log lines. TLogLineCap counts lines per kind and in all under a mutex;
 * TLogOncePerName remembers the names already reported. Both decide under the lock and write to
 * the player's log only after releasing it.
 */
#include "core/kvLogCap.h"

#include <string>

#include "core/kvStrings.h"
#include "core/sxLog.h"

bool TLogLineCap::Write(const void* kind, const UnicodeString& text) {
  UnicodeString line;
  bool written = true;
  {
    std::lock_guard guard(Lock);
    if (Written > LinesInAll) {
      ++Dropped;
      return false;
    }
    // The line that reaches the total cap is replaced by a single notice and counted as dropped;
    // Written then exceeds LinesInAll, so every later call only counts a drop.
    if (Written == LinesInAll) {
      ++Written;
      ++Dropped;
      written = false;
      line = UnicodeString(Source) + u": further messages are not logged";
    } else {
      // The map stays bounded: it gains a key only with a written line.
      int32_t& count = Kinds[kind];
      if (count >= PerKind) {
        ++Dropped;
        return false;
      }
      ++count;
      ++Written;
      line = UnicodeString(Source) + u": " + text;
      // With PerKind 10, the tenth line of a kind carries this note and the eleventh is dropped.
      if (count == PerKind) line += u" (more lines of this kind are not logged)";
    }
  }
  GetLog()->Write(line);
  return written;
}

void TLogLineCap::Finish() {
  int64_t dropped = 0;
  {
    std::lock_guard guard(Lock);
    dropped = Dropped;
    Kinds.clear();
    Written = 0;
    Dropped = 0;
  }
  if (dropped > 0) GetLog()->Write(UnicodeString(Source) + u": " + AsciiToUnicode(std::to_string(dropped)) + u" more lines not logged");
}

void TLogLineCap::Reset() {
  std::lock_guard guard(Lock);
  Kinds.clear();
  Written = 0;
  Dropped = 0;
}

bool TLogOncePerName::Write(const UnicodeString& name, const UnicodeString& text) {
  {
    std::lock_guard guard(Lock);
    // Once MaxNames names are stored, even names never said before are refused.
    if (Said.size() >= MaxNames || !Said.insert(name).second) return false;
  }
  GetLog()->Write(text);
  return true;
}

void TLogOncePerName::Reset() {
  std::lock_guard guard(Lock);
  Said.clear();
}
