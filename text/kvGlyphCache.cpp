/*
 * Keeps glyph outlines and metrics per font key in the process-wide FontCache, and lets cached
 * vector text refer to them by font key and glyph index. CreateCachedVectorText fills the cache
 * from a vectorizer, WriteVectorText and ReadVectorText move a layout through a stream, and
 * TGlyphCache::LoadFromStream restores one font's glyphs. Reading refuses any count the remaining
 * bytes cannot hold before allocating for it. Lookups are linear, so the first entry with a key or
 * glyph index wins. FontCache exists only between InitKvGlyphCache and DoneKvGlyphCache.
 */
#include "text/kvGlyphCache.h"

#include "core/sxExceptions.h"

TRef<TFontCache> FontCache;

namespace {
constexpr const char* KvGlyphCacheUnit = "kvGlyphCache";

// Smallest records, to refuse counts that the rest of a stream cannot hold
// before anything is allocated for them.
constexpr int64_t LineRecordSize = 4;
// A glyph pointer is a 4-byte pen x, a 4-byte size, a 2-byte glyph index and a key whose length
// field alone takes 4 bytes: 14.
constexpr int64_t GlyphPointerSize = 14;
// A glyph record is a 2-byte index, five 4-byte integers, a 4-byte size and a 4-byte point count:
// 2 + 20 + 4 + 4 = 30.
constexpr int64_t GlyphRecordSize = 30;
// A path point is two 4-byte floats and a 4-byte kind.
constexpr int64_t PathPointSize = 12;

// A count read from a stream: negative, or more records than the stream
// has bytes for, is a damaged stream.
int32_t ReadCount(TStream* stream, int64_t recordSize) {
  int32_t count = stream->ReadLongInt();
  // Dividing the remaining bytes instead of multiplying the count cannot overflow; with 100 bytes
  // left and 30-byte records, at most 3 are allowed.
  if (count < 0 || count > stream->GetRemaining() / recordSize) throw EStreamReadError();
  return count;
}

UnicodeString ReadKey(TStream* stream) {
  // A key is a 32-bit character count followed by UTF-16 code units, low byte first; each unit
  // takes 2 bytes, which bounds the count.
  int32_t length = ReadCount(stream, 2);
  std::vector<uint8_t> bytes(size_t(length) * 2);
  // An empty key reads no bytes; a short read is a damaged stream.
  if (length > 0 && stream->Read(bytes, int32_t(bytes.size())) != int32_t(bytes.size())) throw EStreamReadError();
  UnicodeString key(size_t(length), u'\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return key;
}

void WriteKey(TStream* stream, const UnicodeString& key) {
  stream->WriteLongInt(int32_t(key.size()));
  std::vector<uint8_t> bytes(key.size() * 2);
  for (size_t i = 0; i < key.size(); ++i) {
    bytes[2 * i] = uint8_t(key[i]);
    bytes[2 * i + 1] = uint8_t(key[i] >> 8);
  }
  // An empty key writes only its zero count.
  if (!bytes.empty() && stream->Write(bytes, int32_t(bytes.size())) != int32_t(bytes.size())) throw EStreamWriteError();
}
}  // namespace

// TGlyphCache

void TGlyphCache::Dispose() {
  Clear();
  TRefObject::Dispose();
}

TGlyphData* TGlyphCache::FindGlyph(uint16_t glyphIndex, int32_t& index) {
  for (size_t i = 0; i < Glyphs.size(); ++i) {
    if (Glyphs[i]->Info.GlyphIndex == glyphIndex) {
      index = int32_t(i);
      return Glyphs[i].get();
    }
  }
  index = -1;
  return nullptr;
}

TGlyphData* TGlyphCache::AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t& index) {
  // Every glyph must carry its cache's font key, since FindData reaches glyphs only through that
  // key.
  Assert(info.FontKey == FontName, u"", KvGlyphCacheUnit, 456);
  TRef<TGlyphData> data = New<TGlyphData>();
  data->Info = info;
  data->Outline = path;
  Glyphs.push_back(data);
  index = int32_t(Glyphs.size()) - 1;
  return data.get();
}

