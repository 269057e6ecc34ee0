// Pictures drawn by drawn forms: one multi-texture per picture and texture
// manager (screen), kept in the tag list of the picture's bitmap store so
// that it dies with the picture's data. Used on the UI thread.
#pragma once

#include <vector>

#include "imaging/kvImage.h"
#include "render3d/Dev3DExt2.h"

class TImageTexStore;

// A picture's multi-texture, listed in its store.
class TImageTex : public TMultiTexture6 {
 public:
  void Create(TTextureManager6* manager, TImageTexStore* store);

  TImageTexStore* Store = nullptr;  // null once out of the store
  int32_t StoreIndex = -1;

 protected:
  void Dispose() override;
};

// The per-picture list of TImageTex (owned).
class TImageTexStore : public TRefObject {
 public:
  // The entry made for manager; entries whose manager (screen) is gone are
  // dropped on the way.
  TImageTex* Find(TTextureManager6* manager);
  // Find, else a new entry over the picture's level 0.
  TImageTex* GetTex(TTextureManager6* manager, TImage* image);

  std::vector<TRef<TImageTex>> Entries;

 protected:
  void Dispose() override;

 private:
  // Drops an entry, the last one taking its place.
  void RemoveAt(size_t index);
};

// The store in the tag list of the picture's bitmap store, made when
// missing; null for a picture without a store.
TImageTexStore* GetImageTexStore(TImage* image);

// Level 0 of the picture: opaque 32-bit when it has no alpha or alpha is not
// wanted, else premultiplied when wanted or forced, else straight alpha.
TSysBitmap* GetSourceBitmap(TImage* image, bool wantAlpha, bool wantPremultiplied, bool forcePremultiplied);
