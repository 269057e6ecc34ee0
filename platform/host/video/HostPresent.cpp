#include "platform/host/video/HostPresent.h"

#include <SDL.h>

#include "platform/host/video/HostGLWindows.h"

// An OpenGL window shows the pixels through its picture; any other window
// takes them into its own framebuffer, never through an SDL renderer or a
// second OpenGL context (it would take the place of the process's one).
bool PresentPixelsInWindow(SDL_Window* window, const TPixelView& pixels, const TRect& source, TPoint dest) {
  if (!window || !pixels.Pixels || pixels.Width <= 0 || pixels.Height <= 0) return false;
  if (IsGLWindow(window)) return PresentPixelsInGLWindow(window, pixels, source, dest);
  TRect area = IntersectRects(source, {0, 0, pixels.Width, pixels.Height});
  // Never through an SDL renderer: it would bind a context of its own.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  if (area.IsEmpty()) return true;
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels.Pixels), pixels.Width,
                                                            pixels.Height, 24, pixels.Stride, SDL_PIXELFORMAT_BGR24);
  if (!picture) return false;
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  SDL_Rect from{area.Left, area.Top, area.Width(), area.Height()};
  SDL_Rect to{dest.X + area.Left - source.Left, dest.Y + area.Top - source.Top, area.Width(), area.Height()};
  bool shown = SDL_BlitSurface(picture, &from, surface, &to) == 0;
  SDL_FreeSurface(picture);
  // Only the presented part of the window changes.
  SDL_Rect changed{dest.X + area.Left - source.Left, dest.Y + area.Top - source.Top, area.Width(), area.Height()};
  return shown && SDL_UpdateWindowSurfaceRects(window, &changed, 1) == 0;
}

void ForgetPresentTarget(SDL_Window* window) { ForgetGLWindow(window); }
