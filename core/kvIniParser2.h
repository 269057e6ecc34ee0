// Input side of the object-text format, in three layers: ReadTextStream
// turns a stream's bytes into UTF-8 whatever the file's encoding, the
// tokenizer cuts UTF-8 into classified lines, and BuildIniTree turns the
// lines into keys, text lines, sections and nested object blocks.
//
// Line grammar (after leading blanks; every range loses trailing blanks):
//   blank line, ';...', '=...'      text line
//   '[' name ']' anything           section (without ']': a text line)
//   object [name][:type]            object block ('object a:b:c' is a:b of type c)
//   end                             end of the innermost object block
//   name = value                    key (name up to the first '=')
//   anything else                   text line
// The keywords ignore letter case and must not run on into an identifier
// ('objects', 'end1') or be followed by '=' ('end = 3' is a key).
#pragma once

#include <cstdint>

#include "core/kvByteString.h"
#include "core/kvByteStringUtils.h"
#include "core/kvStream.h"
#include "core/sxTypes.h"

class TIniList;

// Texts of this size or more are refused.
constexpr int64_t MaxIniTextSize = 134217728;  // 128 MiB
// Object blocks nested deeper than this make the text unreadable: every
// tree walk recurses once per level.
constexpr int32_t MaxIniDepth = 256;
// A reading makes at most this many nodes (one per line that makes one);
// the rest of the text is left out with a log line. A node costs a few
// hundred bytes, twice over once a show's project is copied: without a
// limit a small text of empty blocks claims gigabytes.
constexpr int32_t MaxIniNodes = 1000000;

// Blanks: every control byte except LF and CR, and the space.
extern const TCharSet IniWhiteSet;
extern const TCharSet IniBreakSet;
extern const TCharSet IniIdentSet;

enum TIniLineType : int32_t { ltText = 0, ltKey = 1, ltSection = 2, ltObject = 3, ltEnd = 4 };

// Results of ReadTextStream.
enum : int32_t { tsFailed = 0, tsCodePage = 1, tsUtf16 = 2, tsUtf8 = 3 };

// The stream's bytes from its position as UTF-8: after EF BB BF as they are,
// after FF FE as UTF-16LE, otherwise in CodePage (0: the ANSI code page).
// tsFailed for a null stream, a size that is unknown or 128 MiB or more,
// and a short read.
int32_t ReadTextStream(TStream* stream, uint32_t codePage, TByteString& output);
// ReadTextStream in the ANSI code page; false (and empty bytes) on failure.
bool ReadTextBytes(TStream* stream, TByteString& bytes);

struct TText {
  TByteString Data;  // owns Bytes, or empty when they belong to a stream
  const uint8_t* Bytes = nullptr;
  int32_t Pos = 0;  // start of the next line
  int32_t End = 0;
};

// The tokenizer.
class TIniParserParams {
 public:
  void Init(TByteString data);
  // The stream's text as ReadTextBytes reads it; false when that fails. The
  // UTF-8 or ASCII bytes of a memory stream are read where they are, not
  // copied: the stream must stay unchanged while this tokenizer is in use.
  bool InitFromStream(TStream* stream);
  // Classifies the line at Text.Pos, fills the ranges and moves past the
  // line and its break (CR LF, LF CR, CR or LF).
  TIniLineType ReadLine();
  TByteString GetName() const;
  TByteString GetValue() const;
  UnicodeString GetNameText() const;
  bool AtEnd() const { return Text.Pos >= Text.End; }

  int32_t NamePos = 0;
  int32_t NameLen = 0;
  int32_t ValuePos = 0;
  int32_t ValueLen = 0;
  TText Text;
  int32_t LineStart = 0;

 private:
  TByteString Range(int32_t pos, int32_t length) const;
};

// Builds lines into Target until the data ends or MaxIniNodes nodes are
// made. SectionHolder (the file at top level) receives sections; without
// one a section or end line stops the reading. Same-named sections merge,
// object blocks nest. False when the blocks nest deeper than MaxIniDepth
// (what was read stays in Target).
bool BuildIniTree(TIniList* target, TIniParserParams& parser, TIniList* sectionHolder);
