#include "platform/host/video/HostGLWindows.h"

#include <SDL.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/sxLog.h"
#include "platform/host/video/HostGLContext.h"

namespace {

// What is kept for one OpenGL window.
struct TWindowPicture {
  GLuint Texture = 0;
  GLuint Framebuffer = 0;
  TPoint Size{0, 0};
  // Where software pixels show: a device then draws into the picture, not
  // over the whole drawable, until a device present covers the window.
  TRect Software;
  // The swap interval asked for and the one in force while this window was
  // last swapped.
  int32_t Asked = -3;
  int32_t Set = -3;
};

std::unordered_map<SDL_Window*, TWindowPicture>& Pictures() {
  static std::unordered_map<SDL_Window*, TWindowPicture> pictures;
  return pictures;
}

// The interval the context swaps at now (GLX may keep it per drawable or
// per context: it is set again whenever either may differ).
int32_t ContextInterval = -3;
bool IntervalLogged = false;

TRect Union(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

TPoint WindowSize(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  return {std::max(w, 1), std::max(h, 1)};
}

TPoint DrawableSize(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  return {w, h};
}

// The swap interval for mode (1: at the vertical blank, where the driver
// offers it with a late frame shown at once; 0: at once), set when it may
// differ; the interval in force.
int32_t ApplyInterval(TWindowPicture& picture, int32_t mode, bool device) {
  if (picture.Asked == mode && picture.Set == ContextInterval) return picture.Set;
  int32_t set;
  if (mode == 1 && SDL_GL_SetSwapInterval(-1) == 0)
    set = -1;
  else if (mode == 1 && SDL_GL_SetSwapInterval(1) == 0)
    set = 1;
  else if (SDL_GL_SetSwapInterval(0) == 0)
    set = 0;
  else
    set = SDL_GL_GetSwapInterval();
  picture.Asked = mode;
  picture.Set = ContextInterval = set;
  if (device) {
    GLPresentCounters().IntervalAsked = mode;
    GLPresentCounters().IntervalSet = set;
    if (!IntervalLogged) {
      IntervalLogged = true;
      UnicodeString what = set == -1  ? u"-1 (the vertical blank; a late frame at once)"
                           : set == 1 ? u"1 (the vertical blank)"
                                      : u"0 (at once)";
      if (mode == 1 && set == 0) what += u"; the driver offers no wait for the blank: presents keep the clock";
      GetLog()->Write(u"OpenGL: swap interval " + what);
    }
  }
  return set;
}

// The picture at the window's size; what it held stays where it fits.
bool EnsurePicture(SDL_Window* window, TWindowPicture& picture) {
  TPoint size = WindowSize(window);
  if (picture.Texture && picture.Size == size) return true;
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.X, size.Y, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return false;
  }
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (picture.Texture) {
    int32_t w = std::min(size.X, picture.Size.X), h = std::min(size.Y, picture.Size.Y);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.Framebuffer);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    GLContext().Delete(TGLName::Framebuffer, picture.Framebuffer);
    GLContext().Delete(TGLName::Texture, picture.Texture);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  picture.Texture = texture;
  picture.Framebuffer = framebuffer;
  picture.Size = size;
  return true;
}

uint32_t Swap(SDL_Window* window, TWindowPicture& picture, int32_t mode, bool device, bool& waitsForBlank) {
  waitsForBlank = ApplyInterval(picture, mode, device) != 0;
  SDL_GL_SwapWindow(window);
  ++GLPresentCounters().Swaps;
  return GLContext().TakeResult();
}

// The picture into the whole drawable (its rows turned bottom-up), swapped.
uint32_t ShowPicture(SDL_Window* window, TWindowPicture& picture, int32_t mode, bool device, bool& waitsForBlank) {
  TPoint drawable = DrawableSize(window);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.Framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, picture.Size.X, picture.Size.Y, 0, drawable.Y, drawable.X, 0, GL_COLOR_BUFFER_BIT,
                    drawable == picture.Size ? GL_NEAREST : GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return Swap(window, picture, mode, device, waitsForBlank);
}
}  // namespace

TGLPresentCounters& GLPresentCounters() {
  static TGLPresentCounters counters;
  return counters;
}

bool IsGLWindow(SDL_Window* window) {
  return window && GLContext().DrawsIntoWindows() && (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL);
}

bool DrawsIntoWindow(SDL_Window* window, const TRect& rect, TPoint size) {
  if (!IsGLWindow(window)) return false;
  TPoint client = WindowSize(window);
  if (rect != TRect{0, 0, client.X, client.Y} || DrawableSize(window) != size) return false;
  auto found = Pictures().find(window);
  return found == Pictures().end() || found->second.Software.IsEmpty();
}

