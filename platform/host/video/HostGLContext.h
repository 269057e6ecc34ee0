// The process's one OpenGL 3.3 core context. It is made on the main thread
// (EGL on Mesa's surfaceless platform: no window or display is needed) and
// only that thread calls OpenGL. Objects released on other threads leave
// their OpenGL names here; the main thread deletes them at its next call.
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

// HRESULT values of the device results the 3D layer maps to its codes.
enum : uint32_t {
  hrOk = 0,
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
  // Deletes the names left by other threads (context thread only).
  void FlushDeleted();
  // Binds the context again on its thread (after a library that may have
  // bound another).
  void MakeCurrent();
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
  bool Opened = false;
  bool Tried = false;
  bool LosePending = false;
  void* Display = nullptr;
  void* Context = nullptr;
  std::thread::id Thread;
  std::mutex DeleteLock;
  std::vector<std::pair<TGLName, uint32_t>> Deleted;
};

TGLContext& GLContext();
