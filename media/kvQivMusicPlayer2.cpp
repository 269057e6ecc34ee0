#include "media/kvQivMusicPlayer2.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/SteadyClock.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "media/MusicChannel.h"
#include "media/MusicClasses.h"

namespace {
constexpr const char* KvQivMusicPlayer2Unit = "kvQivMusicPlayer2";
constexpr double Ahead = 5000;  // ms scheduled and opened in advance
// The step's rest while nothing is scheduled: far below Ahead.
constexpr uint32_t IdleStepMs = 100;
// How long before its time a comment starts: more than a step, the start of
// its ring's thread and the device's wait for its next mix take together.
constexpr double StartLeadMs = 40;
// A play request where a sound is to be heard at once sets the clock going
// this much before its frozen time: the sound is started a lead ahead, as
// any other, and begins with its first frame in step with the clock,
// instead of leaving out what its start took.
constexpr double ClockStartLeadMs = StartLeadMs + 10;
// The longest the clock waits for a sound that starts with it (a ring that
// never starts); below the picture's own wait for the clock.
constexpr double AwaitBoundMs = 750;

uint32_t Tick() { return uint32_t(GetTimeMs()); }

// Logs a phase of the step that took more than 1 ms.
void LogSlowPhase(const UnicodeString& name, uint32_t startTick) {
  int32_t ms = int32_t(Tick() - startTick);
  if (ms > 1) GetLog()->WriteInt(name, ms);
}
}  // namespace

// TPlayItem

void TPlayItem::Create(TQivMusicPlayer* player) {
  TRefObject::Create();
  Assert(player != nullptr, u"No player for PlayItem", KvQivMusicPlayer2Unit, 210);
  Player = player;
  Id = player->NextItemId();
  // The list keeps the item until the player releases it.
  AddRef();
  player->Items.push_back(this);
}

void TPlayItem::Dispose() {
  if (Player) {
    Finish(true);
    auto& items = Player->Items;
    auto it = std::find(items.begin(), items.end(), this);
    if (it != items.end()) items.erase(it);
  }
  TRefObject::Dispose();
}

// TPlaySequence

void TPlaySequence::Create(TQivMusicPlayer* player, TPlayList* list, bool syncMode) {
  TPlayItem::Create(player);
  List = list;
  FreeRunning = !syncMode;
  Ready = list->Count() == 0;
}

void TPlaySequence::Dispose() {
  if (Player) {
    Finish(true);
    if (Player->CurSequence == this) {
      Player->CurSequence = nullptr;
      GetLog()->Write(u"Clear CurSequence");
    }
    Channels.clear();
    GetLog()->Write(u"TPlaySequence.Disposed");
  }
  TPlayItem::Dispose();
}

void TPlaySequence::Begin(double time) {
  Started = true;
  if (!FreeRunning) return;
  // Its list starts where the clock stands when the clock waits for it to
  // be heard (a start's lead ahead, or a step after the lead), else now.
  StartsWithClock = !Player->IsClockRunning();
  const double at = std::max(StartTime, StartsWithClock ? Player->StoodAt() : time);
  ClockAtStart = Player->DeviceClock() + (at - time);
}

double TPlaySequence::LocalTime() const { return Player->DeviceClock() - ClockAtStart + Offset; }

void TPlaySequence::Finish(bool force) {
  if (Finished || (FreeRunning && !force)) return;
  Finished = true;
  HeardStart.reset();  // the loader frees the channels
  GetLog()->WriteFloat(u"Finally sequence stop ", Player->DeviceClock() - ClockAtStart);
  for (TRef<TQivChannel>& channel : Channels) {
    if (channel->Playing) {
      GetLog()->Write(u"Stop Channel: " + SoundLogName(channel->FileName));
      channel->Stop();
    } else {
      channel->ItemId = -1;
    }
    Player->ReleaseChannel(std::move(channel));
  }
  Channels.clear();
}

void TPlaySequence::ChannelLoaded(TQivChannel* channel) {
  auto it = std::find_if(Channels.begin(), Channels.end(), [&](const auto& c) { return c.get() == channel; });
  Assert(it != Channels.end(), u"Channel is not of the sequence", KvQivMusicPlayer2Unit, 850);
  channel->Loaded = true;
  Ready = std::all_of(Channels.begin(), Channels.end(), [](const auto& c) { return c->Loaded; });
}

