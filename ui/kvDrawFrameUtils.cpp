/*
 * Implements the counted clip regions and the in-place rectangle helpers declared alongside: a
 * region starts with one reference, each take adds one and each drop subtracts one, deleting it at
 * zero.
 */
#include "ui/kvDrawFrameUtils.h"

#include <algorithm>

#include "core/sxExceptions.h"

namespace {
constexpr const char* KvDrawFrameUtilsUnit = "kvDrawFrameUtils";
}

TClipRef* NewClipRef(const TRect& rect) {
  TClipRef* clip = new TClipRef;
  clip->Count = 1;
  clip->Rect = rect;
  return clip;
}

TClipRef* TakeClipRef(TClipRef* clip) {
  if (clip) ++clip->Count;
  return clip;
}

void DropClipRef(TClipRef*& clip) {
  // The caller's variable is cleared before the count drops, so it never keeps pointing at a
  // region this call frees.
  TClipRef* old = clip;
  clip = nullptr;
  if (!old) return;
  --old->Count;
  Assert(old->Count >= 0, u"TClipRef.Count < 0", KvDrawFrameUtilsUnit, 41);
  if (old->Count == 0) delete old;
}

bool SameRect(const TRect& a, const TRect& b) { return a == b || (a.IsEmpty() && b.IsEmpty()); }

bool ClipRefEquals(const TClipRef* clip, const TRect& rect) { return clip && SameRect(clip->Rect, rect); }

bool IntersectRectWith(TRect& dest, const TRect& source) {
  // For {0,0,10,10} and {20,0,30,10} the result has Left 20 and Right 10, which is empty, so dest
  // becomes the inverted rectangle.
  TRect r{std::max(dest.Left, source.Left), std::max(dest.Top, source.Top), std::min(dest.Right, source.Right),
          std::min(dest.Bottom, source.Bottom)};
  if (r.IsEmpty()) {
    dest = InvertedEmptyRect;
    return false;
  }
  dest = r;
  return true;
}

void OffsetRectBy(TRect& r, int32_t dx, int32_t dy) {
  r.Left += dx;
  r.Right += dx;
  r.Top += dy;
  r.Bottom += dy;
}

void UnionRectWith(TRect& dest, const TRect& source) {
  if (source.IsEmpty()) return;
  if (dest.IsEmpty()) {
    dest = source;
    return;
  }
  dest.Left = std::min(dest.Left, source.Left);
  dest.Top = std::min(dest.Top, source.Top);
  dest.Right = std::max(dest.Right, source.Right);
  dest.Bottom = std::max(dest.Bottom, source.Bottom);
}
