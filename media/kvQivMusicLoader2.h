// The music loader: a worker that opens the files of the music timeline
// off the player's thread. The player hands it timeline channels (one file
// to play between two times) to open and to release; each opened channel
// is reported back to the player, which starts and stops it by the show
// clock through the play queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/kvIni.h"
#include "core/kvQivThreads.h"
#include "media/MusicClasses.h"
#include "show/container/kvQivFileAccessor2.h"

class TChannelOperator;

// The player's record of one file to play. Created and started on the
// player's thread; opened and disposed on the loader's.
class TQivChannel : public TRefObject {
 public:
  void Create(TChannelOperator* queue);

  // Queues a loaded channel that does not play yet; it starts at the end of
  // the player's step, to be heard from dueAt (SteadyMs;
  // NoDue: as soon as it can). With keepStart a late start leaves out
  // nothing (TChannel::Play): the clock waits for it.
  static constexpr double NoDue = TChannel::NoDue;
  void Start(double dueAt = NoDue, bool keepStart = false);
  // Takes a queued channel out of the queue (it never starts), else fades
  // the device channel out.
  void Stop();

  TChannelOperator* Queue = nullptr;
  TRef<TChannel> Channel;  // written by the loader before it reports
  bool StopIssued = false;
  double DueAt = NoDue;
  bool KeepStart = false;
  std::atomic<int32_t> ItemId{0};  // -1: cancelled
  bool Loaded = false;
  bool Playing = false;
  UnicodeString FileName;
  // A slide's sound: its comment writes the one log line about it, its
  // channel none.
  bool Quiet = false;
  int32_t FilePosition = 0;  // ms
  double StartTime = 0;      // ms, on the owning item's axis
  // The loader moves it back to the end of a short file's data while the
  // player reads it.
  std::atomic<double> EndTime{0};

 protected:
  void Dispose() override;
};

// The channels to start at the end of the player's current step (not
// owned).
class TChannelOperator : public TRefObject {
 public:
  void Add(TQivChannel* channel) { Queued.push_back(channel); }
  // True when the channel was queued (it is taken out).
  bool Remove(TQivChannel* channel);
  bool Contains(TQivChannel* channel) const;
  // Starts every queued channel that has a device channel (10 ms fade-in),
  // then empties the queue.
  void PlayQueued();

 private:
  std::vector<TQivChannel*> Queued;
};

// One reference to a channel while it travels between the threads.
class TChannelContainer : public TRefObject {
 public:
  void Create(TQivChannel* channel);
  TRef<TQivChannel> Channel;
};

class TMusicLoader : public TQivThread {
 public:
  // Event 1 opens a channel, 3 releases one; opened channels are reported
  // as event 2 to playerEvents. With a device player (borrowed: it must
  // outlive the loader's work) the show's files are opened through the
  // accessor. A released channel is freed on a worker of its own: freeing
  // one waits for its ring's thread and fill (tens of milliseconds, more on
  // a loaded machine), and a jump asks for the channel at the new place
  // just after it releases the one it leaves.
  void Create(TFileAccessor* accessor, TMusicPlayer* device, TThreadEventList* playerEvents);

  // "LoadFromDisk:" followed by a path opens that disk file; any other name
  // is a file of the show.
  static TRef<TStream> OpenStream(TFileAccessor* accessor, const UnicodeString& fileName);
  // Waits until the channels released so far are freed (the loader's end
  // does too). On the loader's thread, or once it has ended.
  void FinishReleases();

 protected:
  void Dispose() override;
  void ProcessEvent(TRefObject* sender, int32_t eventId, TRefObject* data, bool& handled) override;
  void Step() override;
  void Done() override;

 private:
  void LoadChannel(TQivChannel* channel);

  TMusicPlayer* Device = nullptr;
  TRef<TThreadEventList> PlayerEvents;
  TRef<TFileAccessor> Accessor;
  TRef<TKillThread> Releaser;  // made at the first release, on this thread
};

// Decoder libraries a show carries ("opt_wmapath", "opt_oggpath") would be
// native code taken from show data: they are never written out or loaded,
// only logged. Such files decode through FFmpeg.
void SetUpDecoderLibraries(TIniFile* project);
