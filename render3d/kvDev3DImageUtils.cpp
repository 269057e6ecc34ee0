/*
 * Keeps one multi-texture per texture manager for each picture, inside a per-picture store that
 * lives in the tag list of the picture's bitmap store. GetImageTexStore finds or adds that store;
 * GetTex then reuses the entry for a manager or builds one over level 0 of the picture, picked by
 * GetSourceBitmap. Each entry records its store and its slot index. Removal moves the last entry
 * into the gap and clears the removed entry's Store, which an entry's Dispose asserts has already
 * happened.
 */
#include "render3d/kvDev3DImageUtils.h"

#include "core/sxExceptions.h"

namespace {
const char* const KvDev3DImageUtilsUnit = "kvDev3DImageUtils";
}

void TImageTex::Create(TTextureManager6* manager, TImageTexStore* store) {
  TMultiTexture6::Create(manager);
  Store = store;
}

void TImageTex::Dispose() {
  // The store holds its entries: one still listed cannot be going.
  Assert(!Store, u"", KvDev3DImageUtilsUnit, 85);
  TMultiTexture6::Dispose();
}

void TImageTexStore::RemoveAt(size_t index) {
  // Moving the reference out keeps the entry alive to the end of this call, after its Store and
  // StoreIndex have been cleared for Dispose's assertion.
  TRef<TImageTex> entry = std::move(Entries[index]);
  entry->Store = nullptr;
  entry->StoreIndex = -1;
  // Removal swaps with the last entry, so order is not kept: removing slot 1 of 4 moves entry 3
  // into slot 1 and sets its StoreIndex to 1.
  if (index + 1 != Entries.size()) {
    Entries[index] = std::move(Entries.back());
    Entries[index]->StoreIndex = int32_t(index);
  }
  Entries.pop_back();
}

TImageTex* TImageTexStore::Find(TTextureManager6* manager) {
  // The index advances only when nothing was removed, because RemoveAt puts the last entry into
  // slot i, and that entry must be checked next.
  for (size_t i = 0; i < Entries.size();) {
    TImageTex* entry = Entries[i].get();
    // Its screen is gone: the entry is dropped.
    if (!entry->Manager) {
      RemoveAt(i);
      continue;
    }
    if (entry->Manager == manager) return entry;
    ++i;
  }
  return nullptr;
}

TImageTex* TImageTexStore::GetTex(TTextureManager6* manager, TImage* image) {
  if (TImageTex* found = Find(manager)) return found;
  TSysBitmap* bitmap = GetSourceBitmap(image, true, true, false);
  // A missing or zero-sized level adds no entry, so the next call tries again.
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
  TRef<TImageTex> entry = New<TImageTex>(manager, this);
  entry->SetSource(bitmap, 0, TRect{0, 0, bitmap->Width, bitmap->Height}, 1, 1, bitmap->PixelFormat->Premultiplied,
                   false);
  // StoreIndex is set before the push, so it equals the new slot.
  entry->StoreIndex = int32_t(Entries.size());
  Entries.push_back(entry);
  return entry.get();
}

void TImageTexStore::Dispose() {
  // Each entry's Store is cleared before the vector drops its references, so no entry's Dispose
  // assertion fails.
  for (const TRef<TImageTex>& entry : Entries) entry->Store = nullptr;
  Entries.clear();
  TRefObject::Dispose();
}

TImageTexStore* GetImageTexStore(TImage* image) {
  if (!image || !image->Store) return nullptr;
  // The lookup and the add happen under one lock on the tag list.
  TBitmapStore::TTagsLock lock(*image->Store, true);
  TList* tags = lock.Tags();
  int32_t index = 0;
  if (tags->FindInstanceOf<TImageTexStore>(index))
    return static_cast<TImageTexStore*>(static_cast<TRefObject*>(tags->GetItem(index)));
  TRef<TImageTexStore> made = New<TImageTexStore>();
  tags->Add(static_cast<TRefObject*>(made.get()));
  // The tag list holds the reference.
  return made.Detach();
}

TSysBitmap* GetSourceBitmap(TImage* image, bool wantAlpha, bool wantPremultiplied, bool forcePremultiplied) {
  if (!image || !image->Store) return nullptr;
  TPixelFormat* stored = image->Store->Info.PixelFormat;
  TPixelFormat* format;
  // For example, an image stored with alpha but asked for without it gets X8R8G8B8; one with
  // alpha, asked for straight alpha and not forced, gets A8R8G8B8.
  if (!stored || !stored->HasAlpha || !wantAlpha)
    format = FindPixelFormat(u"X8R8G8B8");
  else if (wantPremultiplied || forcePremultiplied)
    format = PixelFormatA8r8g8b8;
  else
    format = PixelFormatA8R8G8B8;
  // The cast yields null when the store hands back level 0 as some other bitmap class.
  return dynamic_cast<TSysBitmap*>(image->Store->GetMipLevel(0, format, &TSysBitmap::Class));
}
