// The device player of the show's music: TMusicPlayer makes one channel per
// file to play; TChannel plays, stops, positions and sets the volume of one
// file with fades in milliseconds. TMusicPlayerClass sits on the wave-out
// device, keeps its live channels and gives the sound-card clock;
// TChannelMusic plays a file through a chain of music channels, a new one
// for each start, so that a fading one can finish while the next sounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "core/SysObj.h"
#include "media/MediaInfoExtractor3.h"
#include "media/MusicTypes.h"
#include "media/WavConverter.h"
#include "media/WaveOutDevice.h"

// The file of a track's name: the name before its last "?".
UnicodeString TrackFilePart(const UnicodeString& name);

class TChannel;
class TMusicChannel;

class TMusicPlayer : public TRefObject {
 public:
  // True when the output device is usable.
  virtual bool IsReady() = 0;
  virtual float GetVolume() { return Volume; }
  virtual void SetVolume(float volume) { Volume = volume; }
  virtual void SetOnCloseStream(TStreamCloseHook hook) = 0;
  virtual void SetOnOpenStream(TStreamOpenHook hook) = 0;
  virtual TStreamOpenHook GetOnOpenStream() = 0;
  virtual TStreamCloseHook GetOnCloseStream() = 0;
  // The device clock in ms (0 without a device).
  virtual double GetClockTime() = 0;
  // A new channel for the file at a position (-1: none), or null. The
  // caller owns it. A quiet one writes no log line of its making.
  virtual TRef<TChannel> CreateChannel(const UnicodeString& fileName, int32_t positionMs, bool quiet = false) = 0;

 protected:
  float Volume = 1.0f;
};

class TChannel : public TRefObject {
 public:
  virtual TMusicPlayer* GetPlayer() = 0;
  virtual UnicodeString GetFileName() = 0;
  virtual float GetGain() = 0;
  virtual void SetGain(float gain) = 0;
  virtual uint32_t GetDuration() = 0;
  virtual uint32_t GetPosition() = 0;
  virtual void SetPosition(uint32_t ms) = 0;
  virtual float GetVolume() { return Volume.load(); }
  // Stores the volume and applies gain x volume again.
  virtual void SetVolume(float volume);
  // dueMs: when the sound is to be heard, from now; NoDue: as soon as it
  // can. A start ahead of its time begins with silence, a late one leaves
  // out what it missed, unless it keeps its start: then it begins with its
  // first frame however late, and StartLateMs says by how much.
  static constexpr double NoDue = -1e300;
  virtual bool Play(uint32_t fadeInMs, double dueMs = NoDue, bool keepStart = false) = 0;
  // For the last start that kept its start: how many ms after its due time
  // its first frame is heard (below 0: before it), once its first part is
  // in the output; NaN until then.
  virtual double StartLateMs() = 0;
  virtual bool Stop(uint32_t fadeOutMs) = 0;
  virtual bool IsPlaying() = 0;

 protected:
  std::atomic<float> Volume{1.0f};
};

// The composite description hooks (installed by unit CompositeDecoder):
// media information of a description that loads, and its mixer.
extern bool (*CompositeMediaInfoHook)(const UnicodeString& text, TMediaInfo& mediaInfo);
extern TRef<TWavConverter> (*CreateCompositeConverterHook)(TMusicPlayer* player, const UnicodeString& text);
// A sound's name for the log: with the hook, a mix description (an object
// text of many lines) by the files it mixes; any other name as it is.
extern UnicodeString (*SoundLogNameHook)(const UnicodeString& fileName);
UnicodeString SoundLogName(const UnicodeString& fileName);

class TChannelMusic;

class TMusicPlayerClass : public TMusicPlayer {
 public:
  void Create();

  bool IsReady() override;
  void SetVolume(float volume) override;
  void SetOnCloseStream(TStreamCloseHook hook) override;
  void SetOnOpenStream(TStreamOpenHook hook) override;
  TStreamOpenHook GetOnOpenStream() override;
  TStreamCloseHook GetOnCloseStream() override;
  double GetClockTime() override;
  TRef<TChannel> CreateChannel(const UnicodeString& fileName, int32_t positionMs, bool quiet = false) override;

  // Called by a channel's disposal.
  void RemoveChannel(TChannelMusic* channel);
  TWaveOutDevice* GetDevice() { return Device.get(); }

 protected:
  void Dispose() override;

 private:
  std::recursive_mutex Lock;
  std::vector<TChannelMusic*> Channels;  // live, not owned
  TRef<TWaveOutDevice> Device;
  TRef<TTimerChannel> Timer;
  TStreamOpenHook OpenStream;
  TStreamCloseHook CloseStream;
};

class TCustomChannel : public TChannel {
 public:
  void Create(TMusicPlayerClass* player, const UnicodeString& fileName, const TStreamOpenHook& openStream,
              const TStreamCloseHook& closeStream);

  TMusicPlayer* GetPlayer() override { return Player; }
  UnicodeString GetFileName() override { return FileName; }
  uint32_t GetDuration() override { return MediaInfo.DurationMs; }
  bool IsPlayable() const { return Playable; }
  // The player no longer knows this channel (it is going, or never took it).
  void DetachPlayer();

 protected:
  void Dispose() override;

  bool Playable = false;
  TMediaInfo MediaInfo;
  std::recursive_mutex Lock;
  TMusicPlayerClass* Player = nullptr;
  UnicodeString FileName;
  TStreamOpenHook OpenStream;
  TStreamCloseHook CloseStream;
};

class TChannelMusic : public TCustomChannel {
 public:
  // Quiet: no log line of its making (a slide's sound, which its comment
  // names).
  void Create(TMusicPlayerClass* player, const UnicodeString& fileName, const TStreamOpenHook& openStream,
              const TStreamCloseHook& closeStream, bool quiet = false);

  float GetGain() override;
  void SetGain(float gain) override;
  uint32_t GetPosition() override;
  void SetPosition(uint32_t ms) override;
  bool Play(uint32_t fadeInMs, double dueMs = NoDue, bool keepStart = false) override;
  double StartLateMs() override;
  bool Stop(uint32_t fadeOutMs) override;
  bool IsPlaying() override;

  // The channel killer hands back a music channel whose sound has played.
  void MusicChannelDone(TMusicChannel* channel);
  const TStreamOpenHook& GetOpenStream() const { return OpenStream; }
  const TStreamCloseHook& GetCloseStream() const { return CloseStream; }
  TWaveOutDevice* GetDevice() { return Device.get(); }
  size_t MusicChannelCount();
  // The newest music channel (null when none).
  TMusicChannel* GetLastMusicChannel();

 protected:
  void Dispose() override;

 private:
  TMusicChannel* NewMusicChannel();
  TMusicChannel* Last() { return MusicChannels.empty() ? nullptr : MusicChannels.back().get(); }

  std::vector<TRef<TMusicChannel>> MusicChannels;  // oldest first
  TRef<TWaveOutDevice> Device;
  uint32_t StoredPosition = 0;
  float Gain = 1.0f;
  // The last start's lateness once found (StartLateMs), NaN before.
  std::atomic<double> KnownLateMs{std::numeric_limits<double>::quiet_NaN()};
};

// Makes the device player; installed by unit MusicClasses.
extern TRef<TMusicPlayer> (*MusicPlayerFactory)();
TRef<TMusicPlayer> CreateDevicePlayer();

void InitMusicClasses();
void DoneMusicClasses();