void TPlaySequence::Sync(double time, bool playing) {
  if (Finished) return;
  if (Started) {
    if (!playing && !FreeRunning) {
      for (TRef<TQivChannel>& channel : Channels)
        if (channel->Playing) channel->Stop();
      Started = false;
    }
    if (Started) {
      if (FreeRunning) {
        // Its beginning heard late (kept, as the clock waited for it), its
        // time follows: the list's items keep to what is heard.
        if (HeardStart && HeardStart->Channel) {
          const double late = HeardStart->Channel->StartLateMs();
          if (!std::isnan(late)) {
            ClockAtStart += late;
            HeardStart.reset();
          }
        }
        SyncLocal(LocalTime());
      } else {
        SyncShow(time);
      }
    }
  }
  if (Finished || Started) return;
  // A sequence begins a channel's start lead ahead: its first channel then
  // starts on time (see WatchChannels).
  if (time >= StartTime || (playing && time + StartLeadMs >= StartTime && Player->Reaches(StartTime))) {
    if (playing) {
      Begin(time);
      GetLog()->WriteFloat(u"Sequence started at abs Time ", time);
    }
    if (FreeRunning)
      SyncLocal(Started ? LocalTime() : Offset);
    else
      SyncShow(time);
    if (playing || !FreeRunning) {
      TPlaySequence* previous = Player->CurSequence;
      Player->CurSequence = this;
      if (previous && previous != this) previous->Finish(true);
    }
  } else {
    SyncLocal(Offset);  // preloading only
  }
}

void TPlaySequence::SyncLocal(double x) {
  int32_t bound;
  if (List->Repeat) {
    if (List->Count() == 0 || List->Total <= 0) return;
    bound = INT32_MAX;
  } else {
    if (x > List->Total) {
      Finish(true);
      return;
    }
    bound = List->Count();
  }
  int32_t i = NextIndex;
  for (; i < bound; ++i) {
    TPlayEntry entry = List->GetItem(i);
    if (x + Ahead <= entry.Start) break;
    if (x >= entry.Start + entry.Duration) continue;
    GetLog()->Write(u"Preload " + SoundLogName(entry.FileName));
    GetLog()->WriteFloat(u"Preload to time start ", entry.Start);
    AddChannel(entry, std::max(0.0, x - entry.Start));
  }
  NextIndex = i;
  if (Started) WatchChannels(x);
}

void TPlaySequence::WatchChannels(double x) {
  uint32_t watchStart = Tick();
  for (size_t i = 0; i < Channels.size();) {
    TQivChannel* channel = Channels[i].get();
    uint32_t start = Tick();
    if (channel->EndTime.load() <= x) {
      if (channel->Playing) {
        channel->Stop();
        int32_t values[] = {int32_t(std::trunc(x)), int32_t(Tick() - start)};
        GetLog()->WriteInts(u"Stop Channel: " + SoundLogName(channel->FileName) + u"   IntTime: ", values);
      } else {
        channel->ItemId = -1;
      }
      uint32_t releaseStart = Tick();
      if (HeardStart == Channels[i]) HeardStart.reset();
      TRef<TQivChannel> released = std::move(Channels[i]);
      Channels.erase(Channels.begin() + ptrdiff_t(i));
      Player->ReleaseChannel(std::move(released));
      GetLog()->WriteInt(u"Release Channel Time ", int32_t(Tick() - releaseStart));
      continue;
    }
    // Started a little ahead, as comments are, it begins with the silence
    // before its time.
    if (channel->Loaded && !channel->Playing && channel->StartTime <= x + StartLeadMs) {
      const double from = FreeRunning ? channel->StartTime
                                      : std::max(channel->StartTime, Player->StoodAt() - StartTime + Offset);
      // A free-running sequence keeps to the device clock: the show's clock
      // waits only for the beginning it starts with.
      if (FreeRunning && StartsWithClock && from <= Offset + 0.5) {
        Player->StartSound(channel, Player->StoodAt(), Player->DueAfter(from - x));
        HeardStart = TRef<TQivChannel>::Share(channel);
      } else if (FreeRunning) {
        channel->Start(Player->DueAfter(from - x));
      } else {
        Player->StartSound(channel, from - Offset + StartTime, Player->DueAfter(from - x));
      }
      int32_t values[] = {int32_t(std::trunc(x)), int32_t(Tick() - start)};
      GetLog()->WriteInts(u"Start Channel: " + SoundLogName(channel->FileName) + u"   IntTime: ", values);
    }
    ++i;
  }
  LogSlowPhase(u"|||||||||||||||||||||||||| Watch Synch Time ", watchStart);
}

