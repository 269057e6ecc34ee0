/*
 * Lends out render targets whose sides are the device's size rounded up to powers of two, and runs
 * copies inside a single render target. TRenderTargetManager::Acquire takes the most recently
 * returned texture from Free, or makes a new one, and sets its Pool. Release, or the texture's own
 * Dispose while Pool is still set, puts it back in Free. SetSize empties Free whenever the rounded
 * size changes. TRegionCopier::CopyRegion cuts a copy into blocks and AddCopyBlock packs them into
 * the free space of a 256 × 256 scratch target. FlushCopyBlocks then sends each batch as two
 * StretchRect calls, target to scratch and scratch back to target.
 */
#include "render3d/Dev3DRTPool.h"

#include <algorithm>

#include "core/kvBitUtils.h"
#include "core/sxExceptions.h"

namespace {
const char* const Dev3DRTPoolUnit = "Dev3DRTPool";
// Side of the scratch target; it also caps each block's width and height.
constexpr int32_t ScratchSize = 256;
// Once this many blocks are queued, AddCopyBlock flushes them as one batch.
constexpr size_t BlocksPerCall = 20;
}  // namespace

void TRenderTargetTexture::Create(T3DScreen* screen, TPoint size, bool premultiplied, bool highPrecision) {
  TCustomTexture::Create(screen);
  Ready = 1;
  SetSize(size);
  // High precision wins over premultiplication when picking the kind, but the premultiplied flag
  // is still stored on the next line.
  SetKind(highPrecision ? tkRenderTargetHigh : premultiplied ? tkRenderTargetAlpha : tkRenderTarget);
  SetPremultiplied(premultiplied);
  HighPrecision = uint8_t(highPrecision);
}

void TRenderTargetTexture::Dispose() {
  // Pool is moved out first, so the texture leaves the pool whichever branch runs. A texture from
  // before a SetSize to another size, or of another premultiplication, is not taken back and
  // simply goes.
  TRef<TRenderTargetManager> pool = std::move(Pool);
  if (pool && Screen && Width == pool->Size.X && Height == pool->Size.Y && Premultiplied == pool->Premultiplied) {
    TRef<TRenderTargetTexture> heir = New<TRenderTargetTexture>(Screen, TPoint{Width, Height}, Premultiplied != 0,
                                                                HighPrecision != 0);
    // The device render target, with whatever was drawn into it, moves to a fresh object, because
    // this object is being disposed. Only the heir's Ready is copied from it.
    heir->DeviceTexture = std::move(DeviceTexture);
    heir->Ready = Ready;
    if (heir->DeviceTexture) {
      TRenderTargetTexture* owner = heir.get();
      // The device texture's release callback is pointed at the heir, so later releases are
      // counted in the heir's DeviceReleases. The heir is captured as a raw pointer.
      heir->DeviceTexture->OnRelease = [owner] { owner->ReleaseDeviceTexture(); };
    }
    // The heir waits in Free with no Pool; Acquire sets Pool again when it lends the heir out.
    pool->Free.push_back(std::move(heir));
  }
  TCustomTexture::Dispose();
}

void TRenderTargetTexture::ReleaseDeviceTexture() {
  // DeviceReleases only ever grows; nothing here resets it.
  ++DeviceReleases;
  TCustomTexture::ReleaseDeviceTexture();
}

void TRenderTargetManager::Create(bool premultiplied, bool highPrecision) {
  TRefObject::Create();
  Premultiplied = uint8_t(premultiplied);
  HighPrecision = uint8_t(highPrecision);
}

void TRenderTargetManager::SetSize(int32_t width, int32_t height) {
  // Negative sides count as 0. Example: 1000 × 600 becomes 1024 × 1024.
  TPoint size{int32_t(CeilPowerOfTwo(uint32_t(std::max(width, 0)))),
              int32_t(CeilPowerOfTwo(uint32_t(std::max(height, 0))))};
  // A size that rounds to the same powers of two keeps the pooled textures. Example: 1000 wide
  // then 1010 wide both give 1024.
  if (size == Size) return;
  // Textures still on loan keep the old size; their Dispose then refuses them because the size no
  // longer matches.
  FreeAll();
  Size = size;
}

TRef<TRenderTargetTexture> TRenderTargetManager::Acquire(T3DScreen* screen) {
  TRef<TRenderTargetTexture> texture;
  // Free works as a stack, so the texture used most recently goes out first.
  if (!Free.empty()) {
    texture = std::move(Free.back());
    Free.pop_back();
  } else {
    texture = New<TRenderTargetTexture>(screen, Size, Premultiplied != 0, HighPrecision != 0);
  }
  // Each texture on loan holds a shared reference to the pool.
  texture->Pool = TRef<TRenderTargetManager>::Share(this);
  texture->GetDeviceTexture();
  return texture;
}

void TRenderTargetManager::Release(TRenderTargetTexture* texture) {
  if (!texture) return;
  Assert(texture->Width == Size.X && texture->Height == Size.Y, u"", Dev3DRTPoolUnit, 110);
  Assert(texture->Premultiplied == Premultiplied, u"", Dev3DRTPoolUnit, 111);
  // The texture goes into Free before Pool is reset, because Pool may hold the last reference to
  // this pool.
  Free.push_back(TRef<TRenderTargetTexture>::Share(texture));
  texture->Pool.reset();
}

