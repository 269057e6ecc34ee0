#include "render3d/Dev3DExt2.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "imaging/TileBitmap.h"
#include "imaging/sxLoadCallBack.h"

namespace {
const char* const Dev3DExt2Unit = "Dev3DExt2";

// Guards the links of picture textures to their manager and of tiles to
// their pool: the manager's end (its drawer's) clears them under it, and a
// texture let go on another thread (a picture's last reference dropped by
// a deferred level's or a shadow's worker) reads and uses its links under
// it. Taken before the manager's own lock.
std::recursive_mutex& ManagerLinks() {
  static std::recursive_mutex lock;
  return lock;
}

// Pool shapes, in slot order. The smallest hold a caption's word or its
// shadow: a texture several times its size, thousands of times over, cost
// the driver's memory and its clearing of every texture made.
const TPoint PoolShapes[] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128}, {128, 256},
                             {256, 64},  {64, 256},  {64, 64},   {64, 32},   {32, 64},   {32, 32}};
const int32_t LargestShape = 512;
// Whole tiles stop here: a 4K photo fits, and one texture of a huge picture
// is not risked where tiles would do.
const int32_t WholeTileCap = 4096;
const size_t IdleWholeTilesKept = 4;

// A long preload gives the drawing thread a millisecond after each run of
// uploads this long: a pause after every tile kept a slide of 2000 small
// captions (4000 tiles with their shadows) waiting seconds for nothing.
constexpr int64_t UploadRunMs = 4;
thread_local int64_t UploadRunStart = -1;

void PauseAfterLongUploadRun() {
  const int64_t now = GetTimeMs();
  if (UploadRunStart < 0) UploadRunStart = now;
  if (now - UploadRunStart < UploadRunMs) return;
  DelayMs(1);
  UploadRunStart = GetTimeMs();
}

// The room this thread's tiles are charged from first (TTextureRoomUse).
thread_local TPictureBudget::TCharge* RoomInUse = nullptr;

// A charge of bytes from the room in use or the textures' budget; false
// when they do not fit.
bool TakeTextureBytes(int64_t bytes, TPictureBudget::TCharge& charge) {
  if (RoomInUse && bytes > 0) {
    charge = RoomInUse->Split(bytes);
    if (charge.GetBytes() == bytes) return true;
  }
  int32_t reduction = -1;
  charge = PictureTextures().Take([bytes](int32_t) { return bytes; }, 0, 0, reduction);
  return reduction == 0;
}

T3DPoint Place(const TQuadFrame& f, TFloatPoint offset, float x, float y) {
  float s = x - offset.X, t = y - offset.Y;
  return T3DPoint{f.Origin.X + f.U.X * s + f.V.X * t, f.Origin.Y + f.U.Y * s + f.V.Y * t,
                  f.Origin.Z + f.U.Z * s + f.V.Z * t};
}
}  // namespace

// --- Helpers -----------------------------------------------------------------------------

TPictureBudget& PictureTextures() {
  // Never destroyed: tiles kept by pools give their charges back at exit.
  static TPictureBudget* budget = new TPictureBudget(PictureTexturesBudget);
  return *budget;
}

TTextureRoomUse::TTextureRoomUse(TPictureBudget::TCharge& room) : Outer(RoomInUse) { RoomInUse = &room; }

TTextureRoomUse::~TTextureRoomUse() { RoomInUse = Outer; }

int64_t TileTextureBytes(int32_t width, int32_t height) {
  const int64_t level0 = int64_t(std::max(width, 0)) * std::max(height, 0) * 4;
  return level0 + level0 / 3;
}

void ExtendBorder(TSysBitmap* bitmap, const TRect& rect) {
  Assert(bitmap && bitmap->PixelFormat->BytesPerPixel == 4, u"", Dev3DExt2Unit, 180);
  TRect r = IntersectRects(rect, TRect{0, 0, bitmap->Width, bitmap->Height});
  if (r.IsEmpty()) return;
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    if (!bitmap->ReportProgress(float(y) / float(bitmap->Height))) return;
    uint32_t* row = reinterpret_cast<uint32_t*>(bitmap->Row(y));
    std::fill(row, row + r.Left, row[r.Left]);
    std::fill(row + r.Right, row + bitmap->Width, row[r.Right - 1]);
  }
  const size_t rowBytes = size_t(bitmap->Width) * 4;
  for (int32_t y = 0; y < r.Top; ++y) {
    if (!bitmap->ReportProgress(float(y) / float(bitmap->Height))) return;
    std::copy_n(bitmap->Row(r.Top), rowBytes, bitmap->Row(y));
  }
  for (int32_t y = r.Bottom; y < bitmap->Height; ++y) {
    if (!bitmap->ReportProgress(float(y) / float(bitmap->Height))) return;
    std::copy_n(bitmap->Row(r.Bottom - 1), rowBytes, bitmap->Row(y));
  }
}

