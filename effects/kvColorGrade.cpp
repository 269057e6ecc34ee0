/*
 * Builds colour look-up tables: a grading texture per object, made on the device on demand, and
 * five cached video tables shared under one mutex. GetDeviceTexture creates a 32 × 32 × 32 volume
 * or a 256 × 16 strip and fills it through FillLut: supplied table, else identity, then the filter
 * chain. It registers OnRelease so that a released texture is rebuilt on the next call.
 * GetVideoColorLut fills a 32 × 1024 identity or YUV-to-RGB table, converts it to the display
 * profile and keeps it per slot until the profile name changes.
 */
#include "effects/kvColorGrade.h"

#include <cmath>
#include <mutex>

#include "show/container/kvQivLoader2.h"
#include "text/kvTextImage.h"

// Null until installed; FillLut then leaves the tables unfiltered.
TApplyColorFilters ApplyColorFiltersHook = nullptr;

void TCustomColorGradeTexture::Create(T3DScreen* screen, bool volume) {
  TCustomColoringTexture::Create(screen);
  Volume = volume;
}

void TCustomColorGradeTexture::Dispose() {
  SourceLut.reset();
  TCustomColoringTexture::Dispose();
}

void TCustomColorGradeTexture::SetSourceLut(TSysBitmap* table, bool owns) {
  SourceLut = TRef<TSysBitmap>::Share(table);
  OwnsSource = owns;
}

void TCustomColorGradeTexture::SetColorFilter(TObjectFilter* chain) {
  // Drops and rebuilds at once so the new chain is baked into the table; without a device the
  // rebuild waits for the next GetDeviceTexture.
  FilterChain = chain;
  ReleaseDeviceTexture();
  GetDeviceTexture();
}

TBaseTexture* TCustomColorGradeTexture::GetDeviceTexture() {
  // A failed create or lock returns null without caching, so the next call tries again.
  if (DeviceTexture || !T3DScreen::HasDevice(Screen)) return DeviceTexture.get();
  T3DRenderer* renderer = Screen->Renderer.get();
  if (Volume) {
    TRef<TVolumeTexture> texture = renderer->CreateVolumeTexture(32, 32, 32);
    if (!texture) return nullptr;
    TRef<TSysBitmap> lut = texture->LockBox(0, 0, 0, 0, 32, 32, 32);
    if (!lut) return nullptr;
    FillLut(lut.get());
    texture->UnlockBox(0, lut);
    DeviceTexture = texture;
  } else {
    TRef<T3DTexture> texture = renderer->CreateTexture(tkPicture, 256, 16, false);
    T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
    TRef<TSysBitmap> lut = surface ? surface->Lock({0, 0, 256, 16}, false) : nullptr;
    if (!lut) return nullptr;
    FillLut(lut.get());
    surface->Unlock(lut);
    texture->Update();
    DeviceTexture = texture;
  }
  // Clearing the cached texture on release makes the next call rebuild and refill it.
  DeviceTexture->OnRelease = [this] { ReleaseDeviceTexture(); };
  return DeviceTexture.get();
}

void TCustomColorGradeTexture::FillLut(TSysBitmap* lut) {
  if (SourceLut)
    lut->CopyFrom(SourceLut.get());
  else if (Volume)
    FillIdentityLut32(lut);
  else
    FillIdentityStrip(lut);
  // The per-channel filters copy row 0 of the strip into the other rows.
  if (FilterChain && ApplyColorFiltersHook)
    ApplyColorFiltersHook(FilterChain, lut, Volume ? 32 : 256, Volume ? 1024 : 1);
}

void FillIdentityStrip(TSysBitmap* strip) {
  // Only 4-byte pixels are filled; columns past 256 are left as they are.
  if (!strip || strip->GetBytesPerPixel() != 4 || strip->Height < 1) return;
  TFColorA* first = strip->Rows32(0);
  const int32_t width = std::min(strip->Width, 256);
  for (int32_t i = 0; i < width; ++i) first[i] = TFColorA{uint8_t(i), uint8_t(i), uint8_t(i), 255};
  for (int32_t y = 1; y < strip->Height; ++y) std::copy_n(first, width, strip->Rows32(y));
}

