/*
 * Holds the four built-in profiles, the default profile and the ICC reader list as unit globals,
 * and converts single sRGB colours into a profile. ConvertColorToProfile calls EnsureLookup, which
 * builds a profile's 32×32×32 grid once under a lock: it fills the grid with the sRGB grid levels
 * and runs the factory's transform from "sRGB" over it. A colour is then interpolated between the
 * eight grid cells around it. InitKvColorProfile must run before SRGBProfile is used, and
 * DoneKvColorProfile releases the default, the built-ins and the reader list.
 */
#include "imaging/kvColorProfile.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "imaging/kvColorProfileData.h"

TColorTransformFactory ColorTransformFactory = nullptr;
TColorProfile* SRGBProfile = nullptr;
TColorProfile* YUVSRGBProfile = nullptr;
TColorProfile* AdobeRGBProfile = nullptr;
TColorProfile* ZuverIDUProfile = nullptr;

namespace {

// Guards the building of the profiles' grids; recursive, as a transform
// factory may convert colours itself.
std::recursive_mutex ProfileLock;
TColorProfile* DefaultProfile = nullptr;
std::vector<TIccReaderEntry>* IccReaderList = nullptr;

constexpr std::string_view SrgbDescription = "sRGB IEC61966-2.1";
constexpr size_t SrgbSearchBytes = 512;

// Detach keeps the new reference in the raw global; DoneKvColorProfile frees it.
TColorProfile* NewBuiltIn(const uint8_t* data, int32_t size, const char16_t* name) {
  return New<TColorProfile>(TBytes(data, data + size), UnicodeString(name)).Detach();
}

// Row b × 32 + g, column r holds the levels (r, g, b); level 31 is 8 × 31 + 31 / 4 = 255, so the
// grid spans the whole byte range.
void FillLookupGrid(TSysBitmap* grid) {
  for (int32_t b = 0; b < 32; ++b) {
    for (int32_t g = 0; g < 32; ++g) {
      TFColor* row = grid->Rows24(b * 32 + g);
      for (int32_t r = 0; r < 32; ++r) row[r] = TFColor{LookupLevel(b), LookupLevel(g), LookupLevel(r)};
    }
  }
}

// Grid cell n and the weight of cell n + 1 for one channel value.
struct TAxis {
  int32_t N;
  int32_t F;
};

// N is roughly value × 31 / 255 in 16.16 fixed point, and adding N to the fraction corrects the
// top end. For 255: p = 2031585, N = 30, fraction 65505 + 30 = 0xFFFF, so Mix returns cell 31
// exactly. N never exceeds 30, so N + 1 always stays inside the grid.
TAxis AxisOf(uint8_t value) {
  int32_t p = int32_t(value) * 7967;
  int32_t n = p >> 16;
  return TAxis{n, (p & 0xFFFF) + n};
}

// f below 0xFFFF times a byte difference fits in int32; the two end weights return a cell
// unchanged.
uint8_t Mix(uint8_t a, uint8_t b, int32_t f) {
  if (f == 0) return a;
  if (f == 0xFFFF) return b;
  // Division truncating toward zero, also for a falling slope.
  return uint8_t(a + (f * (int32_t(b) - int32_t(a)) + 0x7FFF) / 65536);
}

TFColor Mix(const TFColor& a, const TFColor& b, int32_t f) {
  return TFColor{Mix(a.B, b.B, f), Mix(a.G, b.G, f), Mix(a.R, b.R, f)};
}

// Double-checked: the acquire load lets later callers skip the lock once the grid is published.
// The flag is also set when no transform exists, so Lookup stays null and colours then pass
// through unchanged.
void EnsureLookup(TColorProfile* profile) {
  if (profile->LookupReady.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> guard(ProfileLock);
  if (profile->LookupReady.load(std::memory_order_relaxed)) return;
  TRef<TColorTransform> transform = CreateColorTransform(SRGBProfile, profile);
  if (transform) {
    TRef<TSysBitmap> grid = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
    FillLookupGrid(grid.get());
    // Converts the sRGB levels in place into the profile, so each cell holds its converted colour.
    transform->TransformBitmap(grid.get());
    profile->Lookup = grid;
  }
  profile->LookupReady.store(true, std::memory_order_release);
}

}  // namespace

void TColorProfile::Create(const TBytes& data, const UnicodeString& name) {
  TRefObject::Create();
  Data = data;
  Name = name;
}

void TColorProfile::Dispose() {
  Lookup.reset();
  TRefObject::Dispose();
}

void TColorTransform::Create(TColorProfile* source, TColorProfile* dest) {
  TRefObject::Create();
  Source = TRef<TColorProfile>::Share(source);
  Dest = TRef<TColorProfile>::Share(dest);
}

void TColorTransform::Dispose() {
  Source.reset();
  Dest.reset();
  TRefObject::Dispose();
}

TRef<TColorProfile> ColorProfileFromData(const TBytes& data, const UnicodeString& name) {
  if (data.empty()) return nullptr;
  if (SRGBProfile) {
    std::string_view head(reinterpret_cast<const char*>(data.data()), std::min(data.size(), SrgbSearchBytes));
    // Sharing the built-in object lets CreateColorTransform's identity test skip sRGB-to-sRGB
    // work. Before InitKvColorProfile nothing matches.
    if (head.find(SrgbDescription) != std::string_view::npos) return TRef<TColorProfile>::Share(SRGBProfile);
  }
  return New<TColorProfile>(data, name);
}

TColorProfile* GetDefaultColorProfile() { return DefaultProfile ? DefaultProfile : SRGBProfile; }

void SetDefaultColorProfile(TColorProfile* profile, bool alreadyReferenced) {
  // The reference is taken before the previous one is freed, so setting the current default again
  // cannot free it.
  if (profile && !alreadyReferenced) profile->AddRef();
  TColorProfile* previous = DefaultProfile;
  DefaultProfile = profile;
  TRefObject::Free(previous);
}

TRef<TColorTransform> CreateColorTransform(TColorProfile* source, TColorProfile* dest) {
  if (!ColorTransformFactory) return nullptr;
  if (!source) source = SRGBProfile;
  if (!source) return nullptr;
  if (!dest) dest = GetDefaultColorProfile();
  // Objects are compared, not data, so "YUVsRGB" still gets a transform to "sRGB".
  if (!dest || dest == source) return nullptr;
  return ColorTransformFactory(source, dest);
}

void RegisterIccReader(TIccReader reader, std::vector<UnicodeString> keys) {
  // The list is created on the first registration.
  if (!IccReaderList) {
    IccReaderList = new std::vector<TIccReaderEntry>();
    IccReaderList->reserve(8);
  }
  IccReaderList->push_back(TIccReaderEntry{reader, std::move(keys)});
}

const std::vector<TIccReaderEntry>& IccReaders() {
  static const std::vector<TIccReaderEntry> none;
  return IccReaderList ? *IccReaderList : none;
}

void ConvertColorToProfile(TColorProfile* profile, TFColor& result, const TFColor& color) {
  // Only a set default is used here, not the "sRGB" fallback, so with no default the colour is
  // returned as given.
  if (!profile) profile = DefaultProfile;
  if (!profile) {
    result = color;
    return;
  }
  EnsureLookup(profile);
  TSysBitmap* grid = profile->Lookup.get();
  if (!grid) {
    result = color;
    return;
  }
  TAxis r = AxisOf(color.R), g = AxisOf(color.G), b = AxisOf(color.B);
  auto cell = [grid](int32_t nR, int32_t nG, int32_t nB) { return grid->Rows24(nB * 32 + nG)[nR]; };
  TFColor plane[2];
  // For each of the two blue planes, red is mixed along the two green rows and then green between
  // them; the planes are mixed by blue last.
  for (int32_t k = 0; k < 2; ++k) {
    int32_t nB = b.N + k;
    TFColor low = Mix(cell(r.N, g.N, nB), cell(r.N + 1, g.N, nB), r.F);
    TFColor high = Mix(cell(r.N, g.N + 1, nB), cell(r.N + 1, g.N + 1, nB), r.F);
    plane[k] = Mix(low, high, g.F);
  }
  result = Mix(plane[0], plane[1], b.F);
}

void InitKvColorProfile() {
  SRGBProfile = NewBuiltIn(SRGBProfileData, SRGBProfileDataSize, u"sRGB");
  YUVSRGBProfile = NewBuiltIn(SRGBProfileData, SRGBProfileDataSize, u"YUVsRGB");
  AdobeRGBProfile = NewBuiltIn(AdobeRGBProfileData, AdobeRGBProfileDataSize, u"AdobeRGB");
  ZuverIDUProfile = NewBuiltIn(ZuverIDUProfileData, ZuverIDUProfileDataSize, u"ZuverIDU");
}

void DoneKvColorProfile() {
  SetDefaultColorProfile(nullptr, false);
  // Each global is nulled before its reference is freed.
  for (TColorProfile** profile : {&SRGBProfile, &YUVSRGBProfile, &AdobeRGBProfile, &ZuverIDUProfile})
    TRefObject::Free(std::exchange(*profile, nullptr));
  delete std::exchange(IccReaderList, nullptr);
}
