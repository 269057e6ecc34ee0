// The off-screen OpenGL set-up of the benchmarks that draw as the player
// draws: the host's OpenGL back-end in place of the current one, a device
// of the frame's size with a screen on it and, for the composer's
// benchmarks, a drawer covering the whole screen.
#pragma once

#include <cstdint>
#include <string>

#include "render3d/Dev3DApp2.h"
#include "render3d/DrawManager3D3.h"

class TBenchGL {
 public:
  ~TBenchGL() { Close(); }
  // The back-end swapped in, the device and a screen on it that presents
  // without waiting; no screen where OpenGL is missing.
  void Open(int32_t width, int32_t height);
  // Open, and a drawer with its shaders drawing the whole screen; no drawer
  // where OpenGL is missing.
  void OpenComposer(int32_t width, int32_t height);
  // The drawer, screen and device let go, the earlier back-end put back.
  void Close();
  bool Ready() const { return Screen && Screen->HasDevice(); }

  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
  TDrawParams Params;

 private:
  bool Opened = false;
  T3DBackEnd* SavedBackEnd = nullptr;
};

// What the benchmarks that draw print as their label: llvmpipe's threads
// (LP_NUM_THREADS, or as many as the cores the process may use).
std::string LlvmpipeThreadLabel();
