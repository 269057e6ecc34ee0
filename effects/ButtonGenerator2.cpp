/*
 * Builds nine-slice button pictures from a theme's INI text and part pictures shared by all
 * producers. LoadTheme and ReadTheme fill a producer's Ini table (three states by nine parts) and
 * its ThemeSize. Compose then checks every part picture of the chosen state in the process-wide
 * SourceCache and returns a picture whose store, TButtonLevelStore, calls ComposeLevel each time
 * one of its levels is decoded. ComposeLevel scales the part rectangles to that level, copies
 * centre, edges and corners into a new bitmap and recolours it. InitButtonGenerator2 must run
 * before any button is made; after DoneButtonGenerator2, Compose and MakeBitmap answer error
 * pictures and ComposeLevel answers null.
 */
#include "effects/ButtonGenerator2.h"

#include <cmath>

#include "core/kvCaseFolding.h"
#include "core/kvStringUtils.h"
#include "effects/kvKeyFields.h"
#include "imaging/PictureBudget.h"
#include "imaging/PictureCost.h"
#include "imaging/SysImage.h"
#include "imaging/kvHSLUtils.h"
#include "show/container/kvIniValues.h"

namespace {
// Part pictures shared by every producer and theme, made by InitButtonGenerator2 and dropped by
// DoneButtonGenerator2; while it is null, every composing method gives up before reading any part.
TRef<THashBitmaps> SourceCache;

// Same order as the TBtnPart enum, so Ini[s][k] read with key PartKeys[k] can be indexed by the bp
// values.
const char16_t* const PartKeys[9] = {u"LeftTop", u"Top",        u"RightTop", u"Right", u"RightBottom",
                                     u"Bottom",  u"LeftBottom", u"Left",     u"Center"};
// The index in this array is the state number that buttons are asked for by: 0 normal, 1 hover, 2
// click.
const char16_t* const StateSections[3] = {u"NormalState", u"HoverState", u"ClickState"};

// Splits "file, left, top, right, bottom" at commas; for example "a.png, 0, 0, 10, 20" gives
// FileName "a.png" and the rectangle 0,0 to 10,20.
TBtnIniString ParsePart(const UnicodeString& value) {
  TBtnIniString part;
  std::vector<UnicodeString> fields;
  size_t start = 0;
  // Splitting always yields at least one field, so fields[0] exists even for an empty value, which
  // gives an empty file name and a zero rectangle.
  while (true) {
    size_t end = value.find(u',', start);
    fields.push_back(value.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start));
    if (end == UnicodeString::npos) break;
    start = end + 1;
  }
  part.FileName = TrimSpaces(fields[0]);
  int32_t* numbers[4] = {&part.Left, &part.Top, &part.Right, &part.Bottom};
  // A missing field, or one that is not a number, leaves that side at 0 rather than failing the
  // whole part.
  for (size_t i = 0; i < 4; ++i) {
    int32_t v = 0;
    if (i + 1 < fields.size() && TryKeyInt(TrimSpaces(fields[i + 1]), v)) *numbers[i] = v;
  }
  return part;
}
}  // namespace

UnicodeString FormatButtonKey(const UnicodeString& theme, int32_t state, int32_t width, int32_t hue, int32_t saturation,
                              int32_t lightness) {
  return u"Button: " + theme + u":" + IntToStr(state) + u":" + IntToStr(width) + u":" + IntToStr(hue) + u":" +
         IntToStr(saturation) + u":" + IntToStr(lightness);
}

// Reverses FormatButtonKey: "Button: Blue:1:120:0:0:0" gives Theme "Blue", State 1 and Width 120,
// with the colour shifts all 0.
TButtonKey ParseButtonKey(UnicodeStringView key) {
  // The length of the "Button: " prefix that FormatButtonKey writes; the prefix is skipped without
  // being checked.
  constexpr size_t PrefixLength = 8;
  // A key no longer than the prefix gives no fields, so Theme stays empty and every number reads
  // 0.
  std::vector<UnicodeString> fields = SplitKeyFields(key.size() > PrefixLength ? key.substr(PrefixLength) : u"");
  TButtonKey result;
  auto number = [&](size_t i) {
    int32_t v = 0;
    return i < fields.size() && TryKeyInt(fields[i], v) ? v : 0;
  };
  if (!fields.empty()) result.Theme = fields[0];
  result.State = number(1);
  result.Width = number(2);
  result.Hue = number(3);
  result.Saturation = number(4);
  result.Lightness = number(5);
  return result;
}

uint8_t ButtonFilteringCode(UnicodeStringView text) {
  if (SameText(text, u"Nearest")) return 0;
  if (SameText(text, u"Bilinear")) return 1;
  return 2;
}

