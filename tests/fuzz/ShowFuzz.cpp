// A whole show file opened as the player opens it, headless: the container
// and its project read, the engine made on a screen of the recording 3D
// back-end with the music on a fake sound device, the slides built by the
// slide loader's worker, about 60 frames stepped at times spread over the
// show (seeks included), then the show closed. Every sound file the music
// opens is read by the media information reader and decoded for a moment.
// A damaged show gives its error or fallback, never a crash, a hang, a
// leak, unbounded memory or a file written beside the show.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/kvApplication.h"
#include "core/sxLog.h"
#include "core/sxZlibUnpack.h"
#include "engine/NavBar2.h"
#include "engine/VideoNavBar.h"
#include "engine/kvQivEngine2.h"
#include "engine/kvQivSlideSupplier.h"
#include "media/MediaInfoExtractor3.h"
#include "render3d/Dev3DApp2.h"
#include "show/container/kvQivLoader2.h"
#include "show/container/kvQivSlideRandom.h"
#include "tests/fuzz/MediaFuzzSupport.h"
#include "tests/render3d/recording/Recording3D.h"
#include "tests/support/FakeMusicDevice.h"
#include "tests/support/TestApplication.h"

namespace {

// The player's units the engine needs: its loaders take the show model's
// producer, its overlay makes bars by name.
const TUnit PlayerUnits[] = {
    {"kvQivSlideSupplier", &InitKvQivSlideSupplier, &DoneKvQivSlideSupplier},
    {"NavBar2", &InitNavBar2, &DoneNavBar2},
    {"VideoNavBar", &InitVideoNavBar, &DoneVideoNavBar},
};

constexpr int32_t Frames = 60;
// A small window: the slides are built and drawn for it, and their
// pictures' cost grows with it.
constexpr TRect ViewRect{0, 0, 400, 300};
constexpr double FrameMs = 40;
// Wall time the frames may wait for their slides, in all: a bound for
// slides that are slow to build. Slides that will never come (the loader
// has nothing left to build for the time) are not waited for.
constexpr auto WaitBudget = std::chrono::milliseconds(1500);

// The engine on the fuzzer's clock when the show has no music.
class TFuzzEngine : public TQivEngine {
 public:
  double Clock = 0;

 protected:
  double ProgramClock() override { return Clock; }
};

// The fake device, and every file a channel opens read as the real
// device would begin to read it.
class TReadingMusicDevice : public TFakeMusicDevice {
 public:
  TRef<TChannel> CreateChannel(const UnicodeString& fileName, int32_t positionMs, bool quiet = false) override {
    if (!IsCompositeDescription(fileName)) {
      ReadSound(fileName);
    } else if (TRef<TCompositeParams> mix = New<TCompositeParams>(); mix->LoadFromText(fileName)) {
      for (size_t i = 0; i < mix->Items.size() && i < 4; ++i) ReadSound(mix->Items[i]->FileName);
    }
    return TFakeMusicDevice::CreateChannel(fileName, positionMs, quiet);
  }

 private:
  void ReadSound(const UnicodeString& fileName) {
    TStreamOpenHook open = GetOnOpenStream();
    if (!open) return;
    TRef<TStream> stream = open(this, fileName);
    if (!stream) return;
    TMediaInfo info;
    if (!TMediaInfoExtractor::GetMediaInfo(stream.get(), fileName, info)) return;
    if (info.FormatCode == mfComposite || info.FormatCode == mfFFmpeg) return;
    stream->SetPosition(0);
    TRef<TWavConverter> decoder = MusicConverterFactory(stream.get(), fileName, info);
    if (!decoder) return;
    decoder->Stream = stream;
    if (decoder->Open(info)) DecodeSome(decoder.get(), 0.5);
  }
};

struct TFuzzWorld {
  TFuzzWorld() {
    std::error_code ignored;
    Folder = (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path()) /
             ("ostrel-fuzz-show-" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder, ignored);
    File = Folder / "show.qivshow";
    InstallRecordingBackEnd();
    RecEngine()->Logging = false;
    Device = New<TDrawDevice>(THandle(1));
    Device->SetBounds(ViewRect, TPoint{0, 0}, 0);
    Screen = New<T3DScreen>();
    Screen->PresentInterval = 0;
    Screen->AssignDevice(Device.get());
    App = New<TTestApplication>();
    Sound = New<TReadingMusicDevice>();
    MusicPlayerFactory = [] { return TRef<TMusicPlayer>::Share(World()->Sound.get()); };
  }
  static TFuzzWorld* World() {
    static TFuzzWorld* world = new TFuzzWorld();
    return world;
  }

