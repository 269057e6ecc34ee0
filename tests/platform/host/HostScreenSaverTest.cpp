/*
 * Checks THostScreenSaverUtils through a subclass that records each request to allow or block the
 * desktop's screen saver. Suspending and resuming each act once, however often called. Screen
 * saver mode is entered once; it then refuses both and makes IsAlreadyRunning report true.
 * Destroying the object gives the screen saver back. An instance of this type is installed at
 * start, and against SDL's offscreen video driver suspending and resuming flip SDL's screen saver
 * state.
 */
#include "platform/host/HostScreenSaver.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/sxInstanceMutex.h"
#include "tests/support/TempFolder.h"

namespace {

// Records what the service asks of the desktop.
class TRecordingScreenSaver : public THostScreenSaverUtils {
 public:
  // Recording sets this pointer before any call; AllowScreenSaver dereferences it.
  std::vector<bool>* Calls = nullptr;

 protected:
  // Suspending records false and resuming records true.
  void AllowScreenSaver(bool allow) override { Calls->push_back(allow); }
};

using Calls = std::vector<bool>;

TRef<TRecordingScreenSaver> Recording(Calls& calls) {
  TRef<TRecordingScreenSaver> saver = New<TRecordingScreenSaver>();
  saver->Calls = &calls;
  return saver;
}

TEST(HostScreenSaver, SuspendAndResumeActOnce) {
  Calls calls;
  TRef<TRecordingScreenSaver> saver = Recording(calls);
  EXPECT_FALSE(saver->ResumeScreenSaver());  // nothing to resume
  EXPECT_EQ(calls, Calls{});
  EXPECT_TRUE(saver->SuspendScreenSaver());
  // A second suspend still succeeds but records nothing more.
  EXPECT_TRUE(saver->SuspendScreenSaver());
  EXPECT_EQ(calls, Calls{false});
  EXPECT_TRUE(saver->ResumeScreenSaver());
  EXPECT_FALSE(saver->ResumeScreenSaver());
  EXPECT_EQ(calls, (Calls{false, true}));
}

TEST(HostScreenSaver, ScreenSaverModeLastsAndBlocksSuspending) {
  // A program file of this test's own: other runs of the test program hold
  // the program's mutex.
  TTempFolder folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string savedRuntime = runtime ? runtime : "";
  // The runtime folder and the program file both point into the temporary folder, so the instance
  // mutex opened here is this test's own.
  setenv("XDG_RUNTIME_DIR", folder.HostPath().c_str(), 1);
  OpenInstanceMutex(folder / u"player.exe");
  Calls calls;
  TRef<TRecordingScreenSaver> saver = Recording(calls);
  // Before screen saver mode is entered, this process holding the mutex does not count as another
  // instance running.
  EXPECT_FALSE(saver->IsAlreadyRunning());  // this process owns its instance mutex
  EXPECT_TRUE(saver->EnterScreenSaverMode());
  EXPECT_TRUE(saver->EnterScreenSaverMode());
  EXPECT_EQ(calls, Calls{true});
  // In screen saver mode, suspend and resume both fail and record nothing.
  EXPECT_FALSE(saver->SuspendScreenSaver());
  EXPECT_FALSE(saver->ResumeScreenSaver());
  EXPECT_TRUE(saver->IsAlreadyRunning());
  EXPECT_EQ(calls, Calls{true});
  if (runtime)
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  // The program's own instance mutex is set up again once the environment is restored.
  InitInstanceMutex();
}

TEST(HostScreenSaver, EndGivesTheScreenSaverBack) {
  Calls calls;
  {
    TRef<TRecordingScreenSaver> saver = Recording(calls);
    saver->SuspendScreenSaver();
  }
  // Destroying a suspended saver resumes it, which records true.
  EXPECT_EQ(calls, (Calls{false, true}));
  calls.clear();
  {
    TRef<TRecordingScreenSaver> saver = Recording(calls);
    saver->EnterScreenSaverMode();
  }
  // Leaving screen saver mode through destruction records nothing beyond the entry.
  EXPECT_EQ(calls, Calls{true});
}

TEST(HostScreenSaver, InstalledAtStart) {
  EXPECT_NE(dynamic_cast<THostScreenSaverUtils*>(GetScreenSaverUtils()), nullptr);
}

TEST(HostScreenSaver, HoldsOffSdlsScreenSaver) {
  // The driver is set without overwriting, so a driver already chosen in the environment stands.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());  // the desktop's screen saver runs unless a show asks
  TRef<THostScreenSaverUtils> saver = New<THostScreenSaverUtils>();
  saver->SuspendScreenSaver();
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());
  saver->ResumeScreenSaver();
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
  saver->SuspendScreenSaver();
  // Releasing the last reference while suspended enables SDL's screen saver again.
  saver.reset();
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
