/*
 * Stores rectangles in a vector whose size is the capacity: Add skips empty rectangles and doubles
 * the storage when it is full, and ContainsPoint tests only the Count entries in use.
 */
#include "text/kvRectUtils.h"

#include "core/sxExceptions.h"

void TRectList::Clear() {
  Items = {};
  Count = 0;
}

int32_t TRectList::Add(const TRect& rect) {
  if (rect.IsEmpty()) return -1;
  if (size_t(Count) >= Items.size()) {
    // Capacity runs 4, 8, 16 and so on, so the fifth Add grows the storage from 4 to 8.
    size_t capacity = Items.empty() ? 4 : Items.size() * 2;
    Assert(capacity <= size_t(INT32_MAX), u"", "kvRectUtils", 74);
    Items.resize(capacity);
  }
  Items[size_t(Count)] = rect;
  return Count++;
}

bool TRectList::ContainsPoint(int32_t x, int32_t y) const {
  for (int32_t i = 0; i < Count; ++i) {
    const TRect& r = Items[size_t(i)];
    if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return true;
  }
  return false;
}

void TRectListWrapper::Create(const TRectList& list) {
  TRefObject::Create();
  List = list;
}
