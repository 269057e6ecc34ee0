/*
 * Builds and serves the simple case-folding tables and a combining-mark bit set, and folds and
 * compares UTF-16 text with them. InitCaseFolding expands the folding runs into 256-entry pages.
 * Each page is created on first use and kept both in the block table and in a linked list that
 * holds its reference. The text functions walk code point by code point, join surrogate pairs and
 * look each point up through the block table. A block without a page folds to itself.
 * DoneCaseFolding empties the table before it releases the pages.
 */
#include "core/kvCaseFolding.h"

#include <algorithm>
#include <bitset>

#include "core/UnicodeTables.h"

// Indexed by code point shr 8, so there are 0x10FFFF shr 8 plus 1 entries, that is 0x1100 (4352).
const TCharPage* CaseFoldingPages[(MaxCodePoint >> 8) + 1] = {};

namespace {
// Head of the list of all pages; the list owns one reference to each.
TCharPage* FirstPage = nullptr;

// Combining marks of the Basic Multilingual Plane, one bit per code point.
std::bitset<0x10000>* CombiningMarks = nullptr;

// An inclusive range of BMP code points; InitCaseFolding sets every bit from First to Last.
struct TMarkRange {
  uint16_t First, Last;
};

// The marks of general category M as of Unicode 3.0.
constexpr TMarkRange MarkRanges[] = {
    {0x0300, 0x034E}, {0x0360, 0x0362}, {0x0483, 0x0486}, {0x0488, 0x0489}, {0x0591, 0x05A1}, {0x05A3, 0x05B9},
    {0x05BB, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C4}, {0x064B, 0x0655}, {0x0670, 0x0670},
    {0x06D6, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0},
    {0x0901, 0x0903}, {0x093C, 0x093C}, {0x093E, 0x094D}, {0x0951, 0x0954}, {0x0962, 0x0963}, {0x0981, 0x0983},
    {0x09BC, 0x09BC}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3},
    {0x0A02, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D}, {0x0A70, 0x0A71},
    {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0AC5}, {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD}, {0x0B01, 0x0B03},
    {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B43}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B56, 0x0B57}, {0x0B82, 0x0B83},
    {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C01, 0x0C03}, {0x0C3E, 0x0C44},
    {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C82, 0x0C83}, {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8},
    {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0D02, 0x0D03}, {0x0D3E, 0x0D43}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D},
    {0x0D57, 0x0D57}, {0x0D82, 0x0D83}, {0x0DCA, 0x0DCA}, {0x0DCF, 0x0DD4}, {0x0DD6, 0x0DD6}, {0x0DD8, 0x0DDF},
    {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9},
    {0x0EBB, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39},
    {0x0F3E, 0x0F3F}, {0x0F71, 0x0F84}, {0x0F86, 0x0F87}, {0x0F90, 0x0F97}, {0x0F99, 0x0FBC}, {0x0FC6, 0x0FC6},
    {0x102C, 0x1032}, {0x1036, 0x1039}, {0x1056, 0x1059}, {0x17B4, 0x17D3}, {0x18A9, 0x18A9}, {0x20D0, 0x20E3},
    {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFB1E, 0xFB1E}, {0xFE20, 0xFE23},
};

// Returns the page of the code point's block, creating it on first use. Detach hands the new
// page's reference to the FirstPage list, which DoneCaseFolding releases. The const_cast is needed
// because the public table exposes pages as const.
TCharPage* PageFor(uint32_t codePoint) {
  Assert(codePoint <= MaxCodePoint, u"", "kvCaseFolding", 239);
  const TCharPage*& slot = CaseFoldingPages[codePoint >> 8];
  if (!slot) {
    TCharPage* page = New<TCharPage>(static_cast<int32_t>(codePoint >> 8)).Detach();
    page->Next = FirstPage;
    FirstPage = page;
    slot = page;
  }
  return const_cast<TCharPage*>(slot);
}

