/*
 * Turns a "Text: " key into a bitmap size and then a bitmap. MeasureTextImage parses the key into
 * params and reads the vector text from the show's pre-built entry or from one laid out now,
 * handing each font key the stream names to a TFileAccessorCacheReader that loads that font's
 * glyphs from the show into FontCache. A TTextBitmapStore holding that vector text renders it at
 * level 0 through a TTextProducer and tags itself with the line rectangles and any colour layer.
 */
#include "text/kvTextImage.h"

#include <algorithm>
#include <cmath>

#include "core/kvIniInterfaces.h"
#include "imaging/SysPixelFormat.h"

namespace {
const UnicodeString GlyphStreamPrefix = u"VectTextCache: ";

// Spreads 0..31 over 0..255: n = 0 gives 0, 16 gives 132 and 31 gives 248 + 7 = 255.
uint8_t CubeLevel(int32_t n) { return uint8_t(8 * n + n / 4); }

// Without an opener there is no show to find entries in.
TRef<TStream> OpenShowEntry(const TShowEntryOpener& open, const UnicodeString& name) {
  return open ? open(name) : nullptr;
}
}  // namespace

// TFileAccessorCacheReader

void TFileAccessorCacheReader::Create(TShowEntryOpener open) {
  TRefObject::Create();
  Open = std::move(open);
}

TGlyphCache* TFileAccessorCacheReader::LoadFont(const UnicodeString& fontKey) {
  int32_t index;
  // A cached font is returned at once. A new key is remembered before the show is asked, so a key
  // whose entry is missing is opened only once and later calls return null straight away.
  TGlyphCache* found = FontCache->FindFont(fontKey, index);
  // A key whose entry was missing is not looked for again for every glyph.
  if (found || !Tried.insert(fontKey).second) return found;
  TRef<TStream> stream = OpenShowEntry(Open, GlyphStreamPrefix + fontKey);
  // Even when the entry was loaded, this call returns null.
  if (stream) FontCache->NewFont()->LoadFromStream(stream.get());
  return nullptr;
}

// Measuring

UnicodeString VectorTextEntryName(const UnicodeString& vectorTextKey) {
  // The vector-text key escaped as an ini value is the name the show's pre-built entries are
  // looked up by here.
  return EscapeIniValue(vectorTextKey).ToUnicode();
}

TRef<TStream> BuildVectorTextStream(const UnicodeString& vectorTextKey) {
  TFontParams font = DefaultVectorTextFont;
  TRef<TStringList> lines = New<TStringList>();
  ParseVectorTextKey(vectorTextKey, lines.get(), font);
  TRef<TCachedVectorText> text = CreateCachedVectorText(font, lines.get());
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  WriteVectorText(text.get(), stream.get());
  return stream;
}

TPoint MeasureTextImage(const UnicodeString& key, const TShowEntryOpener& open, TRef<TCachedVectorText>& vectorText,
                        TTextParams& params) {
  // The vector key keeps the lines escaped; it is unescaped only when the text has to be built
  // here.
  UnicodeString vectorKey = TextKeyToVectorTextKey(key);
  params = DefaultTextParams;
  {
    // Only params are wanted from the full key; the parsed lines are thrown away with this list.
    TRef<TStringList> scratch = New<TStringList>();
    ParseTextParamsKey(UnescapeKeyText(key), scratch.get(), params);
  }
  TRef<TStream> stream = OpenShowEntry(open, VectorTextEntryName(vectorKey));
  // No pre-built entry, or no show: the text is laid out now from the unescaped key with the
  // installed fonts.
  if (!stream) stream = BuildVectorTextStream(UnescapeKeyText(vectorKey));
  TRef<TFileAccessorCacheReader> reader = New<TFileAccessorCacheReader>(open);
  // Each font key the stream names goes to the reader, so glyphs of fonts missing here can come
  // from the show.
  ReadVectorText(vectorText, stream.get(), [&reader](const UnicodeString& fontKey) { reader->LoadFont(fontKey); });
  TFloatPoint size = GetVectorTextSize(vectorText.get(), params.Scale, float(params.LineSpacing));
  return TPoint{int32_t(std::nearbyint(size.X)), int32_t(std::nearbyint(size.Y))};
}

