// Drawing a slide of 100 pictures into the recording back-end (logging
// off), beside the same 100 pictures drawn by bare DrawImage calls at the
// same places. Items are pictures drawn.
#include <benchmark/benchmark.h>

#include <string>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "imaging/SysBitmap.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivObjects4.h"
#include "show/model/kvQivSlide.h"
#include "tests/render3d/recording/Recording3D.h"

namespace {

// The slide text places these pictures on a 10 × 10 grid.
constexpr int Pictures = 100;

// The recording back-end in place of the process's for the benchmark's
// lifetime, with a window device of 1920 × 1080.
struct TRecordingScreen {
  // Saves the current back-end class before installing the recording one, so the destructor can
  // restore it. Logging is turned off so the recorder does not log each call. The device uses
  // handle 1 and is bounded to 1920 × 1080.
  TRecordingScreen() {
    Saved = BackEnd3DClass;
    InstallRecordingBackEnd();
    RecEngine()->Logging = false;
    Device = New<TDrawDevice>(THandle(1));
    Device->SetBounds(TRect{0, 0, 1920, 1080}, TPoint{0, 0}, 0);
    Screen = New<T3DScreen>();
    Screen->PresentInterval = 0;
    Screen->AssignDevice(Device.get());
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
    Params.PixelRect = TRect{0, 0, 1920, 1080};
    Params.ViewRect = TFloatRect{0, 0, 1920, 1080};
    Params.LogicalSize = TFloatPoint{1920, 1080};
  }
  // Drawer, screen and device are released before the engine, then the saved back-end class is put
  // back.
  ~TRecordingScreen() {
    Drawer.reset();
    Screen.reset();
    Device.reset();
    Release3DEngine();
    BackEnd3DClass = Saved;
  }
  T3DBackEnd* Saved = nullptr;
  TRef<TDrawDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
  TDrawParams Params;
};

// Only okImage kinds become TQivImage objects; the container root and any other kind give nullptr.
TRef<TQivObject> PictureFactory(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  return kind == okImage ? TRef<TQivObject>(New<TQivImage>(parent, props)) : nullptr;
}

// Pictures "pic:N" made in memory: 64 × 48, opaque.
TRef<TImage> MakeSlidePicture(TFileSource*, const UnicodeString& name) {
  // Names without the "pic:" prefix give no picture. Each call builds a new 64 × 48 bitmap filled
  // with one opaque colour.
  if (!name.starts_with(u"pic:")) return nullptr;
  TRef<TSysBitmap> bitmap = NewSysBitmap(64, 48, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 64, 48}, 0xFF336699);
  return ImageFromBitmap(bitmap.get(), true, name);
}

struct TPictureSlide {
  // The factory is swapped and the picture callback registered before the text is loaded and the
  // children are built.
  TPictureSlide() {
    Saved = ObjectKindFactory;
    ObjectKindFactory = &PictureFactory;
    Source = New<TRealFileSource>();
    Provider = Source->AddCallback(&MakeSlidePicture);
    Accessor = New<TFileAccessor>(Source.get());
    Host = New<TQivSlideHost>(
        Accessor.get(), false, u"",
        [] {
          return TPoint{1920, 1080};
        },
        [](const UnicodeString&) -> TIniList* { return nullptr; }, TQivSlideHost::TEffectResourceCallback());
    std::string text = "object Container:Root\r\n";
    for (int i = 0; i < Pictures; ++i)
      text += "object p" + std::to_string(i) + ":Image\r\nGUID={" + std::to_string(i) +
              "}\r\nFitMode=None\r\nImageName=pic:" + std::to_string(i) +
              "\r\nobject k:KeyPoint\r\nTime=0\r\nPosition=" + std::to_string(i % 10 * 18 - 81) + "," +
              std::to_string(i / 10 * 18 - 81) + "\r\nAngle=" + std::to_string(i) + "\r\nend\r\nend\r\n";
    text += "end\r\n";
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    stream->Write(AsBytes(text), int32_t(text.size()));
    stream->SetPosition(0);
    File = New<TIniFile>();
    File->LoadFromStream(stream.get());
    Slide = New<TQivSlide>(Host.get(), 0, nullptr);
    Slide->SetSourceSize(1920, 1080);
    Slide->SlideStop = 10000;
    Slide->RootProps->Load(File->FirstObject(), TSlideTimes{10000, 0, 0});
    Slide->BuildChildren();
    // Lays the pictures out at time 0 before any draw. The bare benchmark copies the frames
    // produced by this call.
    Slide->UpdateAtTime(0, true);
  }
  // Slide and host are released before the saved factory is restored. The remaining members go
  // afterwards in reverse declaration order.
  ~TPictureSlide() {
    Slide.reset();
    Host.reset();
    ObjectKindFactory = Saved;
  }
  TObjectKindFactory Saved = nullptr;
  TRef<TFileSource> Source;
  TRef<TCallbackHandle> Provider;
  TRef<TFileAccessor> Accessor;
  TRef<TQivSlideHost> Host;
  TRef<TIniFile> File;
  TRef<TQivSlide> Slide;
};

void BM_SlideOfPictures(benchmark::State& state) {
  InitQivObjectProps();
  TRecordingScreen screen;
  TPictureSlide slide;
  // Resources are created outside the timed loop, so only drawing is measured.
  slide.Slide->CreateResources(screen.Drawer.get());
  for (auto _ : state) {
    screen.Drawer->DrawItemAt(slide.Slide.get(), screen.Params);
  }
  state.SetItemsProcessed(state.iterations() * Pictures);
}
BENCHMARK(BM_SlideOfPictures);

// The pictures the slide drew, at the same places, as one draw item.
class TBarePictures : public TDrawItem {
 public:
  // One DrawImage call per entry, in the order the children were visited.
  void Draw(T3DDrawer* drawer) override {
    for (const TEntry& e : Entries) drawer->DrawImage(e.Picture, e.Origin, e.Offset, e.U, e.V, e.Params);
  }
  struct TEntry {
    TImage* Picture;
    T3DPoint Origin, U, V;
    TFloatPoint Offset;
    TImageDrawParams Params;
  };
  std::vector<TEntry> Entries;
};

void BM_BareDrawImageCalls(benchmark::State& state) {
  InitQivObjectProps();
  TRecordingScreen screen;
  TPictureSlide slide;
  slide.Slide->CreateResources(screen.Drawer.get());
  TRef<TBarePictures> bare = New<TBarePictures>();
  // The static_cast relies on PictureFactory, which creates only TQivImage objects. Each entry
  // copies a child's picture, frame vectors and draw params, so the bare calls draw the same
  // pictures at the same places.
  for (TQivObject* child : slide.Slide->Children) {
    auto* image = static_cast<TQivImage*>(child);
    TBarePictures::TEntry e;
    e.Picture = image->Picture.get();
    e.Origin = image->Frame.Origin;
    e.U = image->Frame.U;
    e.V = image->Frame.V;
    // The offset is the crop corner minus the pivot offset, taken per axis.
    e.Offset = {image->CropRect.Left - image->PivotOffset.X, image->CropRect.Top - image->PivotOffset.Y};
    image->GetDrawParams(e.Params, screen.Drawer.get());
    // Crop is assigned after GetDrawParams, so the entry uses the image's own crop rectangle
    // whatever GetDrawParams wrote there.
    e.Params.Crop = image->CropRect;
    bare->Entries.push_back(e);
  }
  for (auto _ : state) screen.Drawer->DrawItemAt(bare.get(), screen.Params);
  state.SetItemsProcessed(state.iterations() * Pictures);
}
BENCHMARK(BM_BareDrawImageCalls);

}  // namespace
