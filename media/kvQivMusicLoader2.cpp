#include "media/kvQivMusicLoader2.h"

#include <algorithm>

#include "core/SteadyClock.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "media/MusicChannel.h"
#include "media/MusicClasses.h"

namespace {
constexpr const char* KvQivMusicLoader2Unit = "kvQivMusicLoader2";
const UnicodeString DiskPrefix = u"LoadFromDisk:";
}  // namespace

// TQivChannel

void TQivChannel::Create(TChannelOperator* queue) {
  TRefObject::Create();
  Queue = queue;
}

void TQivChannel::Dispose() {
  if (Channel) {
    uint32_t tick;
    GetLog()->StartTimer(tick);
    if (Playing && !StopIssued) Channel->Stop(10);
    Channel.reset();
    if (!Quiet)
      GetLog()->WriteElapsed(u"+++++++++++++++++++ Destroy Channel " + SoundLogName(FileName) + u" Time ", tick);
  }
  TRefObject::Dispose();
}

void TQivChannel::Start(double dueAt, bool keepStart) {
  if (!Loaded || Playing) return;
  Playing = true;
  DueAt = dueAt;
  KeepStart = keepStart;
  Queue->Add(this);
}

void TQivChannel::Stop() {
  if (!Playing) return;
  Playing = false;
  if (Queue->Remove(this)) return;
  if (!Channel) return;
  uint32_t tick;
  GetLog()->StartTimer(tick);
  Channel->Stop(10);
  if (!Quiet) GetLog()->WriteElapsed(u"+++++++++++++++++++ Channel " + SoundLogName(FileName) + u" Stop Time ", tick);
  StopIssued = true;
}

// TChannelOperator

bool TChannelOperator::Remove(TQivChannel* channel) {
  auto it = std::find(Queued.begin(), Queued.end(), channel);
  if (it == Queued.end()) return false;
  Queued.erase(it);
  return true;
}

bool TChannelOperator::Contains(TQivChannel* channel) const {
  return std::find(Queued.begin(), Queued.end(), channel) != Queued.end();
}

void TChannelOperator::PlayQueued() {
  for (TQivChannel* channel : Queued) {
    if (!channel->Channel) continue;
    uint32_t tick;
    GetLog()->StartTimer(tick);
    double due = channel->DueAt;
    channel->Channel->Play(10, due == TQivChannel::NoDue ? due : due - SteadyMs(), channel->KeepStart);
    channel->StopIssued = false;
    if (!channel->Quiet)
      GetLog()->WriteElapsed(u"+++++++++++++++++++ Play Channel " + SoundLogName(channel->FileName) + u" Time ", tick);
  }
  Queued.clear();
}

// TChannelContainer

void TChannelContainer::Create(TQivChannel* channel) {
  TRefObject::Create();
  Channel = TRef<TQivChannel>::Share(channel);
}

// TMusicLoader

void TMusicLoader::Create(TFileAccessor* accessor, TMusicPlayer* device, TThreadEventList* playerEvents) {
  Assert(accessor != nullptr, u"No FileAccessor for MusicLoader", KvQivMusicLoader2Unit, 120);
  TQivThread::Create();
  Accessor = TRef<TFileAccessor>::Share(accessor);
  Device = device;
  PlayerEvents = TRef<TThreadEventList>::Share(playerEvents);
  if (!Device) return;
  // The hooks hold the accessor, not the loader: channels may open files
  // after the loader has gone.
  TRef<TFileAccessor> held = Accessor;
  Device->SetOnOpenStream([held](TRefObject*, const UnicodeString& name) { return OpenStream(held.get(), name); });
  // The stream wrapper drops its reference after the hook: nothing to add.
  Device->SetOnCloseStream([](TRefObject*, TStream*) {});
}

void TMusicLoader::Dispose() {
  // A loader whose thread failed never ran Done.
  FinishReleases();
  TQivThread::Dispose();
  PlayerEvents.reset();
  Accessor.reset();
}

TRef<TStream> TMusicLoader::OpenStream(TFileAccessor* accessor, const UnicodeString& fileName) {
  if (fileName.compare(0, DiskPrefix.size(), DiskPrefix) == 0)
    return accessor->OpenDiskFile(fileName.substr(DiskPrefix.size()));
  try {
    return accessor->OpenStream(fileName);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    // A stored file that cannot be unpacked (its data or its place in the
    // container damaged) is a file that does not open: its channel stays
    // silent, and the loader's thread, which the show waits for, goes on.
    GetLog()->Write(u"Music file not opened: " + SoundLogName(fileName) + u": " + e.Message);
    return nullptr;
  }
}

void TMusicLoader::Step() {
  Events->ProcessMessages();
  // All its work comes as messages; stopping closes the list, which wakes it.
  WaitForEvents(INFINITE);
}

void TMusicLoader::LoadChannel(TQivChannel* channel) {
  if (channel->ItemId.load() != -1 && Device) {
    channel->Channel = Device->CreateChannel(channel->FileName, channel->FilePosition, channel->Quiet);
    if (!channel->Channel) GetLog()->Write(u"+++++++++++++++++++ Channel Create ERROR");
  }
  if (channel->Channel) {
    // A file shorter than planned ends where its data ends.
    double dataEnd = double(channel->Channel->GetDuration()) - channel->FilePosition + channel->StartTime;
    if (dataEnd < channel->EndTime.load()) channel->EndTime = dataEnd;
  }
  PlayerEvents->Post(2, New<TChannelContainer>(channel).Detach());
}

void TMusicLoader::ProcessEvent(TRefObject*, int32_t eventId, TRefObject* data, bool& handled) {
  handled = true;
  auto* container = dynamic_cast<TChannelContainer*>(data);
  if (!container || !container->Channel) return;
  if (eventId == 1) LoadChannel(container->Channel.get());
  if (eventId == 3) {
    if (!Releaser) Releaser = New<TKillThread>();
    Releaser->Add(container->Channel.Detach());
  }
}

void TMusicLoader::Done() {
  // The device the channels belong to outlives the loader's work, not more.
  FinishReleases();
  TQivThread::Done();
}

void TMusicLoader::FinishReleases() {
  if (!Releaser) return;
  Releaser->Terminate();
  Releaser->WaitFinished();
  Releaser.reset();
}

void SetUpDecoderLibraries(TIniFile* project) {
  TIniList* main = project ? project->FindSection(u"Main") : nullptr;
  for (const char16_t* key : {u"opt_wmapath", u"opt_oggpath"}) {
    UnicodeString stored = TIniItem::GetString(main ? main->FindKey(key) : nullptr);
    if (!stored.empty()) GetLog()->Write(u"Decoder library of the show not loaded: " + stored);
  }
}
