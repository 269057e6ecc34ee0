// The small pictures of the OpenGL back-end: layers of array textures, one
// array per shape, taken and given back through the device store
// (THostGLStore::TakeLayer, GiveLayer).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host/video/HostGLFormat.h"
#include "render3d/Dev3DCore.h"

// Small pictures of one shape (kind, size, levels) as the layers of one
// array texture. A slide of captions draws thousands of them one after
// another, and a software renderer copies its whole drawing state (33 KB on
// llvmpipe) for every draw whose texture differs from the one before; draws
// of layers of one array bind one texture. Each layer keeps its own levels
// and is clamped or wrapped at its own edges, as a texture of its own is.
// Layers are taken and given back under the device lock.
class THostGLLayers : public TRefObject {
 public:
  void Create(const TGLKindFormat& format, uint8_t kind, int32_t width, int32_t height, int32_t levels,
              int32_t capacity);

  // Main thread: the array texture, made on first need; 0 when dead or
  // refused (the device result in `result`).
  uint32_t GetName(uint32_t* result = nullptr);
  bool Holds(uint8_t kind, int32_t width, int32_t height, int32_t levels) const {
    return Kind == kind && Width == width && Height == height && Levels == levels;
  }
  // A free layer; -1 when every one is taken.
  int32_t Take();
  void Give(int32_t layer);
  int32_t Taken() const { return Capacity - int32_t(Free.size()); }
  // The store died: the texture goes.
  void Detach();

  TGLKindFormat Format;
  uint8_t Kind = tkPicture;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Levels = 1;
  int32_t Capacity = 0;
  uint32_t Name = 0;
  bool Dead = false;
  std::vector<int32_t> Free;   // the last is taken next

 protected:
  void Dispose() override;
};
