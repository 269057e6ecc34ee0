// The button bar of the show: a row of buttons (home, backward, forward,
// pause, print, help, exit) laid into a grid of background cells, drawn
// into one 32-bit picture and driven by pointer events in its pixels. Its
// look comes from a navigation-bar description (object text) and the
// texture pictures it names; the project picks which offered buttons show.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>

#include "engine/CustomNavBar.h"
#include "imaging/PictureBudget.h"

class TNavBar;

// A texture file and the parts the bar cuts from it at the level the bar
// is made at: the bar holds those parts, not the picture's level, so a
// bar that cuts small buttons from large pictures holds small buttons.
class TBmpCacheItem : public TRefObject {
 public:
  // picture may be null (the file could not be read).
  void Create(TRef<TImage> picture);

  // Asks for the part rect of the level, greyed (and for disabled with a
  // quarter of the alpha) as the flags say.
  void Want(const TRect& rect, bool gray, bool disabled);
  // Forgets the parts asked for and made.
  void ClearParts() { Parts.clear(); }
  // The bytes of the parts asked for, cut at level.
  int64_t PartsBytes(int32_t level) const;
  // Cuts every part asked for from the picture's level (each side halved
  // level times) as "A8R8G8B8" (CutBarPictureParts).
  void MakeLevel(int32_t level);

  // The part made for rect and the flags; rect becomes the rectangle it
  // covers in the part's own pixels (moved by where the part starts). Null
  // when the file could not be read, the part was not asked for, or rect
  // lies outside the picture.
  TSysBitmap* GetPart(TRect& rect, bool gray, bool disabled);

  TRef<TImage> Picture;

 protected:
  void Dispose() override;

 private:
  using TPartKey = std::tuple<int32_t, int32_t, int32_t, int32_t, bool, bool>;
  struct TPart {
    TRef<TSysBitmap> Bitmap;
    TPoint Origin;  // where the part starts in the level
  };
  std::map<TPartKey, TPart> Parts;
};

// Texture files by lower-cased name.
class TBmpCache : public TRefObject {
 public:
  void Create(TNavBar* owner);
  // The file's item, its picture asked for once (its level not made yet).
  TBmpCacheItem* Get(const UnicodeString& fileName);
  // Forgets every item's parts (a new layout asks for its own).
  void ClearParts();
  // Cuts every item's parts at level, a few items side by side: each may
  // read a large file. The parts are charged to the decoded pictures'
  // budget while the cache holds them. Fails (nothing made) when they would
  // not fit in what is left.
  void MakeLevels(int32_t level);

 protected:
  void Dispose() override;

 private:
  TNavBar* Owner = nullptr;
  std::map<UnicodeString, TRef<TBmpCacheItem>> Items;
  TPictureBudget::TCharge Charge;
};

struct TNavCell {
  UnicodeString TextureFile;
  TRef<TSysBitmap> Texture;
  TRect Bounds;          // the part of the texture file the cell is tiled with
  TPoint TextureOrigin;  // where Texture (the part cut) starts in the file
  int32_t X = 0;
  int32_t Y = 0;
  int32_t CellWidth = 0;
  int32_t CellHeight = 0;
};

enum : uint8_t {
  nsNormal = 0,
  nsHover = 1,
  nsPressed = 2,
  nsDisabled = 3,
};

// One button. Textures and rectangles are per state (nsNormal..nsDisabled).
struct TNavObject {
  uint8_t ActionType = 0;
  UnicodeString Action;
  uint8_t State = nsNormal;
  std::array<TRef<TSysBitmap>, 4> BtnTexture;
  std::array<TRect, 4> BtnBounds;
  std::array<TRef<TSysBitmap>, 4> BgTexture;
  std::array<TRect, 4> BgBounds;
  // Shown in place of BtnTexture while the show is paused.
  std::array<TRef<TSysBitmap>, 4> PlayTexture;
  // The files of the textures, read with the rectangles and loaded after
  // the layout.
  std::array<UnicodeString, 4> BtnFile;
  std::array<UnicodeString, 4> BgFile;
  std::array<UnicodeString, 4> PlayFile;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t ObjWidth = 0;
  int32_t ObjHeight = 0;
  int32_t Space = 0;
  int32_t ShiftPressed = 0;
  bool GrayNormal = false;
  bool GrayDisabled = false;
  bool HasPlayState = false;

  TRect GetRect() const { return TRect{Left, Top, Left + ObjWidth, Top + ObjHeight}; }
};

class TNavBar : public TCustomNavBar {
 public:
  void Create();

  void LoadDescription(TRef<TIniFile> description, const UnicodeString& folder) override;
  void SetButtons(std::span<const int32_t> ids) override;
  void HandleMouse(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) override;
  void Update(double time) override;

  // Adds r to the area still to draw.
  void InvalidateRect(const TRect& r);
  // Draws the area still to draw.
  void Redraw();
  void InvalidateAll();

  // The cell (col, row), 1-based; null outside the grid.
  TNavCell* GetCell(int32_t col, int32_t row);

  TRef<TIniFile> Description;
  UnicodeString Folder;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t ColsCount = 0;
  int32_t RowsCount = 0;
  std::vector<TNavCell> Cells;  // (row - 1) * ColsCount + (col - 1)
  std::vector<TNavObject> Objects;
  int32_t LeftOffset = 0;
  int32_t TopOffset = 0;
  int32_t RightOffset = 0;
  int32_t BottomOffset = 0;
  int32_t ObjectsCol = 1;
  int32_t ObjectsRow = 1;
  // The level the bar is made at: every length of the description and
  // every texture halved this many times.
  int32_t Level = 0;
  // The height of the last layout, as long as it stayed within a picture's.
  int64_t LaidHeight = 0;
  TRef<TBmpCache> BmpCache;
  TRect Dirty;
  bool LastPlaying = true;
  bool ForcePlayCheck = true;
  bool Pressing = false;
  int32_t PressedIndex = -1;
  bool Inside = false;
  bool Loaded = false;

 protected:
  void Dispose() override;

 private:
  friend class TBmpCache;
  std::vector<TNavCell> ReadCells(int32_t cols, int32_t rows);
  void ReadButton(int32_t index, TNavObject& object);
  // Reads the lengths at Level and lays the bar out; false when it is
  // larger than a picture may be.
  bool ReadAndLayOut();
  bool Layout();
  // The level that makes the bar's picture no smaller than DrawnHeight.
  int32_t LevelForDrawnHeight(int64_t designHeight) const;
  void LoadTextures();
  int32_t Scaled(int32_t length) const;
  TRect ScaledRect(const std::vector<UnicodeString>& values) const;
  void SetState(int32_t index, uint8_t state);
  void HandleMove(uint32_t shift, int32_t x, int32_t y, bool onPicture);
  bool IsPaused();
};

// Unit start and end: installs the creator of the button bar, which serves
// every name.
void InitNavBar2();
void DoneNavBar2();
