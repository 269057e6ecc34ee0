/*
 * Sets up where log lines go. InitKvLog records the local start time and the millisecond clock.
 * TExclLog serialises each Write under its own critical section. TStreamLog encodes each line as
 * UTF-8 ending in CR LF on a stream it may own. TFileLog opens the log file, checks with a probe
 * byte that it can write, and falls back to a memory stream when it cannot.
 */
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
  // Only an empty stream gets the byte-order mark, so appending to an existing log never puts one
  // in mid-file.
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
  // Passing the current stream again keeps it open and only updates the ownership flag.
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
  // The log's path may have been prepared by others (a folder that came
  // with a show): it never writes through a link or into another's file.
  THandle handle = FileAPI().CreateFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_FLAG_OWN_FILE_ONLY, 0);
  TRef<TStream> stream;
  if (handle != INVALID_HANDLE_VALUE) {
    TRef<TFileStream> file = New<TFileStream>();
    file->Handle = handle;
    file->FileName = name;
    file->Access = GENERIC_READ | GENERIC_WRITE;
    file->ShareMode = FILE_SHARE_READ;
    try {
      // Appending moves to the end of the old content; without append, CREATE_ALWAYS has already
      // emptied the file.
      if (append) file->SetPosition(file->GetSize());
      // A file that opens but cannot take a byte is no log either.
      int64_t position = file->GetPosition();
      // The probe byte is written and cut off again, so size and position end as before; any
      // exception leaves stream empty and the lines go to memory instead.
      file->WriteByte(32);
      file->SetPosition(position);
      file->SetSize(position);
      stream = std::move(file);
    } catch (const std::exception&) {
    }
  }
  if (!stream) stream = New<TMemoryStream>();
  // The log takes over the only reference, whether to the file stream or to the memory fallback.
  SetStream(stream.Detach(), true);
}