TRect TileSourceRect(const TRect& tileArea, TPoint sourceSize) {
  TRect inside = IntersectRects(tileArea, TRect{0, 0, sourceSize.X, sourceSize.Y});
  if (inside.IsEmpty()) return TRect{};
  return TRect{inside.Left - tileArea.Left, inside.Top - tileArea.Top, inside.Right - tileArea.Left,
               inside.Bottom - tileArea.Top};
}

bool CoverWithTiles(int32_t x, int32_t y, int32_t width, int32_t height,
                    const std::function<TPoint(int32_t x, int32_t y, int32_t w, int32_t h)>& take) {
  while (height > 0) {
    const TPoint used = take(x, y, width + 2, height + 2);
    const int32_t cw = used.X - 2, ch = used.Y - 2;
    if (cw <= 0 || ch <= 0) return false;
    if (cw < width && !CoverWithTiles(x + cw, y, width - cw, ch, take)) return false;
    y += ch;
    height -= ch;
  }
  return true;
}

bool IsRectInside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

// --- Tiles -----------------------------------------------------------------------------------

void TTextureTile::Create(TTileManager* manager, TPoint size) {
  Assert(manager != nullptr, u"", Dev3DExt2Unit, 410);
  TCustomTexture::Create(manager->Owner ? manager->Owner->Screen : nullptr);
  Manager = manager;
  SetSize(size);
  Dirty = 1;
}

void TTextureTile::SetSize(TPoint size) {
  TCustomTexture::SetSize(size);
  if (!Manager || !Manager->Whole || Width <= 0 || Height <= 0) return;
  PaddedWidth = Width;
  PaddedHeight = Height;
  InvPaddedWidth = 1.0 / Width;
  InvPaddedHeight = 1.0 / Height;
}

void TTextureTile::FillContent(TSysBitmap* bitmap) {
  if (!CallLoadCallBack()) return;
  if (Owner && Owner->Source) {
    TBitmap* source = Owner->Source.get();
    // The source origin may be (-1, -1): the copy is clipped to the source
    // and its pixels land from texel (1, 1).
    bitmap->CopyRect(TRect{0, 0, Used.X, Used.Y}, source, SourcePos, pmNone);
    if (!CallLoadCallBack()) return;
    TRect inside = TileSourceRect(TRect{SourcePos.X, SourcePos.Y, SourcePos.X + Used.X, SourcePos.Y + Used.Y},
                                  TPoint{source->Width, source->Height});
    if (!inside.IsEmpty() && inside != TRect{0, 0, bitmap->Width, bitmap->Height}) ExtendBorder(bitmap, inside);
    // The border and the padding repeat the source's edge: a source without
    // alpha fills every texel opaquely.
    OpaqueContent = uint8_t(!inside.IsEmpty() && source->PixelFormat && !source->PixelFormat->HasAlpha);
  }
  Dirty = 0;
  Uploaded = 0;
}

void TTextureTile::Prepare() {
  T3DTexture* texture = GetDeviceTexture();
  if (texture && Dirty) {
    Ready = 0;
    texture = GetDeviceTexture();
  }
  if (texture && !Uploaded) {
    TCustomTexture::Prepare();
    PauseAfterLongUploadRun();
    Uploaded = 1;
    CallLoadCallBack();
  }
}

void TTextureTile::Dispose() {
  Charge.Release();
  TCustomTexture::Dispose();
}

TARGB TTextureTile::VertexColor() const {
  uint8_t opacity = Opacity;
  bool premultiplied = Premultiplied != 0;
  if (!Screen) return MakeARGB(255, 255, 255, opacity);
  if (Owner && Owner->ColourModulate)
    return Screen->TextureColour(premultiplied, Owner->TintColour.R, Owner->TintColour.G, Owner->TintColour.B,
                                 opacity);
  return Screen->TextureColour(premultiplied, 255, 255, 255, opacity);
}