bool TPlaySequence::SoundsAt(double time) const {
  if (Finished || (FreeRunning && (Started || time < StartTime))) return false;
  // One free-running begins from its offset with the next play.
  const double x = FreeRunning ? Offset : time - StartTime + Offset;
  return std::any_of(Channels.begin(), Channels.end(), [x](const TRef<TQivChannel>& channel) {
    return channel->Loaded && channel->Channel && channel->StartTime <= x && x < channel->EndTime.load();
  });
}

void TPlaySequence::AddChannel(const TPlayEntry& entry, double into) {
  if (into > entry.Duration) return;
  auto channel = New<TQivChannel>(Player->GetQueue());
  channel->ItemId = Id;
  channel->FileName = entry.FileName;
  channel->FilePosition = int32_t(std::trunc(entry.FileStart + into));
  channel->StartTime = entry.Start + into;
  channel->EndTime = entry.Start + entry.Duration;
  Channels.push_back(channel);
  Player->LoadChannel(channel.get());
}

// TPlayComment

void TPlayComment::Dispose() {
  if (Player) {
    Finish(true);
    // Its one line was written when it was made.
    if (Player->CurComment == this) Player->CurComment = nullptr;
  }
  TPlayItem::Dispose();
}

void TPlayComment::OpenChannel(const UnicodeString& fileName, int32_t position, double begin, double end) {
  Assert(!Channel, u"Comment has a channel", KvQivMusicPlayer2Unit, 1010);
  Channel = New<TQivChannel>(Player->GetQueue());
  Channel->ItemId = Id;
  Channel->FileName = fileName;
  Channel->Quiet = true;
  Channel->FilePosition = position;
  Channel->StartTime = begin;
  Channel->EndTime = end;
  Player->LoadChannel(Channel.get());
}

void TPlayComment::ChannelLoaded(TQivChannel* channel) {
  Assert(channel == Channel.get(), u"Channel is not of the comment", KvQivMusicPlayer2Unit, 1030);
  channel->Loaded = true;
  Ready = true;
}

void TPlayComment::Sync(double time, bool playing) {
  if (Finished || !Ready) return;
  Assert(Channel != nullptr, u"Comment without channel", KvQivMusicPlayer2Unit, 1050);
  if (time >= Channel->EndTime.load() - 10) {
    Finish(false);
  } else if (Channel->Playing) {
    if (!playing && PauseWithShow) Channel->Stop();
  } else if (playing && (time >= Channel->StartTime ||
                         (time + StartLeadMs >= Channel->StartTime && Player->Reaches(Channel->StartTime)))) {
    // Started a little ahead, it begins with the silence before its time:
    // its sound starts with its slide, not with the first step after.
    const double at = std::max(Channel->StartTime, Player->StoodAt());
    Player->StartSound(Channel.get(), at, Player->DueAt(at));
    Player->CurComment = this;
  }
}

bool TPlayComment::SoundsAt(double time) const {
  return !Finished && Ready && Channel && Channel->Channel && Channel->StartTime <= time &&
         time < Channel->EndTime.load();
}

void TPlayComment::Finish(bool) {
  Finished = true;
  if (!Channel) return;
  if (Channel->Playing)
    Channel->Stop();
  else
    Channel->ItemId = -1;
  Player->ReleaseChannel(std::move(Channel));
}

// TTimeData

void TTimeData::Create(double position, double endTime) {
  TRefObject::Create();
  Position = position;
  EndTime = endTime;
}

