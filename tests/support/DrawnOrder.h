// Where the interface's text layout draws the characters of a line, from
// the shaping the drawing itself does, and whether a line draws its parts
// in the order given.
#pragma once

#include <string>
#include <vector>

#include "core/kvCaseFolding.h"
#include "core/winGdiAPI.h"
#include "tests/support/Utf8Text.h"
#include "text/kvTextServices.h"
#include "text/winFontUtils.h"

// Per UTF-16 unit of text, the x of its cluster's first glyph on a line
// drawn in the default interface font; empty when the layout failed.
inline std::vector<int32_t> DrawnX(const UnicodeString& text) {
  TFontParams params;
  FontUtils->GetDefaultFontParams(params);
  HDC dc = GdiAPI().GetDC(0);
  HFONT font = CreateFontFromParams(params);
  HFONT previous = GdiFontAPI().SelectFont(dc, font);
  TCharacterPlacement placement;
  CharacterPlacement(placement, dc, text.data(), int32_t(text.size()), GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE,
                     gaCaretPos);
  GdiFontAPI().SelectFont(dc, previous);
  GdiFontAPI().DeleteFont(font);
  GdiAPI().ReleaseDC(0, dc);
  return placement.Ok ? placement.CaretPos : std::vector<int32_t>();
}

// "" when the line draws its parts in the order given: each character
// right of the one before it, but a run of Hebrew letters, which is drawn
// as one part between its neighbours, its letters from right to left.
// Isolate controls (drawn as nothing) and combining marks (drawn with the
// letter before them) are passed over. Else what is out
// of order, for the failure message.
inline std::string DrawnOutOfOrder(const UnicodeString& line) {
  std::vector<int32_t> x = DrawnX(line);
  if (x.size() != line.size()) return "no layout";
  auto hebrew = [](char16_t c) { return c >= 0x05D0 && c <= 0x05EA; };
  // Each part: the leftmost and rightmost x of its characters.
  struct TPart {
    size_t First, Last;
    int32_t Left, Right;
  };
  std::vector<TPart> parts;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((line[i] >= 0x2066 && line[i] <= 0x2069) || IsCombiningMark(line[i])) continue;
    if (hebrew(line[i]) && !parts.empty() && hebrew(line[parts.back().First]) && parts.back().Last + 1 == i) {
      if (x[i] >= x[parts.back().Last]) return "the Hebrew letter at " + std::to_string(i) + " is not left of the one before";
      parts.back().Left = x[i];
      parts.back().Last = i;
      continue;
    }
    parts.push_back({i, i, x[i], x[i]});
  }
  for (size_t p = 1; p < parts.size(); ++p)
    if (parts[p].Left <= parts[p - 1].Right)
      return "the part at " + std::to_string(parts[p].First) + " is drawn left of the one at " +
             std::to_string(parts[p - 1].First) + " in \"" + Utf8(line) + "\"";
  return "";
}
