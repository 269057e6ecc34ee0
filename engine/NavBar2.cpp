/*
 * Builds and draws a navigation bar from an ini-style description. LoadDescription reads the
 * common settings and the grid of cells. SetButtons lays out the chosen buttons, a second time at
 * the level the bar is drawn at, then gathers their textures through a picture cache. TBmpCache
 * loads each picture file once and has each item cut all its wanted parts at one level, greyed or
 * faded as asked. Redraw composes only the dirty area of the bar's bitmap, pointer events move
 * buttons between normal, hover and pressed and report clicks, and Update redraws when playing
 * starts or stops.
 */
#include "engine/NavBar2.h"

#include <algorithm>
#include <cmath>

#include "core/kvStringUtils.h"
#include "core/sxStringUtils.h"
#include "engine/NavBarLevels.h"
#include "engine/kvNinePatchUtils.h"
#include "imaging/PictureBudget.h"
#include "imaging/PictureLimits.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/kvColors.h"
#include "imaging/kvHSLUtils.h"
#include "imaging/sxLoadCallBack.h"
#include "show/container/kvIniValues.h"

namespace {

const char* const NavBar2Unit = "NavBar2";

// Only an "Action-" section whose remaining name equals one of these exactly (case matters)
// becomes an offered button; button ids index the names in the order their sections appear.
constexpr UnicodeStringView StandardNames[] = {u"home", u"backward", u"forward", u"pause", u"print", u"help", u"exit"};

// Description numbers far beyond any picture are cut here, so that sums of
// positions and sizes stay within 32 bits.
constexpr int32_t MaxCoordinate = 1 << 29;

bool IsStandardName(UnicodeStringView name) {
  return std::find(std::begin(StandardNames), std::end(StandardNames), name) != std::end(StandardNames);
}

// Comma-separated values, each trimmed of spaces; a comma inside double
// quotes does not split (the quotes stay). An empty text has no values.
std::vector<UnicodeString> SplitValues(UnicodeStringView text) {
  std::vector<UnicodeString> values;
  UnicodeString whole = TrimSpaces(text);
  if (whole.empty()) return values;
  bool quoted = false;
  size_t start = 0;
  // The loop runs one past the end so the last value is pushed there too: "a, b," gives "a", "b"
  // and an empty third value.
  for (size_t i = 0; i <= whole.size(); ++i) {
    if (i == whole.size() || (whole[i] == u',' && !quoted)) {
      values.push_back(TrimSpaces(UnicodeStringView(whole).substr(start, i - start)));
      start = i + 1;
    } else if (whole[i] == u'"') {
      // An unbalanced quote leaves the rest of the text as one value.
      quoted = !quoted;
    }
  }
  return values;
}

int32_t ValueToInt(const UnicodeString& text) {
  // Text that is not a number reads as 0; the clamp keeps a left edge plus a width within 32 bits
  // (at most 2^30).
  return std::clamp(StrToIntDef(text, 0), -MaxCoordinate, MaxCoordinate);
}

// The four values of a rectangle's text (left, top, width, height).
std::vector<UnicodeString> ReadBoundsText(UnicodeStringView text) {
  std::vector<UnicodeString> values = SplitValues(text);
  // Any count other than four, an empty text included, is reported through AssertFailure.
  if (values.size() != 4)
    AssertFailure(
        u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But QIV found only " +
            IntToStr(int32_t(values.size())) + u" values.",
        NavBar2Unit, 384);
  return values;
}

UnicodeString CellSectionName(int32_t col, int32_t row) {
  // Column 2, row 3 gives "Cell(2:3)".
  return u"Cell(" + IntToStr(col) + u":" + IntToStr(row) + u")";
}

void BlendPart(TSysBitmap* dest, const TRect& destRect, const TRect& clip, TSysBitmap* source, TPoint sourceOrigin) {
  // A part with no texture draws nothing.
  if (source) BlendClippedPart(dest, destRect, clip, source, sourceOrigin);
}

// Fills area of dest with copies of part of source, tiles starting at
// origin (area starts at or after origin).
void TilePart(TSysBitmap* dest, const TRect& area, TPoint origin, TSysBitmap* source, const TRect& part) {
  // An empty part would make the modulo below divide by zero, and an area before the origin would
  // give negative remainders.
  if (!source || part.IsEmpty() || area.Left < origin.X || area.Top < origin.Y) return;
  const int32_t width = part.Width();
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    // The tile row: with part.Top 10, part height 4 and y 6 rows below the origin, sy = 10 + 6 % 4
    // = 12.
    int32_t sy = part.Top + (y - origin.Y) % part.Height();
    // Source rows outside the picture leave the destination row untouched.
    if (sy < 0 || sy >= source->Height) continue;
    TFColorA* row = dest->Rows32(y);
    const TFColorA* from = source->Rows32(sy);
    // The column within the tile steps and wraps: no division per pixel.
    for (int32_t x = area.Left, i = (area.Left - origin.X) % width; x < area.Right; ++x) {
      int32_t sx = part.Left + i;
      if (sx >= 0 && sx < source->Width) row[x] = from[sx];
      if (++i == width) i = 0;
    }
  }
}

