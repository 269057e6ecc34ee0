// The player's log taken by a test for its scope: the lines written
// meanwhile, from any thread, and the log before it back at its end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/sxLog.h"
#include "core/sxTypes.h"

class TCapturedLog {
 public:
  TCapturedLog() : Previous(TRef<TLog>::Share(GetLog())), Lines(New<TLines>()) { SetLog(Lines); }
  ~TCapturedLog() { SetLog(Previous); }
  TCapturedLog(const TCapturedLog&) = delete;
  TCapturedLog& operator=(const TCapturedLog&) = delete;

  // The lines that hold part, in UTF-8.
  std::vector<std::string> With(const std::string& part) const {
    std::lock_guard lock(Lines->Lock);
    std::vector<std::string> found;
    for (const std::string& line : Lines->Written)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  class TLines : public TLog {
   public:
    void Output(const UnicodeString& text) override {
      std::lock_guard lock(Lock);
      Written.push_back(UnicodeToStdUtf8(text));
    }
    mutable std::mutex Lock;
    std::vector<std::string> Written;
  };

  TRef<TLog> Previous;
  TRef<TLines> Lines;
};