void TRenderTargetManager::FreeAll() {
  // Free is emptied before the old textures are dropped. Their Pool is already null, so their
  // Dispose does not put them back.
  std::vector<TRef<TRenderTargetTexture>> textures = std::move(Free);
  Free.clear();
  textures.clear();
}

void TRenderTargetManager::Dispose() {
  FreeAll();
  TRefObject::Dispose();
}

// --- Region copies -------------------------------------------------------------------

void TRegionCopier::Create(T3DScreen* screen) {
  TRefObject::Create();
  Screen = screen;
}

void TRegionCopier::CopyRegion(TCustomTexture* target, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                               int32_t dy) {
  // A null target or a zero or negative size copies nothing.
  if (!target || w <= 0 || h <= 0) return;
  // A batch covers only one Target, so blocks queued for another target are sent first.
  if (Target && Target != target) FlushCopyBlocks();
  Target = target;
  // Columns form the outer loop and rows the inner one. Example: 600 × 300 gives blocks of
  // 256×256, 256×44, 256×256, 256×44, 88×256 and 88×44.
  for (int32_t x = 0; x < w; x += ScratchSize)
    for (int32_t y = 0; y < h; y += ScratchSize) {
      int32_t bw = std::min(ScratchSize, w - x), bh = std::min(ScratchSize, h - y);
      AddCopyBlock(TRect{sx + x, sy + y, sx + x + bw, sy + y + bh}, TRect{dx + x, dy + y, dx + x + bw, dy + y + bh});
    }
  // The copy is on the device when this returns, and Blocks is empty again.
  FlushCopyBlocks();
}

void TRegionCopier::AddCopyBlock(const TRect& source, const TRect& dest) {
  int32_t w = source.Width(), h = source.Height();
  // A block larger than the space left in either direction starts a new batch. Example: after one
  // full 256 × 256 block, FreeHeight is 0, so the next block flushes first.
  if (w > FreeWidth || h > FreeHeight) FlushCopyBlocks();
  // The free space shrinks from the left and from the top, so (x, y) is the part already used.
  // Example: an 88 × 256 column sets FreeWidth to 168, and a following 88 × 44 row then lands at
  // (88, 0).
  int32_t x = ScratchSize - FreeWidth, y = ScratchSize - FreeHeight;
  // Column strips lie side by side, row strips one below the other.
  if (w < h)
    FreeWidth -= w;
  else
    FreeHeight -= h;
  Blocks.push_back(TCopyBlock{source, TRect{x, y, x + w, y + h}, dest});
  if (Blocks.size() >= BlocksPerCall) FlushCopyBlocks();
}

void TRegionCopier::FlushCopyBlocks() {
  // Free space is reset even when nothing is queued, so every call starts with a whole scratch
  // target.
  FreeWidth = FreeHeight = ScratchSize;
  if (Blocks.empty()) return;
  // Blocks is emptied before the device checks, so with no device or no target the queued copies
  // are dropped and not kept.
  std::vector<TCopyBlock> blocks = std::move(Blocks);
  Blocks.clear();
  if (!T3DScreen::HasDevice(Screen) || !Target) return;
  // The scratch target is made once, premultiplied, and lives outside any pool.
  if (!Scratch) Scratch = New<TRenderTargetTexture>(Screen, TPoint{ScratchSize, ScratchSize}, true, false);
  T3DTexture* scratch = Scratch->GetDeviceTexture();
  T3DTexture* target = Target->GetDeviceTexture();
  if (!scratch || !target) return;
  std::vector<TRect> sources, middles, dests;
  for (const TCopyBlock& b : blocks) {
    sources.push_back(b.Source);
    middles.push_back(b.Scratch);
    dests.push_back(b.Dest);
  }
  T3DRenderer* renderer = Screen->Renderer.get();
  // Copying through the scratch keeps each batch's reads and writes on different surfaces. The
  // sources go out first, then return at their destinations.
  renderer->StretchRect(target->GetSurface(0), sources, scratch->GetSurface(0), middles);
  renderer->StretchRect(scratch->GetSurface(0), middles, target->GetSurface(0), dests);
  // Only batches that reached the device are counted, two calls each.
  DeviceCalls += 2;
}

void TRegionCopier::ExtendEdges(TCustomTexture* target, const TRect& rect, uint8_t doubling) {
  if (!target || rect.IsEmpty()) return;
  int32_t width = target->Width, height = target->Height;
  // With doubling, each copy repeats every column already made. Example: with room enough, the
  // widths are 1, 2, 4, 8, 16 and then 1, giving 32 in all.
  int32_t limit = doubling ? 32 : 1;
  int32_t columns = 0;
  while (columns < limit && rect.Right + columns < width) {
    // n is capped by the columns copied so far, by what is left of the limit, and by the target's
    // right edge.
    int32_t n = std::min({columns + 1, limit - columns, width - rect.Right - columns});
    CopyRegion(target, rect.Right + columns - n, rect.Top, n, rect.Height(), rect.Right + columns, rect.Top);
    columns += n;
  }
  // The row copies span the widened width, so the corner beyond both edges is filled too.
  int32_t right = rect.Right + columns;
  int32_t rows = 0;
  while (rows < limit && rect.Bottom + rows < height) {
    int32_t n = std::min({rows + 1, limit - rows, height - rect.Bottom - rows});
    CopyRegion(target, rect.Left, rect.Bottom + rows - n, right - rect.Left, n, rect.Left, rect.Bottom + rows);
    rows += n;
  }
}
