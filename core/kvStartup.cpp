#include "core/kvStartup.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/sxThreads2.h"
#include "core/sxTypes.h"

namespace {
using TClock = std::chrono::steady_clock;

// Taken while the program's static data is set up, before main.
const TClock::time_point Loaded = TClock::now();

struct TPhaseMark {
  const char16_t* Phase;
  int32_t Ms;
};

std::mutex TraceLock;
std::vector<TPhaseMark> Marks;
bool Taken = false;

// The work put off runs at the priority of the show's threads: one of them
// may wait for it (the sound for the libraries that decode it while the
// worker loads them), and behind a lowered worker it would wait for
// whatever else the machine runs; a lowered thread cannot be raised again
// without privilege.
class TWorkAfterFirstPicture : public TThread {
 public:
  void Create(std::vector<std::function<void()>> work) {
    TThread::Create(u"Work after the first picture");
    Work = std::move(work);
  }

 protected:
  void Execute() override {
    for (std::function<void()>& work : Work) {
      if (GetTerminated()) return;
      work();
    }
  }

 private:
  std::vector<std::function<void()>> Work;
};

std::vector<std::function<void()>> Queued;
bool Started = false;
TRef<TWorkAfterFirstPicture> Worker;
}  // namespace

void NoteStartupPhase(const char16_t* phase) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Loaded).count();
  std::lock_guard<std::mutex> guard(TraceLock);
  if (Taken) return;
  // A phase's first end is the one that counts.
  for (const TPhaseMark& mark : Marks)
    if (UnicodeStringView(mark.Phase) == UnicodeStringView(phase)) return;
  Marks.push_back({phase, int32_t(ms)});
}

UnicodeString TakeStartupPhaseLine() {
  std::lock_guard<std::mutex> guard(TraceLock);
  Taken = true;
  // Phases of other threads may be noted a moment out of order.
  std::stable_sort(Marks.begin(), Marks.end(), [](const TPhaseMark& a, const TPhaseMark& b) { return a.Ms < b.Ms; });
  UnicodeString line = u"Start-up by phase (ms since the program was loaded):";
  for (size_t i = 0; i < Marks.size(); ++i)
    line += UnicodeString(i == 0 ? u" " : u", ") + Marks[i].Phase + u" " + IntToStr(Marks[i].Ms);
  Marks.clear();
  return line;
}

void AfterFirstPicture(std::function<void()> work) {
  Queued.push_back(std::move(work));
  if (Started) StartWorkAfterFirstPicture();
}

void StartWorkAfterFirstPicture() {
  Started = true;
  if (Queued.empty()) return;
  // Work queued after the start follows the earlier work.
  FinishWorkAfterFirstPicture();
  Worker = New<TWorkAfterFirstPicture>(std::exchange(Queued, {}));
  Worker->Start();
}

void FinishWorkAfterFirstPicture() {
  if (!Worker) return;
  Worker->WaitFor();
  Worker.reset();
}
