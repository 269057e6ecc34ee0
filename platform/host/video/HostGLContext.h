// The process's one OpenGL 3.3 core context. It is made on the main thread
// and only that thread calls OpenGL. With a display (SDL's x11 or wayland
// video) it is SDL's context for windows: every top-level window is an
// OpenGL window the context draws into and swaps (a hidden 1 x 1 window is
// its drawable while no other is bound). Without one (SDL's offscreen
// driver, no video), or when no window context can be had, it is EGL on
// Mesa's surfaceless platform and windows show frames read back. Objects
// released on other threads leave their OpenGL names here; the main thread
// deletes them at its next call.
//
// Only platform/host/video includes this header.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SDL_Window;

// HRESULT values of the device results the 3D layer maps to its codes.
enum : uint32_t {
  hrOk = 0,
  hrOccluded = 0x08760878,  // a success: nothing was shown
  hrNotImplemented = 0x80004001,
  hrInvalidCall = 0x8876086C,
  hrOutOfVideoMemory = 0x8876017C,
  hrDeviceLost = 0x88760868,
};

enum class TGLName : uint8_t { Texture, Buffer, Framebuffer, VertexArray, Program, Shader };

class TGLContext {
 public:
  // Makes and binds the context on the calling thread once; false, with one
  // log line, when there is no OpenGL 3.3 core context to be had. A second
  // call answers the first call's result.
  bool Open();
  bool IsOpen() const { return Opened; }
  // True on the thread the context is bound to.
  bool OnContextThread() const;
  // Deletes the name now on the context thread, else at the next Flush.
  void Delete(TGLName kind, uint32_t name);
  // Deletes the name as Delete does and clears the holder, so it is not
  // deleted twice.
  void Release(TGLName kind, uint32_t& name) {
    Delete(kind, name);
    name = 0;
  }
  // Deletes the names left by other threads (context thread only).
  void FlushDeleted();
  // Binds the context again on its thread (after a library that may have
  // bound another), with the window it drew into last.
  void MakeCurrent();
  // Whether the context draws into windows (made for SDL's OpenGL windows).
  bool DrawsIntoWindows() const { return Opened && WindowContext; }
  // Whether top-level windows should be OpenGL windows: a display is there
  // and the context (opened now when it was not tried yet, main thread
  // only) draws into windows.
  bool WantsWindows();
  // Main thread: makes window the drawable of the context (framebuffer 0);
  // false when it cannot be bound.
  bool BindWindow(SDL_Window* window);
  // The window framebuffer 0 draws into now; null while none is bound.
  SDL_Window* BoundWindow() const { return Bound; }
  // A window that goes: the context leaves it first.
  void ForgetWindow(SDL_Window* window);
  // Unbinds and destroys the context (unit end).
  void Close();

  // The error OpenGL reports since the last call, as a device result: out
  // of memory, invalid operations and values, or the test's device loss.
  uint32_t TakeResult();
  // Test switch: the next TakeResult reports the device lost.
  void LoseDevice() { LosePending = true; }

  std::string Vendor;
  std::string Renderer;
  int32_t MaxTextureSize = 0;
  int32_t MaxAnisotropy = 1;

 private:
  bool OpenSurfaceless();
  bool OpenForWindows();
  void ReadFacts();

  bool Opened = false;
  bool Tried = false;
  bool WindowContext = false;
  SDL_Window* Home = nullptr;   // the hidden drawable of a window context
  SDL_Window* Bound = nullptr;  // a window of the window system, when bound
  bool LosePending = false;
  void* Display = nullptr;
  void* Context = nullptr;
  std::thread::id Thread;
  std::mutex DeleteLock;
  std::vector<std::pair<TGLName, uint32_t>> Deleted;
};

TGLContext& GLContext();

// Sets SDL's OpenGL attributes every OpenGL window and the context share
// (3.3 core, double-buffered 8-bit RGB, no depth, stencil or samples).
void SetGLWindowAttributes();
// Whether SDL's video driver shows windows on a display (not the offscreen
// or dummy driver): only then are windows OpenGL windows.
bool SdlDriverHasDisplay();
