/*
 * Implements TBenchGL's swap of the 3D back-end. Open saves the current back-end class, releases
 * the engine and installs the host OpenGL one before asking for an engine. Close undoes these
 * steps in reverse order, and only after an Open.
 */
#include "tests/bench/BenchGL.h"

#include <cstdlib>

#include "platform/host/HostThreads.h"
#include "platform/host/video/HostGLEngine.h"

void TBenchGL::Open(int32_t width, int32_t height) {
  // Set before the engine check, so Close restores the saved back-end even when no engine or
  // device was made.
  Opened = true;
  SavedBackEnd = BackEnd3DClass;
  Release3DEngine();
  BackEnd3DClass = HostGLBackEnd();
  T3DEngine* engine = Get3DEngine();
  if (!engine) return;
  Device = engine->CreateOffscreenDevice(width, height);
  Screen = New<T3DScreen>();
  Screen->PresentInterval = 0;
  Screen->AssignDevice(Device.get());
}

void TBenchGL::OpenComposer(int32_t width, int32_t height) {
  Open(width, height);
  if (!Ready()) return;
  Drawer = New<T3DDrawer>(Screen.get());
  Drawer->CreateShaders();
  Params.PixelRect = TRect{0, 0, width, height};
  Params.ViewRect = TFloatRect{0, 0, float(width), float(height)};
  Params.LogicalSize = TFloatPoint{float(width), float(height)};
}

void TBenchGL::Close() {
  if (!Opened) return;
  Opened = false;
  Drawer.reset();
  Screen.reset();
  Device.reset();
  Release3DEngine();
  BackEnd3DClass = SavedBackEnd;
}

std::string LlvmpipeThreadLabel() {
  const char* threads = std::getenv("LP_NUM_THREADS");
  // The variable's text is printed as it stands, unchecked.
  return std::string("llvmpipe threads: ") +
         (threads ? threads : std::to_string(AllowedCoreCount()) + " (cores the process may use)");
}
