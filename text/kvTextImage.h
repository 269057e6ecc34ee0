// The text bitmap store: a "Text: " key becomes a bitmap. Measuring parses
// the key, takes the vector text of its lines from the show's pre-built
// entry when it has one (else lays the lines out with the installed fonts)
// and gives the bitmap's size; the store renders that vector text when its
// first level is asked for. Glyphs of pre-built texts come from the show's
// "VectTextCache: " entries into the process's font cache, so a show plays
// with its texts intact where its fonts are missing. Also the identity
// colour cubes of colour grading.
#pragma once

#include <functional>
#include <set>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextKeys.h"

// Opens an entry of the show by name (the show's file accessor): null when
// the show has no such entry. An empty opener stands for no show. Text
// needs only this of the show's files.
using TShowEntryOpener = std::function<TRef<TStream>(const UnicodeString& name)>;

// Loads the glyph stream of each font key a stored vector text names into
// FontCache, once per key.
class TFileAccessorCacheReader : public TRefObject {
 public:
  void Create(TShowEntryOpener open);
  // The font's glyph cache when it was cached already; nil otherwise (it is
  // loaded from the show when the show has it).
  TGlyphCache* LoadFont(const UnicodeString& fontKey);

  TShowEntryOpener Open;

 private:
  std::set<UnicodeString> Tried;
};

// Parses the key into params (from the default record), gets the vector
// text of its lines (the caller's) and returns the bitmap's pixel size.
TPoint MeasureTextImage(const UnicodeString& key, const TShowEntryOpener& open, TRef<TCachedVectorText>& vectorText,
                        TTextParams& params);
// The name of a vector-text key's pre-built entry in the show.
UnicodeString VectorTextEntryName(const UnicodeString& vectorTextKey);
// The serialised vector text of a (unescaped) "VectTxt2: " key laid out
// with the installed fonts, in a new memory stream.
TRef<TStream> BuildVectorTextStream(const UnicodeString& vectorTextKey);

// The colour glyphs of a text picture alone, where they lie in it: drawn
// untinted over the tinted picture, they keep their own colours.
class TTextColorLayer : public TRefObject {
 public:
  void Create(TImage* image);

  TRef<TImage> Image;
};

// Renders its vector text in opaque white on transparent (the drawing
// colours it); the line rectangles go to the store's tags as a
// TRectListWrapper, and its colour glyphs, when it has any, as a
// TTextColorLayer.
class TTextBitmapStore : public TSysBitmapStore {
 public:
  // Takes a reference on vectorText.
  void Create(const UnicodeString& key, TPoint size, const TLoadParams& loadParams, TCachedVectorText* vectorText,
              const TTextParams& params);

  TFloatPoint GetTextSize();
  // The text block at scale, or at Params.Scale when scale is 0.
  void GetTextBounds(TFloatRect& rect, double scale);
  double GetLineHeight();

  // Level 0 is rendered; the others are halved from it.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override;

  TRef<TCachedVectorText> VectorText;
  TTextParams Params;

 protected:
  void Dispose() override;
};

// Identity colour cubes: 32 × 32 × 32 cells in 1024 rows of 32 pixels (row
// i × 32 + j, pixel k), channel value v(n) = 8n + n div 4. Rows and pixels
// the bitmap does not have are left out.
// 3-byte pixels (v(i), v(j), v(k)).
void FillIdentityLut24(TDirectBitmap* cube);
// 4-byte pixels (v(i), v(j), v(k), 255).
void FillIdentityLut32(TSysBitmap* cube);