namespace {
// True when the quad lt, rt, lb (a parallelogram in the screen plane, z = 0,
// where a logical unit is scaleX x scaleY pixels) shows every texel of rect
// at least one pixel wide in every direction: the least stretch of the
// texel-to-pixel map is at least 1, so no mip level is ever read.
bool EnlargesEveryTexel(const T3DPoint& lt, const T3DPoint& rt, const T3DPoint& lb, const TFloatRect& rect,
                        double scaleX, double scaleY) {
  if (lt.Z != 0 || rt.Z != 0 || lb.Z != 0) return false;
  double w = double(rect.Right) - rect.Left, h = double(rect.Bottom) - rect.Top;
  if (!(w > 0) || !(h > 0)) return false;
  double ux = (rt.X - lt.X) * scaleX / w, uy = (rt.Y - lt.Y) * scaleY / w;
  double vx = (lb.X - lt.X) * scaleX / h, vy = (lb.Y - lt.Y) * scaleY / h;
  double sum = ux * ux + uy * uy + vx * vx + vy * vy, det = ux * vy - uy * vx;
  // The smaller singular value, squared, of the map's 2 x 2 matrix.
  double least = (sum - std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2;
  return least >= 1;
}
}  // namespace

void TTextureTile::DrawQuad(const TQuadFrame& frame, TFloatPoint offset, const TFloatRect& rect) {
  if (Opacity == 0 || !Owner || !Screen) return;
  NearestFilter = Owner->NearestFilter;
  TVertexBuffer* batch = Screen->Batch.get();
  TCustomTexture* self = this;
  batch->BeginBatch(std::span<TCustomTexture* const>(&self, 1), 1);
  batch->ColouredQuad = Owner->ColourModulate;
  T3DPoint lt = Place(frame, offset, rect.Left, rect.Top), rt = Place(frame, offset, rect.Right, rect.Top);
  T3DPoint lb = Place(frame, offset, rect.Left, rect.Bottom), rb = Place(frame, offset, rect.Right, rect.Bottom);
  const TFloatPoint uvLT[1] = {{rect.Left, rect.Top}}, uvRT[1] = {{rect.Right, rect.Top}};
  const TFloatPoint uvLB[1] = {{rect.Left, rect.Bottom}}, uvRB[1] = {{rect.Right, rect.Bottom}};
  TARGB c = VertexColor();
  batch->AddTriangle(lb, lt, rb, uvLB, uvLT, uvRB, c, c, c, 1);
  batch->AddTriangle(rb, lt, rt, uvRB, uvLT, uvRT, c, c, c, 1);
  // Anisotropic sampling costs software renderers dearly even where it
  // changes nothing; a positive bias could reach the mip levels.
  Magnified = LodBias <= 0 && EnlargesEveryTexel(lt, rt, lb, rect, Screen->ScaleX, Screen->ScaleY);
  batch->Flush();
  Magnified = 0;
  batch->ColouredQuad = 0;
  Uploaded = 1;
}

void TTextureTile::DrawQuadAntialiased(const TQuadFrame& frame, TFloatPoint offset, const T3DPoint& eye,
                                       const TFloatRect& rect, uint8_t edges) {
  if (Opacity == 0 || !Owner || !Screen) return;
  NearestFilter = Owner->NearestFilter;
  TEdgeMesh mesh;
  Screen->BuildEdgeMesh(mesh, frame.Origin, offset, frame.U, frame.V, eye, rect, edges);
  // Seen edge-on: no fringe to draw.
  if (edges == 0) {
    DrawQuad(frame, offset, rect);
    return;
  }
  TARGB c = VertexColor();
  TCustomTexture* self = this;
  Screen->DrawEdgeMesh(std::span<TCustomTexture* const>(&self, 1), 0, mesh, c, c, c, c, edges);
  Uploaded = 1;
}

void TTextureTile::ReleaseToPool() {
  Owner = nullptr;
  std::lock_guard<std::recursive_mutex> links(ManagerLinks());
  if (!Manager) return;
  std::lock_guard<std::recursive_mutex> guard(Manager->Owner->Lock);
  Dirty = 1;
  Uploaded = 0;
  Manager->Free.push_back(this);
  // A whole tile fits only pictures of its size: the oldest idle ones go.
  if (Manager->Whole && Manager->Free.size() > IdleWholeTilesKept) {
    TTextureTile* oldest = Manager->Free.front();
    Manager->Free.erase(Manager->Free.begin());
    std::erase_if(Manager->All, [oldest](const TRef<TTextureTile>& tile) { return tile.get() == oldest; });
  }
}

// --- Pools -----------------------------------------------------------------------------------

void TTileManager::Create(TTextureManager6* owner, int32_t tileWidth, int32_t tileHeight) {
  TRefObject::Create();
  Assert(owner != nullptr, u"", Dev3DExt2Unit, 362);
  Owner = owner;
  TileWidth = tileWidth;
  TileHeight = tileHeight;
}

TRef<TTextureTile> TTileManager::Take(int32_t w, int32_t h) {
  TRef<TTextureTile> tile;
  // A new tile is charged first: when it does not fit, it is not made.
  auto make = [&](TPoint size) {
    TPictureBudget::TCharge charge;
    if (!Owner->ChargeTile(TileTextureBytes(size.X, size.Y), charge)) return false;
    tile = New<TTextureTile>(this, size);
    tile->Charge = std::move(charge);
    All.push_back(tile);
    return true;
  };
  if (Whole) {
    auto idle = std::find_if(Free.rbegin(), Free.rend(),
                             [&](const TTextureTile* t) { return t->Width == w && t->Height == h; });
    if (idle != Free.rend()) {
      tile = TRef<TTextureTile>::Share(*idle);
      Free.erase(std::next(idle).base());
    } else if (!make(TPoint{w, h})) {
      return nullptr;
    }
  } else if (!Free.empty()) {
    tile = TRef<TTextureTile>::Share(Free.back());
    Free.pop_back();
  } else if (!make(TPoint{TileWidth, TileHeight})) {
    return nullptr;
  }
  tile->Used = Whole ? TPoint{w, h} : TPoint{std::min(w, TileWidth), std::min(h, TileHeight)};
  return tile;
}

void TTileManager::DropIdle() {
  std::vector<TTextureTile*> idle = std::move(Free);
  Free.clear();
  std::erase_if(All, [&idle](const TRef<TTextureTile>& tile) {
    return std::find(idle.begin(), idle.end(), tile.get()) != idle.end();
  });
}

void TTileManager::Score(int32_t w, int32_t h, int64_t& used, int64_t& capacity) const {
  used = int64_t(std::min(w, TileWidth)) * std::min(h, TileHeight);
  capacity = int64_t(TileWidth) * TileHeight;
}

void TTileManager::Dispose() {
  // Under ManagerLinks: the manager's end lets its pools go.
  for (const TRef<TTextureTile>& tile : All) tile->Manager = nullptr;
  Free.clear();
  All.clear();
  TRefObject::Dispose();
}

void TTextureManager6::Create(T3DScreen* screen) {
  TRefObject::Create();
  Assert(screen != nullptr, u"", Dev3DExt2Unit, 276);
  Screen = screen;
  for (TPoint shape : PoolShapes) AddPool(shape.X, shape.Y);
  WholeTiles = New<TTileManager>(this, 0, 0);
  WholeTiles->Whole = 1;
  if (T3DEngine* engine = Get3DEngine())
    WholeTileLimit = std::min({WholeTileCap, engine->GetCap("maxtexwidth", screen->Adapter),
                               engine->GetCap("maxtexheight", screen->Adapter)});
}

void TTextureManager6::AddPool(int32_t tileWidth, int32_t tileHeight) {
  Assert(PoolCount < 16, u"", Dev3DExt2Unit, 270);
  Pools[PoolCount++] = New<TTileManager>(this, tileWidth, tileHeight);
}

TTileManager* TTextureManager6::PoolFor(int32_t w, int32_t h) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  int64_t best = 0;
  int32_t chosen = -1;
  int64_t chosenWaste = 0;
  for (int32_t i = 0; i < PoolCount; ++i) {
    if (!Pools[i]) continue;
    int64_t used = 0, capacity = 0;
    Pools[i]->Score(w, h, used, capacity);
    int64_t waste = capacity - used;
    if (used > best || (used == best && chosen >= 0 && waste < chosenWaste)) {
      best = used;
      chosen = i;
      chosenWaste = waste;
    }
  }
  return best <= 0 || chosen < 0 ? nullptr : Pools[chosen].get();
}

