#include "platform/host/video/HostPresent.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {
struct TGl {
  bool Loaded = false;
  void(APIENTRY* GenTextures)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* BindTexture)(GLenum, GLuint) = nullptr;
  void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
  void(APIENTRY* TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) = nullptr;
  void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint) = nullptr;
  void(APIENTRY* PixelStorei)(GLenum, GLint) = nullptr;
  void(APIENTRY* GenFramebuffers)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* DeleteFramebuffers)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* BindFramebuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  void(APIENTRY* BlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) = nullptr;
  void(APIENTRY* Finish)() = nullptr;
};

template <class T>
bool Bind(T& entry, const char* name) {
  entry = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
  return entry != nullptr;
}

bool LoadGl(TGl& gl) {
  if (gl.Loaded) return true;
  gl.Loaded = Bind(gl.GenTextures, "glGenTextures") && Bind(gl.DeleteTextures, "glDeleteTextures") &&
              Bind(gl.BindTexture, "glBindTexture") && Bind(gl.TexImage2D, "glTexImage2D") &&
              Bind(gl.TexSubImage2D, "glTexSubImage2D") && Bind(gl.TexParameteri, "glTexParameteri") &&
              Bind(gl.PixelStorei, "glPixelStorei") && Bind(gl.GenFramebuffers, "glGenFramebuffers") &&
              Bind(gl.DeleteFramebuffers, "glDeleteFramebuffers") && Bind(gl.BindFramebuffer, "glBindFramebuffer") &&
              Bind(gl.FramebufferTexture2D, "glFramebufferTexture2D") &&
              Bind(gl.BlitFramebuffer, "glBlitFramebuffer") && Bind(gl.Finish, "glFinish");
  return gl.Loaded;
}

struct TTarget {
  GLuint Texture = 0;
  GLuint Framebuffer = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

struct TPresenter {
  SDL_GLContext Context = nullptr;
  TGl Gl;
  std::unordered_map<SDL_Window*, TTarget> Targets;
  std::vector<uint8_t> Rows;  // a tight copy when the rows are not 4-byte aligned
};

TPresenter& Presenter() {
  static TPresenter presenter;
  return presenter;
}
}  // namespace

bool PresentPixelsInWindow(SDL_Window* window, const TPixelView& pixels, const TRect& source, TPoint dest) {
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) || !pixels.Pixels || pixels.Width <= 0 || pixels.Height <= 0)
    return false;
  TRect area = IntersectRects(source, {0, 0, pixels.Width, pixels.Height});
  TPresenter& presenter = Presenter();
  if (!presenter.Context) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    presenter.Context = SDL_GL_CreateContext(window);
    if (!presenter.Context) return false;
  }
  if (SDL_GL_MakeCurrent(window, presenter.Context) != 0 || !LoadGl(presenter.Gl)) return false;
  TGl& gl = presenter.Gl;
  TTarget& target = presenter.Targets[window];
  if (!target.Texture) {
    gl.GenTextures(1, &target.Texture);
    gl.GenFramebuffers(1, &target.Framebuffer);
  }
  gl.BindTexture(GL_TEXTURE_2D, target.Texture);
  if (target.Width != pixels.Width || target.Height != pixels.Height) {
    // A new size: the whole picture goes up.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.Width, pixels.Height, 0, GL_BGR, GL_UNSIGNED_BYTE, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    target.Width = pixels.Width;
    target.Height = pixels.Height;
    area = {0, 0, pixels.Width, pixels.Height};
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, target.Framebuffer);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.Texture, 0);
  }
  if (!area.IsEmpty()) {
    const uint8_t* first = pixels.Pixels + static_cast<size_t>(area.Top) * pixels.Stride + area.Left * 3;
    int32_t alignedRow = (pixels.Width * 3 + 3) / 4 * 4;
    if (pixels.Stride == alignedRow) {
      gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, pixels.Width);
      gl.TexSubImage2D(GL_TEXTURE_2D, 0, area.Left, area.Top, area.Width(), area.Height(), GL_BGR, GL_UNSIGNED_BYTE,
                       first);
    } else {
      size_t row = static_cast<size_t>(area.Width()) * 3;
      presenter.Rows.resize(row * area.Height());
      for (int32_t y = 0; y < area.Height(); ++y)
        std::copy_n(first + static_cast<size_t>(y) * pixels.Stride, row, presenter.Rows.data() + row * y);
      gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      gl.TexSubImage2D(GL_TEXTURE_2D, 0, area.Left, area.Top, area.Width(), area.Height(), GL_BGR, GL_UNSIGNED_BYTE,
                       presenter.Rows.data());
    }
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  // The window's back buffer holds nothing after a swap: the whole picture
  // is copied each time, rows turned over (the texture's first row is the
  // picture's top, OpenGL's first row is the bottom).
  int windowWidth = 0, windowHeight = 0;
  SDL_GL_GetDrawableSize(window, &windowWidth, &windowHeight);
  TPoint origin{dest.X - source.Left, dest.Y - source.Top};
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, target.Framebuffer);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.BlitFramebuffer(0, 0, pixels.Width, pixels.Height, origin.X, windowHeight - origin.Y, origin.X + pixels.Width,
                     windowHeight - origin.Y - pixels.Height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  SDL_GL_SwapWindow(window);
  return true;
}

void ForgetPresentTarget(SDL_Window* window) {
  TPresenter& presenter = Presenter();
  auto found = presenter.Targets.find(window);
  if (found == presenter.Targets.end()) return;
  if (presenter.Context && SDL_GL_MakeCurrent(window, presenter.Context) == 0 && presenter.Gl.Loaded) {
    presenter.Gl.DeleteTextures(1, &found->second.Texture);
    presenter.Gl.DeleteFramebuffers(1, &found->second.Framebuffer);
  }
  presenter.Targets.erase(found);
}
