// The screen-saver service: one replaceable process-wide instance. The base
// does nothing and answers false; the platform installs the real one at
// start-up.
#pragma once

#include "core/SysObj.h"

class TScreenSaverUtils : public TRefObject {
 public:
  // Runs the program as the system's screen saver.
  virtual bool EnterScreenSaverMode() { return false; }
  // Keeps the screen saver and display sleep away.
  virtual bool SuspendScreenSaver() { return false; }
  virtual bool ResumeScreenSaver() { return false; }
  // True when a screen-saver instance of this program runs already.
  virtual bool IsAlreadyRunning() { return false; }
};

// The current instance; a base instance is made and kept when there is none.
// Borrowed: valid until the next SetScreenSaverUtils.
TScreenSaverUtils* GetScreenSaverUtils();
// Frees the current instance and keeps the new one (null allowed); takes
// over the caller's reference.
void SetScreenSaverUtils(TRef<TScreenSaverUtils> utils);

// Unit end: SetScreenSaverUtils(nullptr).
void DoneScreenSaverUtils();
