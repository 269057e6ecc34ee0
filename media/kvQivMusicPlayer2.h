// The show's music player: a worker that owns the show clock and keeps the
// show's music and the slides' voice-over comments in step with it. Every
// 5 ms it schedules what begins in the next 5 s, lets the loader open those
// files, and starts and stops their channels by the clock; with nothing
// scheduled it steps every 100 ms, or at once for a request. The engine
// reads the clock every frame, sets the position, play and pause, and waits
// for the music to be ready.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "core/kvQivThreads.h"
#include "media/kvQivMusicLoader2.h"
#include "media/kvQivMusicSource2.h"

class TQivMusicPlayer;

// One thing on the timeline: the main music or a slide's comment.
class TPlayItem : public TRefObject {
 public:
  // Joins the player's item list (which holds it from then on) with the
  // next id.
  void Create(TQivMusicPlayer* player);

  virtual void Finish(bool /*force*/) { Finished = true; }
  virtual void ChannelLoaded(TQivChannel* channel) = 0;
  virtual void Sync(double time, bool playing) = 0;
  // A sound of the item is to be heard at the show time (it would start
  // at once when the clock runs from there).
  virtual bool SoundsAt(double /*time*/) const { return false; }

  TQivMusicPlayer* Player = nullptr;
  int32_t Id = 0;
  bool Ready = false;
  bool Finished = false;

 protected:
  void Dispose() override;
};

// Plays a play list: files on the list's axis, opened 5 s ahead.
class TPlaySequence : public TPlayItem {
 public:
  // Outside sync mode the sequence runs on the device clock through pauses
  // and seeks.
  void Create(TQivMusicPlayer* player, TPlayList* list, bool syncMode);

  void Finish(bool force) override;
  void ChannelLoaded(TQivChannel* channel) override;
  void Sync(double time, bool playing) override;
  bool SoundsAt(double time) const override;

  std::vector<TRef<TQivChannel>> Channels;
  TPlayList* List = nullptr;
  int32_t NextIndex = 0;
  bool Started = false;
  bool FreeRunning = false;
  double ClockAtStart = 0;
  double StartTime = 0;  // on the show axis
  double Offset = 0;     // the list's time at StartTime
  // A free-running sequence that begins with the clock: its first channel
  // keeps its start and the clock waits for it (StartSound); once it is
  // heard, the sequence's own time moves by its lateness.
  bool StartsWithClock = false;
  TRef<TQivChannel> HeardStart;

 protected:
  void Dispose() override;

 private:
  void Begin(double time);
  // Free-running: the list's time by the device clock.
  double LocalTime() const;
  void SyncShow(double time) { SyncLocal(time - StartTime + Offset); }
  void SyncLocal(double x);
  void AddChannel(const TPlayEntry& entry, double into);
  void WatchChannels(double x);
};

// Plays one comment between two show times; pauses with the show.
class TPlayComment : public TPlayItem {
 public:
  void Finish(bool force) override;
  void ChannelLoaded(TQivChannel* channel) override;
  void Sync(double time, bool playing) override;
  bool SoundsAt(double time) const override;
  void OpenChannel(const UnicodeString& fileName, int32_t position, double begin, double end);

  TRef<TQivChannel> Channel;
  bool PauseWithShow = true;

 protected:
  void Dispose() override;
};

// A time request: position and end time (ms; negative: unchanged).
class TTimeData : public TRefObject {
 public:
  void Create(double position, double endTime);
  double Position = 0;
  double EndTime = 0;
};

class TQivMusicPlayer : public TQivThread {
 public:
  static constexpr double NoEnd = 2147483647.0;

  // A null source is the assertion "No QivSource for QivMusicPlayer". With
  // ownsSource the player takes over the caller's reference, else it adds
  // one of its own. The clock stands at 0 until the first play.
  void Create(TQivSource* source, bool ownsSource);

  // Starts the loader, then the player's thread.
  bool Start() override;
  // Starts the player's thread alone: the channels it asks for wait in the
  // loader's queue until StartLoader (for a caller that needs the processor
  // for something else first).
  bool StartWithoutLoader();
  // Starts the loader's thread; nothing once it runs or after Stop.
  void StartLoader();
  // Stops both threads, frees the timeline and the device player.
  void Stop() override;

  // Posts play (10) or pause (11) when the request changes; returns at
  // once.
  void SetPlaying(bool playing);
  // Moves the clock (position 0 or more; it stays frozen until the next
  // play) and the end time (0 or more); waits until the player's thread
  // has taken it. Never on the player's thread.
  void SetTime(double position, double endTime);
  void SetEndTime(double endTime) { SetTime(-2147483647.0, endTime); }
  // The show clock, never past the end time; any thread.
  double GetTime();
  // The last play request was taken and the clock runs on from where it
  // stood (a sound that starts with it first gets a start's lead, through
  // which GetTime stands still); any thread.
  bool IsClockRunning();
  // Milliseconds until the clock runs on from where it stood: what is left
  // of a start's lead (0 once it runs, or while it stands); any thread.
  double UntilClockRuns();
  // When the sound the clock last waited for was heard, on the steady
  // clock (SteadyMs); NaN while it waits, or when it ran
  // without the sound. Any thread.
  double StartHeardAt();
  float GetVolume();
  void SetVolume(float volume);

