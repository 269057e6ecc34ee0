#include "platform/host/HostScreenSaver.h"

#include <SDL.h>

#include "core/sxInstanceMutex.h"

void THostScreenSaverUtils::Dispose() {
  if (!InScreenSaverMode && SaverSuspended) {
    AllowScreenSaver(true);
    SaverSuspended = false;
  }
  TScreenSaverUtils::Dispose();
}

void THostScreenSaverUtils::AllowScreenSaver(bool allow) {
  // The hint is what SDL's video start-up reads; the call acts on video that
  // runs already (and does nothing before).
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, allow ? "1" : "0");
  if (allow)
    SDL_EnableScreenSaver();
  else
    SDL_DisableScreenSaver();
}

bool THostScreenSaverUtils::EnterScreenSaverMode() {
  if (!InScreenSaverMode) {
    AllowScreenSaver(true);
    SaverSuspended = false;
    InScreenSaverMode = true;
  }
  return true;
}

bool THostScreenSaverUtils::SuspendScreenSaver() {
  if (!InScreenSaverMode && !SaverSuspended) {
    AllowScreenSaver(false);
    SaverSuspended = true;
  }
  return SaverSuspended;
}

bool THostScreenSaverUtils::ResumeScreenSaver() {
  if (InScreenSaverMode || !SaverSuspended) return false;
  AllowScreenSaver(true);
  SaverSuspended = false;
  return true;
}

bool THostScreenSaverUtils::IsAlreadyRunning() { return InScreenSaverMode || IsInstanceMutexBusy(); }

void InitHostScreenSaver() {
  // SDL holds the screen saver off whenever its video runs unless told
  // otherwise; here that happens only while a show asks for it.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SetScreenSaverUtils(New<THostScreenSaverUtils>());
}

void DoneHostScreenSaver() { SetScreenSaverUtils(nullptr); }