TRect UnionRects(const TRect& a, const TRect& b) {
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

TRef<TCustomNavBar> CreateNavBar(const UnicodeString&) { return New<TNavBar>(); }

}  // namespace

// ---- texture cache

void TBmpCacheItem::Create(TRef<TImage> picture) {
  TRefObject::Create();
  Picture = std::move(picture);
}

void TBmpCacheItem::Want(const TRect& rect, bool gray, bool disabled) {
  // The key is the rectangle's edges plus both flags, so the same rectangle wanted grey and in
  // colour gives two parts; asking again for an existing key changes nothing.
  Parts.try_emplace(std::make_tuple(rect.Left, rect.Top, rect.Right, rect.Bottom, gray, disabled));
}

int64_t TBmpCacheItem::PartsBytes(int32_t level) const {
  std::vector<TRect> rects;
  for (const auto& [key, part] : Parts)
    rects.push_back(TRect{std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key)});
  // The bytes all wanted parts of this picture take at the level, used by the cache to charge its
  // budget before cutting.
  return BarPartsBytes(Picture.get(), level, rects);
}

void TBmpCacheItem::MakeLevel(int32_t level) {
  std::vector<TRect> rects;
  for (auto& [key, part] : Parts) {
    // Every part is emptied first, so one that fails to cut has no bitmap left over from an
    // earlier level.
    part = TPart{};
    rects.push_back(TRect{std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key)});
  }
  std::vector<TRef<TSysBitmap>> cut = CutBarPictureParts(Picture.get(), level, rects);
  size_t i = 0;
  // The map is walked in the same order as when rects was filled, so cut[i] belongs to the i-th
  // entry.
  for (auto& [key, part] : Parts) {
    const TRect& rect = rects[i];
    part.Bitmap = std::move(cut[i++]);
    if (!part.Bitmap) continue;
    // The rectangle's corner with negative edges taken as 0; GetPart subtracts it to bring a
    // rectangle into the copy's coordinates.
    part.Origin = TPoint{std::max(rect.Left, 0), std::max(rect.Top, 0)};
    const bool gray = std::get<4>(key), disabled = std::get<5>(key);
    if (!gray && !disabled) continue;
    for (int32_t y = 0; y < part.Bitmap->Height; ++y) {
      TFColorA* row = part.Bitmap->Rows32(y);
      for (int32_t x = 0; x < part.Bitmap->Width; ++x) {
        TFColorA& p = row[x];
        // Grey is the channels' average, e.g. (30 + 60 + 90) / 3 = 60; disabled greys too and
        // quarters the alpha, e.g. 200 becomes 50.
        uint8_t average = uint8_t((p.R + p.G + p.B) / 3);
        p.R = p.G = p.B = average;
        if (disabled) p.A = p.A / 4;
      }
    }
  }
}

TSysBitmap* TBmpCacheItem::GetPart(TRect& rect, bool gray, bool disabled) {
  // The rectangle is in and out: on success it is moved into the part's coordinates, e.g.
  // (10,20,30,40) with origin (10,20) becomes (0,0,20,20); a part not wanted or not cut gives null
  // and leaves it as it was.
  auto found = Parts.find(std::make_tuple(rect.Left, rect.Top, rect.Right, rect.Bottom, gray, disabled));
  if (found == Parts.end() || !found->second.Bitmap) return nullptr;
  const TPoint origin = found->second.Origin;
  rect = TRect{rect.Left - origin.X, rect.Top - origin.Y, rect.Right - origin.X, rect.Bottom - origin.Y};
  return found->second.Bitmap.get();
}

void TBmpCacheItem::Dispose() {
  Parts.clear();
  Picture = nullptr;
  TRefObject::Dispose();
}

void TBmpCache::Create(TNavBar* owner) {
  TRefObject::Create();
  Owner = owner;
}

