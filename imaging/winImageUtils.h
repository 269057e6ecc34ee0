// Window-ready copies of pictures: a picture's best level fitted into a
// maximum size as a DIB, either flattened onto a background (24-bit) or
// with its alpha kept (32-bit).
#pragma once

#include "imaging/FastDIB.h"
#include "imaging/kvImage.h"

// w × h scaled to fit maxW × maxH with its aspect kept: (maxW,
// min(round(h × maxW / w), maxH)) when maxH / h > maxW / w, otherwise
// (min(round(w × maxH / h), maxW), maxH); ratios in double, rounding to
// nearest with ties to even. (0, 0) for an empty w × h.
TPoint FitSizeKeepAspect(int32_t w, int32_t h, int32_t maxW, int32_t maxH);

// A new DIB of the image's level best suited to maxW × maxH, fitted into
// that size with its aspect kept (never below one pixel); with noEnlarge a
// level smaller in both directions keeps its own size. Without alpha, or
// with flatten, a 24-bit DIB drawn bilinearly (over back when the picture
// has alpha); otherwise a 32-bit DIB with the alpha kept and back, fully
// transparent, where alpha is 0. Null for a null image or a missing level;
// maxW and maxH must be at least 1.
TRef<TFastDIB> ImageToFastDIB(TImage* image, int32_t maxW, int32_t maxH, TFColor back, bool noEnlarge,
                              bool flatten);
