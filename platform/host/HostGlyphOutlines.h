// Glyph outlines in the system's outline-data format: polygons of a header
// and line, quadratic or cubic records with 16.16 fixed coordinates, after
// the caller's 2 × 2 transform; unhinted outlines at the font's size.
#pragma once

#include "platform/host/HostFontFaces.h"

uint32_t HostGlyphOutline(THostFont& font, uint32_t ch, uint32_t format, GLYPHMETRICS& metrics, uint32_t bufferSize,
                          void* buffer, const MAT2& matrix);
