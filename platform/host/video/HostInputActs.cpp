#include "platform/host/video/HostInputActs.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>

#include "core/kvTimer2.h"

// The test extension's library is opened when first used: the player never
// needs it, and only its run-time package is installed (libxtst6).
struct THostInputActs::TLibrary {
  void* Handle = nullptr;
  Display* Connection = nullptr;
  int (*FakeMotion)(Display*, int, int, int, unsigned long) = nullptr;
  int (*FakeButton)(Display*, unsigned int, Bool, unsigned long) = nullptr;
  int (*FakeKey)(Display*, unsigned int, Bool, unsigned long) = nullptr;

  TLibrary() {
    Handle = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!Handle) return;
    FakeMotion = reinterpret_cast<decltype(FakeMotion)>(dlsym(Handle, "XTestFakeMotionEvent"));
    FakeButton = reinterpret_cast<decltype(FakeButton)>(dlsym(Handle, "XTestFakeButtonEvent"));
    FakeKey = reinterpret_cast<decltype(FakeKey)>(dlsym(Handle, "XTestFakeKeyEvent"));
    int event = 0, error = 0, major = 0;
    if (FakeMotion && FakeButton && FakeKey) Connection = XOpenDisplay(nullptr);
    if (Connection && !XQueryExtension(Connection, "XTEST", &major, &event, &error)) {
      XCloseDisplay(Connection);
      Connection = nullptr;
    }
  }
  ~TLibrary() {
    if (Connection) XCloseDisplay(Connection);
    if (Handle) dlclose(Handle);
  }
};

THostInputActs::THostInputActs() : Library(std::make_unique<TLibrary>()) {}

THostInputActs::~THostInputActs() { Wait(); }

bool THostInputActs::Usable() const { return Library->Connection != nullptr; }

void THostInputActs::Wait() {
  if (Player.joinable()) Player.join();
}

bool THostInputActs::Play(std::vector<THostInputAct> acts, int64_t start) {
  Wait();
  Times.clear();
  Display* display = Library->Connection;
  if (!display) return false;
  // The keys' codes are found here: the thread only sends and waits.
  std::vector<unsigned int> codes;
  for (const THostInputAct& act : acts) {
    unsigned int code = 0;
    if (act.Kind == THostInputAct::KeyDown || act.Kind == THostInputAct::KeyUp) {
      KeySym symbol = XStringToKeysym(act.Key.c_str());
      code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
      if (code == 0) return false;
    }
    codes.push_back(code);
  }
  Finished = false;
  Player = std::thread([this, display, acts = std::move(acts), codes = std::move(codes), start] {
    const TLibrary& x = *Library;
    for (size_t i = 0; i < acts.size(); ++i) {
      const THostInputAct& act = acts[i];
      // Waits by the clock, not by a count of naps: a nap on a busy machine
      // runs long, and each act is due at its own time from the start.
      for (int64_t now = GetTimeMs(); now < start + act.At; now = GetTimeMs())
        std::this_thread::sleep_for(std::chrono::milliseconds(start + act.At - now));
      switch (act.Kind) {
        case THostInputAct::Move: x.FakeMotion(display, DefaultScreen(display), act.To.X, act.To.Y, CurrentTime); break;
        case THostInputAct::ButtonDown:
        case THostInputAct::ButtonUp:
          x.FakeButton(display, unsigned(act.Button), act.Kind == THostInputAct::ButtonDown, CurrentTime);
          break;
        case THostInputAct::KeyDown:
        case THostInputAct::KeyUp: x.FakeKey(display, codes[i], act.Kind == THostInputAct::KeyDown, CurrentTime); break;
      }
      // The server has it once it answers what follows it.
      XSync(display, False);
      Times.push_back(GetTimeMs());
    }
    Finished = true;
  });
  return true;
}

bool THostInputActs::Done() const { return Finished; }

std::vector<int64_t> THostInputActs::TimesDone() const { return Finished ? Times : std::vector<int64_t>{}; }