// TQivMusicPlayer

void TQivMusicPlayer::Create(TQivSource* source, bool ownsSource) {
  TQivThread::Create();
  Assert(source != nullptr, u"No QivSource for QivMusicPlayer", KvQivMusicPlayer2Unit, 1120);
  Source = ownsSource ? TRef<TQivSource>::Adopt(source) : TRef<TQivSource>::Share(source);
  EndTime = NoEnd;
  RequestedEndTime = NoEnd;
  Accessor = Source->Accessor->Clone();
  MusicSource = New<TQivMusicSource>(source);
  SetUpDecoderLibraries(Source->Project.get());
  HasSoundItems = MusicSource->Enabled && MusicSource->MainList->Count() > 0;
  for (int32_t i = 0; MusicSource->Enabled && !HasSoundItems && i < MusicSource->SlideCount(); ++i)
    HasSoundItems = !MusicSource->GetSlide(i)->Comment.empty();
  // A show that has nothing to play never opens the sound card: its clock
  // is the program's, and no device thread wakes for it.
  if (HasSoundItems && MusicPlayerFactory) Device = MusicPlayerFactory();
  if (Device && !Device->IsReady()) Device.reset();
  Loader = New<TMusicLoader>(Accessor.get(), Device.get(), Events.get());
  Queue = New<TChannelOperator>();
  Sounding = Device && HasSoundItems;
  auto main = New<TPlaySequence>(this, MusicSource->MainList.get(), MusicSource->SyncMode);
  CurSequence = main.get();
  main->StartTime = 0.0;
  Seek(0, false);
}

void TQivMusicPlayer::Dispose() {
  Stop();
  FreeItems();
  Loader.reset();
  MusicSource.reset();
  Accessor.reset();
  Queue.reset();
  Device.reset();
  Source.reset();
  TQivThread::Dispose();
}

bool TQivMusicPlayer::Start() {
  StartLoader();
  return StartWithoutLoader();
}

bool TQivMusicPlayer::StartWithoutLoader() { return TQivThread::Start(); }

void TQivMusicPlayer::StartLoader() {
  if (!Stopped && !Loader->IsRunning()) Loader->Start();
}

void TQivMusicPlayer::Stop() {
  if (Stopped) return;
  Stopped = true;
  {
    // The items hold the sounds waited for: they free them.
    std::lock_guard guard(Lock);
    Awaiting = false;
    Awaited.clear();
  }
  if (Loader) Loader->Stop();
  TQivThread::Stop();
  FreeItems();
  DelayMs(15);
  Device.reset();
  DelayMs(15);
}

void TQivMusicPlayer::FreeItems() {
  while (!Items.empty()) Items.front()->Release();
}

int32_t TQivMusicPlayer::NextItemId() {
  int32_t id = ItemCounter;
  ItemCounter = ItemCounter == INT32_MAX ? 0 : ItemCounter + 1;
  return id;
}

double TQivMusicPlayer::DeviceClock() { return Device ? Device->GetClockTime() : double(GetTimeMs()); }

void TQivMusicPlayer::LoadChannel(TQivChannel* channel) {
  Loader->GetEvents()->Post(1, New<TChannelContainer>(channel).Detach());
}

void TQivMusicPlayer::ReleaseChannel(TRef<TQivChannel> channel) {
  auto container = New<TChannelContainer>(channel.get());
  channel.reset();
  Loader->GetEvents()->Post(3, container.Detach());
}

void TQivMusicPlayer::SetPlaying(bool playing) {
  if (playing == RequestedPlaying) return;
  RequestedPlaying = playing;
  Events->Post(playing ? 10 : 11, nullptr);
}

void TQivMusicPlayer::SetTime(double position, double endTime) {
  if (position >= 0) RequestedPlaying = false;
  MusicReady = false;
  if (endTime >= 0) RequestedEndTime = endTime;
  auto data = New<TTimeData>(position, endTime);
  Events->Send(12, data.get());
}

