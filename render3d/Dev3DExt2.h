// Pictures of any size as multi-textures: fixed-size texture tiles from a
// few pooled shapes cover the picture, each tile with a one-pixel border
// copied from its neighbours (or replicated at the picture's edges) so that
// bilinear filtering is seamless across seams. A freed tile goes back to its
// pool and is filled again by the next picture.
//
// Where the device takes textures that large, a picture bigger than the
// largest shape gets one tile of its own size instead: a full-HD photo is
// one draw rather than twelve, which software renderers feel in every frame.
// The last few freed whole tiles wait for a picture of their size (a show's
// photos often share one); older ones go.
//
// Loader threads preload pictures while the UI thread draws: a
// multi-texture's tiles are built, filled and uploaded under its own lock,
// and the tile pools of a manager under the manager's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "imaging/PictureBudget.h"
#include "imaging/kvColors.h"
#include "render3d/Dev3DApp2.h"

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

// The textures of pictures in all, beside the decoded pictures' own budget:
// a software renderer keeps every texture in main memory, and the pools keep
// idle tiles for the next picture. A tile is charged when it is made and
// gives its charge back when it goes; a picture whose tiles do not fit, once
// the idle tiles have gone, gets none (its multi-texture is refused).
inline constexpr int64_t PictureTexturesBudget = int64_t(384) << 20;
TPictureBudget& PictureTextures();
// A tile's charge: its texels of 4 bytes with a third more for its levels.
int64_t TileTextureBytes(int32_t width, int32_t height);

// While it lives, the tiles this thread makes are charged from room first
// (taken ahead with ChargeTile for what they will take): a texture whose
// room was taken before its level was made is not refused for one another
// thread made meanwhile. What they leave of it stays in room.
class TTextureRoomUse {
 public:
  explicit TTextureRoomUse(TPictureBudget::TCharge& room);
  ~TTextureRoomUse();
  TTextureRoomUse(const TTextureRoomUse&) = delete;
  TTextureRoomUse& operator=(const TTextureRoomUse&) = delete;

 private:
  TPictureBudget::TCharge* Outer;
};

// Where a picture's pixels land: source point (x, y) goes to
// Origin + U × (x − offset.X) + V × (y − offset.Y).
struct TQuadFrame {
  T3DPoint Origin;
  T3DPoint U;
  T3DPoint V;
};

class TTextureTile : public TCustomTexture {
 public:
  void Create(TTileManager* manager, TPoint size);
  // A whole tile is not padded to a power of two: every OpenGL 3.3 device
  // takes any size, and padding would double a photo's memory.
  void SetSize(TPoint size) override;

  // Copies the owner's source pixels (from SourcePos, Used of them) and
  // replicates the edge where the tile reaches past the picture; nothing
  // (the tile stays dirty) when the load callback says stop.
  void FillContent(TSysBitmap* bitmap) override;
  // Refills a dirty tile and uploads it once, yielding a millisecond.
  void Prepare() override;
  // One quad of this tile: rect in tile texels, placed by the frame.
  virtual void DrawQuad(const TQuadFrame& frame, TFloatPoint offset, const TFloatRect& rect);
  // The same with antialiased edges (bits 0 left, 1 top, 2 right, 3 bottom).
  void DrawQuadAntialiased(const TQuadFrame& frame, TFloatPoint offset, const T3DPoint& eye, const TFloatRect& rect,
                           uint8_t edges);
  // Back to the pool (idle, dirty); with its manager gone only the caller's
  // reference goes.
  void ReleaseToPool();

  TTileManager* Manager = nullptr;   // null once the manager died
  TMultiTexture6* Owner = nullptr;   // null while idle
  TPoint SourcePos;                  // source pixel at texel (0, 0)
  TPoint Used;                       // part of the tile in use, border included
  uint8_t Dirty = 1;
  uint8_t Uploaded = 0;
  // Taken by the pool that made it from PictureTextures().
  TPictureBudget::TCharge Charge;

 protected:
  void Dispose() override;

 private:
  TARGB VertexColor() const;
};

// One pool: tiles of one size.
class TTileManager : public TRefObject {
 public:
  void Create(TTextureManager6* owner, int32_t tileWidth, int32_t tileHeight);

