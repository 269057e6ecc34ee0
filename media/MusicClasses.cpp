/*
 * Plays music files on the wave-out device. TMusicPlayerClass owns the device and a clock channel
 * it makes on first use. It hands out TChannelMusic objects and keeps raw pointers to the live
 * ones under its lock. A channel removes itself through RemoveChannel when disposed, and the
 * player's own disposal detaches any channel still registered. Each TChannelMusic keeps a list of
 * TMusicChannel objects, newest last, and controls only the last one; older ones fade out until
 * the channel killer hands them back through MusicChannelDone. The global hooks stay null until
 * other units install them, and InitMusicClasses installs the device factory.
 */
#include "media/MusicClasses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/SteadyClock.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "media/ChannelKiller.h"
#include "media/MusicChannel.h"

namespace {
constexpr const char* MusicClassesUnit = "MusicClasses";
}  // namespace

// Cuts at the last "?", so "a.mp3?x?y" gives "a.mp3?x"; a name without "?" comes back whole.
UnicodeString TrackFilePart(const UnicodeString& name) {
  size_t question = name.rfind(u'?');
  return question == UnicodeString::npos ? name : name.substr(0, question);
}

bool (*CompositeMediaInfoHook)(const UnicodeString& text, TMediaInfo& mediaInfo) = nullptr;
TRef<TWavConverter> (*CreateCompositeConverterHook)(TMusicPlayer* player, const UnicodeString& text) = nullptr;
UnicodeString (*SoundLogNameHook)(const UnicodeString& fileName) = nullptr;

// Without an installed hook the log shows the name unchanged.
UnicodeString SoundLogName(const UnicodeString& fileName) {
  return SoundLogNameHook ? SoundLogNameHook(fileName) : fileName;
}
TRef<TMusicPlayer> (*MusicPlayerFactory)() = nullptr;

// Passing the current gain back through the virtual SetGain makes the subclass recompute its level
// as gain × the new volume.
void TChannel::SetVolume(float volume) {
  Volume = volume;
  SetGain(GetGain());
}

// TMusicPlayerClass

void TMusicPlayerClass::Create() {
  TMusicPlayer::Create();
  Volume = 1.0f;
  // Without a factory Device stays null, IsReady answers false and CreateChannel returns null.
  if (WaveOutDeviceFactory) Device = WaveOutDeviceFactory();
}

void TMusicPlayerClass::Dispose() {
  {
    // Each channel forgets the player under the player's lock, so a channel disposed later no
    // longer calls RemoveChannel on this object.
    std::lock_guard guard(Lock);
    // The channels belong to their holders; they only forget this player.
    for (TChannelMusic* channel : Channels) channel->DetachPlayer();
    Channels.clear();
  }
  // The timer channel came from the device and is released before it.
  Timer.reset();
  Device.reset();
  TMusicPlayer::Dispose();
}

bool TMusicPlayerClass::IsReady() { return Device && Device->IsReady(); }

void TMusicPlayerClass::SetVolume(float volume) {
  std::lock_guard guard(Lock);
  Volume = volume;
  // Live channels get the new volume now; channels made later pick it up in CreateChannel.
  for (TChannelMusic* channel : Channels) channel->SetVolume(volume);
}

void TMusicPlayerClass::SetOnCloseStream(TStreamCloseHook hook) {
  std::lock_guard guard(Lock);
  CloseStream = std::move(hook);
}

void TMusicPlayerClass::SetOnOpenStream(TStreamOpenHook hook) {
  std::lock_guard guard(Lock);
  OpenStream = std::move(hook);
}

TStreamOpenHook TMusicPlayerClass::GetOnOpenStream() {
  std::lock_guard guard(Lock);
  return OpenStream;
}

TStreamCloseHook TMusicPlayerClass::GetOnCloseStream() {
  std::lock_guard guard(Lock);
  return CloseStream;
}

