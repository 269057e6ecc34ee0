/*
 * Keeps, for each picture, the multi-textures made from it, one per screen manager and TTexKey.
 * They sit in eight bucket lists of TTexItem linked through Next. GetTexStore finds the store
 * among the picture's bitmap-store tags, or makes it. TTextureSource::GetTexture looks a texture
 * up under the store's Lock, and otherwise gets the mip level and builds the texture without the
 * lock. AddTexture then checks again under Lock and keeps whichever texture got in first. Find and
 * Insert do not lock; their callers hold Lock.
 */
#include "render3d/Dev3DTexStore.h"

#include <algorithm>

namespace {
// The cast makes negative levels index safely. Example: Level -1 becomes 0xFFFFFFFF, and
// 0xFFFFFFFF % 8 is bucket 7.
size_t BucketOf(const TTexKey& key) { return size_t(uint32_t(key.Level) % 8); }
}  // namespace

bool SameTexKey(const TTexKey& a, const TTexKey& b) {
  if (a.Level != b.Level || a.Framed != b.Framed || a.Premultiplied != b.Premultiplied || a.Part != b.Part)
    return false;
  // Frame counts decide only for framed keys; unframed keys with different grids still match.
  return !a.Framed || (a.FramesX == b.FramesX && a.FramesY == b.FramesY);
}

void TTexItem::Create(TTextureManager6* manager, TRef<TMultiTexture6> texture, const TTexKey& key) {
  TRefObject::Create();
  Manager = manager;
  Texture = std::move(texture);
  Key = key;
}

void TTexItem::Dispose() {
  Texture.reset();
  // A long chain goes link by link, not by recursion.
  TRef<TTexItem> next = std::move(Next);
  while (next && next->GetRefCount() == 1) next = std::move(next->Next);
  next.reset();
  TRefObject::Dispose();
}

TTexItem* TTexStore::Find(TTextureManager6* manager, const TTexKey& key) {
  // The caller must hold Lock. The first match wins.
  for (TTexItem* item = Buckets[BucketOf(key)].get(); item; item = item->Next.get())
    if (item->Manager == manager && SameTexKey(item->Key, key)) return item;
  return nullptr;
}

void TTexStore::Insert(TRef<TTexItem> item) {
  TRef<TTexItem>& head = Buckets[BucketOf(item->Key)];
  // Insert puts the item at the head without checking for a duplicate; AddTexture checks before it
  // calls this.
  item->Next = std::move(head);
  head = std::move(item);
}

void TTexStore::Remove(TTextureManager6* manager, const TTexKey& key) {
  // removed is declared outside the locked block, so the item and its texture are destroyed after
  // the guard has let go.
  TRef<TTexItem> removed;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // link points at the slot that holds the current item, so the unlink on the next lines works
    // the same for a bucket head and for a Next field.
    for (TRef<TTexItem>* link = &Buckets[BucketOf(key)]; *link; link = &(*link)->Next) {
      if ((*link)->Manager != manager || !SameTexKey((*link)->Key, key)) continue;
      removed = std::move(*link);
      *link = std::move(removed->Next);
      break;
    }
  }
}

int32_t TTexStore::ItemCount() {
  std::lock_guard<std::mutex> guard(Lock);
  int32_t count = 0;
  for (const TRef<TTexItem>& head : Buckets)
    for (TTexItem* item = head.get(); item; item = item->Next.get()) ++count;
  return count;
}

void TTexStore::Dispose() {
  // No lock is taken here; the chains are let go head by head.
  for (TRef<TTexItem>& head : Buckets) head.reset();
  TRefObject::Dispose();
}

TTexStore* GetTexStore(TImage* image, bool create) {
  if (!image || !image->Store) return nullptr;
  // The tags are locked for the whole lookup. The create flag goes to the lock, as the list may
  // need making.
  TBitmapStore::TTagsLock lock(*image->Store, create);
  TList* tags = lock.Tags();
  int32_t index = 0;
  if (tags && tags->FindInstanceOf<TTexStore>(index))
    return static_cast<TTexStore*>(static_cast<TRefObject*>(tags->GetItem(index)));
  if (!tags || !create) return nullptr;
  TRef<TTexStore> made = New<TTexStore>();
  tags->Add(static_cast<TRefObject*>(made.get()));
  // The tag list holds the reference.
  return made.Detach();
}