  // The last idle tile or a new one, using min(w, TileWidth) × min(h, TileHeight);
  // a pool of whole tiles gives an idle one of exactly w × h, else a new one.
  // Null when a new one does not fit in PictureTextures().
  TRef<TTextureTile> Take(int32_t w, int32_t h);
  // The idle tiles go (their charges with them).
  void DropIdle();
  void Score(int32_t w, int32_t h, int64_t& used, int64_t& capacity) const;

  TTextureManager6* Owner = nullptr;
  int32_t TileWidth = 0;
  int32_t TileHeight = 0;
  uint8_t Whole = 0;                         // tiles of each picture's size, few kept when freed
  std::vector<TTextureTile*> Free;           // idle tiles (held by All)
  std::vector<TRef<TTextureTile>> All;       // every tile made

 protected:
  void Dispose() override;
};

// The tile pools of one screen.
class TTextureManager6 : public TRefObject {
 public:
  // The twelve pool shapes, 512 × 512 down to 32 × 32.
  void Create(T3DScreen* screen);

  // A tile for w × h texels (borders included) from the pool that covers
  // the most of it, the least waste breaking ties (PoolFor); null without
  // pools or when a new tile does not fit in the textures' budget.
  TRef<TTextureTile> AllocTile(int32_t w, int32_t h);
  // That pool: null without pools.
  TTileManager* PoolFor(int32_t w, int32_t h);
  // Whether a picture of w × h texels takes one whole tile: larger than
  // every pool shape and within WholeTileLimit.
  bool TakesWholeTile(int32_t w, int32_t h);
  // One tile of w × h texels where TakesWholeTile; null otherwise and when
  // it does not fit in the textures' budget.
  TRef<TTextureTile> AllocWholeTile(int32_t w, int32_t h);
  // The charge of a new tile of bytes; when it does not fit, the idle tiles
  // of every pool go first and it is asked again. False: refused.
  bool ChargeTile(int64_t bytes, TPictureBudget::TCharge& charge);
  // What the tiles of a picture of width × height pixels are charged, made
  // as BuildTiles makes them (pooledOnly: of the pools' tiles only): the
  // room its texture takes in the textures' budget. -1 without pools.
  int64_t PictureTextureBytes(int32_t width, int32_t height, bool pooledOnly);
  // What the idle tiles of every pool hold of the budget: room a new
  // picture's tiles have once they go.
  int64_t IdleTileBytes();
  void AddPool(int32_t tileWidth, int32_t tileHeight);

  void Register(TMultiTexture6* texture);
  void Unregister(TMultiTexture6* texture);

  T3DScreen* Screen = nullptr;
  int32_t LiveCount = 0;
  TRef<TTileManager> Pools[16];
  int32_t PoolCount = 0;
  TRef<TTileManager> WholeTiles;
  // The largest whole tile's side: the device's texture limit, at most
  // 4096; 0 where the device does not say (pooled tiles only).
  int32_t WholeTileLimit = 0;
  std::vector<TMultiTexture6*> MultiTextures;
  // Guards the pools and the registry: multi-textures of several threads
  // share them.
  std::recursive_mutex Lock;

 protected:
  void Dispose() override;
};

// A picture drawn as tiles.
class TMultiTexture6 : public TRefObject {
 public:
  void Create(TTextureManager6* manager);

