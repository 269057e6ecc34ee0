// Tags attached to bitmap stores.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvByteString.h"

class TBitmapStore;

// A picture made of equal tiles side by side, shown one after the other:
// the frames of an animation laid out as a frame atlas.
class TTilesTag : public TRefObject {
 public:
  // Adds the new tag to the store's tags.
  void Create(TBitmapStore* store);

  int32_t Columns = 0;
  int32_t Count = 0;
  int32_t Rows = 0;
  int32_t TileWidth = 0;
  int32_t TileHeight = 0;
  int32_t Duration = 0;    // milliseconds, all tiles together
  int32_t Interval = 0;    // Duration div Count
  TByteString Intervals;   // each tile's time in milliseconds, comma-separated
  int32_t RepeatCount = 0;
};
