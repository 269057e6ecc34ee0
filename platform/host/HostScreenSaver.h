// The screen-saver service on Linux: the desktop's screen saver and display
// sleep are held off through SDL while a show plays. Running as the system's
// screen saver is a mode of the program only: Linux desktops start no
// program as their screen saver.
#pragma once

#include "core/kvScreenSaverUtils.h"

class THostScreenSaverUtils : public TScreenSaverUtils {
 public:
  // Once entered, the mode lasts until the process ends; suspending and
  // resuming then do nothing.
  bool EnterScreenSaverMode() override;
  bool SuspendScreenSaver() override;
  bool ResumeScreenSaver() override;
  // In the mode, or while another process runs the same program file.
  bool IsAlreadyRunning() override;

  bool InScreenSaverMode = false;
  bool SaverSuspended = false;

 protected:
  // Lets the desktop's screen saver and display sleep run, or holds them off.
  virtual void AllowScreenSaver(bool allow);
  // Gives back what the service changed.
  void Dispose() override;
};

// Installs the service with SetScreenSaverUtils; the unit end restores the
// screen saver and removes the service.
void InitHostScreenSaver();
void DoneHostScreenSaver();