double TQivMusicPlayer::GetTime() {
  double time;
  {
    std::lock_guard guard(Lock);
    // Within a start's lead, and while it waits for its sound, the clock
    // stands where it stood: it never goes back.
    const double base = ReadBase();
    time = std::isnan(base) ? StartFrom : std::max(Playing ? DeviceClock() - base : base, StartFrom);
  }
  return std::min(time, EndTime.load());
}

double TQivMusicPlayer::RunningTime() { return Playing ? DeviceClock() - TimeBase : TimeBase; }

bool TQivMusicPlayer::IsClockRunning() {
  std::lock_guard guard(Lock);
  const double base = ReadBase();
  return Playing && !std::isnan(base) && DeviceClock() - base >= StartFrom;
}

double TQivMusicPlayer::ReadBase() {
  if (!Awaiting) return TimeBase;
  double late, heardAt;
  return Heard(late, heardAt) ? TimeBase + late : std::nan("");
}

bool TQivMusicPlayer::Heard(double& late, double& heardAt) {
  // The latest of the sounds, once each is heard.
  late = heardAt = -NoEnd;
  for (const TRef<TQivChannel>& channel : Awaited) {
    const double ms = channel->Channel ? channel->Channel->StartLateMs() : std::nan("");
    if (std::isnan(ms)) return false;
    late = std::max(late, ms);
    heardAt = std::max(heardAt, channel->DueAt + ms);
  }
  return !Awaited.empty();
}

double TQivMusicPlayer::StartHeardAt() {
  std::lock_guard guard(Lock);
  return HeardAtMs;
}

double TQivMusicPlayer::UntilClockRuns() {
  std::lock_guard guard(Lock);
  return Playing ? std::max(0.0, StartFrom - RunningTime()) : 0.0;
}

float TQivMusicPlayer::GetVolume() {
  if (Device) return Device->GetVolume();
  // A silent show keeps the volume the bar shows; without a sound card
  // there is none.
  return HasSoundItems ? 0.0f : SilentVolume.load();
}

void TQivMusicPlayer::SetVolume(float volume) {
  if (Device)
    Device->SetVolume(volume);
  else
    SilentVolume = volume;
}

bool TQivMusicPlayer::SoundStartsAt(double time) const {
  return std::any_of(Items.begin(), Items.end(), [time](const TPlayItem* item) { return item->SoundsAt(time); });
}

void TQivMusicPlayer::SetClockRunning(bool running) {
  // Both are written on this thread only.
  if (Playing == running) return;
  const bool sounding = running && SoundStartsAt(std::min(TimeBase, EndTime.load() - 1));
  const double lead = sounding ? ClockStartLeadMs : 0;
  bool waiting;
  {
    std::lock_guard guard(Lock);
    SettleStart();
    waiting = std::exchange(Awaiting, false);
  }
  EndAwait();
  std::lock_guard guard(Lock);
  // The frozen show time becomes the clock's origin and back, so the show
  // time goes on exactly where it stopped (a sound's start lead before it).
  if (running) StartFrom = TimeBase;
  const double clock = running || !waiting ? DeviceClock() - TimeBase : StartFrom;
  TimeBase = running ? clock + lead : std::max(clock, StartFrom);
  Awaiting = sounding;
  AwaitSinceMs = SteadyMs();
  if (sounding) HeardAtMs = std::nan("");
  Playing = running;
}

void TQivMusicPlayer::StartSound(TQivChannel* channel, double at, double dueAt) {
  std::lock_guard guard(Lock);
  // A sound that begins where the clock stood keeps its start, and the
  // clock stands until it is heard.
  const bool awaited = Awaiting && at <= StartFrom + 0.5;
  channel->Start(dueAt, awaited);
  if (awaited) Awaited.push_back(TRef<TQivChannel>::Share(channel));
}

void TQivMusicPlayer::SettleStart() {
  if (!Awaiting || Awaited.empty()) return;
  double late, heardAt;
  if (Heard(late, heardAt)) {
    // The clock reaches where it stood when the sound is heard.
    TimeBase += late;
    AwaitedLateMs = late;
    HeardAtMs = heardAt;
  } else if (const double waited = SteadyMs() - AwaitSinceMs; waited > AwaitBoundMs) {
    TimeBase = DeviceClock() - StartFrom;
    AwaitGaveUpMs = waited;
  } else {
    return;
  }
  Awaiting = false;
}