TRef<TTextureTile> TTextureManager6::AllocTile(int32_t w, int32_t h) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TTileManager* pool = PoolFor(w, h);
  // Null: no pools, or refused by the textures' budget.
  return pool ? pool->Take(w, h) : nullptr;
}

bool TTextureManager6::TakesWholeTile(int32_t w, int32_t h) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return WholeTiles && w <= WholeTileLimit && h <= WholeTileLimit && (w > LargestShape || h > LargestShape);
}

TRef<TTextureTile> TTextureManager6::AllocWholeTile(int32_t w, int32_t h) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (!TakesWholeTile(w, h)) return nullptr;
  return WholeTiles->Take(w, h);
}

bool TTextureManager6::ChargeTile(int64_t bytes, TPictureBudget::TCharge& charge) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (TakeTextureBytes(bytes, charge)) return true;
  // Idle tiles hold their charges for the next picture: a picture that
  // needs the room has them first.
  if (WholeTiles) WholeTiles->DropIdle();
  for (int32_t i = 0; i < PoolCount; ++i)
    if (Pools[i]) Pools[i]->DropIdle();
  return TakeTextureBytes(bytes, charge);
}

int64_t TTextureManager6::PictureTextureBytes(int32_t width, int32_t height, bool pooledOnly) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (width <= 0 || height <= 0) return 0;
  if (!pooledOnly && TakesWholeTile(width + 2, height + 2)) return TileTextureBytes(width + 2, height + 2);
  int64_t bytes = 0;
  const bool covered = CoverWithTiles(0, 0, width, height, [&](int32_t, int32_t, int32_t w, int32_t h) {
    TTileManager* pool = PoolFor(w, h);
    if (!pool) return TPoint{0, 0};
    bytes += TileTextureBytes(pool->TileWidth, pool->TileHeight);
    return TPoint{std::min(w, pool->TileWidth), std::min(h, pool->TileHeight)};
  });
  return covered ? bytes : -1;
}

