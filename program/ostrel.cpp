// The player: every unit started in dependency order, the host's start-up
// services installed, then the main block; the process ends with its code.
#include <cstdint>
#include <exception>

#include "core/SysObj.h"
#include "core/kvStartup.h"
#include "core/Units.h"
#include "effects/EffectsUnits.h"
#include "engine/MainUnit.h"
#include "engine/ViewerUnits.h"
#include "imaging/ImagingUnits.h"
#include "media/MediaUnits.h"
#include "platform/host/HostPathVariable.h"
#include "platform/host/HostUnits.h"
#include "platform/host/audio/HostAudioUnits.h"
#include "platform/host/video/HostEarlyKeys.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostLostDisplay.h"
#include "platform/host/video/HostStartup.h"
#include "platform/host/video/HostVideoUnits.h"
#include "platform/win/WinUnits.h"
#include "platform/win/winWndAPI.h"
#include "render3d/Render3DUnits.h"
#include "show/container/ContainerUnits.h"
#include "show/model/ModelUnits.h"
#include "text/TextUnits.h"
#include "ui/UiUnits.h"

// Hybrid-graphics drivers read these exported integers to pick the fast GPU.
extern "C" {
__attribute__((visibility("default"))) uint32_t NvOptimusEnablement = 0;
__attribute__((visibility("default"))) uint32_t AmdPowerXpressRequestHighPerformance = 0;
}

int main() {
  // Before any unit starts SDL: its D-Bus library looks programs up in PATH.
  DropRelativePathEntries();
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), TextUnits(), ContainerUnits(),
                   HostVideoUnits(), WinUnits(), Render3DUnits(), HostGLUnits(), EffectsUnits(), ModelUnits(),
                   MediaUnits(), HostAudioUnits(), UiUnits(), ViewerUnits()});
  NoteStartupPhase(u"units");
  // Before the first window: a key typed while the player starts is kept.
  WatchKeysBeforeTheWindow();
  NvOptimusEnablement = 1;
  AmdPowerXpressRequestHighPerformance = 1;
  SkipLeakReport = true;
  Hardware3DCheck = &HostCheckOpenGLDisplay;
  static_assert(DisplayLostExitCode == LostDisplayExitCode);
  UnreachableDisplayReason = [] { return StdUtf8ToUnicode(UnreachableDisplay()); };
  StartupErrorSink = &HostShowStartupError;
  // Collected errors go to the file, and without a display to standard
  // error: never into a box that waits for a click nobody can give.
  DrawnErrorBoxes = !HostStartupErrorsCollected() && WndAPI()->HasDisplay();
  int32_t code = 0;
  try {
    code = RunMainBlock();
  } catch (const std::exception& e) {
    ShowStartupError(StdUtf8ToUnicode(e.what()));
    code = RunTimeExitCode != 0 ? RunTimeExitCode : StartFailedExitCode;
  }
  EndProcess(code);
}
