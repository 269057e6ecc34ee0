#include "media/kvQivMusicLoader2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/sxZlibUnpack.h"
#include "tests/media/WaveTestFiles.h"
#include "tests/support/FakeMusicDevice.h"
#include "tests/support/TempFolder.h"

namespace {

// The loader with its reports caught as the player would get them.
struct TLoaderRig {
  explicit TLoaderRig(bool withDevice = true) {
    if (withDevice) Device = New<TFakeMusicDevice>();
    PlayerEvents = New<TThreadEventList>();
    PlayerEvents->InvokeHook = [this](TRefObject*, int32_t id, TRefObject* data, bool& handled) {
      handled = true;
      auto* container = dynamic_cast<TChannelContainer*>(data);
      if (id == 2 && container) Reported.push_back(container->Channel);
    };
    Loader = New<TMusicLoader>(DefaultAccessor.get(), Device.get(), PlayerEvents.get());
    Queue = New<TChannelOperator>();
  }
  ~TLoaderRig() {
    Reported.clear();
    Loader.reset();
  }

  TRef<TQivChannel> Channel(const UnicodeString& name, int32_t position = 0, double start = 0, double end = 10000) {
    auto channel = New<TQivChannel>(Queue.get());
    channel->ItemId = 1;
    channel->FileName = name;
    channel->FilePosition = position;
    channel->StartTime = start;
    channel->EndTime = end;
    return channel;
  }
  void Post(int32_t id, TQivChannel* channel) { Loader->GetEvents()->Post(id, New<TChannelContainer>(channel).Detach()); }
  // Loads the channel as the loader's thread would and takes the report.
  void Load(TQivChannel* channel) {
    Post(1, channel);
    Loader->GetEvents()->ProcessMessages();
    PlayerEvents->ProcessMessages();
  }