namespace {
uint8_t VideoChannel(double value) {
  // Narrows to float, truncates toward zero and clamps: 254.9 gives 254, −3.2 gives 0.
  float single = float(value);
  return uint8_t(std::clamp(std::trunc(single), 0.0f, 255.0f));
}
}  // namespace

void FillVideoYuvLut(TSysBitmap* cube, TYuvColours colours) {
  if (!cube || cube->GetBytesPerPixel() != 4) return;
  const TYuvFactors f = YuvFactorsOf(colours);
  const double yOffset = f.YOffset * 255.0, centre = f.ChromaCentre * 255.0;
  const int32_t rows = std::min(cube->Height, 1024), columns = std::min(cube->Width, 32);
  for (int32_t row = 0; row < rows; ++row) {
    // Y is shifted by the range offset and scaled, U and V are centred, then the matrix factors
    // mix them into blue, green and red.
    const double y = (double(LookupLevel(row / 32)) - yOffset) * f.YScale;
    const double u = double(LookupLevel(row % 32)) - centre;
    TFColorA* cells = cube->Rows32(row);
    for (int32_t column = 0; column < columns; ++column) {
      const double v = double(LookupLevel(column)) - centre;
      cells[column] = TFColorA{VideoChannel(y + f.BU * u), VideoChannel(y - f.GV * v - f.GU * u),
                               VideoChannel(y + f.RV * v), 255};
    }
  }
}

namespace {
struct TVideoLutSlot {
  TRef<TSysBitmap> Table;
  UnicodeString ProfileName;
};

std::mutex& VideoLutLock() {
  static std::mutex lock;
  return lock;
}
TVideoLutSlot VideoLutSlots[5];  // 0..3 YUV by matrix and range, 4 identity

TColorProfile* EffectiveVideoProfile(TColorProfile* profile) {
  if (ColorManagementOff) return nullptr;
  return profile ? profile : GetDefaultColorProfile();
}
}  // namespace

bool VideoTableIsMatrix(TColorProfile* profile) {
  TColorProfile* effective = EffectiveVideoProfile(profile);
  return !effective || effective == SRGBProfile;
}

TRef<TSysBitmap> GetVideoColorLut(bool identity, TColorProfile* profile, TYuvColours colours) {
  std::lock_guard guard(VideoLutLock());
  // Slot 4 holds identity; otherwise 2 for BT.709 and 0 for any other matrix, plus 1 for full
  // range, e.g. BT.709 full range uses slot 3.
  TVideoLutSlot& slot = VideoLutSlots[identity ? 4 : (colours.Matrix == ymBT709 ? 2 : 0) + (colours.FullRange ? 1 : 0)];
  profile = EffectiveVideoProfile(profile);
  const UnicodeString name = profile ? profile->Name : UnicodeString();
  // The cache key is the profile name alone, empty when no profile applies; the lock is held
  // across filling and converting.
  if (slot.Table && slot.ProfileName == name) return slot.Table;

  TRef<TSysBitmap> table = NewSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  if (identity)
    FillIdentityLut32(table.get());
  else
    FillVideoYuvLut(table.get(), colours);
  if (profile) {
    // Identity tables convert from sRGB, YUV tables from the YUV-sRGB profile; if no transform is
    // made the table stays unconverted.
    TRef<TColorTransform> transform = CreateColorTransform(identity ? SRGBProfile : YUVSRGBProfile, profile);
    if (transform) transform->TransformBitmap(table.get());
  }
  // The old table stays alive for whoever holds it.
  slot.Table = table;
  slot.ProfileName = name;
  return table;
}

void DoneKvColorGrade() {
  std::lock_guard guard(VideoLutLock());
  for (TVideoLutSlot& slot : VideoLutSlots) slot = TVideoLutSlot{};
}
