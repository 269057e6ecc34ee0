// The process-wide log every class writes its diagnostic lines to. There are
// no levels: a line is written, or dropped by the discarding log that is
// installed until start-up chooses another. By convention a class's lines
// begin with its name and a colon, or with Class.Method.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <span>

#include "core/SysObj.h"

// Base of the logs: Write hands each finished line to OutputProc, which is
// bound to the log's own Output when it is made.
class TLog : public TRefObject {
 public:
  void Create();

  virtual void Output(const UnicodeString& text);
  virtual void Write(const UnicodeString& text);

  // One line each: name, the value, suffix.
  void WriteInt(const UnicodeString& name, int32_t value, const UnicodeString& suffix = UnicodeString());
  // The value with up to 16 decimals, trailing zeros removed (0.25).
  void WriteFloat(const UnicodeString& name, double value, const UnicodeString& suffix = UnicodeString());
  void WriteFloats(const UnicodeString& name, std::span<const double> values,
                   const UnicodeString& suffix = UnicodeString());
  // "True" or "False".
  void WriteBool(const UnicodeString& name, bool value, const UnicodeString& suffix = UnicodeString());
  void WriteInts(const UnicodeString& name, std::span<const int32_t> values,
                 const UnicodeString& suffix = UnicodeString());
  void WritePoint(const UnicodeString& name, const TPoint& point, const UnicodeString& suffix = UnicodeString());
  void WriteRect(const UnicodeString& name, const TRect& rect, const UnicodeString& suffix = UnicodeString());
  // No line: the millisecond clock now, for WriteElapsed.
  void StartTimer(uint32_t& tick);
  // Name, the milliseconds since tick (below 2^32), suffix.
  void WriteElapsed(const UnicodeString& name, uint32_t tick, const UnicodeString& suffix = UnicodeString());

  // Program name and start time between two rules of 64 "=".
  void WriteStartBanner();
  // Stop time and the work time since the start between two rules of 64 "-".
  void WriteStopBanner();

  std::function<void(const UnicodeString&)> OutputProc;
};

// Drops every line.
class TDumpLog : public TLog {
 public:
  void Write(const UnicodeString& text) override;
};

// Sends every line to the debugger output (standard error). Takes no lock.
class TStdLog : public TLog {
 public:
  void Output(const UnicodeString& text) override;
};

// The current log; never null while the unit runs.
TLog* GetLog();
// Installs a log and takes over the caller's reference; the previous one is
// released. Null installs a new TDumpLog; the current log changes nothing.
// Called during start-up, before worker threads write.
void SetLog(TRef<TLog> log);
// Text to the debugger output (standard error here), one line per call;
// with a value other than INT32_MIN, the decimal value follows the text.
void DebugOutput(const UnicodeString& text, int32_t value = INT32_MIN);

// Unit start installs a TDumpLog; unit end releases the log.
void InitSxLog();
void DoneSxLog();