  // Drops the tiles; the source becomes a view of rect over bitmap, or with
  // framed a view of the frame grid with a border around each frame.
  void SetSource(TSysBitmap* bitmap, uint8_t viewFlag, const TRect& rect, int32_t framesX, int32_t framesY,
                 bool premultiplied, bool framed);
  // Covers the source with tiles and makes their device textures (content
  // follows on demand).
  void BuildTiles();
  // Before each draw: tile flags, and dirty tiles filled again.
  void UpdateTiles();
  // Preloading: builds, fills and uploads every tile. False when the
  // picture gets no texture: its tiles do not fit in the textures' budget
  // (Refused) or the device made none of a tile; false also when stopped
  // said so before a tile (the tiles left are filled when drawn).
  bool Upload(const std::function<bool()>& stopped = nullptr);
  // Main thread, after Upload on another thread: sends at most about
  // `bytes` of what its tiles' device textures have not taken yet, the
  // tiles `first` picks (by the source pixels each holds) before the
  // others; true once all of those (all, without `first`) are on the
  // device, so that a draw of them sends nothing.
  bool SendAhead(int64_t bytes, const std::function<bool(const TFloatRect&)>& first = nullptr);
  // Draws sourceRect (source pixels) placed by the frame; fringes only where
  // sourceRect's own edges run through a tile. A texture sent ahead
  // (PooledOnly) leaves out the tiles whose texels still wait to be sent
  // where `shown` says they cannot show: drawn, they would be sent whole
  // in this frame.
  void Draw(const TQuadFrame& frame, TFloatPoint offset, const T3DPoint& eye, const TFloatRect& sourceRect,
            const std::function<bool(const TFloatRect&)>& shown = nullptr);
  // The drawn-form path: the whole source under a 2 × 2 matrix.
  void DrawWithMatrix(TFloatPoint offset, TFloatPoint row1, TFloatPoint row2);
  // Its tiles are made and all their texels on the device: a draw takes
  // no room and sends nothing. False, without waiting, while another
  // thread makes or fills it.
  bool OnDevice();

  TTextureManager6* Manager = nullptr;  // null when it died first
  int32_t Index = -1;
  std::vector<TRef<TTextureTile>> Tiles;
  uint8_t Premultiplied = 0;
  uint8_t ViewFlag = 0;
  TRect SourceRect;
  TRef<TBitmap> Source;
  std::recursive_mutex Lock;
  int32_t Opacity = 255;
  uint8_t NearestFilter = 0;
  uint8_t Mipmapped = 0;
  float LodBias = 0;
  uint8_t SmoothEdges = 0;
  uint8_t ColourModulate = 0;
  TFColor TintColour;
  int32_t Tag = 0;
  // Tiles of the pools only, never one whole tile: a texture sent to the
  // device a step a frame has its device textures made one small one at a
  // time (a software renderer took 0.8 s to make one of 3752 x 3752).
  uint8_t PooledOnly = 0;
  // The last try to build the tiles did not fit in the textures' budget: the
  // picture has none and draws nothing (each build tries again).
  uint8_t Refused = 0;
  // A source the texture alone holds (a part of a picture's level) keeps
  // its bytes in the decoded pictures' budget while the texture lives.
  TPictureBudget::TCharge SourceCharge;

 protected:
  void Dispose() override;

 private:
  // Takes the tile for the source from (x, y) on, its border one pixel out.
  void AddTile(const TRef<TTextureTile>& tile, int32_t x, int32_t y);
  void ApplyTileFlags(TTextureTile* tile);
  void ReleaseTiles();
};

// The textures' room given back, counted for the process (its budget is
// the process's): a texture holding tiles went, or a slide's zooms let
// their levels go. A texture refused for room is asked for again once the
// count moved.
uint32_t TextureRoomGivenCount();
void NoteTextureRoomGiven();
// The next room given back wakes the main thread once, through the
// application's queue (any thread may give it back): a still slide draws
// no frame that would find it.
void WakeOnTextureRoom();

// Replicates rect's edge pixels over the rest of a 32-bit bitmap: columns
// left and right (rows of rect), then rows above and below (whole width).
// The bitmap's progress callback is asked before every row.
void ExtendBorder(TSysBitmap* bitmap, const TRect& rect);
// The part of a tile covering tileArea (source coordinates) that shows
// source pixels, in tile coordinates.
TRect TileSourceRect(const TRect& tileArea, TPoint sourceSize);
bool IsRectInside(const TRect& inner, const TRect& outer);
// Covers width × height source pixels from (x, y) with tiles, row after
// row: take(x, y, w, h) gives a tile for w × h texels (a one-pixel border
// around the pixels) placed at (x, y) and answers the part of it in use,
// borders included; (0, 0): none given, and the cover fails.
bool CoverWithTiles(int32_t x, int32_t y, int32_t width, int32_t height,
                    const std::function<TPoint(int32_t x, int32_t y, int32_t w, int32_t h)>& take);
