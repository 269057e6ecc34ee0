/*
 * Keeps a pool of layer indices for one array texture and makes the texture lazily on the context
 * thread. Create fills the free list, Take and Give move indices out and back, GetName builds the
 * storage on first need, and Detach or Dispose releases it.
 */
#include "platform/host/video/HostGLLayers.h"

#include <algorithm>

#include "platform/host/video/HostGLContext.h"

void THostGLLayers::Create(const TGLKindFormat& format, uint8_t kind, int32_t width, int32_t height, int32_t levels,
                           int32_t capacity) {
  TRefObject::Create();
  Format = format;
  Kind = kind;
  Width = width;
  Height = height;
  Levels = levels;
  Capacity = capacity;
  // Pushed from the top down so the back is 0: with capacity 3, Free is [2, 1, 0] and Take hands
  // out 0, then 1, then 2.
  for (int32_t layer = capacity - 1; layer >= 0; --layer) Free.push_back(layer);
}

void THostGLLayers::Dispose() {
  GLContext().Release(TGLName::Texture, Name);
  TRefObject::Dispose();
}

void THostGLLayers::Detach() {
  GLContext().Release(TGLName::Texture, Name);
  Dead = true;
}

int32_t THostGLLayers::Take() {
  if (Free.empty()) return -1;
  int32_t layer = Free.back();
  Free.pop_back();
  return layer;
}

void THostGLLayers::Give(int32_t layer) { Free.push_back(layer); }

uint32_t THostGLLayers::GetName(uint32_t* result) {
  if (result) *result = hrOk;
  if (Dead || !GLContext().OnContextThread()) return 0;
  if (Name) return Name;
  // Clears any earlier error so the result read after the uploads belongs to them alone.
  GLContext().TakeResult();
  glGenTextures(1, &Name);
  glBindTexture(GL_TEXTURE_2D_ARRAY, Name);
  // Its levels known first, as a texture's (THostGLTexture::GetName).
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, Levels - 1);
  // Each level halves, never below 1: 100 wide with 3 levels gives 100, 50, 25.
  for (int32_t level = 0; level < Levels; ++level)
    glTexImage3D(GL_TEXTURE_2D_ARRAY, level, GLint(Format.Internal), std::max(1, Width >> level),
                 std::max(1, Height >> level), Capacity, 0, Format.Format, Format.Type, nullptr);
  uint32_t made = GLContext().TakeResult();
  if (result) *result = made;
  if (made != hrOk) {
    glDeleteTextures(1, &Name);
    Name = 0;
  }
  return Name;
}