TBmpCacheItem* TBmpCache::Get(const UnicodeString& fileName) {
  // Files are matched without regard to case; the spelling asked for first is the one loaded.
  UnicodeString key = LowerCase(fileName);
  auto found = Items.find(key);
  if (found != Items.end()) return found->second.get();
  Assert(bool(Owner->OnLoadPicture), u"OnLoadPicture is not set", NavBar2Unit, 512);
  // Folder is prefixed as it stands, with no separator added.
  UnicodeString path = Owner->Folder.empty() ? fileName : Owner->Folder + fileName;
  // Whatever the loader returns is kept under the name, so a failed load is not tried again.
  TRef<TBmpCacheItem> item = New<TBmpCacheItem>(Owner->OnLoadPicture(Owner, path));
  TBmpCacheItem* result = item.get();
  Items.emplace(key, std::move(item));
  return result;
}

void TBmpCache::ClearParts() {
  for (auto& [name, item] : Items) item->ClearParts();
}

void TBmpCache::MakeLevels(int32_t level) {
  std::vector<TBmpCacheItem*> items;
  int64_t bytes = 0;
  for (auto& [name, item] : Items) {
    items.push_back(item.get());
    // The bytes of every picture are summed first so the budget is charged once for all of them.
    bytes += item->PartsBytes(level);
  }
  // The parts made before go as these are made.
  Charge.Release();
  Charge = TakeBarPictureBytes(bytes);
  // The items are cut side by side; Owner->StopRequested is handed on with the work.
  MakeBarPicturesSideBySide(items.size(), [&](size_t i) { items[i]->MakeLevel(level); }, Owner->StopRequested);
}

void TBmpCache::Dispose() {
  Items.clear();
  Charge.Release();
  TRefObject::Dispose();
}

// ---- the bar

void TNavBar::Create() {
  TCustomNavBar::Create();
  BmpCache = New<TBmpCache>(this);
}

void TNavBar::Dispose() {
  Bitmap = nullptr;
  Cells.clear();
  Objects.clear();
  BmpCache = nullptr;
  Description = nullptr;
  TCustomNavBar::Dispose();
}

TNavCell* TNavBar::GetCell(int32_t col, int32_t row) {
  // Columns and rows are 1-based; anything outside the grid, or an empty grid, gives null.
  if (col < 1 || col > ColsCount || row < 1 || row > RowsCount) return nullptr;
  // Cells are stored row by row: cell (c, r) is at (r - 1) * ColsCount + (c - 1).
  return &Cells[size_t(row - 1) * size_t(ColsCount) + size_t(col - 1)];
}

void TNavBar::LoadDescription(TRef<TIniFile> description, const UnicodeString& folder) {
  // While loading, Loaded stays false, so SetButtons meanwhile does no layout.
  Loaded = false;
  Description = std::move(description);
  if (!Description) Description = New<TIniFile>();
  Folder = folder;
  // A new cache drops the pictures of the previous description.
  BmpCache = New<TBmpCache>(this);
  Cells.clear();
  Objects.clear();
  // The counts stay 0 until every cell has been read, so a failed read leaves an empty grid.
  ColsCount = RowsCount = 0;
  CallLoadCallBack(this);

  ActionNames->Clear();
  TSectionList* sections = Description->GetSections();
  for (int32_t i = 0; i < TObjectList::Count(sections); ++i) {
    UnicodeString name = TrimSpaces(sections->GetSection(i)->GetName());
    // The prefix is compared without regard to case: "[action-pause]" offers "pause", but
    // "[Action-Pause]" offers nothing because the rest must match exactly.
    if (name.size() < 7 || UpperCase(UnicodeStringView(name).substr(0, 7)) != u"ACTION-") continue;
    UnicodeString rest = name.substr(7);
    if (IsStandardName(rest)) ActionNames->Add(rest);
  }

  TIniList* common = Description->FindSection(u"Common");
  // Without a RecommendedScale key the scale is 8.
  DefaultScale = float(TIniItem::GetFloat(TIniList::FindKey(common, u"RecommendedScale"), 8));
  // A negative count is damaged data: no cells.
  int32_t cols = std::max(IntOfKey(common, u"ColsCount", 0), 0);
  int32_t rows = std::max(IntOfKey(common, u"RowsCount", 0), 0);
  // A zero in either count makes the whole grid empty.
  if (cols == 0 || rows == 0) cols = rows = 0;
  TIniList* objectsCell = Description->FindSection(u"CellWithObjects");
  LeftOffset = std::clamp(IntOfKey(objectsCell, u"LeftOffset", 0), -MaxCoordinate, MaxCoordinate);
  TopOffset = std::clamp(IntOfKey(objectsCell, u"TopOffset", 0), -MaxCoordinate, MaxCoordinate);
  RightOffset = std::clamp(IntOfKey(objectsCell, u"RightOffset", 0), -MaxCoordinate, MaxCoordinate);
  BottomOffset = std::clamp(IntOfKey(objectsCell, u"BottomOffset", 0), -MaxCoordinate, MaxCoordinate);
  std::vector<UnicodeString> cell = SplitValues(TIniList::ReadString(objectsCell, u"Cell", u""));
  Assert(cell.size() == 2, u"Incorrect number of parameters in field \"Cell\"", NavBar2Unit, 421);
  // Parts that are not numbers read as column or row 1.
  ObjectsCol = StrToIntDef(cell[0], 1);
  ObjectsRow = StrToIntDef(cell[1], 1);
  // The layout needs the objects cell to exist.
  Assert(cols == 0 || rows == 0 || (ObjectsCol >= 1 && ObjectsCol <= cols && ObjectsRow >= 1 && ObjectsRow <= rows),
         u"The cell with objects lies outside the grid of cells", NavBar2Unit, 425);

  CallLoadCallBack(this);
  // Cells are read here at level 0; SetButtons reads them again at the level it draws at.
  Level = 0;
  std::vector<TNavCell> read = ReadCells(cols, rows);
  ColsCount = cols;
  RowsCount = rows;
  Cells = std::move(read);
  CallLoadCallBack(this);
  CallLoadCallBack(this);
  Loaded = true;
}