int64_t TTextureManager6::IdleTileBytes() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  int64_t bytes = 0;
  auto add = [&bytes](const TTileManager* pool) {
    if (pool)
      for (const TTextureTile* tile : pool->Free) bytes += tile->Charge.GetBytes();
  };
  add(WholeTiles.get());
  for (int32_t i = 0; i < PoolCount; ++i) add(Pools[i].get());
  return bytes;
}

void TTextureManager6::Register(TMultiTexture6* texture) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  texture->Index = int32_t(MultiTextures.size());
  MultiTextures.push_back(texture);
}

void TTextureManager6::Unregister(TMultiTexture6* texture) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  int32_t index = texture->Index;
  Assert(index >= 0 && size_t(index) < MultiTextures.size() && MultiTextures[size_t(index)] == texture, u"", Dev3DExt2Unit,
         596);
  MultiTextures[size_t(index)] = MultiTextures.back();
  MultiTextures[size_t(index)]->Index = index;
  MultiTextures.pop_back();
  texture->Index = -1;
}

void TTextureManager6::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> links(ManagerLinks());
    std::lock_guard<std::recursive_mutex> guard(Lock);
    for (TMultiTexture6* texture : MultiTextures) {
      texture->Manager = nullptr;
      texture->Index = -1;
    }
    MultiTextures.clear();
    for (TRef<TTileManager>& pool : Pools) pool.reset();
    PoolCount = 0;
    WholeTiles.reset();
  }
  Assert(LiveCount == 0, u"Error: Multi Textures Count = " + IntToStr(LiveCount), Dev3DExt2Unit, 306);
  TRefObject::Dispose();
}

// --- Multi-textures -------------------------------------------------------------------------

void TMultiTexture6::Create(TTextureManager6* manager) {
  TRefObject::Create();
  Assert(manager != nullptr, u"", Dev3DExt2Unit, 576);
  Manager = manager;
  manager->Register(this);
  Opacity = 255;
}

void TMultiTexture6::ReleaseTiles() {
  std::vector<TRef<TTextureTile>> tiles = std::move(Tiles);
  Tiles.clear();
  for (const TRef<TTextureTile>& tile : tiles) tile->ReleaseToPool();
}