double TMusicPlayerClass::GetClockTime() {
  TTimerChannel* timer;
  {
    std::lock_guard guard(Lock);
    // The clock channel is made on the first call that finds the device ready; a failed device
    // keeps answering 0.
    if (!Timer && IsReady()) Timer = Device->CreateTimerChannel();
    timer = Timer.get();
  }
  if (!timer) return 0.0;
  // The clock is started on first reading, and the int32_t cast leaves only whole milliseconds.
  if (!timer->IsPlaying()) timer->Play();
  return double(int32_t(timer->GetTime()));
}

TRef<TChannel> TMusicPlayerClass::CreateChannel(const UnicodeString& fileName, int32_t positionMs, bool quiet) {
  if (!IsReady()) return nullptr;
  // The hooks are read through the getters, each under the lock, so the channel gets a consistent
  // copy of both.
  auto channel = New<TChannelMusic>(this, fileName, GetOnOpenStream(), GetOnCloseStream(), quiet);
  if (!channel->IsPlayable()) {
    // The unplayable channel was never added to Channels; detaching it keeps its Dispose from
    // calling RemoveChannel, whose assertion expects a registered channel.
    channel->DetachPlayer();
    return nullptr;
  }
  std::lock_guard guard(Lock);
  // A new channel already has volume 1, so only a different player volume needs applying.
  if (Volume != 1.0f) channel->SetVolume(Volume);
  // A position of -1 keeps the channel at its start.
  if (positionMs != -1) channel->SetPosition(uint32_t(positionMs));
  Channels.push_back(channel.get());
  return channel;
}

void TMusicPlayerClass::RemoveChannel(TChannelMusic* channel) {
  if (!IsReady()) return;
  std::lock_guard guard(Lock);
  auto it = std::find(Channels.begin(), Channels.end(), channel);
  Assert(it != Channels.end(), u"", MusicClassesUnit, 611);
  Channels.erase(it);
}

// A trial clock channel checks the device; a failure is only logged, and the player is returned
// either way.
TRef<TMusicPlayer> CreateDevicePlayer() {
  auto player = New<TMusicPlayerClass>();
  // A check of the device: a clock can be made on it.
  if (player->IsReady()) {
    try {
      player->GetDevice()->CreateTimerChannel();
    } catch (const Exception& e) {
      GetLog()->Write(u"TMusicPlayerClass: no timer channel: " + e.Message);
    }
  }
  return player;
}

void InitMusicClasses() { MusicPlayerFactory = &CreateDevicePlayer; }

void DoneMusicClasses() {
  // Clears the factory only while it is still this unit's, so a factory installed by other code
  // stays in place.
  if (MusicPlayerFactory == &CreateDevicePlayer) MusicPlayerFactory = nullptr;
}

// TCustomChannel

void TCustomChannel::Create(TMusicPlayerClass* player, const UnicodeString& fileName,
                            const TStreamOpenHook& openStream, const TStreamCloseHook& closeStream) {
  TChannel::Create();
  Player = player;
  FileName = fileName;
  OpenStream = openStream;
  CloseStream = closeStream;
  // A composite description that the hook recognizes takes its media information from the hook and
  // loads no file.
  if (CompositeMediaInfoHook && CompositeMediaInfoHook(fileName, MediaInfo)) return;
  // The information is reset after a declining hook, because the hook may have written part of it.
  MediaInfo = TMediaInfo();
  if (TrackNameFilter && TrackNameFilter(fileName)) return;  // a description that does not load
  UnicodeString name = TrackFilePart(fileName);
  // Without StreamWrapper, or with a stream that fails to open, MediaInfo stays empty and the
  // channel remains unplayable.
  if (!StreamWrapper) return;
  TRef<TStream> stream = StreamWrapper->OpenStream(this, name, OpenStream);
  if (!stream) return;
  TMediaInfoExtractor::GetMediaInfo(stream.get(), name, MediaInfo);
  StreamWrapper->CloseStream(this, std::move(stream), CloseStream);
}

