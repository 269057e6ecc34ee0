// Text drawn onto the bitmap of a memory device context: shaped glyphs
// rendered anti-aliased by FreeType and blended in the text colour, with
// the opaque background, clipping, underline and strike-out of the
// system's text output.
#pragma once

#include "platform/host/HostFontFaces.h"

struct THostTextState {
  COLORREF TextColor = 0;
  COLORREF BkColor = 0xFFFFFF;
  int32_t BkMode = OPAQUE;
};

// Drawing on the screen device context does nothing (there is no screen to
// draw on) and succeeds.
bool DrawHostText(HDC dc, THostFont& font, const THostTextState& state, int32_t x, int32_t y, uint32_t options,
                  const TRect* rect, const char16_t* text, int32_t count, const int32_t* dx);
