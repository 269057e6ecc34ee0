// The logs that write somewhere: serialised logs, the stream log and the
// file log; the start time and clock of the banners.
#pragma once

#include "core/kvStream.h"
#include "core/sxLog.h"
#include "core/sxThreads2.h"

// Writes whole lines under its own lock, so that lines of different threads
// never interleave.
class TExclLog : public TLog {
 public:
  void Create();
  void Write(const UnicodeString& text) override;

  TRef<TCriticalSection> Lock;

 protected:
  void Dispose() override;
};

// Lines in UTF-8 (each UTF-16 unit encoded by itself), each ended by CR LF;
// an empty stream gets the byte-order mark EF BB BF first.
class TStreamLog : public TExclLog {
 public:
  void Output(const UnicodeString& text) override;
  // Releases the stream when the log owns it, then forgets it.
  virtual void CloseStream();
  // A stream other than the current one replaces it (closing the current
  // one). With owns, the log takes over the caller's reference.
  void SetStream(TStream* stream, bool owns);

  TStream* Stream = nullptr;
  bool OwnsStream = false;

 protected:
  void Dispose() override;
};

// A log file opened for reading and writing, others may read it. An empty
// name is the program's name with ".log"; without append the file starts
// empty. Only a file of the user's own opens (FILE_FLAG_OWN_FILE_ONLY: no
// link is followed). A file that cannot be opened or written (locked by
// another process, a link, another's file) leaves the lines in memory
// instead.
class TFileLog : public TStreamLog {
 public:
  void Create(const UnicodeString& fileName, bool append);
};

// Taken at unit start: the local time and the millisecond clock.
extern TSystemTime LogStartTime;
extern int64_t LogStartTick;
// DD.MM.YYYY hh:mm:ss.zzz
UnicodeString FormatLogTime(const TSystemTime& time);

void InitKvLog();
