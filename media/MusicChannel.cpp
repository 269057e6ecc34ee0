/*
 * Plays one file through a wave-out ring. Open builds the decoder and the ring and hooks the
 * ring's OnStart, OnRewrite and OnFill to FirstFill, FadeTail and Fill. SetPosition, or Start when
 * no prebuffer exists, decodes a first part into Prebuffer; Start then arms the fade-in and starts
 * feeding, and Stop arms the fade-out. Every copy into the ring passes through CopyWithFades,
 * which steps Gain frame by frame under FadeLock. When the data ends or the fade-out reaches
 * silence, MarkEnded hands the channel to the killer with the delay its queued sound needs.
 */
#include "media/MusicChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/SteadyClock.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "media/ChannelKiller.h"
#include "media/ConfigMusic.h"

namespace {
constexpr const char* MusicChannelUnit = "MusicChannel";

// Only 8 or 16-bit PCM, mono or stereo, is accepted: CopyWithFades handles no other sample width.
bool IsPlayablePcm(const TWaveFormatEx& f) {
  return f.FormatTag == WAVE_FORMAT_PCM && (f.BitsPerSample == 8 || f.BitsPerSample == 16) &&
         (f.Channels == 1 || f.Channels == 2) && f.SamplesPerSec > 0;
}
}  // namespace

void TMusicChannel::Create(TChannelMusic* owner, TWaveOutDevice* device, const TMediaInfo& mediaInfo) {
  TRefObject::Create();
  Owner = owner;
  Device = TRef<TWaveOutDevice>::Share(device);
  MediaInfo = mediaInfo;
}

void TMusicChannel::Dispose() {
  {
    // A fill running on the ring's thread while the ring goes must neither
    // read the ring nor hand this channel to the killer.
    std::lock_guard guard(FadeLock);
    Disposing = true;
  }
  // The ring goes first: its thread calls into the decoder.
  Buffer.reset();
  Decoder.reset();
  // Handed to the close hook taken from the owner in Open.
  if (Stream && StreamWrapper) StreamWrapper->CloseStream(this, std::move(Stream), CloseStream);
  Stream.reset();
  Device.reset();
  TRefObject::Dispose();
}

bool TMusicChannel::Open(const UnicodeString& fileName) {
  TChannelMusic* owner = Owner.load();
  if (!owner || !Device) return false;
  CloseStream = owner->GetCloseStream();
  // A name the filter accepts is a composite description; the composite hook decodes it instead of
  // a file decoder.
  bool description = TrackNameFilter && TrackNameFilter(fileName);
  if (!description && StreamWrapper) {
    UnicodeString name = TrackFilePart(fileName);
    // MPEG inside a RIFF file is read through a stream shifted to its data, so DataOffset becomes
    // 0 for the decoder.
    if (MediaInfo.EmbeddedMpeg && MediaInfo.FormatCode == mfMpeg && MediaInfo.DataOffset != 0) {
      Stream = StreamWrapper->OpenShiftedStream(this, name, owner->GetOpenStream(), MediaInfo.DataOffset);
      MediaInfo.DataOffset = 0;
    } else {
      Stream = StreamWrapper->OpenStream(this, name, owner->GetOpenStream());
    }
    if (Stream && MusicConverterFactory) Decoder = MusicConverterFactory(Stream.get(), name, MediaInfo);
    if (Decoder) Decoder->Stream = Stream;
  } else if (description && CreateCompositeConverterHook) {
    Decoder = CreateCompositeConverterHook(owner->GetPlayer(), fileName);
  }
  if (!Decoder || !Decoder->Open(MediaInfo)) return false;
  // The ring plays what the decoder delivers (float, 24 and 32-bit files
  // come out as 44.1 kHz stereo 16-bit, whatever their own format).
  OutputFormat = Decoder->Output->Format;
  // A decoder output the ring cannot play falls back to the file's own rate and channels as 8 or
  // 16-bit PCM; BlockAlign and the byte rate are recomputed in both cases.
  if (!IsPlayablePcm(OutputFormat)) {
    OutputFormat = MediaInfo.Format;
    OutputFormat.FormatTag = WAVE_FORMAT_PCM;
    OutputFormat.BitsPerSample = OutputFormat.BitsPerSample == 8 ? 8 : 16;
  }
  OutputFormat.BlockAlign = uint16_t(OutputFormat.Channels * OutputFormat.BitsPerSample / 8);
  OutputFormat.AvgBytesPerSec = OutputFormat.SamplesPerSec * OutputFormat.BlockAlign;
  OutputFormat.ExtraSize = 0;
  FrameBytes = OutputFormat.BlockAlign;
  if (!IsPlayablePcm(OutputFormat)) return false;
  Buffer = Device->CreateBuffer(OutputFormat);
  if (!Buffer) return false;
  Buffer->OnStart = [this](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) { FirstFill(data, bytes); };
  Buffer->OnRewrite = [this](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) { FadeTail(data, bytes); };
  Buffer->OnFill = [this](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) { Fill(data, bytes); };
  return true;
}

