// Colour profiles and the transforms between them.
//
// A profile is named ICC data. Four built-in profiles live from the unit's
// start to its end: "sRGB", "YUVsRGB" (the same data as another object, so
// transforms between the two are made rather than skipped), "AdobeRGB" and
// "ZuverIDU". Transforms come from the ColorTransformFactory chain; single
// colours are converted through a 32-level grid made once per profile.
#pragma once

#include <atomic>
#include <vector>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "imaging/SysBitmap.h"

class TColorProfile : public TRefObject {
 public:
  void Create(const TBytes& data, const UnicodeString& name);

  UnicodeString Name;
  TBytes Data;
  // The grid has been prepared (also when none could be made).
  std::atomic<bool> LookupReady{false};
  // 32 × 1024 "R8G8B8": row nB × 32 + nG, column nR holds the sRGB colour of
  // the levels (nR, nG, nB) converted into this profile.
  TRef<TSysBitmap> Lookup;

 protected:
  void Dispose() override;
};

class TColorTransform : public TRefObject {
 public:
  // Takes a reference on each.
  void Create(TColorProfile* source, TColorProfile* dest);
  // Converts every pixel of a 24- or 32-bit bitmap in place from Source to
  // Dest.
  virtual void TransformBitmap(TSysBitmap* bitmap) = 0;

  TRef<TColorProfile> Source;
  TRef<TColorProfile> Dest;

 protected:
  void Dispose() override;
};

// The colour-transform factory of the bitmap services: a chain, each unit
// saving the factory before it. Null when none is installed.
using TColorTransformFactory = TRef<TColorTransform> (*)(TColorProfile* source, TColorProfile* dest);
extern TColorTransformFactory ColorTransformFactory;

// The built-in profiles, between the unit's start and end.
extern TColorProfile* SRGBProfile;
extern TColorProfile* YUVSRGBProfile;
extern TColorProfile* AdobeRGBProfile;
extern TColorProfile* ZuverIDUProfile;

// Grid level n (0..31): 8n + n div 4.
constexpr uint8_t LookupLevel(int32_t n) { return uint8_t(8 * n + n / 4); }

// A profile for ICC data: null for empty data; the built-in "sRGB" (a new
// reference) when the text "sRGB IEC61966-2.1" lies wholly within the first
// 512 bytes; otherwise a new profile.
TRef<TColorProfile> ColorProfileFromData(const TBytes& data, const UnicodeString& name);

// The default profile when one is set, else the built-in "sRGB"; no
// reference is taken.
TColorProfile* GetDefaultColorProfile();
// Takes a reference on profile unless alreadyReferenced (the caller hands
// its own over); null clears the default.
void SetDefaultColorProfile(TColorProfile* profile, bool alreadyReferenced);

// A transform from source (null: "sRGB") to dest (null: the default
// profile); null without a factory, without profiles or when both are the
// same object.
TRef<TColorTransform> CreateColorTransform(TColorProfile* source, TColorProfile* dest);

// Readers of the profiles embedded in picture files, listed by their
// loaders' keys.
using TIccReader = TRef<TColorProfile> (*)(TStream* stream, const UnicodeString& name);
struct TIccReaderEntry {
  TIccReader Reader;
  std::vector<UnicodeString> Keys;
};
void RegisterIccReader(TIccReader reader, std::vector<UnicodeString> keys);
const std::vector<TIccReaderEntry>& IccReaders();

// Converts one sRGB colour into profile (null: the default profile, when
// one is set) through the profile's grid, interpolating trilinearly.
void ConvertColorToProfile(TColorProfile* profile, TFColor& result, const TFColor& color);

// Unit start and end: the built-in profiles.
void InitKvColorProfile();
void DoneKvColorProfile();
