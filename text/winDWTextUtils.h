// Face coverage and the family list read from the platform's DirectWrite
// side, and the page sets coverage is kept in.
#pragma once

#include "core/kvStrings.h"
#include "imaging/kvColors.h"

class TFontUnicodeChars;

// The core has a bit array of the same name: these page sets live in this
// unit's namespace so that both can be linked into one program.
namespace winDWTextUtils {

// The code points of one 256-code-point page.
class TBitSet : public TRefObject {
 public:
  virtual bool Contains(int32_t index) const { return (Bits[index >> 6] >> (index & 63)) & 1; }
  void Include(int32_t index) { Bits[index >> 6] |= uint64_t(1) << (index & 63); }
  // Marks low..high, both within 0..255.
  void IncludeRange(int32_t low, int32_t high);

  uint64_t Bits[4] = {};
};

// The one shared set of a page that is entirely covered.
class TFullBitSet : public TBitSet {
 public:
  bool Contains(int32_t) const override { return true; }
};
extern TRef<TFullBitSet> FullBitSet;

}  // namespace winDWTextUtils

using winDWTextUtils::FullBitSet;
using winDWTextUtils::TFullBitSet;

// Decided once: the system font collection answers per-face coverage.
bool IsDirectWriteCoverageAvailable();
// Adds the coverage of the face of font to chars; true when it was read.
bool GetFontCoverageDW(const TFontParams& font, TFontUnicodeChars* chars);
// The family names of the system collection, each shorter than 32
// characters, without trailing control characters or blanks.
void EnumFontFamiliesDW(TStringList* list);

void InitWinDWTextUtils();
void DoneWinDWTextUtils();