void TMusicChannel::SetPosition(uint32_t ms) {
  Assert(State == msIdle, u"", MusicChannelUnit, 290);
  PositionOffset = ms;
  Decoder->SeekMs(ms);
  // Decodes one fill limit of bytes ahead, which FirstFill writes first; a false from FillOutput
  // marks the data as ended.
  uint32_t n = Buffer->GetFillLimit();
  Prebuffer.resize(n);
  HasPrebuffer = true;
  DataEnded = !Decoder->FillOutput(n);
  std::memcpy(Prebuffer.data(), Decoder->Output->Data, n);
  Decoder->Output->Consume(n);
}

bool TMusicChannel::Start(uint32_t fadeInMs, double dueMs, bool keepStart) {
  if (!HasPrebuffer) SetPosition(0);
  DueAt = dueMs == NoDue ? NoDue : SteadyMs() + dueMs;
  KeepStart = keepStart && DueAt != NoDue;
  State = msPlaying;
  {
    std::lock_guard guard(FadeLock);
    // The fade length is in frames and at least 1: 44100 Hz and 500 ms give 22050 frames, a step
    // of 1/22050 per frame. With 0 ms the first frame is silent and the next is at full level.
    FadeInLength = std::max<uint32_t>(uint32_t(uint64_t(OutputFormat.SamplesPerSec) * fadeInMs / 1000), 1);
    FadingIn = true;
    Gain = 0;
    FadeStep = 1.0f / float(FadeInLength);
  }
  return Buffer->StartFeeding();
}

void TMusicChannel::Stop(uint32_t fadeOutMs) {
  {
    std::lock_guard guard(FadeLock);
    // The fade steps down from the current Gain, so a stop during a fade-in reaches silence
    // sooner.
    FadeOutLength = std::max<uint32_t>(uint32_t(uint64_t(OutputFormat.SamplesPerSec) * fadeOutMs / 1000), 1);
    FadingIn = false;
    FadeStep = 1.0f / float(FadeOutLength);
    StopRequested = true;
  }
  State = msStopping;
  Buffer->StopFeeding();
}

uint32_t TMusicChannel::GetPosition() {
  // E.g. play time 1100 ms, offset 5000 and lead 100 give position 6000; while the lead plays, the
  // result stays at 5000.
  int64_t offset = PositionOffset.load();
  // Not before the start while the silence before it plays.
  return uint32_t(std::max(int64_t(Buffer->GetPlayTime()) + offset - LeadMs.load(), offset));
}

void TMusicChannel::SetLevel(float level) { Buffer->SetVolume(level); }

bool TMusicChannel::IsExpired() {
  std::lock_guard guard(FadeLock);
  // Unsigned subtraction keeps the elapsed time right across the 32-bit wrap of the millisecond
  // clock.
  return KillDelay >= 0 && int64_t(uint32_t(GetTimeMs()) - HandOverMs) > int64_t(KillDelay);
}

