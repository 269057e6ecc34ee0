// A device player for tests of the music player and what is built on it:
// its clock moves only when the test says so, and its channels play
// nothing but record what is done to them ("open", "play", "stop" with the
// position in the file). Mix descriptions are named by their items' files
// ("a.wav+b.wav"). TFakeMusicDeviceScope installs one as the device-player
// factory while it lives.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/SteadyClock.h"
#include "media/CompositeDecoder.h"
#include "media/MusicClasses.h"

class TFakeMusicDevice : public TMusicPlayer {
 public:
  void Create() {
    TMusicPlayer::Create();
    Volume = 1.0f;
  }

  bool IsReady() override { return Ready.load(); }
  void SetOnCloseStream(TStreamCloseHook hook) override {
    std::lock_guard guard(Lock);
    CloseStream = std::move(hook);
  }
  void SetOnOpenStream(TStreamOpenHook hook) override {
    std::lock_guard guard(Lock);
    OpenStream = std::move(hook);
  }
  TStreamOpenHook GetOnOpenStream() override {
    std::lock_guard guard(Lock);
    return OpenStream;
  }
  TStreamCloseHook GetOnCloseStream() override {
    std::lock_guard guard(Lock);
    return CloseStream;
  }
  double GetClockTime() override { return Clock.load(); }
  void Advance(double ms) {
    std::lock_guard guard(Lock);
    Clock = Clock.load() + ms;
  }

  // A description that does not load (or a name marked missing) gives no
  // channel, as a file that does not open.
  TRef<TChannel> CreateChannel(const UnicodeString& fileName, int32_t positionMs, bool quiet = false) override;

  // What a file (or a description, by its label) lasts; DefaultDuration
  // for descriptions by their own duration and for plain names.
  void SetDuration(const std::string& label, uint32_t ms) {
    std::lock_guard guard(Lock);
    Durations[label] = ms;
  }
  void SetMissing(const std::string& label) {
    std::lock_guard guard(Lock);
    Missing.push_back(label);
  }
  void Record(const std::string& line) {
    std::lock_guard guard(Lock);
    Journal.push_back(line);
  }
  // The lines recorded since the last call.
  std::vector<std::string> TakeJournal() {
    std::lock_guard guard(Lock);
    return std::exchange(Journal, {});
  }
  int32_t LiveChannels() const { return Live.load(); }

  static std::string Label(const UnicodeString& fileName, uint32_t* duration = nullptr) {
    auto ascii = [](const UnicodeString& text) {
      std::string out;
      for (char16_t c : text) out += c < 128 ? char(c) : '?';
      return out;
    };
    if (!IsCompositeDescription(fileName)) return ascii(fileName);
    auto mix = New<TCompositeParams>();
    if (!mix->LoadFromText(fileName)) return "";
    std::string label;
    for (const auto& item : mix->Items) label += (label.empty() ? "" : "+") + ascii(item->FileName);
    if (duration) *duration = uint32_t(std::max(0, mix->Duration));
    return label;
  }

  std::atomic<bool> Ready{true};
  std::atomic<double> Clock{0};
  // How late a start that keeps its start is heard (ms; NaN: never).
  std::atomic<double> StartLateMs{0};
  // While set, CreateChannel waits: a file that takes long to open.
  std::atomic<bool> OpensHeld{false};
  uint32_t DefaultDuration = 60000;
  std::atomic<int32_t> Live{0};
  std::mutex Lock;
  // Called as a channel goes, on the thread that frees it.
  std::function<void()> OnChannelDispose;

 private:
  TStreamOpenHook OpenStream;
  TStreamCloseHook CloseStream;
  std::map<std::string, uint32_t> Durations;
  std::vector<std::string> Missing;
  std::vector<std::string> Journal;
};

class TFakeMusicChannel : public TChannel {
 public:
  void Create(TFakeMusicDevice* device, const UnicodeString& fileName, const std::string& label, uint32_t duration,
              uint32_t position) {
    TChannel::Create();
    Device = TRef<TFakeMusicDevice>::Share(device);
    FileName = fileName;
    Label = label;
    Duration = duration;
    Position = position;
    ++Device->Live;
  }