void TMultiTexture6::SetSource(TSysBitmap* bitmap, uint8_t viewFlag, const TRect& rect, int32_t framesX,
                               int32_t framesY, bool premultiplied, bool framed) {
  Assert(bitmap != nullptr, u"", Dev3DExt2Unit, 631);
  Assert(!rect.IsEmpty(), u"", Dev3DExt2Unit, 632);
  Assert(IsRectInside(rect, TRect{0, 0, bitmap->Width, bitmap->Height}), u"", Dev3DExt2Unit, 633);
  std::lock_guard<std::recursive_mutex> guard(Lock);
  Source.reset();
  ReleaseTiles();
  ViewFlag = viewFlag;
  SourceRect = rect;
  Premultiplied = uint8_t(premultiplied);
  // The views keep the bitmap alive for as long as the tiles read it.
  if (framed)
    Source = New<TTileBitmap>(bitmap, std::max(1, framesX), std::max(1, framesY), true);
  else
    Source = New<TCropBitmap>(rect, bitmap, true);
}

void TMultiTexture6::ApplyTileFlags(TTextureTile* tile) {
  tile->SetMipmapped(Mipmapped != 0);
  tile->LodBias = LodBias;
  tile->SetPremultiplied(Premultiplied != 0);
}

void TMultiTexture6::AddTile(const TRef<TTextureTile>& tile, int32_t x, int32_t y) {
  tile->SetMipmapped(Mipmapped != 0);
  tile->SetPremultiplied(Premultiplied != 0);
  tile->Owner = this;
  tile->SourcePos = TPoint{x - 1, y - 1};
  Tiles.push_back(tile);
}

void TMultiTexture6::BuildTiles() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (!Tiles.empty() || !Source || !Manager) return;
  const int32_t w = Source->Width + 2, h = Source->Height + 2;
  bool built = false;
  if (!PooledOnly && Manager->TakesWholeTile(w, h)) {
    TRef<TTextureTile> whole = Manager->AllocWholeTile(w, h);
    if (whole) AddTile(whole, 0, 0);
    built = whole != nullptr;
  } else {
    built = CoverWithTiles(0, 0, Source->Width, Source->Height, [this](int32_t x, int32_t y, int32_t w, int32_t h) {
      TRef<TTextureTile> tile = Manager->AllocTile(w, h);
      if (!tile) return TPoint{0, 0};
      AddTile(tile, x, y);
      return tile->Used;
    });
  }
  if (!built) {
    // No part of a picture is drawn without the rest: the tiles taken go
    // back to their pools.
    ReleaseTiles();
    if (!Refused) {
      TPictureBudget& budget = PictureTextures();
      GetLog()->Write(u"Textures: a picture of " + IntToStr(Source->Width) + u" x " + IntToStr(Source->Height) +
                      u" gets none: the textures' budget (" + IntToStr(int32_t(budget.GetLimit() >> 20)) +
                      u" MB) holds " + IntToStr(int32_t(budget.InUse() >> 20)) + u" MB");
      Refused = 1;
    }
    return;
  }
  Refused = 0;
  for (const TRef<TTextureTile>& tile : Tiles) {
    // Creation only: the content is written on first use.
    tile->Ready = 1;
    tile->GetDeviceTexture();
  }
}

void TMultiTexture6::UpdateTiles() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (Tiles.empty()) BuildTiles();
  for (const TRef<TTextureTile>& tile : Tiles) {
    ApplyTileFlags(tile.get());
    if (tile->Dirty) {
      tile->Ready = 0;
      tile->GetDeviceTexture();
    }
  }
}

bool TMultiTexture6::Upload(const std::function<bool()>& stopped) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (Tiles.empty()) BuildTiles();
  if (Refused) return false;
  bool made = true;
  for (const TRef<TTextureTile>& tile : Tiles) {
    if (stopped && stopped()) return false;
    ApplyTileFlags(tile.get());
    tile->Prepare();
    // A device that is there and made no texture refused it.
    if (!tile->DeviceTexture && T3DScreen::HasDevice(tile->Screen)) made = false;
  }
  return made;
}

namespace {
// The source pixels a tile holds.
TFloatRect TileSourceArea(const TTextureTile& tile) {
  const float x = float(tile.SourcePos.X), y = float(tile.SourcePos.Y);
  return TFloatRect{x, y, x + float(tile.Used.X), y + float(tile.Used.Y)};
}
}  // namespace

bool TMultiTexture6::SendAhead(int64_t bytes, const std::function<bool(const TFloatRect&)>& first) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  int64_t left = bytes;
  bool sent = true;
  // The tiles first picks, then the others with what is left of the step.
  for (const bool picked : {true, false}) {
    if (!first && picked) continue;
    for (const TRef<TTextureTile>& tile : Tiles) {
      if (first && first(TileSourceArea(*tile)) != picked) continue;
      T3DTexture* texture = tile->DeviceTexture.get();
      if (!texture || !texture->HasUnsent()) continue;
      if (left > 0) left -= texture->SendAhead(left);
      if (texture->HasUnsent() && (picked || !first)) sent = false;
    }
  }
  return sent;
}

