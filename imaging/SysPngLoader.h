// The PNG loader of the registry (".png", and ".bmp" files that hold PNG
// data). The whole picture is decoded at load time; the first level-0
// request turns it into a bitmap (truecolour rows without gamma are shown as
// they are, the rest is converted and the decoded rows freed), other levels
// are halved. The iCCP profile becomes the store's colour profile.
#pragma once

#include "core/kvStream.h"
#include "imaging/SysImage.h"
#include "imaging/SysPng.h"
#include "imaging/kvColorProfile.h"

class TPngBitmapStore : public TSysBitmapStore {
 public:
  // Keeps the decoded picture, which must be given.
  void Create(const UnicodeString& name, TPNGObject* png, const TLoadParams& params);
  // Level 0 once, converted from the decoded picture; none for other levels.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override;

  // The decoded picture until level 0 is made.
  TRef<TPNGObject> Png;
};

TRef<TColorProfile> ReadPngProfile(TStream* stream, const UnicodeString& name);

// A store for a PNG stream, or null (the stream back where it was) when it
// is not a decodable PNG.
TRef<TBitmapStore> LoadPngImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params);

// Unit start: registers the loader and its profile reader.
void InitSysPngLoader();
