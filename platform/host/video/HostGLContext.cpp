/*
 * Opens and keeps the process's one OpenGL 3.3 core context. When SDL's video driver shows
 * windows, it first tries an SDL window context whose drawable is a hidden 1 x 1 home window;
 * failing that, or with no display, it uses EGL on the surfaceless platform. Open runs once until
 * Close, and ReadFacts records the owning thread and the driver's limits. BindWindow, ForgetWindow
 * and MakeCurrent move the context between the bound window and Home. Names released on other
 * threads wait in Deleted, under DeleteLock, until FlushDeleted runs on the context thread.
 */
#include "platform/host/video/HostGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <cstring>

#include "core/sxLog.h"
#include "core/sxThreads2.h"
#include "platform/host/video/HostGLThreads.h"

namespace {
// Appends eglGetError to the log line so it shows both the failed step and its EGL reason; the
// ASCII step name is widened one char at a time.
void LogFailure(const char* step) {
  GetLog()->WriteInt(u"OpenGL: no context: " + UnicodeString(step, step + std::char_traits<char>::length(step)) +
                         u" failed, EGL error ",
                     int32_t(eglGetError()));
}

// Needs the context current on its thread; programs and shaders have single-name delete calls,
// while the other kinds use the count-and-array form with a count of 1.
void DeleteNow(TGLName kind, GLuint name) {
  switch (kind) {
    case TGLName::Texture: glDeleteTextures(1, &name); break;
    case TGLName::Buffer: glDeleteBuffers(1, &name); break;
    case TGLName::Framebuffer: glDeleteFramebuffers(1, &name); break;
    case TGLName::VertexArray: glDeleteVertexArrays(1, &name); break;
    case TGLName::Program: glDeleteProgram(name); break;
    case TGLName::Shader: glDeleteShader(name); break;
  }
}
}  // namespace

// A function-local static: it is built on the first call and shared by the whole process.
TGLContext& GLContext() {
  static TGLContext context;
  return context;
}

void SetGLWindowAttributes() {
  // Clears attributes any earlier caller set, so every OpenGL window and the context get the same
  // 3.3 core, 8-bit RGB format.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
}

// False before SDL video is initialised; otherwise the answer comes only from the driver's name.
bool SdlDriverHasDisplay() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

bool TGLContext::Open() {
  // Tried makes repeat calls return the first result without retrying; only Close clears it.
  if (Tried) return Opened;
  Tried = true;
  FollowAllowedCoresForSoftwareGL();
  if (SdlDriverHasDisplay()) {
    // A window context failure is logged with SDL's error, and the surfaceless path is tried next.
    if (OpenForWindows()) return true;
    GetLog()->Write(u"OpenGL: no window context: " + StdUtf8ToUnicode(SDL_GetError()) +
                    u"; windows show frames read back");
  }
  return OpenSurfaceless();
}

bool TGLContext::OpenForWindows() {
  SetGLWindowAttributes();
  // The home window must exist for SDL to make a context, and it stays the drawable while no real
  // window is bound.
  SDL_Window* home = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  if (!home) return false;
  SDL_GLContext context = SDL_GL_CreateContext(home);
  // Each failure path frees what it already made, so Home and Context remain null.
  if (!context) {
    SDL_DestroyWindow(home);
    return false;
  }
  if (SDL_GL_MakeCurrent(home, context) != 0) {
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(home);
    return false;
  }
  Home = home;
  Context = context;
  WindowContext = true;
  ReadFacts();
  return true;
}

bool TGLContext::OpenSurfaceless() {
  // The platform-display entry point comes from an extension and may be missing, so it is looked
  // up at run time.
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getDisplay) {
    LogFailure("eglGetPlatformDisplayEXT");
    return false;
  }
  EGLDisplay display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    LogFailure("eglInitialize");
    return false;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    LogFailure("eglBindAPI");
    eglTerminate(display);
    return false;
  }
  // Surface type 0 asks for no surface support, since the context is made current with no
  // surfaces.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // The result is not checked; when nothing matches, configs stays 0 and eglCreateContext gets
  // EGL_NO_CONFIG_KHR.
  eglChooseConfig(display, configAttributes, &config, 1, &configs);
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                      3,
                                      EGL_CONTEXT_MINOR_VERSION,
                                      3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  EGLContext context =
      eglCreateContext(display, configs > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    LogFailure("eglCreateContext");
    eglTerminate(display);
    return false;
  }
  // With no draw or read surface, every frame goes into framebuffer objects and is read back from
  // there.
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    LogFailure("eglMakeCurrent");
    eglDestroyContext(display, context);
    eglTerminate(display);
    return false;
  }
  Display = display;
  Context = context;
  ReadFacts();
  return true;
}

