// Music files among pictures show an icon instead of being decoded: a
// built-in picture of a document page with a musical note, the file's
// extension written across its lower part. One store per extension is
// shared by every file with it; the stream is never read.
#pragma once

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

class TMusIcoStore : public TSysBitmapStore {
 public:
  // Level 0 is the composed icon, made on first request and kept; the other
  // levels are halved from it.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override;

  int32_t Index = -1;    // its slot among the stores
  TRef<TImage> Image;    // shares the built-in picture
  TRef<TSysDirectWrapper> Composed;

 protected:
  void Dispose() override;
};

// The registry's loader for the music extensions: always a store.
TRef<TBitmapStore> LoadMusicIcon(TStream* stream, const UnicodeString& name, bool freeStream,
                                 const TLoadParams& params);
// The text in grey, its line 50 pixels high; nil when it cannot be laid out.
TRef<TImage> RenderIconText(const UnicodeString& text);
// Blends src over dest with its top left at (x, y) (below 0 counts as 0),
// clipped to dest.
void BlendBitmapAt(TDirectBitmap* dest, TDirectBitmap* src, int32_t x, int32_t y);

// Unit start registers the loader; unit end drops the stores' registry and
// the built-in picture.
void InitSysMusIcoLoader();
void DoneSysMusIcoLoader();
