#include "platform/host/audio/HostSoundOutput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "core/sxLog.h"
#include "platform/host/audio/HostAlsaLog.h"

void THostSoundAPI::Create() { TSoundMixer::Create(512); }

void THostSoundAPI::Dispose() {
  CloseDevice();
  TSoundMixer::Dispose();
}

bool THostSoundAPI::OpenDevice() {
  std::lock_guard guard(OpenLock);
  if (Tried) return Opened;
  Tried = true;
  // SDL's ALSA driver probes the cards first: its complaints go to the log.
  RouteAlsaMessagesToLog();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    GetLog()->Write(u"THostSoundAPI: no audio: " + StdUtf8ToUnicode(SDL_GetError()));
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = int(Rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = uint16_t(GetPeriodFrames());
  want.callback = &THostSoundAPI::Callback;
  want.userdata = this;
  // No changes allowed: SDL converts to what the hardware takes.
  Device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (Device == 0) {
    GetLog()->Write(u"THostSoundAPI: the audio device did not open: " + StdUtf8ToUnicode(SDL_GetError()));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  PacedByClock = driver && std::strcmp(driver, "dummy") == 0;
  // A mix waits behind the device's buffer before it is heard. The dummy
  // driver plays nothing, and the disk driver writes each mix as it gets it
  // and then waits out its length: nothing stands before it.
  const bool writesAtOnce = driver && std::strcmp(driver, "disk") == 0;
  if (!PacedByClock && !writesAtOnce && have.freq > 0) LatencyMs = double(have.samples) * 1000.0 / have.freq;
  SDL_PauseAudioDevice(Device, 0);
  Opened = true;
  return true;
}

void THostSoundAPI::CloseDevice() {
  std::lock_guard guard(OpenLock);
  if (!Opened) return;
  // Returns once the callback has finished for good.
  SDL_CloseAudioDevice(Device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  Device = 0;
  Opened = false;
}

void THostSoundAPI::Callback(void* self, uint8_t* stream, int length) {
  // No exception may cross SDL's frames: silence instead.
  try {
    auto* output = static_cast<THostSoundAPI*>(self);
    if (output->PacedByClock)
      output->RenderByClock(stream, length);
    else
      output->Render(reinterpret_cast<int16_t*>(stream), uint32_t(length) / 4);
  } catch (...) {
    std::memset(stream, 0, size_t(length));
  }
}

void THostSoundAPI::RenderByClock(uint8_t* stream, int length) {
  auto now = std::chrono::steady_clock::now();
  if (PacedFrames == 0) PaceStart = now - std::chrono::microseconds(uint64_t(length / 4) * 1000000 / Rate);
  uint64_t due = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - PaceStart).count()) * Rate / 1000000;
  // After a long stall the rings jump at most a second.
  uint32_t frames = uint32_t(std::min<uint64_t>(due - std::min(due, PacedFrames), Rate));
  PacedFrames = std::max(PacedFrames, due);
  Scratch.resize(size_t(frames) * 2);
  Render(Scratch.data(), frames);
  std::memset(stream, 0, size_t(length));
}

namespace {
TRef<THostSoundAPI> Installed;
}  // namespace

void InitHostSoundOutput() {
  Installed = New<THostSoundAPI>();
  SoundAPIClass = Installed.get();
}

void DoneHostSoundOutput() {
  if (SoundAPIClass == Installed.get()) SoundAPIClass = nullptr;
  Installed.reset();
}