bool TMultiTexture6::OnDevice() {
  std::unique_lock<std::recursive_mutex> guard(Lock, std::try_to_lock);
  if (!guard.owns_lock() || Tiles.empty() || Refused) return false;
  return std::all_of(Tiles.begin(), Tiles.end(), [](const TRef<TTextureTile>& tile) {
    return !tile->Dirty && tile->DeviceTexture && !tile->DeviceTexture->HasUnsent();
  });
}

void TMultiTexture6::Draw(const TQuadFrame& frame, TFloatPoint offset, const T3DPoint& eye,
                          const TFloatRect& sourceRect, const std::function<bool(const TFloatRect&)>& shown) {
  if (Opacity == 0) return;
  std::lock_guard<std::recursive_mutex> guard(Lock);
  UpdateTiles();
  const bool smooth = SmoothEdges && !NearestFilter;
  for (const TRef<TTextureTile>& tile : Tiles) {
    tile->Opacity = uint8_t(std::clamp(Opacity, 0, 255));
    float sx = float(tile->SourcePos.X), sy = float(tile->SourcePos.Y);
    TFloatRect local{sourceRect.Left - sx, sourceRect.Top - sy, sourceRect.Right - sx, sourceRect.Bottom - sy};
    TFloatRect content{1, 1, float(tile->Used.X - 1), float(tile->Used.Y - 1)};
    TFloatRect visible;
    if (!IntersectFloatRect(visible, local, content)) continue;
    if (PooledOnly && shown && tile->DeviceTexture && tile->DeviceTexture->HasUnsent() &&
        !shown(TFloatRect{visible.Left + sx, visible.Top + sy, visible.Right + sx, visible.Bottom + sy}))
      continue;
    uint8_t edges = 0;
    if (smooth) {
      if (local.Left >= 1) edges |= 1;
      if (local.Top >= 1) edges |= 2;
      if (local.Right <= content.Right) edges |= 4;
      if (local.Bottom <= content.Bottom) edges |= 8;
    }
    TFloatPoint tileOffset{offset.X - sx, offset.Y - sy};
    if (edges)
      tile->DrawQuadAntialiased(frame, tileOffset, eye, visible, edges);
    else
      tile->DrawQuad(frame, tileOffset, visible);
  }
}

void TMultiTexture6::DrawWithMatrix(TFloatPoint offset, TFloatPoint row1, TFloatPoint row2) {
  if (!Source) return;
  TQuadFrame frame{T3DPoint{offset.X, offset.Y, 0}, T3DPoint{row1.X, row1.Y, 0}, T3DPoint{row2.X, row2.Y, 0}};
  // Forms are drawn flat: no fringes, so the eye only needs to stand in front.
  Draw(frame, TFloatPoint{0, 0}, T3DPoint{0, 0, -1},
       TFloatRect{0, 0, float(Source->Width), float(Source->Height)});
}

void TMultiTexture6::Dispose() {
  bool held = false;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    held = !Tiles.empty();
    ReleaseTiles();
    Source.reset();
    SourceCharge.Release();
  }
  if (held) NoteTextureRoomGiven();
  {
    std::lock_guard<std::recursive_mutex> links(ManagerLinks());
    if (Manager) Manager->Unregister(this);
    Manager = nullptr;
  }
  TRefObject::Dispose();
}

namespace {
std::atomic<uint32_t> RoomGiven{0};
std::atomic<bool> WakeOnRoom{false};
}  // namespace

uint32_t TextureRoomGivenCount() { return RoomGiven.load(); }

void NoteTextureRoomGiven() {
  ++RoomGiven;
  if (!WakeOnRoom.exchange(false) || !Application) return;
  // The call does nothing: its arrival ends the pump's rest, and the next
  // tick asks the slides whether they draw.
  TRef<TCallHandle> call = New<TCallHandle>();
  call->Proc = [](void*, uint32_t, TRefObject*) {};
  call->AddRef();
  Application->Post(Application->GetCallEventId(), call.Detach());
}

void WakeOnTextureRoom() { WakeOnRoom.store(true); }
