// One start of one file: a decoder (or the composite mixer) feeding one
// ring buffer, with the fade-in at the start and the fade-out at a stop
// applied frame by frame. The steady level is the buffer's volume. When its
// data has ended, or its fade-out has reached silence, it hands itself to
// the channel killer, which lets the queued sound play and then gives it
// back to its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "media/MusicClasses.h"

class TMusicChannel : public TRefObject {
 public:
  enum : int32_t { msIdle = 0, msPlaying = 1, msStopping = 2 };
  static constexpr double NoDue = TChannel::NoDue;
  // The most a start keeps silent before its due time, or leaves out after
  // it (a later start leaves out no more).
  static constexpr double MaxLeadMs = 250, MaxCatchUpMs = 750;
  void Create(TChannelMusic* owner, TWaveOutDevice* device, const TMediaInfo& mediaInfo);

  // Opens the file (or the composite description) and the ring of the
  // format its decoder delivers; false when neither can be made.
  bool Open(const UnicodeString& fileName);
  // Idle only: decodes the first part of the ring from ms.
  void SetPosition(uint32_t ms);
  // False when the ring does not play. dueMs: when the first frame is to
  // be heard, from now (NoDue: as soon as the ring plays); the ring then
  // begins with the silence before it, or, when it comes late, leaves out
  // the sound it missed, so that it keeps to its time. With keepStart a
  // late ring leaves out nothing: it begins with its first frame, and
  // StartLateMs says how late.
  bool Start(uint32_t fadeInMs, double dueMs = NoDue, bool keepStart = false);
  // A start that kept its start: ms from its due time to when its first
  // frame is heard, once the ring's first part is written and the ring is
  // in the mix; NaN before. Told before the ring plays, a clock that waits
  // for the sound would run while the ring's thread, held up on a busy
  // machine, had still to put it in the mix.
  double StartLateMs() const {
    return Buffer && Buffer->IsStarted() ? LateMs.load() : std::numeric_limits<double>::quiet_NaN();
  }
  void Stop(uint32_t fadeOutMs);
  uint32_t GetPosition();
  void SetLevel(float level);
  // The kill delay has passed since the hand-over.
  bool IsExpired();
  int32_t GetState() const { return State.load(); }
  int32_t GetKillDelay();

  // The owner, or null once it let go (channel killer).
  TChannelMusic* GetOwner() const { return Owner.load(); }
  void DetachOwner() { Owner = nullptr; }
  const TWaveFormatEx& GetOutputFormat() const { return OutputFormat; }
  TWaveOutBuffer* GetBuffer() { return Buffer.get(); }

 protected:
  void Dispose() override;

 private:
  void FirstFill(uint8_t* data, uint32_t bytes);
  // FirstFill of a start that keeps to its due time.
  void FirstFillOnTime(uint8_t* data, uint32_t bytes);
  void FadeTail(uint8_t* data, uint32_t bytes);
  void Fill(uint8_t* data, uint32_t bytes);
  // Fills from the prebuffer's rest, then from the decoder.
  void Feed(uint8_t* data, uint32_t bytes);
  // The three below run under FadeLock.
  void CopyWithFades(uint8_t* dest, const uint8_t* source, uint32_t bytes);
  void StepGain(uint32_t position);
  void MarkEnded(uint32_t position);

  std::atomic<TChannelMusic*> Owner{nullptr};
  TRef<TWaveOutDevice> Device;
  TRef<TWaveOutBuffer> Buffer;
  TRef<TStream> Stream;
  TStreamCloseHook CloseStream;
  std::atomic<int32_t> State{msIdle};
  std::atomic<bool> DataEnded{false};
  std::atomic<uint32_t> PositionOffset{0};
  TMediaInfo MediaInfo;
  TRef<TWavConverter> Decoder;
  TWaveFormatEx OutputFormat;
  uint32_t FrameBytes = 0;
  std::vector<uint8_t> Prebuffer;
  bool HasPrebuffer = false;
  // A start on time: when its first frame is due (SteadyMs, NoDue for
  // none); the prebuffer's bytes from PrebufferAt on are still to play
  // (before the decoder's); the ms the ring's play time is ahead of the
  // file's position (the silence before the start, less what was left out).
  double DueAt = NoDue;
  bool KeepStart = false;
  uint32_t PrebufferAt = 0;
  std::atomic<int32_t> LeadMs{0};
  std::atomic<double> LateMs{std::numeric_limits<double>::quiet_NaN()};

  // The fade state: set by the player and loader threads, used by the
  // feeding thread, read by the killer.
  std::mutex FadeLock;
  uint32_t FadeOutLength = 0;  // frames
  uint32_t FadeInLength = 0;
  int32_t KillDelay = -1;  // ms
  uint32_t HandOverMs = 0;
  bool StopRequested = false;
  bool Disposing = false;  // set under FadeLock when the channel goes
  float Gain = 1.0f;
  float FadeStep = 0.0f;
  bool FadingIn = false;
  bool FadingOut = false;
};