void TQivMusicPlayer::EndAwait() {
  std::vector<TRef<TQivChannel>> awaited;
  double late, gaveUp;
  {
    std::lock_guard guard(Lock);
    if (Awaiting) return;
    awaited.swap(Awaited);
    late = std::exchange(AwaitedLateMs, 0);
    gaveUp = std::exchange(AwaitGaveUpMs, -1);
  }
  // The items hold them too; the last hold goes on the loader's side.
  for (TRef<TQivChannel>& channel : awaited) ReleaseChannel(std::move(channel));
  if (gaveUp >= 0)
    GetLog()->Write(u"The clock waited " + IntToStr(int32_t(gaveUp)) + u" ms for its sound to start and runs without it");
  else if (late > 1)
    GetLog()->Write(u"The clock waited " + IntToStr(int32_t(std::lround(late))) + u" ms more for its sound to start");
}

void TQivMusicPlayer::ProcessEvent(TRefObject*, int32_t eventId, TRefObject* data, bool& handled) {
  handled = true;
  switch (eventId) {
    case 2: {
      auto* container = dynamic_cast<TChannelContainer*>(data);
      if (!container || !container->Channel) return;
      TQivChannel* channel = container->Channel.get();
      if (!channel->Quiet) GetLog()->Write(u"Receive Channel: " + SoundLogName(channel->FileName));
      int32_t id = channel->ItemId.load();
      if (id == -1) return;  // cancelled meanwhile
      for (TPlayItem* item : Items)
        if (item->Id == id) {
          item->ChannelLoaded(channel);
          return;
        }
      return;
    }
    case 10:
      SetClockRunning(true);
      return;
    case 11:
      SetClockRunning(false);
      return;
    case 12: {
      auto* request = dynamic_cast<TTimeData*>(data);
      if (!request) return;
      GetLog()->WriteFloat(u"Set Time ", request->Position);
      if (request->EndTime >= 0) EndTime = request->EndTime;
      if (request->Position >= 0) Seek(request->Position, true);
      return;
    }
    default:
      Assert(false, u"Unknown EventID", KvQivMusicPlayer2Unit, 1290);
  }
}

void TQivMusicPlayer::Seek(double position, bool finishItems) {
  {
    std::lock_guard guard(Lock);
    Playing = false;
    TimeBase = position;
    StartFrom = -NoEnd;
    Awaiting = false;
  }
  EndAwait();
  // A step that ended while the seek waited may have called the music ready
  // at the old place: the new place is ready once a step finds it so.
  MusicReady = false;
  if (finishItems) FinishAll();
  CommentHorizon = position + Ahead;
  ScheduleAhead(position, position + Ahead, true);
}

void TQivMusicPlayer::FinishAll() {
  std::vector<TPlayItem*> items = Items;
  for (TPlayItem* item : items) item->Finish(false);
}

void TQivMusicPlayer::Step() {
  RunStep();
  // With nothing on the timeline the steps only look Ahead for what to
  // schedule, which a longer rest cannot miss, and a show with nothing to
  // play has nothing to look for; a request wakes the thread.
  if (Items.empty())
    WaitForEvents(HasSoundItems ? IdleStepMs : INFINITE);
  else
    DelayMs(5);
}

