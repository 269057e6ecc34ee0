// Colour look-up tables in cube layout: a 24-bit bitmap of 32 pixels by 1024
// rows, row 32 × blue level + green level, column red level, each pixel the
// bytes blue, green, red.
#pragma once

#include "imaging/SysBitmap.h"

// The size of a table: 32 columns by 1024 rows.
inline constexpr TPoint ColorTableSize{32, 1024};

// Adds to each byte the identity level of its index (8n + n div 4), modulo
// 256: a table stored as differences from the identity becomes colours.
// Rows and columns beyond the cube are left alone; a bitmap that is not
// 24-bit is left alone.
void AddIdentityToLut(TSysBitmap* table);
