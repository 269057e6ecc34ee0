/*
 * Marks right-to-left runs with directional isolate controls and splits lines without breaking
 * them. `IsolateRightToLeftRuns` walks the UTF-16 text, joining surrogate pairs, and writes an
 * opening isolate where a run begins and a pop where it ends, judging each character by a block
 * table. `SplitKeepingIsolates` counts which isolates are open before the split point, closing
 * them at the head's end and reopening them at the tail's start.
 */
#include "text/BidiIsolates.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/kvCaseFolding.h"

namespace {

constexpr char16_t LeftToRightIsolate = 0x2066, FirstStrongIsolate = 0x2068, RightToLeftIsolate = 0x2067,
                   PopIsolate = 0x2069;

// Every character of bidirectional class R or AL lies in these blocks:
// Hebrew to Arabic Extended-A, the Hebrew and Arabic presentation forms,
// and the right-to-left blocks of the supplementary planes.
constexpr std::pair<char32_t, char32_t> RightToLeftBlocks[] = {
    {0x0590, 0x08FF}, {0xFB1D, 0xFDFF}, {0xFE70, 0xFEFE}, {0x10800, 0x10FFF}, {0x1E800, 0x1EFFF},
};

// Block bounds are inclusive at both ends.
bool InRightToLeftBlock(char32_t c) {
  return std::any_of(std::begin(RightToLeftBlocks), std::end(RightToLeftBlocks),
                     [c](const auto& block) { return c >= block.first && c <= block.second; });
}

}  // namespace

UnicodeString IsolateRightToLeftRuns(const UnicodeString& text) {
  UnicodeString isolated;
  isolated.reserve(text.size() + 8);
  bool inRun = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c = text[i];
    size_t units = 1;
    // A high surrogate followed by a low one becomes one code point: D802 DC00 gives 0x10000 + (2
    // << 10) + 0 = 0x10800, inside a listed block. A lone surrogate is taken as itself and lies in
    // no block.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    // Combining marks leave the run state alone, so a mark stays on the side of the character
    // before it.
    if (!IsCombiningMark(c)) {
      bool rightToLeft = InRightToLeftBlock(c);
      if (rightToLeft != inRun) isolated += rightToLeft ? RightToLeftIsolate : PopIsolate;
      inRun = rightToLeft;
    }
    isolated.append(text, i, units);
    i += units;
  }
  // A run that reaches the end of the text is closed there.
  if (inRun) isolated += PopIsolate;
  return isolated;
}

bool IsIsolateControl(char16_t c) { return c >= LeftToRightIsolate && c <= PopIsolate; }

void SplitKeepingIsolates(const UnicodeString& line, size_t at, UnicodeString& head, UnicodeString& tail) {
  at = std::min(at, line.size());
  std::vector<char16_t> open;
  for (size_t i = 0; i < at; ++i) {
    char16_t c = line[i];
    if (c == LeftToRightIsolate || c == RightToLeftIsolate || c == FirstStrongIsolate)
      open.push_back(c);
    else if (c == PopIsolate && !open.empty())
      open.pop_back();
  }
  head = line.substr(0, at);
  head.append(open.size(), PopIsolate);
  // The open isolates are reopened in the order they were opened.
  tail = UnicodeString(open.begin(), open.end()) + line.substr(at);
}