void TQivMusicPlayer::RunStep() {
  Events->ProcessMessages();
  uint32_t start = Tick();
  double end = EndTime.load();
  // The items follow the clock through a start's lead: a sound is started
  // ahead of its time (or late, when the step comes late: it keeps its
  // start all the same, and the clock waits for it).
  double time;
  {
    std::lock_guard guard(Lock);
    SettleStart();
    time = std::min(RunningTime(), end);
  }
  EndAwait();
  StepAt = SteadyMs();
  if (time >= end - 1) time = end - 1;
  StepTime = time;
  bool playing = Playing;  // written on this thread only
  if (playing) {
    ScheduleAhead(CommentHorizon, time + Ahead, false);
    CommentHorizon = time + Ahead;
  }
  LogSlowPhase(u"+++++++++++++++++++ Main Synch Time ", start);

  start = Tick();
  SyncItems(time, playing);
  LogSlowPhase(u"+++++++++++++++++++ Total Synch Time ", start);
  // The items have seen the clock's start and started none of its sounds:
  // there is nothing to wait for.
  if (playing && time + StartLeadMs >= StartFrom) {
    std::lock_guard guard(Lock);
    if (Awaited.empty()) Awaiting = false;
  }

  start = Tick();
  Queue->PlayQueued();
  ReleaseFinished();
  bool allReady = std::all_of(Items.begin(), Items.end(), [](TPlayItem* item) { return item->Ready; });
  MusicReady = playing || allReady;
  LogSlowPhase(u"+++++++++++++++++++ Total Free and Pack Time ", start);
}

void TQivMusicPlayer::SyncItems(double time, bool playing) {
  // Syncing never adds items; finishing one keeps it in the list.
  std::vector<TPlayItem*> items = Items;
  for (TPlayItem* item : items)
    if (!item->Finished) item->Sync(time, playing);
}

void TQivMusicPlayer::ReleaseFinished() {
  std::vector<TPlayItem*> finished;
  for (TPlayItem* item : Items)
    if (item->Finished) finished.push_back(item);
  for (TPlayItem* item : finished) item->Release();
}

void TQivMusicPlayer::ScheduleMainMusic(double from, double to, bool reset) {
  if (!MusicSource->SyncMode) return;
  double length = MusicSource->ShowLength();
  int64_t first = 0, last = 0;
  // A show of no length has one cycle.
  if (length > 0) {
    first = int64_t(std::trunc(from / length));
    if (Source->RepeatMode == rmRepeat) last = int64_t(std::trunc(to / length));
  }
  if (!reset) ++first;
  for (int64_t cycle = first; cycle <= last; ++cycle) {
    auto sequence = New<TPlaySequence>(this, MusicSource->MainList.get(), MusicSource->SyncMode);
    double begin = double(cycle) * length;
    if (from >= begin) {
      sequence->Offset = from - begin;
      sequence->StartTime = from;
    } else {
      sequence->StartTime = begin;
    }
  }
}

void TQivMusicPlayer::ScheduleAhead(double from, double to, bool reset) {
  if (!MusicSource->Enabled) return;
  ScheduleMainMusic(from, to, reset);

  int32_t count = MusicSource->SlideCount();
  double length = MusicSource->ShowLength();
  // Slides of a show without length hold no time for comments.
  if (count == 0 || length <= 0) return;
  int32_t index = SlideIndexAt(from);
  LastSlideIndex = index;
  // One whole cycle back, so that comments still sounding at from are found.
  int32_t first = reset ? std::max(0, index - count) : index + 1;
  int32_t last = SlideIndexAt(to);
  for (int32_t i = std::max(first, 0); i <= last; ++i) {
    TSlideMusicInfo* slide = MusicSource->GetSlide(i % count);
    if (slide->Comment.empty()) continue;
    double start = double(i / count) * length + slide->Marks.Start;
    double into = 0, begin = start;
    if (from > start) {
      into = from - start;
      begin = from;
    }
    if (into >= slide->CommentDuration) continue;
    int32_t position = int32_t(std::nearbyint(slide->CommentStart + into));
    double end = begin + slide->CommentDuration - into;
    // The one line of a slide's sound: its channel writes none.
    const double params[] = {begin, double(position), end};
    GetLog()->WriteFloats(u"New Comment begin " + SoundLogName(slide->Comment) + u", params ", params);
    auto comment = New<TPlayComment>(this);
    comment->OpenChannel(slide->Comment, position, begin, end);
  }
}

int32_t TQivMusicPlayer::SlideIndexAt(double time) {
  int32_t n = LastSlideIndex;
  TTransitionSpan span;
  Source->GetSlideTimes(n, span);
  if (time >= span.Start) {
    while (time >= span.Stop && n < INT32_MAX) Source->GetSlideTimes(++n, span);
  } else {
    while (n >= 0 && time < span.Start) Source->GetSlideTimes(--n, span);
  }
  return n;
}