// The runs are delta-encoded: codePoint carries over from one run to the next, and each repetition
// adds Step before mapping. For example, if a run with Step 1, Count 3 and Offset 32 starts after
// 0x40, it maps 0x41..0x43 to 0x61..0x63. A negative Count subtracts the Offset instead, and a
// Count of 0 changes nothing.
void ApplyRuns(const TFoldRun* runs, int32_t runCount) {
  uint32_t codePoint = 0;
  for (int32_t r = 0; r < runCount; ++r) {
    const TFoldRun& run = runs[r];
    int32_t times = run.Count < 0 ? -run.Count : run.Count;
    for (int32_t i = 0; i < times; ++i) {
      codePoint += run.Step;
      uint32_t target = run.Count > 0 ? codePoint + run.Offset : codePoint - run.Offset;
      // Only the low 16 bits of the target are stored; FoldCodePoint adds the page's PlaneBase
      // back, so targets must lie in the source's plane.
      PageFor(codePoint)->Map[codePoint & 0xFF] = static_cast<uint16_t>(target);
    }
  }
}

inline bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point at Text[Pos] (a high surrogate joined with a following low
// surrogate before End); Pos moves past it.
inline uint32_t NextCodePoint(const char16_t* text, int32_t& pos, int32_t end) {
  uint32_t unit = text[pos++];
  // A high surrogate is joined only with a low surrogate before end; otherwise it is returned
  // alone. For example, D83D followed by DE00 gives 0x10000 + (0x3D shl 10) + 0x200 = 0x1F600.
  if (IsHighSurrogate(unit) && pos < end && IsLowSurrogate(text[pos]))
    return 0x10000 + ((unit - 0xD800) << 10) + (text[pos++] - 0xDC00);
  return unit;
}
}  // namespace

void TCharPage::Create(int32_t pageIndex) {
  TRefObject::Create();
  PageIndex = pageIndex;
  // For page 0x104 (U+10400..U+104FF), PlaneBase is 0x10000 and Map[0] is 0x0400, so the identity
  // folding gives back 0x10400.
  PlaneBase = (pageIndex << 8) & 0xFF0000;
  for (int32_t i = 0; i < 256; ++i) Map[i] = static_cast<uint16_t>(pageIndex * 256 + i);
}

int32_t FoldRange(UnicodeStringView text, int32_t index, int32_t count, char16_t* out, int32_t& outPos,
                  int32_t outEnd) {
  // The 1-based index becomes a 0-based unit offset, and end bounds both the loop and pair
  // joining.
  int32_t start = index - 1;
  int32_t end = start + count;
  int32_t pos = start;
  while (pos < end && outPos < outEnd) {
    int32_t next = pos;
    uint32_t folded = FoldCodePoint(NextCodePoint(text.data(), next, end));
    if (folded > 0xFFFF) {
      Assert(folded <= MaxCodePoint, u"Illegal char range for surrogates", "kvCaseFolding", 90);
      // A pair that needs two units but finds fewer free stops the loop without advancing pos, so
      // the return value counts only the units actually consumed.
      if (outEnd - outPos < 2) break;
      folded -= 0x10000;
      out[outPos++] = static_cast<char16_t>(0xD800 | (folded >> 10));
      out[outPos++] = static_cast<char16_t>(0xDC00 | (folded & 0x3FF));
    } else {
      out[outPos++] = static_cast<char16_t>(folded);
    }
    pos = next;
  }
  return pos - start;
}

UnicodeString FoldCase(UnicodeStringView text, int32_t index, int32_t count) {
  constexpr int32_t ChunkSize = 1024;
  char16_t chunk[ChunkSize];
  UnicodeString result;
  // A count of 0 or less returns an empty string without touching text.
  if (count <= 0) return result;
  result.reserve(static_cast<size_t>(count));
  while (count > 0) {
    int32_t outPos = 0;
    // Each call makes progress because an empty 1024-unit chunk always has room for at least one
    // pair, so done is at least 1 and the loop ends.
    int32_t done = FoldRange(text, index, count, chunk, outPos, ChunkSize);
    result.append(chunk, static_cast<size_t>(outPos));
    index += done;
    count -= done;
  }
  return result;
}