int32_t TMusicChannel::GetKillDelay() {
  std::lock_guard guard(FadeLock);
  return KillDelay;
}

void TMusicChannel::FirstFill(uint8_t* data, uint32_t bytes) {
  if (DueAt != NoDue) {
    FirstFillOnTime(data, bytes);
    return;
  }
  std::lock_guard guard(FadeLock);
  uint32_t n = std::min<uint32_t>(bytes, uint32_t(Prebuffer.size()));
  CopyWithFades(data, Prebuffer.data(), n);
  // A prebuffer shorter than the first part leaves silence behind it; 128 is the zero level of
  // unsigned 8-bit samples.
  if (n < bytes) std::memset(data + n, OutputFormat.BitsPerSample == 8 ? 128 : 0, bytes - n);
  Prebuffer.clear();
  Prebuffer.shrink_to_fit();
}

void TMusicChannel::FirstFillOnTime(uint8_t* data, uint32_t bytes) {
  // The ring is heard from the device's next mix on: what lies between
  // then and the due time is silence, or the sound missed since.
  const double due = DueAt - SteadyMs() - Buffer->GetStartDelayMs();
  // A start that keeps its start is heard late rather than without its
  // beginning (the clock waits for it).
  const double ahead = std::clamp(due, KeepStart ? 0.0 : -MaxCatchUpMs, MaxLeadMs);
  // Whole frames only, so the silence and the skipped bytes never split a frame.
  const uint32_t available = uint32_t(Prebuffer.size()) / FrameBytes * FrameBytes;
  // ahead is the ms from the moment the ring is heard to the due time, negative when late; 100 ms
  // at 44100 Hz is 4410 frames.
  const int64_t frames = std::llround(ahead * OutputFormat.SamplesPerSec / 1000);
  const uint32_t silence =
      frames > 0 ? uint32_t(std::min<int64_t>(frames * FrameBytes, bytes / FrameBytes * FrameBytes)) : 0;
  const uint32_t skipped = frames < 0 ? uint32_t(std::min<int64_t>(-frames * FrameBytes, available)) : 0;
  std::memset(data, OutputFormat.BitsPerSample == 8 ? 128 : 0, silence);
  PrebufferAt = skipped;
  const double leadMs = (double(silence) - double(skipped)) * 1000 / OutputFormat.AvgBytesPerSec;
  LeadMs = int32_t(std::lround(leadMs));
  // With KeepStart, ahead is never below 0: a due of -200 gives leadMs 0 and LateMs 200.
  if (KeepStart) LateMs = leadMs - due;
  // The fade-in begins with the first frame heard.
  Feed(data + silence, bytes - silence);
}

void TMusicChannel::FadeTail(uint8_t* data, uint32_t bytes) {
  std::lock_guard guard(FadeLock);
  FadingOut = true;
  FadingIn = false;
  // Fades in place the bytes passed to OnRewrite, whatever fade was running.
  CopyWithFades(data, data, bytes);
}

void TMusicChannel::Fill(uint8_t* data, uint32_t bytes) { Feed(data, bytes); }

void TMusicChannel::Feed(uint8_t* data, uint32_t bytes) {
  // The rest of the prebuffer first (a start on time leaves some), then the
  // decoder.
  const uint32_t kept = uint32_t(Prebuffer.size()) > PrebufferAt ? uint32_t(Prebuffer.size()) - PrebufferAt : 0;
  // E.g. prebuffer 8000 bytes, PrebufferAt 6000, request 4096: 2000 bytes come from the prebuffer
  // and 2096 from the decoder.
  const uint32_t early = std::min(bytes, kept), late = bytes - early;
  // Decoded outside FadeLock, so Stop and the killer do not wait on the decoder.
  if (late) DataEnded = !Decoder->FillOutput(late);
  {
    std::lock_guard guard(FadeLock);
    if (early) CopyWithFades(data, Prebuffer.data() + PrebufferAt, early);
    if (late) CopyWithFades(data + early, Decoder->Output->Data, late);
    // Ended data hands the channel over with no delay beyond the sound already queued.
    if (late && DataEnded) MarkEnded(0);
  }
  if (late) Decoder->Output->Consume(late);
  PrebufferAt += early;
  if (kept && PrebufferAt >= Prebuffer.size()) {
    Prebuffer.clear();
    Prebuffer.shrink_to_fit();
    PrebufferAt = 0;
  }
}