// Runs with the context current. Thread is set here, so OnContextThread holds only on the thread
// that opened the context.
void TGLContext::ReadFacts() {
  Thread = std::this_thread::get_id();
  Opened = true;
  auto text = [](GLenum name) {
    const GLubyte* value = glGetString(name);
    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
  };
  Vendor = text(GL_VENDOR);
  Renderer = text(GL_RENDERER);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &MaxTextureSize);
  GLint anisotropy = 1;
  glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &anisotropy);
  // Core before 4.6 may not know the limit: the extension is then missing.
  MaxAnisotropy = glGetError() == GL_NO_ERROR ? anisotropy : 1;
  std::string version = text(GL_VERSION);
  GetLog()->Write(u"OpenGL: " + UnicodeString(Renderer.begin(), Renderer.end()) + u", " +
                  UnicodeString(version.begin(), version.end()) +
                  (WindowContext ? u", drawing into windows" : u", off-screen"));
}

// Does nothing off the context thread. It rebinds only when another context is current, and picks
// Bound before Home so drawing continues into the last window.
void TGLContext::MakeCurrent() {
  if (!OnContextThread()) return;
  if (WindowContext) {
    if (SDL_GL_GetCurrentContext() != Context) SDL_GL_MakeCurrent(Bound ? Bound : Home, Context);
    return;
  }
  if (eglGetCurrentContext() != static_cast<EGLContext>(Context))
    eglMakeCurrent(static_cast<EGLDisplay>(Display), EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(Context));
}

bool TGLContext::WantsWindows() {
  if (!SdlDriverHasDisplay()) return false;
  // An untried context is opened only on the main thread; any other thread gets false until Open
  // has been tried.
  if (!Tried) {
    if (!IsMainThread()) return false;
    Open();
  }
  return DrawsIntoWindows();
}

bool TGLContext::BindWindow(SDL_Window* window) {
  if (!DrawsIntoWindows() || !OnContextThread() || !window) return false;
  // Skips the SDL call when the window is already bound and the context is current.
  if (Bound == window && SDL_GL_GetCurrentContext() == Context) return true;
  if (SDL_GL_MakeCurrent(window, Context) != 0) {
    // The context stays usable on its own drawable.
    SDL_GL_MakeCurrent(Bound ? Bound : Home, Context);
    return false;
  }
  Bound = window;
  return true;
}

// Acts only when the departing window is the bound one, then moves the context to Home so it never
// draws into a destroyed window.
void TGLContext::ForgetWindow(SDL_Window* window) {
  if (!window || Bound != window) return;
  Bound = nullptr;
  if (DrawsIntoWindows() && OnContextThread()) SDL_GL_MakeCurrent(Home, Context);
}

bool TGLContext::OnContextThread() const { return Opened && Thread == std::this_thread::get_id(); }

// Name 0 and a closed context are ignored. For example, texture 5 released on a worker stays in
// Deleted until the main thread calls FlushDeleted.
void TGLContext::Delete(TGLName kind, uint32_t name) {
  if (name == 0 || !Opened) return;
  if (OnContextThread()) {
    DeleteNow(kind, name);
    return;
  }
  std::lock_guard<std::mutex> guard(DeleteLock);
  Deleted.emplace_back(kind, name);
}

void TGLContext::FlushDeleted() {
  std::vector<std::pair<TGLName, uint32_t>> names;
  {
    std::lock_guard<std::mutex> guard(DeleteLock);
    if (Deleted.empty()) return;
    // The queue is swapped out under the lock and deleted outside it, so other threads can keep
    // queuing during the OpenGL calls.
    names.swap(Deleted);
  }
  for (const auto& [kind, name] : names) DeleteNow(kind, name);
}

// A pending test loss comes first. The loop drains every OpenGL error so none remains for the next
// call: GL_INVALID_VALUE followed by GL_OUT_OF_MEMORY gives hrInvalidCall.
uint32_t TGLContext::TakeResult() {
  uint32_t result = hrOk;
  if (LosePending) {
    LosePending = false;
    result = hrDeviceLost;
  }
  // Read every flag OpenGL set; the first one decides.
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    if (result != hrOk) continue;
    result = error == GL_OUT_OF_MEMORY ? hrOutOfVideoMemory : hrInvalidCall;
  }
  return result;
}

void TGLContext::Close() {
  if (!Opened) return;
  // Only the context thread destroys anything; on another thread the fields below are reset and
  // nothing is freed.
  if (OnContextThread() && WindowContext) {
    FlushDeleted();
    // The context is unbound before it is deleted and before its home window is destroyed.
    SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(Context));
    SDL_DestroyWindow(Home);
  } else if (OnContextThread()) {
    FlushDeleted();
    eglMakeCurrent(static_cast<EGLDisplay>(Display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(static_cast<EGLDisplay>(Display), static_cast<EGLContext>(Context));
    // The display stays initialised: the driver stays loaded to the end of
    // the process, as a second context would need it again.
  }
  Opened = false;
  // Clearing Tried lets a later Open try again; names still in Deleted are dropped without being
  // deleted.
  Tried = false;
  WindowContext = false;
  Home = Bound = nullptr;
  LosePending = false;
  Display = Context = nullptr;
  Deleted.clear();
}
