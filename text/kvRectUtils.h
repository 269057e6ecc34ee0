// A growable list of integer rectangles (where the lines of a rendered text
// landed, the hit areas of the show objects) and its object wrapper.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"

struct TRectList {
  // Its size is the capacity; Count items are in use.
  std::vector<TRect> Items;
  int32_t Count = 0;

  // Drops the storage.
  void Clear();
  // The new rectangle's index; -1 (nothing added) for an empty rectangle.
  int32_t Add(const TRect& rect);
  // Some rectangle has Left <= X < Right and Top <= Y < Bottom.
  bool ContainsPoint(int32_t x, int32_t y) const;
};

// A rectangle list handed around as an object (a bitmap store's tag).
class TRectListWrapper : public TRefObject {
 public:
  void Create(const TRectList& list);

  TRectList List;
};