TRef<TMultiTexture6> CreateKeyedMultiTexture(TTextureManager6* manager, TSysBitmap* bitmap, const TTexKey& key) {
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(manager);
  texture->SetSource(bitmap, 0, TRect{0, 0, bitmap->Width, bitmap->Height}, key.FramesX, key.FramesY,
                     key.Premultiplied != 0, key.Framed != 0);
  return texture;
}

TPixelFormat* TextureLevelFormat(TPixelFormat* stored, const TTexKey& key) {
  // Level 0 and straight textures ask for the level as it is stored (null).
  return key.Level >= 1 && key.Premultiplied && stored && stored->HasAlpha ? PixelFormatA8r8g8b8 : nullptr;
}

void TTextureSource::Create(T3DScreen* screen) {
  TRefObject::Create();
  Screen = screen;
  Manager = New<TTextureManager6>(screen);
}

void TTextureSource::Dispose() {
  Manager.reset();
  TRefObject::Dispose();
}

TMultiTexture6* TTextureSource::GetTexture(TImage* image, const TTexKey& key, bool* busy) {
  if (busy) *busy = false;
  TTexStore* store = GetTexStore(image, true);
  if (!store) return nullptr;
  {
    std::lock_guard<std::mutex> guard(store->Lock);
    // A hit returns without making anything. The texture stays owned by the store once the lock is
    // let go.
    if (TTexItem* item = store->Find(Manager.get(), key)) return item->Texture.get();
  }
  if (!key.Part.IsEmpty()) return nullptr;
  // Decoding and the texture's set-up run unlocked: another thread's
  // lookup never waits for them. The drawing thread does not wait for
  // another thread's decode either.
  TPixelFormat* format = TextureLevelFormat(image->Store->Info.PixelFormat, key);
  TBitmap* level = nullptr;
  // Only the main thread takes the path that may return null with busy set. Other threads wait for
  // the level.
  if (IsMainThread()) {
    bool making = false;
    level = image->Store->GetMipLevelUnlessBusy(key.Level, format, &TSysBitmap::Class, making);
    if (busy) *busy = making;
  } else {
    level = image->Store->GetMipLevel(key.Level, format, &TSysBitmap::Class);
  }
  auto* bitmap = dynamic_cast<TSysBitmap*>(level);
  // A missing level, a level of another bitmap class, or an empty level gives null.
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
  // If another thread inserted first, the texture made here is dropped inside AddTexture and that
  // thread's texture is returned.
  return AddTexture(image, key, CreateKeyedMultiTexture(Manager.get(), bitmap, key));
}

TMultiTexture6* TTextureSource::FindCoarserTexture(TImage* image, TTexKey& key) {
  TTexStore* store = GetTexStore(image, false);
  if (!store || !key.Part.IsEmpty()) return nullptr;
  std::lock_guard<std::mutex> guard(store->Lock);
  TTexKey coarser = key;
  // The search starts one level above the key's level (counted from 0 when the key's level is
  // negative) and goes up to 30. The first hit is the finest. Example: a key at Level 2 with
  // textures at 4 and 6 returns the one at 4 and sets key.Level to 4.
  for (coarser.Level = std::max(key.Level, 0) + 1; coarser.Level <= 30; ++coarser.Level) {
    if (TTexItem* item = store->Find(Manager.get(), coarser)) {
      key.Level = coarser.Level;
      return item->Texture.get();
    }
  }
  return nullptr;
}

TMultiTexture6* TTextureSource::AddTexture(TImage* image, const TTexKey& key, TRef<TMultiTexture6> texture) {
  TTexStore* store = GetTexStore(image, true);
  if (!store) return nullptr;
  // The item is built before the lock is taken. When it loses the race it is destroyed after the
  // guard, since it was declared first.
  TRef<TTexItem> item = New<TTexItem>(Manager.get(), std::move(texture), key);
  std::lock_guard<std::mutex> guard(store->Lock);
  // Another thread may have made it meanwhile: keep the first.
  if (TTexItem* found = store->Find(Manager.get(), key)) return found->Texture.get();
  TMultiTexture6* kept = item->Texture.get();
  store->Insert(std::move(item));
  return kept;
}