void TGlyphCache::Clear() { Glyphs.clear(); }

void TGlyphCache::LoadFromStream(TStream* stream) {
  Clear();
  // The glyph count comes before the font key and is checked against the 30-byte minimum per
  // glyph.
  int32_t count = ReadCount(stream, GlyphRecordSize);
  FontName = ReadKey(stream);
  Glyphs.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TRef<TGlyphData> data = New<TGlyphData>();
    // The glyph joins the cache before its fields are read, so a stream that ends mid-glyph leaves
    // it in place, partly filled.
    Glyphs.push_back(data);
    TGlyphInfo& info = data->Info;
    info.GlyphIndex = stream->ReadWord();
    info.A = stream->ReadLongInt();
    info.B = stream->ReadLongInt();
    info.C = stream->ReadLongInt();
    info.Ascent = stream->ReadLongInt();
    info.Descent = stream->ReadLongInt();
    info.Size = stream->ReadSingle();
    int32_t points = ReadCount(stream, PathPointSize);
    TPath& outline = data->Outline;
    outline.Items.resize(size_t(points));
    for (int32_t p = 0; p < points; ++p) {
      TPathItem& item = outline.Items[size_t(p)];
      item.X = stream->ReadSingle();
      item.Y = stream->ReadSingle();
      item.Kind = stream->ReadLongInt();
      // Count grows only after all three fields of a point are read, so it covers complete points
      // even when a read fails.
      outline.Count = p + 1;
    }
  }
}

// TFontCache

void TFontCache::Dispose() {
  Clear();
  TRefObject::Dispose();
}

TGlyphCache* TFontCache::FindFont(const UnicodeString& key, int32_t& index) {
  for (size_t i = 0; i < Fonts.size(); ++i) {
    if (Fonts[i]->FontName == key) {
      index = int32_t(i);
      return Fonts[i].get();
    }
  }
  index = -1;
  return nullptr;
}

TGlyphCache* TFontCache::AddFont(const UnicodeString& key, int32_t& index) {
  TGlyphCache* font = NewFont();
  font->FontName = key;
  // NewFont has just appended, so the new font is the last one.
  index = int32_t(Fonts.size()) - 1;
  return font;
}

TGlyphCache* TFontCache::NewFont() {
  Fonts.push_back(New<TGlyphCache>());
  return Fonts.back().get();
}

void TFontCache::Clear() { Fonts.clear(); }

void TFontCache::SetOwnerGuid(const UnicodeString& id) {
  // Setting the same id keeps the cached glyphs.
  if (id == OwnerGuid) return;
  OwnerGuid = id;
  Clear();
}

// TCachedVectorText

void TCachedVectorText::Create(int32_t lineCount) {
  TVectorText::Create();
  // A negative count makes an empty text.
  LineCount = std::max(lineCount, 0);
  Lines.resize(size_t(LineCount));
}

const TGlyphPointer& TCachedVectorText::Pointer(int32_t line, int32_t glyph) const {
  Assert(line >= 0 && line < int32_t(Lines.size()), u"", KvGlyphCacheUnit, 240);
  const std::vector<TGlyphPointer>& glyphs = Lines[size_t(line)].Glyphs;
  Assert(glyph >= 0 && glyph < int32_t(glyphs.size()), u"", KvGlyphCacheUnit, 241);
  return glyphs[size_t(glyph)];
}

TGlyphData* TCachedVectorText::FindData(const TGlyphPointer& pointer) {
  if (!FontCache) return nullptr;
  int32_t index;
  TGlyphCache* font = FontCache->FindFont(pointer.FontKey, index);
  return font ? font->FindGlyph(pointer.GlyphIndex, index) : nullptr;
}

int32_t TCachedVectorText::GetGlyphCount(int32_t line) {
  Assert(line >= 0 && line < int32_t(Lines.size()), u"", KvGlyphCacheUnit, 240);
  return int32_t(Lines[size_t(line)].Glyphs.size());
}

