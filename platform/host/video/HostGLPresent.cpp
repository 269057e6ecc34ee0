#include "platform/host/video/HostGLPresent.h"

#include <SDL.h>

#include <vector>

#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLWindows.h"
#include "platform/host/video/HostWindowSystem.h"

uint32_t PresentToWindow(THandle window, uint32_t framebuffer, const TRect& source, const TRect& dest) {
  THostWindowSystem* windows = HostWindowSystem();
  SDL_Window* native = windows ? windows->NativeWindow(HWND(window)) : nullptr;
  if (!native || source.IsEmpty() || dest.IsEmpty()) return hrOccluded;
  // The window's own framebuffer, never one through an SDL renderer: that
  // would bind a context of its own on this thread.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* surface = SDL_GetWindowSurface(native);
  GLContext().MakeCurrent();
  if (!surface) return hrOccluded;
  // Kept from frame to frame (the drawing thread's only): a fresh block of
  // a frame's size a frame costs the system's zeroed pages every time.
  static std::vector<uint8_t> pixels;
  pixels.resize(size_t(source.Width()) * size_t(source.Height()) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(source.Left, source.Top, source.Width(), source.Height(), GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  ++GLPresentCounters().ReadBacks;
  uint32_t result = GLContext().TakeResult();
  if (result != 0) return result;
  SDL_Surface* read = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), source.Width(), source.Height(), 32,
                                                         source.Width() * 4, SDL_PIXELFORMAT_XRGB8888);
  if (!read) return hrOccluded;
  SDL_Rect from{0, 0, source.Width(), source.Height()};
  SDL_Rect to{dest.Left, dest.Top, dest.Width(), dest.Height()};
  SDL_SetSurfaceBlendMode(read, SDL_BLENDMODE_NONE);
  if (from.w == to.w && from.h == to.h)
    SDL_BlitSurface(read, &from, surface, &to);
  else
    SDL_BlitScaled(read, &from, surface, &to);
  SDL_FreeSurface(read);
  SDL_Rect shown{dest.Left, dest.Top, dest.Width(), dest.Height()};
  SDL_UpdateWindowSurfaceRects(native, &shown, 1);
  GLContext().MakeCurrent();
  return 0;
}