void TMusicChannel::CopyWithFades(uint8_t* dest, const uint8_t* source, uint32_t bytes) {
  // A requested stop fades out whatever runs.
  if (FadeOutLength > 0) {
    FadingIn = false;
    FadingOut = true;
  }
  if (!FadingIn && !FadingOut) {
    if (dest != source) std::memmove(dest, source, bytes);
    return;
  }
  uint32_t frames = FrameBytes ? bytes / FrameBytes : 0;
  uint32_t channels = OutputFormat.Channels;
  if (OutputFormat.BitsPerSample == 8) {
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        int32_t s = source[f * channels + c];
        // 8-bit samples are unsigned around 128, so the distance from 128 is scaled: 0 at Gain 0.5
        // becomes 64.
        dest[f * channels + c] = uint8_t(s <= 128 ? 128 - int32_t(std::nearbyint((128 - s) * Gain))
                                                  : 128 + int32_t(std::nearbyint((s - 128) * Gain)));
      }
      // position is the frame's byte offset within this block, which MarkEnded adds to the queued
      // bytes.
      StepGain(f * FrameBytes);
    }
  } else if (OutputFormat.BitsPerSample == 16) {
    for (uint32_t f = 0; f < frames; ++f) {
      // Once a fade-in reaches full level within the block, the remaining frames are copied
      // unscaled.
      if (!FadingIn && !FadingOut) {
        if (dest != source) std::memmove(dest + f * FrameBytes, source + f * FrameBytes, (frames - f) * FrameBytes);
        return;
      }
      for (uint32_t c = 0; c < channels; ++c) {
        int16_t s;
        std::memcpy(&s, source + f * FrameBytes + 2 * c, 2);
        s = int16_t(std::clamp(int32_t(std::nearbyint(s * Gain)), -32768, 32767));
        std::memcpy(dest + f * FrameBytes + 2 * c, &s, 2);
      }
      StepGain(f * FrameBytes);
    }
  } else {
    Assert(false, u"", MusicChannelUnit, 392);
  }
}

void TMusicChannel::StepGain(uint32_t position) {
  if (FadingIn) {
    Gain += FadeStep;
    if (Gain >= 1.0f) {
      Gain = 1.0f;
      FadingIn = false;
    }
  }
  // Reaching 0 hands the channel over, with the frame's offset in the block.
  if (FadingOut && Gain > 0) {
    Gain -= FadeStep;
    if (Gain <= 0) {
      Gain = 0;  // the rest stays silent
      MarkEnded(position);
    }
  }
}

void TMusicChannel::MarkEnded(uint32_t position) {
  if (Disposing) return;
  auto delay = [&] {
    uint32_t rate = OutputFormat.AvgBytesPerSec ? OutputFormat.AvgBytesPerSec : 1;
    int32_t ms = int32_t(std::lround((double(Buffer->GetQueuedBytes()) + position) / rate * 1000.0));
    // E.g. 88200 queued bytes at 176400 bytes/s give 500 + 20 = 520 ms; a result of 0 gives 2020.
    if (ms <= 0) ms += 2000;
    return ms + 20;
  };
  // The first call adds the channel to the killer; after that, a stop only restarts the delay from
  // now, and other calls change nothing.
  if (KillDelay == -1) {
    KillDelay = delay();
    HandOverMs = uint32_t(GetTimeMs());
    GetChannelKiller()->AddChannel(this);
  } else if (StopRequested) {
    KillDelay = delay();
    HandOverMs = uint32_t(GetTimeMs());
  }
  StopRequested = false;
}
