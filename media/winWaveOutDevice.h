// The wave-out device on the process's sound output (winSoundAPI): ring
// buffers of two seconds filled by their own notification thread every
// 100 ms, and the millisecond clock of what they played.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "media/WaveOutDevice.h"
#include "media/winDSEventThread.h"
#include "media/winSoundAPI.h"

OSTREL_COMMON_EXCEPTION(EWaveOutError, TCommonException);

class TWinWaveOutDevice : public TWaveOutDevice {
 public:
  // Takes the installed sound output; ready when its device opens.
  void Create();

  bool IsReady() override { return Ready; }
  TRef<TWaveOutBuffer> CreateBuffer(const TWaveFormatEx& format) override;
  TRef<TTimerChannel> CreateTimerChannel() override;

  TSoundAPI* GetSound() { return Sound.get(); }

  // How often buffers tick and the timer channel watches its buffer; tests
  // set INFINITE and tick by hand.
  uint32_t NotifyIntervalMs = 100;
  uint32_t WatchIntervalMs = 10;

 protected:
  void Dispose() override;

 private:
  TRef<TSoundAPI> Sound;
  bool Ready = false;
};

class TWinWaveOutBuffer : public TWaveOutBuffer {
 public:
  void Create(TWaveOutDevice* device, uint32_t size, const TWaveFormatEx& format);

  float GetVolume() override;
  void SetVolume(float volume) override;
  bool StartFeeding() override;
  void StopFeeding() override;
  uint32_t GetFillLimit() override;
  uint32_t GetQueuedBytes() override;
  uint32_t GetPlayTime() override;
  double GetStartDelayMs() override { return Sound ? Sound->MsToNextMix() : 0; }
  bool IsStarted() override { return Started.load(std::memory_order_acquire); }

  // The notification thread's two routines (public for tests that tick by
  // hand).
  void StartRoutine();
  void Tick();

  uint32_t GetRingSize() const { return RingSize; }
  uint32_t GetMaxFill() const { return MaxFill; }
  // Not from inside a callback.
  uint32_t GetWritePosition();
  TSoundBuffer* GetSoundBuffer() { return SoundBuffer.get(); }

 protected:
  void Dispose() override;

 private:
  uint32_t WholeFrames(uint32_t bytes) const;
  void Rewrite();
  bool Fill();
  void UpdateClock();

  std::atomic<float> CachedVolume{-1.0f};
  TRef<TSoundAPI> Sound;
  uint32_t NotifyIntervalMs = 100;
  TRef<TSoundBuffer> SoundBuffer;
  uint32_t RingSize = 0;
  TWaveFormatEx Format;
  std::mutex FillLock;
  bool Closing = false;
  std::unique_ptr<TDSEventThread> EventThread;
  std::atomic<bool> RewriteRequested{false};
  uint32_t WritePosition = 0;
  uint32_t MaxFill = 0;
  std::mutex ClockLock;
  uint32_t BaseTimeMs = 0;
  int32_t LastPlayCursor = -1;
  uint32_t LastTickMs = 0;
  std::atomic<uint32_t> EndMark{0};
  std::atomic<bool> Started{false};
};

TRef<TWaveOutDevice> CreateWinWaveOutDevice();

void InitWinWaveOutDevice();
void DoneWinWaveOutDevice();