void TCachedVectorText::GetGlyphInfo(TGlyphMetrics& metrics, int32_t line, int32_t glyph) {
  const TGlyphPointer& pointer = Pointer(line, glyph);
  TGlyphData* data = FindData(pointer);
  // An uncached glyph gets zero metrics, but its X still comes from the pointer.
  metrics = data ? GlyphMetricsOf(data->Info) : TGlyphMetrics();
  metrics.X = pointer.X;
}

void TCachedVectorText::GetGlyphOutline(TPath& path, int32_t line, int32_t glyph) {
  const TGlyphPointer& pointer = Pointer(line, glyph);
  TGlyphData* data = FindData(pointer);
  path.Count = 0;
  if (!data) return;
  const TPath& outline = data->Outline;
  // A glyph stored without a size is drawn as stored.
  float k = data->Info.Size != 0 ? pointer.Size / data->Info.Size : 1.0f;
  // Points are scaled by the pointer's size over the cached size: a glyph cached at 20 and drawn
  // at 30 gives k = 1.5, so (4, −10) becomes (6, −15). Count stays zero until every point is
  // written.
  path.Items.resize(size_t(outline.Count));
  for (int32_t i = 0; i < outline.Count; ++i) {
    const TPathItem& from = outline.Items[size_t(i)];
    path.Items[size_t(i)] = TPathItem{float(double(from.X) * k), float(double(from.Y) * k), from.Kind};
  }
  path.Count = outline.Count;
}

TColorGlyph* TCachedVectorText::GetColorGlyph(int32_t line, int32_t glyph, float& scale) {
  const TGlyphPointer& pointer = Pointer(line, glyph);
  TGlyphData* data = FindData(pointer);
  if (!data || !data->Color) return nullptr;
  // The scale is the same as for the outline; it is left untouched when nil is returned.
  scale = data->Info.Size != 0 ? pointer.Size / data->Info.Size : 1.0f;
  return data->Color.get();
}

void TCachedVectorText::GetLineBounds(TLineMetrics& metrics, int32_t line) {
  TLineBounds bounds;
  int32_t count = GetGlyphCount(line);
  for (int32_t j = 0; j < count; ++j) {
    const TGlyphPointer& pointer = Pointer(line, j);
    TGlyphData* data = FindData(pointer);
    if (!data) continue;
    TGlyphMetrics glyph;
    GetGlyphInfo(glyph, line, j);
    bounds.Add(glyph);
    const float k = data->Info.Size != 0 ? pointer.Size / data->Info.Size : 1.0f;
    // Ink comes from the cached outline, scaled as in GetGlyphOutline, plus the colour glyph's box
    // top and bottom when there is one.
    bounds.AddInk(data->Outline, k);
    if (data->Color) bounds.AddInk(data->Color->Box.Top * k, data->Color->Box.Bottom * k);
  }
  bounds.Finish(metrics, this);
}

// Building, writing and reading

TRef<TCachedVectorText> CreateCachedVectorText(TFontParams& font, TStringList* lines) {
  // Without a vectorizer the text keeps its line count, with every line empty.
  TRef<TVectorizer> vectorizer = VectorizerFactory ? VectorizerFactory() : nullptr;
  int32_t count = lines ? lines->GetCount() : 0;
  TRef<TCachedVectorText> text = New<TCachedVectorText>(count);
  if (!vectorizer) return text;
  // The face is swapped before the decoration metrics are read, so both the metrics and the layout
  // use the replacement.
  if (!vectorizer->IsOutlineFont(font)) font.FontName = u"Arial";
  vectorizer->GetDecorationMetrics(text->Metrics, font);
  TPath outline;
  for (int32_t i = 0; i < count; ++i) {
    TRef<TTextElementEx> ex = LayOutLine(vectorizer.get(), font, lines->GetString(i), KvGlyphCacheUnit, 520);
    std::vector<TGlyphPointer>& glyphs = text->Lines[size_t(i)].Glyphs;
    int32_t glyphCount = ex->GetGlyphCount();
    glyphs.reserve(size_t(std::max(glyphCount, 0)));
    for (int32_t j = 0; j < glyphCount; ++j) {
      TGlyphInfo info;
      ex->GetGlyphInfo(j, info);
      int32_t index;
      // FontCache must exist here (between unit start and end); only the vectorizer check guards
      // this path.
      TGlyphCache* cache = FontCache->FindFont(info.FontKey, index);
      if (!cache) cache = FontCache->AddFont(info.FontKey, index);
      // A glyph already cached keeps its first outline; only new glyphs are vectorized.
      if (!cache->FindGlyph(info.GlyphIndex, index)) {
        outline.Count = 0;
        vectorizer->GetGlyphOutline(info, outline);
        TGlyphData* data = cache->AddGlyph(info, outline, index);
        // An empty outline marks a colour glyph, which is asked for separately and kept only in
        // memory.
        if (outline.Count == 0) data->Color = vectorizer->GetColorGlyph(info);
      }
      glyphs.push_back(TGlyphPointer{info.GlyphIndex, info.FontKey, info.X, info.Size});
    }
  }
  return text;
}

