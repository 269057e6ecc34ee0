/*
 * Keeps the process-wide current log and the formatting helpers that turn values into single
 * lines. Each TLog writer builds its text and passes it to Write, which calls OutputProc, bound at
 * creation to the virtual Output; subclasses change either end, TDumpLog by dropping lines in
 * Write and TStdLog by sending them to standard error. SetLog replaces the current log, and
 * InitSxLog must run before GetLog is used.
 */
#include "core/sxLog.h"

#include <cstdio>
#include <string>

#include "core/kvLog.h"
#include "core/kvTimer2.h"
#include "core/kvDateUtils.h"
#include "core/sxFileUtils.h"

namespace {
TRef<TLog> CurrentLog;

UnicodeString Decimal(int64_t value) { return AsciiToUnicode(std::to_string(value)); }
}  // namespace

// TLog

void TLog::Create() {
  TRefObject::Create();
  // Because Write goes through OutputProc, assigning another function to it redirects the lines
  // without a subclass.
  OutputProc = [this](const UnicodeString& text) { Output(text); };
}

void TLog::Output(const UnicodeString&) {}

void TLog::Write(const UnicodeString& text) { OutputProc(text); }

void TLog::WriteInt(const UnicodeString& name, int32_t value, const UnicodeString& suffix) {
  Write(name + Decimal(value) + suffix);
}

void TLog::WriteFloat(const UnicodeString& name, double value, const UnicodeString& suffix) {
  Write(name + FloatToStrTrim(value, 16) + suffix);
}

void TLog::WriteFloats(const UnicodeString& name, std::span<const double> values, const UnicodeString& suffix) {
  UnicodeString line = name;
  // Values are joined by ", ": {1.5, 2} gives "name1.5, 2".
  for (size_t i = 0; i < values.size(); ++i) line += (i ? u", " : u"") + FloatToStrTrim(values[i], 16);
  Write(line + suffix);
}

void TLog::WriteBool(const UnicodeString& name, bool value, const UnicodeString& suffix) {
  Write(name + (value ? u"True" : u"False") + suffix);
}

void TLog::WriteInts(const UnicodeString& name, std::span<const int32_t> values, const UnicodeString& suffix) {
  UnicodeString line = name;
  for (size_t i = 0; i < values.size(); ++i) line += (i ? u", " : u"") + Decimal(values[i]);
  Write(line + suffix);
}

void TLog::WritePoint(const UnicodeString& name, const TPoint& point, const UnicodeString& suffix) {
  Write(name + Decimal(point.X) + u", " + Decimal(point.Y) + suffix);
}

void TLog::WriteRect(const UnicodeString& name, const TRect& rect, const UnicodeString& suffix) {
  Write(name + Decimal(rect.Left) + u", " + Decimal(rect.Top) + u", " + Decimal(rect.Right) + u", " +
        Decimal(rect.Bottom) + suffix);
}

void TLog::StartTimer(uint32_t& tick) { tick = static_cast<uint32_t>(GetTimeMs()); }

void TLog::WriteElapsed(const UnicodeString& name, uint32_t tick, const UnicodeString& suffix) {
  // The tick keeps the clock's low 32 bits; so does the difference, which
  // stays right when the clock passes 2^32 ms (49.7 days) meanwhile.
  Write(name + Decimal(static_cast<uint32_t>(GetTimeMs()) - tick) + suffix);
}

void TLog::WriteStartBanner() {
  Write(UnicodeString());
  Write(UnicodeString(64, u'='));
  Write(u"Program : " + UserPath(ExeName));
  Write(u"started : " + FormatLogTime(LogStartTime));
  Write(UnicodeString(64, u'='));
}

void TLog::WriteStopBanner() {
  TSystemTime now;
  GetLocalTime(now);
  Write(UnicodeString());
  Write(UnicodeString(64, u'-'));
  // Both sides are 64-bit milliseconds, so the work time does not wrap here.
  Write(u"Program stoped : " + FormatLogTime(now) + u" (work time : " + Decimal(GetTimeMs() - LogStartTick) + u" ms)");
  Write(UnicodeString(64, u'-'));
}

// TDumpLog

void TDumpLog::Write(const UnicodeString&) {}

// TStdLog

void TStdLog::Output(const UnicodeString& text) { DebugOutput(text); }

// Holder

TLog* GetLog() { return CurrentLog.get(); }

void SetLog(TRef<TLog> log) {
  // Installing the current log again changes nothing.
  if (log == CurrentLog) return;
  if (!log) {
    // A null log is replaced by a discarding one, so GetLog never returns null after start-up.
    SetLog(New<TDumpLog>());
    return;
  }
  // The previous log is held until the new one is installed, so it is released only after
  // CurrentLog already points to the new log.
  TRef<TLog> old = std::move(CurrentLog);
  CurrentLog = std::move(log);
}

void DebugOutput(const UnicodeString& text, int32_t value) {
  std::string line = UnicodeToStdUtf8(text);
  // INT32_MIN marks that no value was given, so that value itself can never be printed.
  if (value != INT32_MIN) line += std::to_string(value);
  line += '\n';
  // One write per line keeps lines of different threads apart.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void InitSxLog() { SetLog(New<TDumpLog>()); }

void DoneSxLog() { CurrentLog.reset(); }
