// Shared by the tests of the navigation panel and the overlay: files and
// pictures of a show kept in memory, and a button bar's description.
#pragma once

#include <map>
#include <string>

#include "imaging/SysBitmap.h"
#include "imaging/kvColors.h"
#include "show/container/kvQivFileAccessor2.h"
#include "tests/core/IniTestUtils.h"

// A 400 x 60 button bar: one cell, home, exit and forward offered, 20 x 20
// buttons from x 180, y 20.
inline const std::string ButtonBar = R"(
[Common]
ColsCount=1
RowsCount=1
[CellWithObjects]
Cell=1,1
LeftOffset=180
RightOffset=180
TopOffset=20
BottomOffset=20
[Cell(1:1)]
Bounds=0,0,4,4
flnm_Texture=cell.png
[Objects]
Count=3
[ACTION-home]
BgTextureNormalBounds=0,0,20,20
flnm_BgTextureNormal=button.png
BtnTextureNormalBounds=0,0,20,20
flnm_BtnTextureNormal=button.png
[ACTION-exit]
BgTextureNormalBounds=0,0,20,20
flnm_BgTextureNormal=button.png
BtnTextureNormalBounds=0,0,20,20
flnm_BtnTextureNormal=button.png
[ACTION-forward]
BgTextureNormalBounds=0,0,20,20
flnm_BgTextureNormal=button.png
BtnTextureNormalBounds=0,0,20,20
flnm_BtnTextureNormal=button.png
)";

class MemorySource : public TFileSource {
 public:
  TRef<TStream> OpenFile(const UnicodeString& name) override {
    auto found = Files.find(name);
    return found == Files.end() ? nullptr : StreamOf(found->second);
  }
  // Pictures asked for by name come from Pictures while the handle lives.
  TRef<TCallbackHandle> ServePictures() {
    return AddCallback([this](TFileSource*, const UnicodeString& name) -> TRef<TImage> {
      auto found = Pictures.find(name);
      return found == Pictures.end() ? nullptr : ImageFromBitmap(found->second.get(), true, name);
    });
  }
  std::map<UnicodeString, std::string> Files;
  std::map<UnicodeString, TRef<TSysBitmap>> Pictures;
};

inline TRef<TSysBitmap> Solid(int32_t width, int32_t height, TARGB color) {
  TRef<TSysBitmap> b = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  FillSysBitmapRect(b.get(), TRect{0, 0, width, height}, color);
  return b;
}
