#include "core/kvLog.h"

#include <utility>

#include "core/kvDateUtils.h"
#include "core/kvTimer2.h"
#include "core/kvUTF8.h"
#include "core/sxFileStream.h"
#include "core/sxFileUtils.h"

TSystemTime LogStartTime;
int64_t LogStartTick = 0;

UnicodeString FormatLogTime(const TSystemTime& time) { return FormatDateTime(time, u"DD.MM.YYYY", TIME_ALL); }

void InitKvLog() {
  GetLocalTime(LogStartTime);
  LogStartTick = GetTimeMs();
}

// TExclLog

void TExclLog::Create() {
  TLog::Create();
  Lock = New<TCriticalSection>();
}

void TExclLog::Dispose() {
  Lock.reset();
  TLog::Dispose();
}

void TExclLog::Write(const UnicodeString& text) {
  TLockGuard guard(*Lock);
  TLog::Write(text);
}

// TStreamLog

void TStreamLog::Output(const UnicodeString& text) {
  if (!Stream) return;
  AnsiString line;
  if (Stream->GetSize() == 0) line = "\xEF\xBB\xBF";
  line += UnicodeToUtf8(text);
  line += "\r\n";
  Stream->WriteAnsi(line);
}

void TStreamLog::CloseStream() {
  TStream* stream = std::exchange(Stream, nullptr);
  if (OwnsStream && stream) stream->Release();
}

void TStreamLog::SetStream(TStream* stream, bool owns) {
  if (stream != Stream) CloseStream();
  Stream = stream;
  OwnsStream = owns;
}

void TStreamLog::Dispose() {
  CloseStream();
  TExclLog::Dispose();
}

// TFileLog

void TFileLog::Create(const UnicodeString& fileName, bool append) {
  TStreamLog::Create();
  UnicodeString name = fileName.empty() ? ChangeFileExt(ExeName, u".log") : fileName;
  TRef<TStream> stream;
  try {
    TRef<TFileStream> file =
        New<TFileStream>(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, append ? OPEN_ALWAYS : CREATE_ALWAYS);
    if (append) file->SetPosition(file->GetSize());
    // A file that opens but cannot take a byte is no log either.
    int64_t position = file->GetPosition();
    file->WriteByte(32);
    file->SetPosition(position);
    file->SetSize(position);
    stream = std::move(file);
  } catch (const std::exception&) {
    stream = New<TMemoryStream>();
  }
  SetStream(stream.Detach(), true);
}