  bool IsMusicReady() const { return MusicReady.load(); }
  // The show has music or comments and a device to play them on.
  bool HasSound() const { return Sounding; }
  double GetRequestedEndTime() const { return RequestedEndTime.load(); }

  // One step of the thread without its sleep (tests drive it by hand).
  void RunStep();

  // Used by the play items on the player's thread.
  int32_t NextItemId();
  double DeviceClock();
  void LoadChannel(TQivChannel* channel);
  void ReleaseChannel(TRef<TQivChannel> channel);
  // When the show time `at` (ms, on the clock of the step) is due, on the
  // steady clock of the sound's start (SteadyMs); the clock
  // runs on from the time the step read.
  double DueAt(double at) const { return StepAt + (at - StepTime); }
  // The same for a time `ms` after the step's.
  double DueAfter(double ms) const { return StepAt + ms; }
  // Where the clock stood at the last play (player's thread): a sound
  // started before it goes on from where it stopped, due there.
  double StoodAt() const { return StartFrom; }
  // The clock reaches `at`: the end time does not hold it before.
  bool Reaches(double at) const { return at <= EndTime.load() - 1; }
  // Starts a channel heard from the show time `at`, due at dueAt
  // (SteadyMs), on the player's thread. One that begins where
  // the clock stood at the last play keeps its start, and the clock stands
  // until it is heard (SettleStart).
  void StartSound(TQivChannel* channel, double at, double dueAt);

  TQivMusicSource* GetMusicSource() const { return MusicSource.get(); }
  TMusicPlayer* GetDevice() const { return Device.get(); }
  TMusicLoader* GetLoader() const { return Loader.get(); }
  TChannelOperator* GetQueue() const { return Queue.get(); }
  const std::vector<TPlayItem*>& GetItems() const { return Items; }

  TPlaySequence* CurSequence = nullptr;
  TPlayComment* CurComment = nullptr;

 protected:
  void Dispose() override;
  void ProcessEvent(TRefObject* sender, int32_t eventId, TRefObject* data, bool& handled) override;
  void Step() override;

 private:
  friend class TPlayItem;

  void SetClockRunning(bool running);
  // Under the lock, on the player's thread: sets the clock going from where
  // it stood once the sounds it waits for are heard, or when they take too
  // long. Reading the clock changes nothing: it reads what this step will
  // settle on (ReadBase), and stands until the step gives up waiting.
  void SettleStart();
  // On the player's thread: lets go of the sounds waited for once the wait
  // is over (the loader frees them), and logs how it ended.
  void EndAwait();
  bool SoundStartsAt(double time) const;
  void Seek(double position, bool finishItems);
  void FinishAll();
  void ScheduleAhead(double from, double to, bool reset);
  void ScheduleMainMusic(double from, double to, bool reset);
  int32_t SlideIndexAt(double time);
  void SyncItems(double time, bool playing);
  void ReleaseFinished();
  void FreeItems();

  TRef<TQivSource> Source;
  TRef<TFileAccessor> Accessor;
  TRef<TQivMusicSource> MusicSource;
  TRef<TMusicPlayer> Device;
  TRef<TMusicLoader> Loader;
  TRef<TChannelOperator> Queue;
  std::vector<TPlayItem*> Items;  // each holds the list's reference
  int32_t LastSlideIndex = 0;
  bool RequestedPlaying = false;  // the engine's thread only
  std::mutex Lock;                // the playing flag and the time base
  bool Playing = false;
  double TimeBase = 0;
  double StartFrom = -NoEnd;  // where the clock stood at the last play
  // A play whose sound starts at once: the clock stands at StartFrom until
  // the sounds in Awaited are heard, and then runs from when they are, so
  // that none of them loses its beginning. All under the lock.
  bool Awaiting = false;
  double AwaitSinceMs = 0;  // SteadyMs
  std::vector<TRef<TQivChannel>> Awaited;
  double AwaitedLateMs = 0;   // how the last wait ended: the sound's lateness,
  double AwaitGaveUpMs = -1;  // or how long it was waited for in vain
  double HeardAtMs = std::numeric_limits<double>::quiet_NaN();  // see StartHeardAt
  // The clock without its stand at StartFrom; under the lock.
  double RunningTime();
  // Under the lock, changing nothing: the time base as the clock reads it
  // (with the lateness of the sounds it waits for once every one is heard,
  // as SettleStart will make it), NaN while it waits.
  double ReadBase();
  // Under the lock: every sound waited for is heard; the latest lateness
  // and moment heard (SteadyMs).
  bool Heard(double& late, double& heardAt);
  double CommentHorizon = 0;
  double StepTime = 0, StepAt = 0;  // the step's show time, and when it was read
  std::atomic<bool> MusicReady{false};
  std::atomic<double> EndTime{NoEnd};
  std::atomic<double> RequestedEndTime{NoEnd};
  int32_t ItemCounter = 0;
  bool Stopped = false;
  bool HasSoundItems = false;  // music or a comment, enabled
  bool Sounding = false;
  std::atomic<float> SilentVolume{1.0f};  // without a device in a silent show
};