std::vector<TNavCell> TNavBar::ReadCells(int32_t cols, int32_t rows) {
  // Every cell needs its own section, so a damaged count fails at the first
  // missing one instead of making cells for it.
  std::vector<TNavCell> read;
  // Read column by column, each needing its own "Cell(c:r)" section with four bounds.
  for (int32_t c = 1; c <= cols; ++c) {
    for (int32_t r = 1; r <= rows; ++r) {
      UnicodeString sectionName = CellSectionName(c, r);
      TIniList* section = Description->FindSection(sectionName);
      std::vector<UnicodeString> bounds = SplitValues(TIniList::ReadString(section, u"Bounds", u""));
      Assert(bounds.size() == 4, u"Incorrect number of parameters in field \"Bounds\" in [" + sectionName + u"]", NavBar2Unit,
             436);
      TNavCell item;
      // The bounds are scaled at the current Level.
      item.Bounds = ScaledRect(bounds);
      item.TextureFile = TIniList::ReadString(section, u"flnm_Texture", u"");
      // A negative width or height counts as 0.
      item.CellWidth = std::max(item.Bounds.Width(), 0);
      item.CellHeight = std::max(item.Bounds.Height(), 0);
      read.push_back(std::move(item));
    }
  }
  // Row by row, as GetCell finds them.
  std::vector<TNavCell> cells(read.size());
  for (int32_t c = 1; c <= cols; ++c)
    for (int32_t r = 1; r <= rows; ++r)
      cells[size_t(r - 1) * size_t(cols) + size_t(c - 1)] = std::move(read[size_t(c - 1) * size_t(rows) + size_t(r - 1)]);
  return cells;
}

int32_t TNavBar::Scaled(int32_t length) const { return BarLengthAtLevel(length, Level); }

// left, top, width, height as the rectangle (left, top, left + width,
// top + height), its edges at Level.
TRect TNavBar::ScaledRect(const std::vector<UnicodeString>& values) const {
  int32_t left = ValueToInt(values[0]), top = ValueToInt(values[1]);
  // The right and bottom edges are scaled from the summed coordinate, so neighbouring rectangles
  // share scaled edges: left 10 and width 20 give edges Scaled(10) and Scaled(30).
  return TRect{Scaled(left), Scaled(top), Scaled(left + ValueToInt(values[2])), Scaled(top + ValueToInt(values[3]))};
}