  TRef<TFakeMusicDevice> Device;
  TRef<TThreadEventList> PlayerEvents;
  TRef<TMusicLoader> Loader;
  TRef<TChannelOperator> Queue;
  std::vector<TRef<TQivChannel>> Reported;
};

TEST(kvQivMusicLoader2, LoadsReportEveryChannel) {
  struct {
    const char* Name;
    bool WithDevice;
    std::string File;
    int32_t ItemId;
    uint32_t Duration;
    bool HasDeviceChannel;
    double EndTime;
    std::string Journal;
  } cases[] = {
      // A file shorter than planned ends where its data ends.
      {"short file", true, "short.wav", 1, 3000, true, 2500, "open short.wav@1000"},
      {"long file", true, "long.wav", 1, 60000, true, 10000, "open long.wav@1000"},
      {"file that does not open", true, "missing.wav", 1, 0, false, 10000, "fail missing.wav@1000"},
      {"cancelled before its load", true, "late.wav", -1, 3000, false, 10000, ""},
      {"no device player", false, "any.wav", 1, 3000, false, 10000, ""},
  };
  for (const auto& c : cases) {
    TLoaderRig rig(c.WithDevice);
    if (rig.Device) {
      rig.Device->SetDuration(c.File, c.Duration);
      if (c.Duration == 0) rig.Device->SetMissing(c.File);
    }
    auto channel = rig.Channel(UnicodeString(c.File.begin(), c.File.end()), 1000, 500, 10000);
    channel->ItemId = c.ItemId;
    rig.Load(channel.get());
    ASSERT_EQ(rig.Reported.size(), 1u) << c.Name;
    EXPECT_EQ(rig.Reported[0].get(), channel.get()) << c.Name;
    EXPECT_EQ(channel->Channel != nullptr, c.HasDeviceChannel) << c.Name;
    EXPECT_EQ(channel->EndTime.load(), c.EndTime) << c.Name;
    std::vector<std::string> journal = rig.Device ? rig.Device->TakeJournal() : std::vector<std::string>{};
    EXPECT_EQ(journal.empty() ? "" : journal[0], c.Journal) << c.Name;
  }
}

TEST(kvQivMusicLoader2, ChannelReleasedWhileItsLoadWaits) {
  TLoaderRig rig;
  auto channel = rig.Channel(u"a.wav");
  TQivChannel* raw = channel.get();
  rig.Post(1, raw);
  rig.Post(3, raw);
  channel.reset();  // the release took the player's reference
  rig.Loader->GetEvents()->ProcessMessages();
  EXPECT_EQ(rig.Device->TakeJournal(), std::vector<std::string>{"open a.wav@0"});
  // Only the report keeps it now; dropping the report disposes it.
  EXPECT_EQ(rig.Device->LiveChannels(), 1);
  rig.PlayerEvents->ProcessMessages();
  ASSERT_EQ(rig.Reported.size(), 1u);
  rig.Reported.clear();
  rig.Loader->FinishReleases();
  EXPECT_EQ(rig.Device->LiveChannels(), 0);
}

// A jump releases the channel it leaves and asks at once for the one at
// the new place: freeing the old one (which waits for its ring's thread
// and fill) does not hold up the load behind it.
TEST(kvQivMusicLoader2, ALoadDoesNotWaitForTheReleaseBeforeIt) {
  TLoaderRig rig;
  auto old = rig.Channel(u"old.wav");
  rig.Load(old.get());
  rig.Reported.clear();
  std::atomic<bool> go{false}, freed{false};
  rig.Device->OnChannelDispose = [&] {
    // A bounded wait: a loader that frees in line is only slow, not stuck.
    for (int i = 0; i < 2000 && !go.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    freed = true;
  };
  rig.Post(3, old.get());
  old.reset();
  auto next = rig.Channel(u"new.wav");
  rig.Post(1, next.get());
  rig.Loader->GetEvents()->ProcessMessages();
  EXPECT_FALSE(freed.load()) << "the load waited for the release";
  rig.PlayerEvents->ProcessMessages();
  ASSERT_EQ(rig.Reported.size(), 1u);
  EXPECT_EQ(rig.Reported[0].get(), next.get());
  EXPECT_EQ(rig.Device->LiveChannels(), 2) << "the old channel is still being freed";
  go = true;
  rig.Loader->FinishReleases();
  EXPECT_TRUE(freed.load());
  EXPECT_EQ(rig.Device->LiveChannels(), 1);
  rig.Device->OnChannelDispose = nullptr;
}

TEST(kvQivMusicLoader2, QueueStartsAtTheEndOfTheStep) {
  TLoaderRig rig;
  auto channel = rig.Channel(u"a.wav");
  rig.Load(channel.get());
  channel->Start();
  EXPECT_FALSE(channel->Playing);  // not loaded yet: the item marks it
  channel->Loaded = true;

  // Stopped in the step that queued it: it never starts.
  channel->Start();
  EXPECT_TRUE(rig.Queue->Contains(channel.get()));
  channel->Stop();
  EXPECT_FALSE(rig.Queue->Contains(channel.get()));
  rig.Queue->PlayQueued();
  rig.Device->TakeJournal();
  EXPECT_FALSE(channel->Channel->IsPlaying());

  channel->Start();
  rig.Queue->PlayQueued();
  rig.Device->Advance(700);
  channel->Stop();
  EXPECT_TRUE(channel->StopIssued);
  EXPECT_EQ(rig.Device->TakeJournal(), (std::vector<std::string>{"play a.wav@0", "stop a.wav@700"}));

  // A playing channel that goes without a stop is stopped by its disposal.
  rig.Reported.clear();
  channel->Start();
  rig.Queue->PlayQueued();
  EXPECT_FALSE(channel->StopIssued);
  channel.reset();
  EXPECT_EQ(rig.Device->TakeJournal(), (std::vector<std::string>{"play a.wav@700", "stop a.wav@700"}));
  EXPECT_EQ(rig.Device->LiveChannels(), 0);
}

// Show files that only record their names.
class TRecordingSource : public TFileSource {
 public:
  TRef<TStream> OpenFile(const UnicodeString& name) override {
    Asked.push_back(name);
    return New<TMemoryStream>();
  }
  std::vector<UnicodeString> Asked;
};

TEST(kvQivMusicLoader2, DiskPrefixOpensADiskFile) {
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "tone.wav", std::ios::binary) << "RIFFdata";
  auto source = New<TRecordingSource>();
  auto accessor = New<TFileAccessor>(source.get());
  TRef<TStream> disk = TMusicLoader::OpenStream(accessor.get(), u"LoadFromDisk:" + (folder / u"tone.wav"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->GetSize(), 8);
  EXPECT_TRUE(source->Asked.empty());
  EXPECT_FALSE(TMusicLoader::OpenStream(accessor.get(), u"LoadFromDisk:" + (folder / u"none.wav")));
  EXPECT_TRUE(TMusicLoader::OpenStream(accessor.get(), u"inside.wav"));
  EXPECT_EQ(source->Asked, std::vector<UnicodeString>{u"inside.wav"});
}

// Show files stored damaged: opening them raises what the container raises.
class TDamagedSource : public TFileSource {
 public:
  TRef<TStream> OpenFile(const UnicodeString& name) override {
    if (name == u"unpacks-badly.wav") throw EZDecompressionError(u"data error");
    if (name == u"outside-the-file.wav") throw EStreamError(u"Insufficient Source Size");
    throw EAssertionFailed(u"not a damaged file");
  }
};

TEST(kvQivMusicLoader2, DamagedShowFilesDoNotOpen) {
  auto accessor = New<TFileAccessor>(New<TDamagedSource>().get());
  // The channel then stays silent, and the loader's thread is not ended.
  EXPECT_FALSE(TMusicLoader::OpenStream(accessor.get(), u"unpacks-badly.wav"));
  EXPECT_FALSE(TMusicLoader::OpenStream(accessor.get(), u"outside-the-file.wav"));
  // The program's own faults still surface.
  EXPECT_THROW(TMusicLoader::OpenStream(accessor.get(), u"other.wav"), EAssertionFailed);
}

TEST(kvQivMusicLoader2, DeviceOpensThroughTheAccessor) {
  auto source = New<TRecordingSource>();
  auto accessor = New<TFileAccessor>(source.get());
  auto device = New<TFakeMusicDevice>();
  auto events = New<TThreadEventList>();
  auto loader = New<TMusicLoader>(accessor.get(), device.get(), events.get());
  loader.reset();  // the hooks outlive the loader
  TStreamOpenHook open = device->GetOnOpenStream();
  ASSERT_TRUE(open);
  EXPECT_TRUE(open(nullptr, u"x.wav"));
  EXPECT_EQ(source->Asked, std::vector<UnicodeString>{u"x.wav"});
}

TEST(kvQivMusicLoader2, ShowDecoderLibrariesAreNeverLoaded) {
  TLogCapture log;
  TRef<TIniFile> project = New<TIniFile>();
  TIniList* main = project->ForceSection(u"Main");
  main->WriteString(u"opt_wmapath", u"qivwma.dll");
  main->WriteString(u"opt_oggpath", u"qivogg.dll");
  SetUpDecoderLibraries(project.get());
  EXPECT_TRUE(log->Has(u"Decoder library of the show not loaded: qivwma.dll"));
  EXPECT_TRUE(log->Has(u"Decoder library of the show not loaded: qivogg.dll"));
}

}  // namespace