  std::filesystem::path Folder, File;
  TRef<TDrawDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TTestApplication> App;  // the engine and slide loader post to it; dispatched by hand
  TRef<TReadingMusicDevice> Sound;
};

// The system's form of a Linux path: the root is drive C:.
UnicodeString SystemPath(const std::filesystem::path& host) {
  UnicodeString path = u"C:";
  for (char c : host.string()) path += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
  return path;
}

// The frames: from the start, then a seek every 15 frames to a point
// spread over the show (one past its end).
void StepFrames(TFuzzWorld* world, TFuzzEngine* engine, double length) {
  const double seeks[] = {length * 0.37, length * 0.81, length + 500};
  auto deadline = std::chrono::steady_clock::now() + WaitBudget;
  engine->SetPause(false);
  for (int32_t frame = 0; frame < Frames; ++frame) {
    if (frame > 0 && frame % 15 == 0) engine->SetPosition(int32_t(std::min(seeks[frame / 15 - 1], 2e9)));
    // Past the show's end the player ends the show instead of waiting for
    // slides; a worker resting for a span that holds that time would take
    // it up only when its guard rest ends, a second later.
    while (!engine->SlidesReadyForTime() && engine->LoaderTime() <= length &&
           std::chrono::steady_clock::now() < deadline) {
      // Read before the dispatch: every stack made for the time is posted
      // by then and arrives in it.
      bool settled = !engine->GetSlideLoader() || engine->GetSlideLoader()->IsSettledAt(engine->LoaderTime());
      world->App->DispatchAllPosted();
      if (settled) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    world->App->DispatchAllPosted();
    engine->Paint(false);
    engine->Clock += FrameMs;
    world->Sound->Advance(FrameMs);
  }
}

void Play(TFuzzWorld* world, TQivShowLocator* show) {
  TQivSource* source = nullptr;
  try {
    source = show->GetSource();
  } catch (const EAssertionFailed& e) {
    // The player's message for slides that end before their predecessors.
    FUZZ_CHECK(e.Message.starts_with(u"Incorrect time"));
    return;
  }
  FUZZ_CHECK(source);
  SetCurrentShow(show);
  ApplyColorManagement(show);
  TRef<TFuzzEngine> engine = New<TFuzzEngine>(world->App.get(), world->Screen.get(), true, false);
  engine->SetActionsEnabled(true);
  engine->SetView(ViewRect, false);
  TRef<TFileAccessor> accessor = show->Accessor->Clone();
  TRef<TIniFile> project = New<TIniFile>();
  project->Assign(show->Project.get());
  try {
    engine->Open(accessor.get(), project.Detach(), true, 0);
  } catch (const EAssertionFailed& e) {
    FUZZ_CHECK(e.Message.starts_with(u"Incorrect time"));
    return;
  }
  StepFrames(world, engine.get(), source->ShowLength);
  engine->Stop();
  engine.reset();
  world->App->DispatchAllPosted();
}

size_t EntriesIn(const std::filesystem::path& folder) {
  std::error_code ignored;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored))
    ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartMediaFuzzUnits(PlayerUnits);
  // Made before the exit handler that removes its folder.
  TFuzzWorld::World();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(TFuzzWorld::World()->Folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzWorld* world = TFuzzWorld::World();
  {
    std::ofstream out(world->File, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  UnicodeString error;
  TRef<TQivShowLocator> show;
  try {
    show = OpenShowFile(SystemPath(world->File), error);
  } catch (const EStreamError&) {
    // A directory outside the file or damaged: the container's own errors,
    // which the player shows.
  } catch (const EZLibError&) {
  }
  if (show) {
    FUZZ_CHECK(show->Project);
    Play(world, show.get());
  }
  CloseCurrentShow();
  show.reset();
  // Order lists and the journal live for the process: each input starts
  // without them.
  DoneQivSlideRandom();
  world->Sound->TakeJournal();
  // Nothing is written beside the show.
  FUZZ_CHECK(EntriesIn(world->Folder) == 1);
  return 0;
}