void TNavBar::ReadButton(int32_t index, TNavObject& o) {
  // Index 0 reads "[Object1]", and its button's look and action come from the "Action-" section
  // its id names.
  TIniList* object = Description->FindSection(u"Object" + IntToStr(index + 1));
  int32_t id = Buttons[size_t(index)];
  Assert(id >= 0 && id < ActionNames->GetCount(), u"Button id outside the offered buttons", NavBar2Unit, 460);
  TIniList* button = Description->FindSection(u"Action-" + ActionNames->GetString(id));

  o.ShiftPressed = Scaled(std::clamp(IntOfKey(object, u"ShiftPressed", 0), -MaxCoordinate, MaxCoordinate));
  o.GrayNormal = TIniList::ReadBool(object, u"GrayNormal", false);
  o.GrayDisabled = TIniList::ReadBool(object, u"GrayDisabled", false);
  o.Left = Scaled(IntOfKey(object, u"Left", 0));
  o.Top = Scaled(IntOfKey(object, u"Top", 0));
  o.Space = Scaled(std::clamp(IntOfKey(object, u"Space", 0), -MaxCoordinate, MaxCoordinate));

  // The action type is kept in 8 bits.
  o.ActionType = uint8_t(IntOfKey(button, u"ActionType", 0));
  o.Action = TIniList::ReadString(button, u"Action", u"");

  static constexpr UnicodeStringView StateNames[4] = {u"Normal", u"Hover", u"Pressed", u"Disabled"};

  UnicodeString btnBoundsText = TIniList::ReadString(button, u"BtnTextureNormalBounds", u"");
  UnicodeString btnFile = TIniList::ReadString(button, u"flnm_BtnTextureNormal", u"");
  UnicodeString playFile = TIniList::ReadString(button, u"flnm_BtnTextureNormalPlay", u"");
  o.HasPlayState = !playFile.empty();
  // Hover, Pressed and Disabled each read their own bounds and files and fall back to the Normal
  // ones: without "BtnTextureHoverBounds" the hover picture uses BtnTextureNormalBounds.
  for (int32_t s = 0; s < 4; ++s) {
    UnicodeString state(StateNames[s]);
    UnicodeString boundsText =
        s == 0 ? btnBoundsText : TIniList::ReadString(button, u"BtnTexture" + state + u"Bounds", btnBoundsText);
    UnicodeString file = s == 0 ? btnFile : TIniList::ReadString(button, u"flnm_BtnTexture" + state, btnFile);
    UnicodeString play =
        s == 0 ? playFile : TIniList::ReadString(button, u"flnm_BtnTexture" + state + u"Play", playFile);
    // Every state's bounds must give four values, so missing Normal bounds fail even when all
    // states fall back to them.
    o.BtnBounds[size_t(s)] = ScaledRect(ReadBoundsText(boundsText));
    o.BtnFile[size_t(s)] = file;
    o.PlayFile[size_t(s)] = play;
  }

  UnicodeString bgBoundsText = TIniList::ReadString(button, u"BgTextureNormalBounds", u"");
  UnicodeString bgFile = TIniList::ReadString(button, u"flnm_BgTextureNormal", u"");
  for (int32_t s = 0; s < 4; ++s) {
    UnicodeString state(StateNames[s]);
    UnicodeString boundsText =
        s == 0 ? bgBoundsText : TIniList::ReadString(button, u"BgTexture" + state + u"Bounds", bgBoundsText);
    UnicodeString file = s == 0 ? bgFile : TIniList::ReadString(button, u"flnm_BgTexture" + state, bgFile);
    o.BgBounds[size_t(s)] = ScaledRect(ReadBoundsText(boundsText));
    o.BgFile[size_t(s)] = file;
  }
  // The object's size is its normal background's size; the button picture is centred in it when
  // drawn.
  o.ObjWidth = std::max(o.BgBounds[0].Width(), 0);
  o.ObjHeight = std::max(o.BgBounds[0].Height(), 0);
}

void TNavBar::SetButtons(std::span<const int32_t> ids) {
  TCustomNavBar::SetButtons(ids);
  if (!Loaded) return;
  // As many objects as both the description's "Count" and the ids given allow.
  int32_t count = std::max(IntOfKey(Description->FindSection(u"Objects"), u"Count", 0), 0);
  size_t n = std::min(size_t(count), Buttons.size());
  Objects.assign(n, TNavObject{});
  Pressing = false;
  PressedIndex = -1;
  // Laid out from the description alone, then again at the level it is
  // shown at; its pictures are read only then, at that level.
  Level = 0;
  bool fits = ReadAndLayOut();
  // The level is chosen from the height laid out at level 0.
  const int32_t level = LevelForDrawnHeight(LaidHeight);
  if (level != Level) {
    Level = level;
    fits = ReadAndLayOut();
  }
  Assert(fits, u"The navigation bar is too large", NavBar2Unit, 470);
  LoadTextures();
  InvalidateAll();
}

bool TNavBar::ReadAndLayOut() {
  Cells = ReadCells(ColsCount, RowsCount);
  for (size_t i = 0; i < Objects.size(); ++i) ReadButton(int32_t(i), Objects[i]);
  return Layout();
}

int32_t TNavBar::LevelForDrawnHeight(int64_t designHeight) const {
  // Without a drawn height or a laid-out height the bar is drawn at level 0.
  if (DrawnHeight <= 0 || designHeight <= 0) return 0;
  // Its width is drawn in the same proportion: the height decides.
  const int32_t height = int32_t(std::min<int64_t>(designHeight, INT32_MAX));
  return MipLevelForSize(TPoint{height, height}, DrawnHeight, DrawnHeight);
}

