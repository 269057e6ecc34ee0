#include "platform/host/audio/HostSoundOutput.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "media/winWaveOutDevice.h"
#include "tests/support/TempFolder.h"

namespace {
using namespace std::chrono;

// The dummy driver paces its callback in real time and drops the output.
void UseDummyDriverUnlessSet() { SDL_setenv("SDL_AUDIODRIVER", "dummy", 0); }

// Sets an environment variable for one test and puts back what was there:
// a later test must not write its sound into this test's removed folder.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const std::string& value) : Name(name) {
    const char* old = std::getenv(name);
    if (old) Saved = old;
    HadValue = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedVariable() {
    if (HadValue)
      setenv(Name.c_str(), Saved.c_str(), 1);
    else
      unsetenv(Name.c_str());
  }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  std::string Name, Saved;
  bool HadValue = false;
};

// A ring buffer fed with a tone by its notification thread.
struct TToneFeed {
  TToneFeed(TWaveOutDevice* device, const TWaveFormatEx& format) : Format(format) {
    Buffer = device->CreateBuffer(format);
    auto write = [this](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) { Write(data, bytes); };
    Buffer->OnStart = write;
    Buffer->OnFill = write;
    Buffer->OnRewrite = [](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) { std::memset(data, 0, bytes); };
  }
  void Write(uint8_t* data, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += Format.BlockAlign, ++Frame) {
      double s = std::sin(2 * M_PI * 440.0 * double(Frame) / Format.SamplesPerSec);
      for (uint32_t c = 0; c < Format.Channels; ++c) {
        if (Format.BitsPerSample == 16) {
          int16_t v = int16_t(8000 * s);
          std::memcpy(data + i + 2 * c, &v, 2);
        } else {
          data[i + c] = uint8_t(128 + 40 * s);
        }
      }
    }
  }
  TWaveFormatEx Format;
  uint64_t Frame = 0;
  TRef<TWaveOutBuffer> Buffer;
};
}  // namespace

TEST(HostSoundOutputTest, TimerClockFollowsTheMonotonicClock) {
  UseDummyDriverUnlessSet();
  auto device = WaveOutDeviceFactory();
  ASSERT_TRUE(device->IsReady());
  auto timer = device->CreateTimerChannel();
  timer->Play();
  auto deadline = steady_clock::now() + seconds(2);
  while (timer->GetTime() == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GT(timer->GetTime(), 0u) << "the silent ring never moved";
  uint32_t t0 = timer->GetTime();
  auto m0 = steady_clock::now();
  int32_t worst = 0;
  while (steady_clock::now() - m0 < seconds(3)) {
    std::this_thread::sleep_for(milliseconds(50));
    // A sample whose reads were split by the scheduler says nothing of the
    // clock: it is taken only when both reads fall within 2 ms.
    auto before = steady_clock::now();
    int32_t clock = int32_t(timer->GetTime() - t0);
    auto after = steady_clock::now();
    if (after - before > milliseconds(2)) continue;
    int32_t monotonic = int32_t(duration_cast<milliseconds>(before - m0).count());
    if (std::abs(clock - monotonic) > std::abs(worst)) worst = clock - monotonic;
  }
  EXPECT_LE(std::abs(worst), 20) << "the clock strayed " << worst << " ms";
  timer->Stop();
}

TEST(HostSoundOutputTest, DeviceAndBuffersCloseCleanlyWhileFeeding) {
  UseDummyDriverUnlessSet();
  for (int round = 0; round < 3; ++round) {
    auto device = WaveOutDeviceFactory();
    ASSERT_TRUE(device->IsReady());
    std::vector<std::unique_ptr<TToneFeed>> feeds;
    for (const auto& format : {PcmFormat(44100, 2, 16), PcmFormat(22050, 1, 8), PcmFormat(48000, 2, 16),
                               PcmFormat(11025, 2, 8)}) {
      feeds.push_back(std::make_unique<TToneFeed>(device.get(), format));
      ASSERT_TRUE(feeds.back()->Buffer->StartFeeding());
      feeds.back()->Buffer->SetVolume(0.5f);
    }
    auto timer = device->CreateTimerChannel();
    timer->Play();
    std::this_thread::sleep_for(milliseconds(150));
    feeds[1]->Buffer->StopFeeding();
    feeds[2]->Buffer->StopFeeding();
    for (auto& feed : feeds) (void)feed->Buffer->GetPlayTime();
    // Release in a different order each round, the device first once.
    if (round == 1) device.reset();
    if (round == 2) timer.reset();
    feeds.erase(feeds.begin() + 1);
    std::this_thread::sleep_for(milliseconds(20));
    feeds.clear();
    timer.reset();
    device.reset();
  }
}

TEST(HostSoundOutputTest, DiskDriverWritesTheMixWithTheBufferVolume) {
  TTempFolder folder;
  std::string file = (folder.HostPath() / "mix.raw").string();
  TScopedVariable driver("SDL_AUDIODRIVER", "disk"), output("SDL_DISKAUDIOFILE", file),
      delay("SDL_DISKAUDIODELAY", "1");
  auto sound = New<THostSoundAPI>();
  // Alone in its process (as CTest runs it) SDL takes the disk driver; after
  // another test started audio the driver stays the one chosen then.
  const char* current = sound->OpenDevice() ? SDL_GetCurrentAudioDriver() : nullptr;
  if (!current || std::string(current) != "disk") GTEST_SKIP() << "audio already started with another driver";
  // One second of a 440 Hz tone: a whole number of periods, so it loops
  // without a seam.
  TWaveFormatEx format = PcmFormat(44100, 2, 16);
  auto buffer = sound->CreateSoundBuffer(format, 176400, false);
  TSoundRegion first, second;
  ASSERT_TRUE(buffer->Lock(0, 176400, first, second));
  auto* samples = reinterpret_cast<int16_t*>(first.Data);
  for (uint32_t i = 0; i < 44100; ++i)
    samples[2 * i] = samples[2 * i + 1] = int16_t(std::lround(20000 * std::sin(2 * M_PI * 440.0 * i / 44100)));
  buffer->Unlock(first, second);
  buffer->SetVolume(-600);
  buffer->Play();
  std::this_thread::sleep_for(milliseconds(300));
  buffer->Stop();
  sound->CloseDevice();

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 4096u * 8);
  const auto* mix = reinterpret_cast<const int16_t*>(bytes.data());
  size_t count = bytes.size() / 2;
  int32_t peak = 0;
  // Skip the first periods: the device may have started before Play.
  for (size_t i = 4096; i < count - 4096; ++i) peak = std::max(peak, std::abs(int32_t(mix[i])));
  EXPECT_NEAR(peak / 20000.0, 0.5, 0.005) << "peak " << peak;
}
