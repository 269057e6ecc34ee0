// Pictures written into a folder, seen through a slide of the show's kinds
// drawn on a recording device: the fixture of the picture and zoom tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/PictureCost.h"
#include "imaging/SysImage.h"
#include "render3d/Dev3DExt2.h"
#include "render3d/Dev3DTexStore.h"
#include "render3d/DrawManager3D3.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/support/TempFolder.h"

class PictureSlideTest : public ComposerTest {
 protected:
  void SetUp() override {
    ComposerTest::SetUp();
    Source = New<TFolderSource>(Folder.Path());
    Accessor = New<TFileAccessor>(Source.get());
    TPngSpec png;
    png.Width = 64;
    png.Height = 32;
    png.ColorType = PNG_COLOR_TYPE_RGBA;
    png.Pixel = [](int x, int) { return x < 32 ? 0x80FF0000u : 0xFF00FF00u; };
    Write("alpha.png", EncodePng(png));
    TPngSpec big;
    big.Width = 1024;
    big.Height = 1024;
    Write("big.png", EncodePng(big));
    TPngSpec plain;
    plain.Width = 40;
    plain.Height = 20;
    Write("plain.png", EncodePng(plain));
    Write("adobe.png", InsertPngChunk(EncodePng(plain), "iCCP", IccpChunkData("Adobe", AdobeRGBProfile->Data)));
    TGifSpec gif;
    gif.Width = 8;
    gif.Height = 6;
    gif.Loop = true;  // an animation
    gif.Frames.clear();
    for (int f = 0; f < 3; ++f) {
      TGifFrameSpec frame;
      frame.Width = 8;
      frame.Height = 6;
      frame.Delay = 10;
      frame.Index = [f](int, int) { return uint8_t(f + 1); };
      gif.Frames.push_back(frame);
    }
    Write("anim.gif", EncodeGif(gif));
    Write("ANIM2.GIF", EncodeGif(gif));
    TJpegSpec jpeg;
    jpeg.Width = 48;
    jpeg.Height = 32;
    Write("photo.jpg", EncodeJpeg(jpeg));
    Rig = std::make_unique<TSlideRig>(Accessor.get(), &ShowFactory);
  }
  void TearDown() override {
    Rig.reset();
    ComposerTest::TearDown();
  }
  void Write(const std::string& name, const TBytes& bytes) {
    std::ofstream(Folder.HostPath() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TQivImage* Image(int32_t index) { return dynamic_cast<TQivImage*>(Rig->Slide->GetChild(index)); }
  TQivBox* Box(int32_t index) { return dynamic_cast<TQivBox*>(Rig->Slide->GetChild(index)); }
  // The pools' idle tiles go, their charges with them.
  void DropIdleTiles() {
    TTextureManager6* manager = Drawer->TextureSource->Manager.get();
    std::lock_guard<std::recursive_mutex> guard(manager->Lock);
    for (int32_t i = 0; i < manager->PoolCount; ++i) manager->Pools[i]->DropIdle();
    manager->WholeTiles->DropIdle();
  }
  // The charge of the texture of a 1024 x 1024 picture's level, made as a
  // zoom makes it for another picture of that size, then let go with the
  // idle tiles (which go first too); -1 when it got none.
  int64_t ZoomTextureCharge(int32_t level) {
    DropIdleTiles();
    TRef<TSysBitmap> pixels = NewSysBitmap(1024, 1024, PixelFormatA8R8G8B8);
    TRef<TImage> other = SysImageFromBitmap(pixels.get(), false, u"o.png");
    TImageDrawParams params;
    params.Level = level;
    const int64_t before = PictureTextures().InUse();
    if (!Drawer->PreloadTexture(other.get(), params, true)) return -1;
    const int64_t charge = PictureTextures().InUse() - before;
    other.reset();
    DropIdleTiles();
    return charge;
  }
  std::vector<TRecDraw> Frame() {
    Engine->Draws.clear();
    Drawer->DrawItemAt(Rig->Slide.get(), Window);
    return Engine->Draws;
  }

  TTempFolder Folder;
  TRef<TFileSource> Source;
  TRef<TFileAccessor> Accessor;
  std::unique_ptr<TSlideRig> Rig;
};