void TNavBar::LoadTextures() {
  // Every file first (their headers) with the parts cut from it, then the
  // parts of all together.
  BmpCache->ClearParts();
  auto want = [this](const UnicodeString& file, const TRect& rect, bool gray, bool disabled) {
    if (!file.empty()) BmpCache->Get(file)->Want(rect, gray, disabled);
  };
  for (const TNavCell& cell : Cells) want(cell.TextureFile, cell.Bounds, false, false);
  for (const TNavObject& o : Objects) {
    for (size_t s = 0; s < 4; ++s) {
      // Only the Normal state can be grey and only the Disabled state faded, each by its own flag;
      // backgrounds are never changed.
      const bool gray = s == nsNormal && o.GrayNormal, disabled = s == nsDisabled && o.GrayDisabled;
      want(o.BtnFile[s], o.BtnBounds[s], gray, disabled);
      // The play picture is cut at the same button rectangle as the normal picture.
      want(o.PlayFile[s], o.BtnBounds[s], gray, disabled);
      want(o.BgFile[s], o.BgBounds[s], false, false);
    }
  }
  // All parts are cut only after every file and part has been named.
  BmpCache->MakeLevels(Level);
  auto texture = [this](const UnicodeString& file, TRect& rect, bool gray, bool disabled) -> TRef<TSysBitmap> {
    if (file.empty()) return nullptr;
    // Share takes another reference to the cache's bitmap, so the cell or object keeps it alive.
    return TRef<TSysBitmap>::Share(BmpCache->Get(file)->GetPart(rect, gray, disabled));
  };
  for (TNavCell& cell : Cells) {
    TRect part = cell.Bounds;
    cell.Texture = texture(cell.TextureFile, part, false, false);
    // The offset from the bounds as read to the part's coordinates: bounds at (40, 0) whose part
    // starts there give (40, 0); Redraw subtracts it to recover the part's rectangle.
    cell.TextureOrigin = TPoint{cell.Bounds.Left - part.Left, cell.Bounds.Top - part.Top};
  }
  for (TNavObject& o : Objects) {
    for (size_t s = 0; s < 4; ++s) {
      bool gray = s == nsNormal && o.GrayNormal;
      bool disabled = s == nsDisabled && o.GrayDisabled;
      // Cut at the rectangle as read: a grey cut moves the button's
      // rectangle to the origin of its own copy.
      TRect playRect = o.BtnBounds[s];
      o.BtnTexture[s] = texture(o.BtnFile[s], o.BtnBounds[s], gray, disabled);
      o.PlayTexture[s] = texture(o.PlayFile[s], playRect, gray, disabled);
      o.BgTexture[s] = texture(o.BgFile[s], o.BgBounds[s], false, false);
    }
  }
}

bool TNavBar::Layout() {
  // Sizes come from show data: sums are taken in 64 bits and checked.
  auto fits = [](int64_t v) { return v >= -MaxDecodedPixels && v <= MaxDecodedPixels; };
  LaidHeight = 0;
  for (TNavCell& cell : Cells) {
    // Sizes come from the bounds again before the objects cell overrides its column and row.
    cell.CellWidth = std::max(cell.Bounds.Width(), 0);
    cell.CellHeight = std::max(cell.Bounds.Height(), 0);
  }
  TNavCell* objects = GetCell(ObjectsCol, ObjectsRow);
  Assert(objects || Objects.empty(), u"The cell with objects lies outside the grid of cells", NavBar2Unit, 425);
  if (objects) {
    // Offsets plus each object's width and space: offsets 4 and 4 with two objects 20 wide and 2
    // apart give 52. The height is the offsets plus the first object's height.
    int64_t width = int64_t(Scaled(LeftOffset)) + Scaled(RightOffset);
    for (const TNavObject& o : Objects) width += int64_t(o.ObjWidth) + o.Space;
    int64_t height = int64_t(Scaled(TopOffset)) + Scaled(BottomOffset) + (Objects.empty() ? 0 : Objects[0].ObjHeight);
    if (!fits(width) || !fits(height)) return false;
    // The whole column of the objects cell takes its width and the whole row its height, so the
    // grid stays aligned.
    for (int32_t r = 1; r <= RowsCount; ++r) GetCell(ObjectsCol, r)->CellWidth = int32_t(std::max<int64_t>(width, 0));
    for (int32_t c = 1; c <= ColsCount; ++c) GetCell(c, ObjectsRow)->CellHeight = int32_t(std::max<int64_t>(height, 0));
  }
  int64_t y = 0;
  for (int32_t r = 1; r <= RowsCount; ++r) {
    for (int32_t c = 1; c <= ColsCount; ++c) GetCell(c, r)->Y = int32_t(y);
    // Row heights come from column 1 and column widths from row 1, which share the sizes set
    // above.
    y += GetCell(1, r)->CellHeight;
    if (!fits(y)) return false;
  }
  // The total height, which SetButtons uses to choose the level.
  LaidHeight = y;
  int64_t x = 0;
  for (int32_t c = 1; c <= ColsCount; ++c) {
    for (int32_t r = 1; r <= RowsCount; ++r) GetCell(c, r)->X = int32_t(x);
    x += GetCell(c, 1)->CellWidth;
    if (!fits(x)) return false;
  }
  // An empty bar skips the picture size check.
  if (x != 0 && y != 0 && !PictureSizeAllowed(x, y)) return false;
  Width = int32_t(x);
  Height = int32_t(y);
  if (objects) {
    // Objects sit in a line from the cell's left plus the left offset, each at the same top.
    int32_t left = objects->X + Scaled(LeftOffset);
    for (TNavObject& o : Objects) {
      o.Left = left;
      o.Top = objects->Y + Scaled(TopOffset);
      left += o.ObjWidth + o.Space;
    }
  }
  return true;
}

