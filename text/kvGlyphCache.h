// Glyph and font caches. A show plays its texts exactly as they were laid
// out when it was made, also where its fonts are missing: it carries every
// text's layout as serialised vector text (which glyph of which font at
// which pen position, line by line) and, per font, a glyph stream with the
// outlines and metrics of the glyphs used. In memory, one process-wide font
// cache holds a glyph cache per font key, and the cached vector text holds
// only glyph references resolved through it. Without a stored layout the
// same structures are built from the installed fonts.
//
// The font cache has no lock: its users must not reach it from two threads
// at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/kvStream.h"
#include "core/kvStrings.h"
#include "text/kvTextProducer2.h"

// One glyph of one font, in pixels at the size Info.Size.
class TGlyphData : public TRefObject {
 public:
  TGlyphInfo Info;
  TPath Outline;
  // A glyph laid out with the installed fonts in a face of colour glyphs;
  // not part of the glyph streams.
  TRef<TColorGlyph> Color;
};

class TGlyphCache : public TRefObject {
 public:
  // Linear search on the glyph index; nil and index -1 when absent.
  TGlyphData* FindGlyph(uint16_t glyphIndex, int32_t& index);
  // Appends copies of info and path; the info's font key must be this
  // cache's.
  TGlyphData* AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t& index);
  void Clear();
  // Clear, then one glyph stream; a short stream raises the stream read
  // error with what was read so far kept.
  void LoadFromStream(TStream* stream);

  std::vector<TRef<TGlyphData>> Glyphs;
  // The font key ("Name:" and the style words).
  UnicodeString FontName;

 protected:
  void Dispose() override;
};

class TFontCache : public TRefObject {
 public:
  // The first font of exactly this key (case matters); nil and -1 when none.
  TGlyphCache* FindFont(const UnicodeString& key, int32_t& index);
  TGlyphCache* AddFont(const UnicodeString& key, int32_t& index);
  // A new unnamed font, named by the stream it then loads.
  TGlyphCache* NewFont();
  void Clear();
  // Another id empties the cache, so that one show's glyphs never serve
  // another.
  void SetOwnerGuid(const UnicodeString& id);

  std::vector<TRef<TGlyphCache>> Fonts;
  UnicodeString OwnerGuid;

 protected:
  void Dispose() override;
};

// The process's font cache, from unit start to unit end.
extern TRef<TFontCache> FontCache;

// One glyph of a cached line: which glyph of which font, its pen x and the
// size it is drawn at.
struct TGlyphPointer {
  uint16_t GlyphIndex = 0;
  UnicodeString FontKey;
  int32_t X = 0;
  float Size = 0;
};

struct TGlyphLine {
  std::vector<TGlyphPointer> Glyphs;
};

// Vector text whose glyphs are resolved through FontCache: usable while the
// fonts it names stay cached. A glyph that is not cached has no ink and
// zero metrics, and is left out of the line bounds.
class TCachedVectorText : public TVectorText {
 public:
  void Create(int32_t lineCount);

  void GetLineBounds(TLineMetrics& metrics, int32_t line) override;
  int32_t GetGlyphCount(int32_t line) override;
  // Scaled from the size the glyph was cached at; the metrics are not.
  void GetGlyphOutline(TPath& path, int32_t line, int32_t glyph) override;
  void GetGlyphInfo(TGlyphMetrics& metrics, int32_t line, int32_t glyph) override;
  TColorGlyph* GetColorGlyph(int32_t line, int32_t glyph, float& scale) override;

  std::vector<TGlyphLine> Lines;

 private:
  const TGlyphPointer& Pointer(int32_t line, int32_t glyph) const;
  static TGlyphData* FindData(const TGlyphPointer& pointer);
};

// Lays the lines out with the installed fonts and fills FontCache. A font
// without outlines is replaced by "Arial" (in font as well).
TRef<TCachedVectorText> CreateCachedVectorText(TFontParams& font, TStringList* lines);
// The serialised vector text at the stream's position; text must be a
// cached vector text.
void WriteVectorText(TVectorText* text, TStream* stream);
// Called with the font key of every glyph read, right after it is added.
using TFontKeyEvent = std::function<void(const UnicodeString& fontKey)>;
// Reads one serialised vector text from the start of the stream into text,
// which is set as soon as its line count is read: on a short or damaged
// stream the stream read error passes with what was read so far kept.
void ReadVectorText(TRef<TCachedVectorText>& text, TStream* stream, const TFontKeyEvent& onFontKey);

void InitKvGlyphCache();
void DoneKvGlyphCache();