bool TButtonProducer::LoadTheme(TStream* stream, const UnicodeString& themeName) {
  TRef<TIniFile> ini = New<TIniFile>();
  // The name is set before the stream is read, so a producer whose theme failed to load still
  // reports which theme it is.
  ThemeName = themeName;
  if (!ini->LoadFromStream(stream)) return false;
  ReadTheme(ini.get());
  return true;
}

void TButtonProducer::ReadTheme(TIniFile* ini) {
  Assert(ini != nullptr, u"", "ButtonGenerator2", 170);
  // A state section or key that is missing gives an empty value, and ParsePart turns it into a
  // part with no file and a zero rectangle.
  for (size_t s = 0; s < 3; ++s) {
    TIniList* section = ini->FindSection(StateSections[s]);
    for (size_t k = 0; k < 9; ++k) Ini[s][k] = ParsePart(TIniList::ReadString(section, PartKeys[k], u""));
  }
  TIniList* text = ini->FindSection(u"TextParams");
  CaptionColor = ReadIniColorRGB(TIniList::FindKey(text, u"Color"), TFColor{0, 0, 0});
  BtnOffset = float(TIniItem::GetFloat(TIniList::FindKey(text, u"BtnOffset"), 0));
  BtnMinWidth = float(TIniItem::GetFloat(TIniList::FindKey(text, u"BtnMinWidth"), 0));
  Filtering = ButtonFilteringCode(TIniList::ReadString(text, u"Filtering", u"Default"));
  // The theme's size is taken from the normal state alone: the Right part's right edge and the
  // Bottom part's bottom edge. Compose later requires every part picture to be exactly this size.
  ThemeSize = {Ini[0][bpRight].Right, Ini[0][bpBottom].Bottom};
  Loaded = true;
}

TRef<TImage> TButtonProducer::MakeErrorImage(const UnicodeString& text) {
  // Null when no text renderer has been set, so callers must accept a null error picture.
  if (!RenderTextPicture) return nullptr;
  return RenderTextPicture({text}, 0xFFFFFF00, 0xFF0000FF, 1.0);
}

TRef<TImage> TButtonProducer::MakeBitmap(int32_t state, int32_t width, int32_t hue, int32_t saturation,
                                         int32_t lightness) {
  // Checked here as well as in Compose, so the error picture is chosen before any state or width
  // check is made.
  if (!SourceCache) return MakeErrorImage(u"FileOpenError");
  return Compose(state, width, hue, saturation, lightness);
}

namespace {

// A composed button made level by level: each level from its parts' same
// level, every length of the theme halved as often, and charged to the
// decoded pictures' budget as it is made. A button drawn small never holds
// its theme's pictures, or itself, whole.
class TButtonLevelStore : public TSysBitmapStore {
 public:
  // The store's name is the same "Button: " key that FormatButtonKey builds, so a button made this
  // way can be found again by its key.
  void Create(TButtonProducer* producer, const TButtonKey& key, TPoint size) {
    TSysBitmapStore::Create(FormatButtonKey(key.Theme, key.State, key.Width, key.Hue, key.Saturation, key.Lightness),
                            size, PixelFormatA8R8G8B8, DefaultLoadParams);
    Producer = TRef<TButtonProducer>::Share(producer);
    Key = key;
    ChargesByLevel = true;
  }

  // Levels outside 0 to 30 leave the result empty, matching the range ComposeLevel accepts.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override {
    result.Bitmap.reset();
    if (!Producer || level < 0 || level > 30) return;
    // The charge is taken before composing and is kept in Charge only once a bitmap exists, so a
    // level that fails does not stay counted against the budget.
    TPictureBudget::TCharge charge = TakeLevelCharge(level, LevelCost32(level));
    TRef<TSysBitmap> bitmap = Producer->ComposeLevel(Key, level);
    if (!bitmap) throw TCommonException(u"its theme's pictures have no such level");
    Charge.Absorb(std::move(charge));
    result = TMipLevelResult{bitmap, true, level};
  }

 protected:
  // Drops the producer reference before the base store is released, so a producer is kept alive
  // only as long as some button picture made from it.
  void Dispose() override {
    Producer.reset();
    TSysBitmapStore::Dispose();
  }

 private:
  TRef<TButtonProducer> Producer;
  TButtonKey Key;
};

}  // namespace

