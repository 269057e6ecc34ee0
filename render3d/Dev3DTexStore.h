// The textures made for a picture, kept with the picture's data: one
// multi-texture per screen and key, shared by every draw of the picture
// under that key. Loader threads and the UI thread ask at the same time: the
// store's lock covers lookup and insertion only, bitmaps and textures are
// made outside it and the store checks again before inserting.
#pragma once

#include <cstdint>
#include <mutex>

#include "imaging/kvImage.h"
#include "render3d/Dev3DExt2.h"

struct TTexKey {
  int32_t Level = 0;      // resolution level
  int32_t FramesX = 1;    // animation grid
  int32_t FramesY = 1;
  uint8_t Framed = 0;
  uint8_t Premultiplied = 0;
  // A part of the level (its pixels), made from a bitmap of that part
  // alone; empty: the whole level.
  TRect Part;
};

// Level, Framed, Premultiplied and Part equal, and with Framed the grid too.
bool SameTexKey(const TTexKey& a, const TTexKey& b);

// The format a texture of key asks its picture's level in (null: as the
// store holds it): premultiplied below level 0 when the texture is and the
// picture has alpha, so that the halved levels lend transparent texels no
// colour. A level made ahead of its texture is asked for the same way.
TPixelFormat* TextureLevelFormat(TPixelFormat* stored, const TTexKey& key);

// The texture side of one screen.
class TTextureSource : public TRefObject {
 public:
  void Create(T3DScreen* screen);

  // The picture's multi-texture for key on this screen, made on first
  // request (a part's only found: its bitmap is not the store's); it
  // belongs to the picture's store (the caller holds none). On the main
  // thread a level another thread is making is not waited for: null, with
  // busy set where given.
  TMultiTexture6* GetTexture(TImage* image, const TTexKey& key, bool* busy = nullptr);
  // The finest texture made of a coarser level for key (key.Level set to
  // its level), found, never made; null when there is none.
  TMultiTexture6* FindCoarserTexture(TImage* image, TTexKey& key);
  // Keeps texture for key unless one is kept already: the one kept.
  TMultiTexture6* AddTexture(TImage* image, const TTexKey& key, TRef<TMultiTexture6> texture);

  T3DScreen* Screen = nullptr;
  TRef<TTextureManager6> Manager;

 protected:
  void Dispose() override;
};

class TTexItem : public TRefObject {
 public:
  void Create(TTextureManager6* manager, TRef<TMultiTexture6> texture, const TTexKey& key);

  TTextureManager6* Manager = nullptr;  // identifies the screen
  TRef<TMultiTexture6> Texture;
  TTexKey Key;
  TRef<TTexItem> Next;

 protected:
  void Dispose() override;
};

class TTexStore : public TRefObject {
 public:
  // Bucket: Level mod 8.
  TTexItem* Find(TTextureManager6* manager, const TTexKey& key);
  void Insert(TRef<TTexItem> item);
  // Takes the item of manager and key out (under Lock): its texture goes
  // with the last reference.
  void Remove(TTextureManager6* manager, const TTexKey& key);
  int32_t ItemCount();

  std::mutex Lock;
  TRef<TTexItem> Buckets[8];

 protected:
  void Dispose() override;
};

// The store in the tag list of the picture's bitmap store; made when asked
// for and missing, else null.
TTexStore* GetTexStore(TImage* image, bool create);
// A multi-texture over the whole bitmap for key.
TRef<TMultiTexture6> CreateKeyedMultiTexture(TTextureManager6* manager, TSysBitmap* bitmap, const TTexKey& key);