TPoint GLWindowSize(SDL_Window* window) { return WindowSize(window); }

int32_t BindWindowDrawable(SDL_Window* window) {
  if (!IsGLWindow(window) || !GLContext().BindWindow(window)) return 0;
  return DrawableSize(window).Y;
}

uint32_t SwapDeviceWindow(SDL_Window* window, uint8_t intervalMode, bool& waitsForBlank) {
  waitsForBlank = false;
  if (!IsGLWindow(window) || !GLContext().BindWindow(window)) return hrOccluded;
  return Swap(window, Pictures()[window], intervalMode ? 1 : 0, true, waitsForBlank);
}

uint32_t PresentFramebufferInWindow(SDL_Window* window, uint32_t framebuffer, const TRect& source, const TRect& dest,
                                    uint8_t intervalMode, bool& waitsForBlank) {
  waitsForBlank = false;
  if (!IsGLWindow(window) || !GLContext().BindWindow(window) || source.IsEmpty() || dest.IsEmpty()) return hrOccluded;
  TWindowPicture& picture = Pictures()[window];
  if (!EnsurePicture(window, picture)) return GLContext().TakeResult();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, picture.Framebuffer);
  glDisable(GL_SCISSOR_TEST);
  bool scaled = source.Width() != dest.Width() || source.Height() != dest.Height();
  glBlitFramebuffer(source.Left, source.Top, source.Right, source.Bottom, dest.Left, dest.Top, dest.Right, dest.Bottom,
                    GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
  // A device over all of the window covers what software painted there.
  if (dest.Left <= 0 && dest.Top <= 0 && dest.Right >= picture.Size.X && dest.Bottom >= picture.Size.Y)
    picture.Software = TRect{};
  return ShowPicture(window, picture, intervalMode ? 1 : 0, true, waitsForBlank);
}

bool PresentPixelsInGLWindow(SDL_Window* window, const TPixelView& pixels, const TRect& source, TPoint dest) {
  if (!IsGLWindow(window) || !pixels.Pixels || pixels.Width <= 0 || pixels.Height <= 0) return false;
  if (!GLContext().BindWindow(window)) return false;
  TWindowPicture& picture = Pictures()[window];
  if (!EnsurePicture(window, picture)) return false;
  // The source area that lands inside the picture.
  TRect area = IntersectRects(source, {0, 0, pixels.Width, pixels.Height});
  TRect target{dest.X + area.Left - source.Left, dest.Y + area.Top - source.Top, 0, 0};
  target.Right = target.Left + area.Width();
  target.Bottom = target.Top + area.Height();
  TRect shown = IntersectRects(target, {0, 0, picture.Size.X, picture.Size.Y});
  if (!shown.IsEmpty()) {
    area = TRect{area.Left + shown.Left - target.Left, area.Top + shown.Top - target.Top, 0, 0};
    area.Right = area.Left + shown.Width();
    area.Bottom = area.Top + shown.Height();
    const uint8_t* first = pixels.Pixels + size_t(area.Top) * size_t(pixels.Stride) + size_t(area.Left) * 3;
    glBindTexture(GL_TEXTURE_2D, picture.Texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (pixels.Stride % 3 == 0) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, pixels.Stride / 3);
      glTexSubImage2D(GL_TEXTURE_2D, 0, shown.Left, shown.Top, shown.Width(), shown.Height(), GL_BGR, GL_UNSIGNED_BYTE,
                      first);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
      std::vector<uint8_t> rows(size_t(shown.Width()) * 3 * size_t(shown.Height()));
      for (int32_t y = 0; y < shown.Height(); ++y)
        std::copy_n(first + size_t(y) * size_t(pixels.Stride), size_t(shown.Width()) * 3,
                    rows.begin() + ptrdiff_t(size_t(y) * size_t(shown.Width()) * 3));
      glTexSubImage2D(GL_TEXTURE_2D, 0, shown.Left, shown.Top, shown.Width(), shown.Height(), GL_BGR, GL_UNSIGNED_BYTE,
                      rows.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    picture.Software = Union(picture.Software, shown);
  }
  bool waits = false;
  return ShowPicture(window, picture, 0, false, waits) == 0;
}

void ForgetGLWindow(SDL_Window* window) {
  auto found = Pictures().find(window);
  if (found != Pictures().end()) {
    GLContext().Delete(TGLName::Framebuffer, found->second.Framebuffer);
    GLContext().Delete(TGLName::Texture, found->second.Texture);
    Pictures().erase(found);
  }
  GLContext().ForgetWindow(window);
}

void SwapWindowOnly(SDL_Window* window) { SDL_GL_SwapWindow(window); }