  TMusicPlayer* GetPlayer() override { return Device.get(); }
  UnicodeString GetFileName() override { return FileName; }
  float GetGain() override { return Gain; }
  void SetGain(float gain) override { Gain = gain; }
  uint32_t GetDuration() override { return Duration; }
  uint32_t GetPosition() override {
    std::lock_guard guard(Lock);
    return PositionNow();
  }
  void SetPosition(uint32_t ms) override {
    std::lock_guard guard(Lock);
    Position = ms;
    PlayClock = Device->GetClockTime();
  }
  // Playing resumes where the last stop left the position; a start ahead
  // of its due time is silent until then, a late one begins now (the
  // device's clock stands for the steady one). A start that keeps its start
  // is heard the device's StartLateMs after that (NaN: never heard) and
  // says how late it is against its due time.
  bool Play(uint32_t, double dueMs, bool keepStart) override {
    std::lock_guard guard(Lock);
    if (Playing) return true;
    Playing = true;
    const double late = keepStart ? Device->StartLateMs.load() : 0;
    PlayClock = Device->GetClockTime() + std::max(0.0, dueMs) + (std::isnan(late) ? 0 : late);
    if (keepStart) Late = late + std::max(0.0, -dueMs);
    Device->Record("play " + Label + "@" + std::to_string(Position));
    return true;
  }
  double StartLateMs() override {
    std::lock_guard guard(Lock);
    return Late;
  }
  bool Stop(uint32_t) override {
    std::lock_guard guard(Lock);
    if (!Playing) return true;
    Position = PositionNow();
    Playing = false;
    Device->Record("stop " + Label + "@" + std::to_string(Position));
    return true;
  }
  bool IsPlaying() override {
    std::lock_guard guard(Lock);
    return Playing;
  }

 protected:
  void Dispose() override {
    if (Device) {
      if (Device->OnChannelDispose) Device->OnChannelDispose();
      --Device->Live;
      Device.reset();
    }
    TChannel::Dispose();
  }

 private:
  uint32_t PositionNow() {
    if (!Playing) return Position;
    return Position + uint32_t(std::max(0.0, Device->GetClockTime() - PlayClock));
  }

  TRef<TFakeMusicDevice> Device;
  UnicodeString FileName;
  std::string Label;
  uint32_t Duration = 0;
  std::mutex Lock;
  uint32_t Position = 0;
  double PlayClock = 0;
  double Late = std::nan("");
  bool Playing = false;
  float Gain = 1.0f;
};

inline TRef<TChannel> TFakeMusicDevice::CreateChannel(const UnicodeString& fileName, int32_t positionMs, bool) {
  while (OpensHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint32_t duration = DefaultDuration;
  std::string label = Label(fileName, &duration);
  uint32_t position = positionMs < 0 ? 0 : uint32_t(positionMs);
  {
    std::lock_guard guard(Lock);
    bool missing = label.empty() || std::find(Missing.begin(), Missing.end(), label) != Missing.end();
    Journal.push_back((missing ? "fail " : "open ") + label + "@" + std::to_string(position));
    if (missing) return nullptr;
    auto found = Durations.find(label);
    if (found != Durations.end()) duration = found->second;
  }
  return New<TFakeMusicChannel>(this, fileName, label, duration, position);
}

// While it lives, MusicPlayerFactory hands out Device.
class TFakeMusicDeviceScope {
 public:
  TFakeMusicDeviceScope() : Device(New<TFakeMusicDevice>()), Saved(MusicPlayerFactory) {
    Current() = Device.get();
    MusicPlayerFactory = &Make;
  }
  ~TFakeMusicDeviceScope() {
    MusicPlayerFactory = Saved;
    Current() = nullptr;
  }
  TFakeMusicDeviceScope(const TFakeMusicDeviceScope&) = delete;
  TFakeMusicDeviceScope& operator=(const TFakeMusicDeviceScope&) = delete;
  TFakeMusicDevice* operator->() const { return Device.get(); }

  TRef<TFakeMusicDevice> Device;

 private:
  static TFakeMusicDevice*& Current() {
    static TFakeMusicDevice* current = nullptr;
    return current;
  }
  static TRef<TMusicPlayer> Make() { return TRef<TMusicPlayer>::Share(Current()); }

  TRef<TMusicPlayer> (*Saved)() = nullptr;
};

// While it lives, the steady clock (SteadyMs), on which the player reckons
// its sounds' due times, is the device's clock: the fake channels reckon on
// that one, so no real time passes between a due time and its use. The
// device must outlive every thread that may still read the clock as it goes
// (the player that holds it).
class TFakeSteadyClock {
 public:
  explicit TFakeSteadyClock(TFakeMusicDevice* device) {
    Device = device;
    Previous = SetSteadySource(&Read);
  }
  ~TFakeSteadyClock() { SetSteadySource(Previous); }
  TFakeSteadyClock(const TFakeSteadyClock&) = delete;
  TFakeSteadyClock& operator=(const TFakeSteadyClock&) = delete;

 private:
  static double Read() { return Device.load()->GetClockTime(); }
  static inline std::atomic<TFakeMusicDevice*> Device{nullptr};
  TSteadySource Previous = nullptr;
};
