// The bilinear image drawer: samples the source between its four nearest
// pixels with 16.16 weights. "R8G8B8" sources are copied or blended by the
// drawer's opacity; "A8R8G8B8" sources are blended by their alpha too.
#pragma once

#include "imaging/SysAffineDrawer.h"

class TBilinearDrawer : public TImageDrawer {
 public:
  bool PrepareTarget() override;
};