// Only checks and sizes the button; no pixels are copied here.
TRef<TImage> TButtonProducer::Compose(int32_t state, int32_t width, int32_t hue, int32_t saturation,
                                      int32_t lightness) {
  if (!SourceCache) return MakeErrorImage(u"FileOpenError");
  // No bitmap can be made narrower than a pixel.
  if (width < 1 || ThemeSize.Y < 1) return MakeErrorImage(u"Incorrect Image: " + ThemeName);
  static const TBtnIniSection NoParts{};
  // A state outside 0 to 2 reads parts with empty file names and zero rectangles, so the picture
  // check below decides the result.
  const TBtnIniSection& parts = state >= 0 && state < 3 ? Ini[size_t(state)] : NoParts;
  // The parts' headers only: their pixels are read level by level.
  for (const TBtnIniString& part : parts) {
    TRef<TImage> picture = SourceCache->GetBitmap(ThemeName + u"\\" + part.FileName, Loader);
    // Each part picture must have exactly the theme's size, because ComposeLevel indexes all of
    // them with the same scaled rectangles.
    if (!picture || picture->Info.Size != ThemeSize) return MakeErrorImage(u"Incorrect Image: " + part.FileName);
  }
  TButtonKey key{ThemeName, state, width, hue, saturation, lightness};
  // The button keeps the theme's height at any width; its levels are built later through
  // TButtonLevelStore::DecodeLevel.
  return New<TImage>(New<TButtonLevelStore>(this, key, TPoint{width, ThemeSize.Y}).get());
}

TRef<TSysBitmap> TButtonProducer::ComposeLevel(const TButtonKey& key, int32_t level) {
  if (!SourceCache || level < 0 || level > 30) return nullptr;
  // Every length of the theme at the level: halved level times, rounded.
  auto at = [level](int32_t v) { return level == 0 ? v : int32_t(std::lround(std::ldexp(double(v), -level))); };
  const int32_t W = int32_t(ReducedSide(key.Width, level)), H = int32_t(ReducedSide(ThemeSize.Y, level));
  if (W < 1 || H < 1) return nullptr;
  static const TBtnIniSection NoParts{};
  // Taken by copy because its rectangles are rewritten for the level below, while Ini keeps the
  // full-size values.
  TBtnIniSection parts = key.State >= 0 && key.State < 3 ? Ini[size_t(key.State)] : NoParts;
  for (TBtnIniString& part : parts)
    part = TBtnIniString{part.FileName, at(part.Left), at(part.Top), at(part.Right), at(part.Bottom)};
  TRef<TSysBitmap> out = NewSysBitmap(W, H, PixelFormatA8R8G8B8);
  // The column where the right edge starts, so that its last column lands on W-1. With W = 200 and
  // a right part spanning 90 to 100, rx = 190 and columns 90..99 land at 190..199.
  const int32_t rx = W - (parts[bpRight].Right - parts[bpRight].Left);
  // The row where the bottom edge starts, so that bottom.Bottom meets H. With H = 40 and the
  // bottom part spanning rows 30 to 40, by = 30.
  const int32_t by = parts[bpBottom].Top + H - parts[bpBottom].Bottom;
  // Each part: its source rectangle, where its first pixel lands, and for
  // edges and centre the destination columns filled from one source column.
  struct TPlacement {
    TBtnPart Part;
    int32_t X0, X1, Y0, Y1;  // source (or, for stretched parts, destination) columns and source rows
    int32_t DX, DY;          // destination offset of a source pixel
    bool Stretched;          // columns X0..X1 are destination columns; the source column is the part's Left
  };
  const TBtnIniString& left = parts[bpLeft];
  const TBtnIniString& top = parts[bpTop];
  const TBtnIniString& bottom = parts[bpBottom];
  const TBtnIniString& right = parts[bpRight];
  const TBtnIniString& lt = parts[bpLeftTop];
  const TBtnIniString& rt = parts[bpRightTop];
  const TBtnIniString& rb = parts[bpRightBottom];
  const TBtnIniString& lb = parts[bpLeftBottom];
  // Copied in this order, so where parts overlap on narrow widths the corners, written last, win
  // over the edges, and the edges win over the centre.
  const TPlacement placements[9] = {
      {bpCenter, left.Right, rx, top.Bottom, by, 0, 0, true},
      {bpTop, left.Right, rx, top.Top, top.Bottom, 0, 0, true},
      {bpBottom, left.Right, rx, bottom.Top, bottom.Bottom, 0, by - bottom.Top, true},
      {bpLeft, left.Left, left.Right, top.Bottom, by, 0, 0, false},
      {bpRight, right.Left, right.Right, top.Bottom, by, rx - right.Left, 0, false},
      {bpLeftTop, lt.Left, lt.Right, lt.Top, lt.Bottom, 0, 0, false},
      {bpRightTop, rt.Left, rt.Right, rt.Top, rt.Bottom, rx - rt.Left, 0, false},
      {bpRightBottom, rb.Left, rb.Right, rb.Top, rb.Bottom, rx - rb.Left, by - rb.Top, false},
      {bpLeftBottom, lb.Left, lb.Right, lb.Top, lb.Bottom, 0, by - lb.Top, false},
  };

  for (const TPlacement& place : placements) {
    const TBtnIniString& part = parts[size_t(place.Part)];
    // A part missing from the cache or of the wrong size makes the whole level fail with null, so
    // DecodeLevel reports the level as missing.
    TRef<TImage> picture = SourceCache ? SourceCache->GetBitmap(ThemeName + u"\\" + part.FileName, Loader) : nullptr;
    TBitmap* made = picture && picture->Info.Size == ThemeSize
                        ? picture->Store->GetMipLevel(level, PixelFormatA8R8G8B8, &TSysBitmap::Class)
                        : nullptr;
    if (!made) return nullptr;
    TSysBitmap* src = static_cast<TSysBitmap*>(made);
    // Every copy is clipped to both bitmaps: "btn.ini" rectangles may lie
    // outside the part picture and narrow widths overlap the columns.
    for (int32_t x = place.X0; x < place.X1; ++x) {
      // Stretched parts repeat the one source column at part.Left across every destination column
      // from X0 to X1.
      const int32_t sx = place.Stretched ? part.Left : x;
      const int32_t dx = x + place.DX;
      if (sx >= 0 && sx < src->Width && dx >= 0 && dx < W) {
        for (int32_t y = place.Y0; y < place.Y1; ++y) {
          const int32_t dy = y + place.DY;
          if (y >= 0 && y < src->Height && dy >= 0 && dy < H) out->Rows32(dy)[dx] = src->Rows32(y)[sx];
        }
      }
      bool stop = false;
      // Polled after each column; a stop request ends only the current part's columns, and the
      // remaining parts are still copied.
      if (Progress) Progress(this, stop);
      if (stop) break;
    }
  }
  // The whole bitmap is recoloured once, after every part has been copied.
  ShiftBitmapHSL(out.get(), {0, 0, W, H}, nullptr, key.Hue, key.Saturation, key.Lightness);
  return out;
}