void TCustomChannel::DetachPlayer() {
  std::lock_guard guard(Lock);
  Player = nullptr;
}

void TCustomChannel::Dispose() {
  TMusicPlayerClass* player;
  {
    std::lock_guard guard(Lock);
    player = Player;
  }
  if (player) player->RemoveChannel(static_cast<TChannelMusic*>(this));
  TChannel::Dispose();
}

// TChannelMusic

void TChannelMusic::Create(TMusicPlayerClass* player, const UnicodeString& fileName, const TStreamOpenHook& openStream,
                           const TStreamCloseHook& closeStream, bool quiet) {
  Gain = 1.0f;
  Volume = 1.0f;
  if (!quiet) GetLog()->Write(u"TChannelMusic.Create " + SoundLogName(fileName));
  // The device is taken before the base Create runs, because NewMusicChannel needs it at the end
  // of this method.
  if (player) Device = TRef<TWaveOutDevice>::Share(player->GetDevice());
  TCustomChannel::Create(player, fileName, openStream, closeStream);
  StoredPosition = 0;
  // The trial music channel stays in the list as the idle last one, and the first Play reuses it.
  if (MediaInfo.FormatCode != mfNone) Playable = NewMusicChannel() != nullptr;
}

void TChannelMusic::Dispose() {
  std::vector<TRef<TMusicChannel>> released;
  {
    std::lock_guard guard(Lock);
    // Idle channels are dropped and playing ones fade out over 10 ms; any other state is left
    // alone for the killer to hand back.
    for (auto it = MusicChannels.begin(); it != MusicChannels.end();) {
      int32_t state = (*it)->GetState();
      if (state == TMusicChannel::msIdle) {
        released.push_back(std::move(*it));
        it = MusicChannels.erase(it);
        continue;
      }
      if (state == TMusicChannel::msPlaying) (*it)->Stop(10);
      ++it;
    }
  }
  // The idle channels are released only after the lock is let go.
  released.clear();
  // The killer hands the fading ones back (MusicChannelDone) once their
  // sound has played. Waited for by the clock: counted in naps, the 3 s
  // took 5.6 on a busy machine, whose naps are longer.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (MusicChannelCount() > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (MusicChannelCount() > 0) {
    // A device that stopped calling back never finishes them: let go
    // without waiting for ever, and keep the killer away from this object.
    GetLog()->Write(u"TChannelMusic: music channels still playing after 3 s; let go: " + SoundLogName(FileName));
    // The killer's hand-back lock is taken before this channel's own lock, so no MusicChannelDone
    // can run while the owners are detached.
    std::lock_guard handBack(TChannelKiller::HandBackLock());
    std::lock_guard guard(Lock);
    for (auto& channel : MusicChannels) channel->DetachOwner();
    released.swap(MusicChannels);
  }
  // Channels swapped out of the list are released here, after both locks are let go.
  released.clear();
  Device.reset();
  TCustomChannel::Dispose();
}

size_t TChannelMusic::MusicChannelCount() {
  std::lock_guard guard(Lock);
  return MusicChannels.size();
}

TMusicChannel* TChannelMusic::GetLastMusicChannel() {
  std::lock_guard guard(Lock);
  return Last();
}

// Callers hold Lock or are still inside Create. A channel that fails to open is dropped and null
// is returned.
TMusicChannel* TChannelMusic::NewMusicChannel() {
  if (!Device) return nullptr;
  auto channel = New<TMusicChannel>(this, Device.get(), MediaInfo);
  if (!channel->Open(FileName)) return nullptr;
  channel->SetLevel(Gain * Volume.load());
  MusicChannels.push_back(channel);
  return channel.get();
}

float TChannelMusic::GetGain() {
  std::lock_guard guard(Lock);
  return Gain;
}

void TChannelMusic::SetGain(float gain) {
  std::lock_guard guard(Lock);
  Gain = gain;
  // Only the newest channel gets the new level; older ones that are still fading keep theirs.
  if (TMusicChannel* last = Last()) last->SetLevel(gain * Volume.load());
}