// TTextColorLayer

void TTextColorLayer::Create(TImage* image) {
  TRefObject::Create();
  Image = TRef<TImage>::Share(image);
}

// TTextBitmapStore

void TTextBitmapStore::Create(const UnicodeString& key, TPoint size, const TLoadParams& loadParams,
                              TCachedVectorText* vectorText, const TTextParams& params) {
  TSysBitmapStore::Create(key, size, PixelFormatA8R8G8B8, loadParams);
  VectorText = TRef<TCachedVectorText>::Share(vectorText);
  Params = params;
}

void TTextBitmapStore::Dispose() {
  VectorText.reset();
  TSysBitmapStore::Dispose();
}

TFloatPoint TTextBitmapStore::GetTextSize() {
  return GetVectorTextSize(VectorText.get(), Params.Scale, float(Params.LineSpacing));
}

void TTextBitmapStore::GetTextBounds(TFloatRect& rect, double scale) {
  GetVectorTextRect(VectorText.get(), rect, scale == 0 ? Params.Scale : scale, float(Params.LineSpacing));
}

double TTextBitmapStore::GetLineHeight() { return GetVectorTextLineHeight(VectorText.get(), Params.Scale); }

void TTextBitmapStore::DecodeLevel(TMipLevelResult& result, int32_t level) {
  result = TMipLevelResult();
  // Only level 0 is produced here; any other level, or a store without vector text, gets the empty
  // result.
  if (level != 0 || !VectorText) return;
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->LineRects.Clear();
  // The producer borrows VectorText without owning it; the store's own reference keeps it alive
  // while rendering.
  producer->SetVectorText(VectorText.get(), false);
  producer->Alignment = Params.Alignment;
  producer->LineSpacing = float(Params.LineSpacing);
  producer->KeepColorLayer = true;
  TRef<TImage> image =
      producer->RenderEx(0xFFFFFFFF, 0x00FFFFFF, Params.Scale, (Params.Style & fsUnderline) != 0,
                         (Params.Style & fsStrikeOut) != 0, TFloatPoint{Params.OffsetX, Params.OffsetY}, u"txtbitmapstore");
  AddTag(New<TRectListWrapper>(producer->LineRects).get());
  // The colour layer tag is added only when the store has no TTextColorLayer yet.
  if (producer->ColorLayer && !FindTag<TTextColorLayer>(this))
    AddTag(New<TTextColorLayer>(ImageFromBitmap(producer->ColorLayer.get(), true, UnicodeString()).get()).get());
  result.Bitmap = image->GetBitmap()->Clone();
  result.Owned = true;
  result.Level = 0;
  TagInkBounds(this, result.Bitmap.get());
}

// Identity cubes

void FillIdentityLut24(TDirectBitmap* cube) {
  if (!cube || cube->GetBytesPerPixel() != 3) return;
  // Writes are limited to what the bitmap has: a bitmap 16 pixels wide fills only k = 0..15 of
  // each row.
  int32_t rows = std::min(cube->Height, 1024), pixels = std::min(cube->Width, 32);
  for (int32_t row = 0; row < rows; ++row) {
    TFColor* p = cube->Rows24(row);
    // Row 37 is cell i = 1, j = 5, so its pixel k = 0 is (8, 41, 0).
    for (int32_t k = 0; k < pixels; ++k) p[k] = TFColor{CubeLevel(row / 32), CubeLevel(row % 32), CubeLevel(k)};
  }
}

void FillIdentityLut32(TSysBitmap* cube) {
  if (!cube || cube->GetBytesPerPixel() != 4) return;
  int32_t rows = std::min(cube->Height, 1024), pixels = std::min(cube->Width, 32);
  for (int32_t row = 0; row < rows; ++row) {
    auto* p = reinterpret_cast<TFColorA*>(cube->Row(row));
    for (int32_t k = 0; k < pixels; ++k)
      p[k] = TFColorA{CubeLevel(row / 32), CubeLevel(row % 32), CubeLevel(k), 255};
  }
}