void TNavBar::InvalidateRect(const TRect& r) {
  if (r.IsEmpty()) return;
  // The dirty area grows to the bounding rectangle of everything invalidated.
  Dirty = Dirty.IsEmpty() ? r : UnionRects(Dirty, r);
}

void TNavBar::InvalidateAll() {
  Dirty = TRect{0, 0, Width, Height};
  Redraw();
}

// Without OnIsPlaying the bar never counts as paused.
bool TNavBar::IsPaused() { return OnIsPlaying && !OnIsPlaying(this); }

void TNavBar::Redraw() {
  // Nothing is drawn yet, but Dirty is kept, so the area is drawn once drawing becomes possible.
  if (!Loaded || Dirty.IsEmpty() || Cells.empty() || Width <= 0 || Height <= 0) return;
  if (!Bitmap || Bitmap->Width != Width || Bitmap->Height != Height) {
    // The old bitmap is released before the new one is made, and a new bitmap is drawn whole.
    Bitmap = nullptr;
    Bitmap = NewSysBitmap(Width, Height, PixelFormatA8R8G8B8);
    Dirty = TRect{0, 0, Width, Height};
  }
  // A pressed button's shift may reach past the picture.
  TRect dirty = IntersectRects(Dirty, TRect{0, 0, Width, Height});
  if (dirty.IsEmpty()) {
    Dirty = TRect{};
    return;
  }
  TSysBitmap* picture = Bitmap.get();
  // The dirty area is made fully transparent before cells and buttons are drawn over it.
  SetAlphaRect(picture, dirty, 0);
  CallLoadCallBack(this);
  if (ShowBackground) {
    for (TNavCell& cell : Cells) {
      TRect rect{cell.X, cell.Y, cell.X + cell.CellWidth, cell.Y + cell.CellHeight};
      TRect area = IntersectRects(rect, dirty);
      const TRect part{cell.Bounds.Left - cell.TextureOrigin.X, cell.Bounds.Top - cell.TextureOrigin.Y,
                       cell.Bounds.Right - cell.TextureOrigin.X, cell.Bounds.Bottom - cell.TextureOrigin.Y};
      // Each cell's texture is tiled from the cell's own corner, clipped to the dirty area.
      if (!area.IsEmpty()) TilePart(picture, area, TPoint{cell.X, cell.Y}, cell.Texture.get(), part);
    }
    CallLoadCallBack(this);
  }
  bool paused = IsPaused();
  for (TNavObject& o : Objects) {
    if (IntersectRects(o.GetRect(), dirty).IsEmpty()) continue;
    size_t s = o.State;
    // While pressed, background and picture move right and down by ShiftPressed.
    int32_t shift = o.State == nsPressed ? o.ShiftPressed : 0;
    // Only the dirty area is drawn: pixels outside it already hold this
    // button and would be blended twice.
    TRect bg{o.Left + shift, o.Top + shift, o.Left + shift + o.ObjWidth, o.Top + shift + o.ObjHeight};
    BlendPart(picture, bg, dirty, o.BgTexture[s].get(), TPoint{o.BgBounds[s].Left, o.BgBounds[s].Top});
    // Every state's picture is drawn at the normal bounds' size.
    int32_t w = o.BtnBounds[0].Width(), h = o.BtnBounds[0].Height();
    // Centred in the object: with ObjWidth 40 and a picture 24 wide, x is Left + 8 before the
    // shift.
    int32_t x = o.Left + (o.ObjWidth - w) / 2 + shift, y = o.Top + (o.ObjHeight - h) / 2 + shift;
    // A button with a play state shows its play picture while the show is paused.
    TSysBitmap* texture = o.HasPlayState && paused ? o.PlayTexture[s].get() : o.BtnTexture[s].get();
    BlendPart(picture, TRect{x, y, x + w, y + h}, dirty, texture, TPoint{o.BtnBounds[s].Left, o.BtnBounds[s].Top});
  }
  CallLoadCallBack(this);
  ShiftBitmapHSL(picture, dirty, this, Hue % 360, 0, 0);
  Dirty = TRect{};
  // The callback gets only the area just drawn.
  if (OnBitmapChanged) OnBitmapChanged(this, dirty);
}

