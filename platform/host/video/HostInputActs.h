// A person's pointer moves, button presses and keys, played through the X
// server's test extension (as xdotool does: the server takes them for the
// person's own) at set times, for tests that must act at given moments. A
// program started for each script (xdotool) began up to a second late on a
// busy machine and its sleeps added up; these acts are played by a thread
// of their own from times fixed beforehand, and the time the server had
// each is noted, so that a test can tell whether they came when it needed.
// Nothing in the player uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sxTypes.h"

struct THostInputAct {
  enum TKind { Move, ButtonDown, ButtonUp, KeyDown, KeyUp };
  int64_t At = 0;  // ms after the acts' start
  TKind Kind = Move;
  TPoint To;          // Move: where on the screen
  int32_t Button = 1; // ButtonDown, ButtonUp
  std::string Key;    // KeyDown, KeyUp: the key's X name ("Left", "Return", "Shift_L")
};

class THostInputActs {
 public:
  THostInputActs();
  // Waits for the acts still to come.
  ~THostInputActs();
  THostInputActs(const THostInputActs&) = delete;
  THostInputActs& operator=(const THostInputActs&) = delete;

  // Whether acts can be played: the display of DISPLAY has the extension.
  bool Usable() const;
  // Main thread: plays acts, each at start + its At (GetTimeMs), after any
  // played before have ended; false when they cannot be played (unusable,
  // a key the server's keyboard lacks).
  bool Play(std::vector<THostInputAct> acts, int64_t start);
  // Whether the acts played last have all reached the server.
  bool Done() const;
  // Once Done: when the server had each act (GetTimeMs, after a round trip
  // to it), in order.
  std::vector<int64_t> TimesDone() const;

 private:
  struct TLibrary;
  void Wait();

  std::unique_ptr<TLibrary> Library;
  std::thread Player;
  std::atomic<bool> Finished{true};
  std::vector<int64_t> Times;
};