void WriteVectorText(TVectorText* text, TStream* stream) {
  auto* cached = dynamic_cast<TCachedVectorText*>(text);
  Assert(cached != nullptr, u"", KvGlyphCacheUnit, 328);
  // Order: line count, ascent, descent, four metric floats, then for each line its glyph count and
  // its pointers (pen x, size, glyph index, key). ReadVectorText reads the same order.
  stream->WriteLongInt(cached->LineCount);
  stream->WriteLongInt(cached->Metrics.Ascent);
  stream->WriteLongInt(cached->Metrics.Descent);
  stream->WriteSingle(cached->Metrics.UnderlinePosition);
  stream->WriteSingle(cached->Metrics.UnderlineSize);
  stream->WriteSingle(cached->Metrics.StrikeOutPosition);
  stream->WriteSingle(cached->Metrics.StrikeOutSize);
  for (const TGlyphLine& line : cached->Lines) {
    stream->WriteLongInt(int32_t(line.Glyphs.size()));
    for (const TGlyphPointer& pointer : line.Glyphs) {
      stream->WriteLongInt(pointer.X);
      stream->WriteSingle(pointer.Size);
      stream->WriteWord(pointer.GlyphIndex);
      WriteKey(stream, pointer.FontKey);
    }
  }
}

void ReadVectorText(TRef<TCachedVectorText>& text, TStream* stream, const TFontKeyEvent& onFontKey) {
  // Reading always starts at byte 0, whatever the stream's position.
  stream->SetPosition(0);
  int32_t lines = stream->ReadLongInt();
  // Each line needs at least its 4-byte glyph count.
  if (lines < 0 || lines > stream->GetRemaining() / LineRecordSize) throw EStreamReadError();
  text = New<TCachedVectorText>(lines);
  text->Metrics.Ascent = stream->ReadLongInt();
  text->Metrics.Descent = stream->ReadLongInt();
  text->Metrics.UnderlinePosition = stream->ReadSingle();
  text->Metrics.UnderlineSize = stream->ReadSingle();
  text->Metrics.StrikeOutPosition = stream->ReadSingle();
  text->Metrics.StrikeOutSize = stream->ReadSingle();
  for (int32_t i = 0; i < lines; ++i) {
    std::vector<TGlyphPointer>& glyphs = text->Lines[size_t(i)].Glyphs;
    int32_t count = ReadCount(stream, GlyphPointerSize);
    glyphs.reserve(size_t(count));
    for (int32_t j = 0; j < count; ++j) {
      TGlyphPointer pointer;
      pointer.X = stream->ReadLongInt();
      pointer.Size = stream->ReadSingle();
      pointer.GlyphIndex = stream->ReadWord();
      pointer.FontKey = ReadKey(stream);
      glyphs.push_back(std::move(pointer));
      // The callback runs after the pointer is stored, once per glyph in reading order, repeated
      // keys included.
      if (onFontKey) onFontKey(glyphs.back().FontKey);
    }
  }
}

void InitKvGlyphCache() { FontCache = New<TFontCache>(); }

void DoneKvGlyphCache() { FontCache.reset(); }