void TNavBar::SetState(int32_t index, uint8_t state) {
  TNavObject& o = Objects[size_t(index)];
  // A disabled button never changes state here, and an unchanged state invalidates nothing.
  if (o.State == state || o.State == nsDisabled) return;
  TRect rect = o.GetRect();
  // A press involved widens the area by the shift so the moved picture is both cleared and drawn.
  if (o.State == nsPressed || state == nsPressed) {
    rect.Right += std::max(o.ShiftPressed, 0);
    rect.Bottom += std::max(o.ShiftPressed, 0);
  }
  InvalidateRect(rect);
  o.State = state;
}

void TNavBar::HandleMove(uint32_t shift, int32_t x, int32_t y, bool onPicture) {
  // With no press going on, leaving the picture returns every button to normal once, while Inside
  // is set.
  if (!Pressing && !onPicture) {
    if (Inside) {
      for (size_t i = 0; i < Objects.size(); ++i) SetState(int32_t(i), nsNormal);
      Redraw();
    }
    return;
  }
  // A drag that started elsewhere does not light the bar.
  if ((shift & 16) && !Pressing) return;
  Inside = true;
  for (size_t i = 0; i < Objects.size(); ++i) {
    uint8_t state = nsNormal;
    if (PointInRect(Objects[i].GetRect(), x, y))
      state = !Pressing ? nsHover : int32_t(i) == PressedIndex ? nsPressed : nsNormal;
    SetState(int32_t(i), state);
  }
  Redraw();
}

void TNavBar::HandleMouse(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) {
  Assert(kind >= 0 && kind <= 2, u"Unknown pointer event kind", NavBar2Unit, 640);
  // The click may make the panel drop this bar.
  TRef<TNavBar> self = TRef<TNavBar>::Share(this);
  // Whether the point lies on the bar's picture, in its own coordinates.
  bool onPicture = x >= 0 && x < Width && y >= 0 && y < Height;
  switch (kind) {
    case 1: {
      // Only button 1 on the picture starts a press.
      if (!onPicture || button != 1) return;
      Pressing = true;
      PressedIndex = -1;
      for (size_t i = 0; i < Objects.size(); ++i) {
        // The first button under the point; a disabled one takes no press.
        bool hit = PressedIndex < 0 && PointInRect(Objects[i].GetRect(), x, y) && Objects[i].State != nsDisabled;
        if (hit) PressedIndex = int32_t(i);
        SetState(int32_t(i), hit ? nsPressed : nsNormal);
      }
      Redraw();
      return;
    }
    case 0:
      HandleMove(shift, x, y, onPicture);
      return;
    default: {
      // A release outside the picture counts only once after being inside, and clears Inside.
      if (!onPicture) {
        if (!Inside) return;
        Inside = false;
      }
      if (button != 1) return;
      // A click is reported only when button 1 is released over the same button it pressed.
      if (Pressing && PressedIndex >= 0 && OnButtonClick && size_t(PressedIndex) < Objects.size() &&
          PointInRect(Objects[size_t(PressedIndex)].GetRect(), x, y))
        OnButtonClick(this, PressedIndex);
      Pressing = false;
      PressedIndex = -1;
      // The states are worked out again for where the pointer now is.
      HandleMove(shift, x, y, onPicture);
      return;
    }
  }
}

void TNavBar::Update(double) {
  // The picture's change callback may make the panel drop this bar.
  TRef<TNavBar> self = TRef<TNavBar>::Share(this);
  // Without OnIsPlaying the last known state is kept, so only ForcePlayCheck redraws.
  bool playing = OnIsPlaying ? OnIsPlaying(this) : LastPlaying;
  if (ForcePlayCheck || playing != LastPlaying) {
    for (const TNavObject& o : Objects) {
      if (!o.HasPlayState) continue;
      InvalidateRect(o.GetRect());
      break;
    }
    Redraw();
  }
  // The forced check runs once.
  ForcePlayCheck = false;
  LastPlaying = playing;
}

// Registering the hook makes every navigation bar a TNavBar whatever name is asked for.
void InitNavBar2() { CreateNavBarHook = &CreateNavBar; }

void DoneNavBar2() { CreateNavBarHook = nullptr; }