bool TChannelMusic::Play(uint32_t fadeInMs, double dueMs, bool keepStart) {
  // The time spent waiting for the lock and making a channel is subtracted from dueMs, so the due
  // time still counts from this call. For example, dueMs 200 with 15 ms spent passes 185 to Start.
  const double called = SteadyMs();
  KnownLateMs = std::nan("");
  std::lock_guard guard(Lock);
  TMusicChannel* last = Last();
  if (last && last->GetState() == TMusicChannel::msPlaying) return false;
  // An idle last channel already sits at its position; a stopped or fading one is replaced by a
  // new channel at StoredPosition.
  if (!last || last->GetState() != TMusicChannel::msIdle) {
    last = NewMusicChannel();
    if (!last) return false;
    last->SetPosition(StoredPosition);
  }
  // A resumed start decodes its prebuffer first: its due time is no later.
  return last->Start(fadeInMs, dueMs == NoDue ? NoDue : dueMs - (SteadyMs() - called), keepStart);
}

double TChannelMusic::StartLateMs() {
  // Asked while the clock waits (from the engine's frame too): a channel
  // busy starting is not heard yet. Once heard it stays heard, also while
  // another thread holds the channel: each reading of the clock finds what
  // the one before found.
  std::unique_lock guard(Lock, std::try_to_lock);
  if (!guard) return KnownLateMs.load();
  // A stopped start's lateness is not the next start's.
  TMusicChannel* last = Last();
  const double late = last && last->GetState() == TMusicChannel::msPlaying ? last->StartLateMs() : std::nan("");
  if (!std::isnan(late)) KnownLateMs = late;
  return late;
}

bool TChannelMusic::Stop(uint32_t fadeOutMs) {
  std::lock_guard guard(Lock);
  KnownLateMs = std::nan("");
  TMusicChannel* last = Last();
  if (!last || last->GetState() != TMusicChannel::msPlaying) return false;
  // The position is saved before the fade, so the next Play resumes where this one stopped.
  StoredPosition = last->GetPosition();
  last->Stop(fadeOutMs);
  return true;
}

bool TChannelMusic::IsPlaying() {
  std::lock_guard guard(Lock);
  TMusicChannel* last = Last();
  return last && last->GetState() == TMusicChannel::msPlaying;
}

uint32_t TChannelMusic::GetPosition() {
  std::lock_guard guard(Lock);
  // With no music channel left, the answer is the position saved by Stop or MusicChannelDone.
  if (TMusicChannel* last = Last()) StoredPosition = last->GetPosition();
  return StoredPosition;
}

void TChannelMusic::SetPosition(uint32_t ms) {
  std::lock_guard guard(Lock);
  TMusicChannel* last = Last();
  // An idle channel only seeks. Otherwise a playing channel fades out over 10 ms, and a new
  // channel at ms replaces it, starting with a 10 ms fade-in if the old one was playing.
  if (last && last->GetState() == TMusicChannel::msIdle) {
    last->SetPosition(ms);
    return;
  }
  bool restart = last && last->GetState() == TMusicChannel::msPlaying;
  if (restart) last->Stop(10);
  TMusicChannel* next = NewMusicChannel();
  if (!next) return;  // the stored position stays
  next->SetPosition(ms);
  if (restart) next->Start(10);
}

void TChannelMusic::MusicChannelDone(TMusicChannel* channel) {
  // Declared before the guard, so the reference is destroyed after the guard has unlocked.
  TRef<TMusicChannel> done;  // released after the lock
  std::lock_guard guard(Lock);
  auto it = std::find_if(MusicChannels.begin(), MusicChannels.end(),
                         [channel](const TRef<TMusicChannel>& c) { return c.get() == channel; });
  Assert(it != MusicChannels.end(), u"", MusicClassesUnit, 760);
  StoredPosition = channel->GetPosition();
  done = std::move(*it);
  MusicChannels.erase(it);
}