// Folds the whole text, starting at index 1.
UnicodeString FoldCase(UnicodeStringView text) { return FoldCase(text, 1, static_cast<int32_t>(text.size())); }

int32_t CompareFolded(const char16_t* a, const char16_t* b, int32_t count) {
  int32_t i = 0;
  while (i < count && a[i] == b[i]) ++i;
  // Identical units fold identically, so only the part from the first raw difference needs
  // folding.
  if (i == count) return 0;
  // Compare a pair whole when the difference is in its low surrogate.
  if (i > 0 && IsHighSurrogate(a[i - 1])) --i;
  // From here both sides are decoded independently. The loop ends with 0 once either position
  // reaches count.
  int32_t posA = i, posB = i;
  while (posA < count && posB < count) {
    uint32_t foldedA = FoldCodePoint(NextCodePoint(a, posA, count));
    uint32_t foldedB = FoldCodePoint(NextCodePoint(b, posB, count));
    // This is a plain code point difference; for example, a folded 'a' (0x61) against 'b' (0x62)
    // gives -1.
    if (foldedA != foldedB) return static_cast<int32_t>(foldedA) - static_cast<int32_t>(foldedB);
  }
  return 0;
}

bool SameText(UnicodeStringView a, UnicodeStringView b) {
  // The length check comes first, so texts of different unit counts never compare as equal.
  return a.size() == b.size() && CompareFolded(a.data(), b.data(), static_cast<int32_t>(a.size())) == 0;
}

int32_t CompareTextRange(UnicodeStringView a, UnicodeStringView b, int32_t indexA, int32_t indexB, int32_t countA,
                         int32_t countB) {
  indexA = std::max(indexA, 1);
  indexB = std::max(indexB, 1);
  // Counts are cut to what remains after the index. For example, with a.size() 5, indexA 4 and
  // countA 10, the limit is 5 - 4 + 1 = 2, so countA becomes 2. An index past the end gives 0.
  countA = std::clamp(countA, 0, std::max(static_cast<int32_t>(a.size()) - indexA + 1, 0));
  countB = std::clamp(countB, 0, std::max(static_cast<int32_t>(b.size()) - indexB + 1, 0));
  const char16_t* pa = a.data() + indexA - 1;
  const char16_t* pb = b.data() + indexB - 1;
  if (countA == countB) return CompareFolded(pa, pb, countA);
  int32_t result = CompareFolded(pa, pb, std::min(countA, countB));
  // With an equal common part, countA - countB makes the shorter range negative, that is, smaller.
  return result != 0 ? result : countA - countB;
}

// The bit set exists only between InitCaseFolding and DoneCaseFolding, and code points above
// 0xFFFF are never marks.
bool IsCombiningMark(uint32_t codePoint) { return codePoint <= 0xFFFF && CombiningMarks->test(codePoint); }

void InitCaseFolding() {
  ApplyRuns(CaseFoldingRuns, CaseFoldingRunCount);
  CombiningMarks = new std::bitset<0x10000>();
  for (const TMarkRange& range : MarkRanges)
    for (uint32_t cp = range.First; cp <= range.Last; ++cp) CombiningMarks->set(cp);
}

void DoneCaseFolding() {
  // The table slots are cleared before the pages are released, so later lookups fold to identity
  // instead of reaching freed pages.
  delete CombiningMarks;
  CombiningMarks = nullptr;
  std::fill(std::begin(CaseFoldingPages), std::end(CaseFoldingPages), nullptr);
  while (FirstPage) {
    TCharPage* page = FirstPage;
    FirstPage = page->Next;
    page->Release();
  }
}