TButtonProducer* TButtonProducerHost::GetProducer(const UnicodeString& themeName) {
  // Searches from the newest producer backwards, so if a name appears more than once the most
  // recently added producer is the one returned.
  for (auto it = Producers.rbegin(); it != Producers.rend(); ++it)
    if ((*it)->ThemeName == themeName) return it->get();
  TRef<TButtonProducer> producer = New<TButtonProducer>();
  producer->ThemeName = themeName;
  // The new producer takes the host's Loader and Progress as they are now; later changes to the
  // host do not reach producers already made.
  producer->Loader = Loader;
  producer->Progress = Progress;
  Producers.push_back(producer);
  return producer.get();
}

void TButtonProducerHost::Dispose() {
  Producers.clear();
  TRefObject::Dispose();
}

TRef<TImage> THashBitmaps::GetBitmap(const UnicodeString& key, const TButtonPictureLoader& loader) {
  {
    std::lock_guard guard(Lock);
    auto found = Pictures.find(key);
    if (found != Pictures.end()) return found->second;
  }
  // Loads outside the lock, so two threads may both load the same key; Store then keeps whichever
  // picture arrived first.
  TRef<TImage> picture = loader ? loader(key) : nullptr;
  if (!picture) return nullptr;
  return Store(key, std::move(picture));
}

TRef<TImage> THashBitmaps::Store(const UnicodeString& key, TRef<TImage> picture) {
  std::lock_guard guard(Lock);
  // try_emplace never replaces an existing entry, so the caller gets back the picture already
  // stored, which may not be the one it passed in.
  auto [it, added] = Pictures.try_emplace(key, std::move(picture));
  return it->second;
}

void THashBitmaps::Clear() {
  // Swapped out under the lock, so the pictures are released after the lock is dropped, when this
  // local map goes out of scope.
  std::unordered_map<UnicodeString, TRef<TImage>> pictures;
  {
    std::lock_guard guard(Lock);
    pictures.swap(Pictures);
  }
}

THashBitmaps* ButtonSourceCache() { return SourceCache.get(); }

void InitButtonGenerator2() { SourceCache = New<THashBitmaps>(); }

void DoneButtonGenerator2() {
  // Cleared before the reset, so pictures go even if something else still holds a reference to the
  // cache object.
  if (SourceCache) SourceCache->Clear();
  SourceCache.reset();
}
