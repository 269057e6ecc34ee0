// ICC transforms on Little CMS and the factory that makes them.
#pragma once

#include "imaging/kvColorProfile.h"

class TICCColorTransform : public TColorTransform {
 public:
  // Converts the whole bitmap in place; a step Little CMS cannot do leaves
  // the bitmap as it is.
  void TransformBitmap(TSysBitmap* bitmap) override;
};

// The factory: both profiles must be given.
TRef<TColorTransform> CreateICCColorTransform(TColorProfile* source, TColorProfile* dest);

// Unit start and end: installs the factory, restores the one before it.
void InitKvICCColorProfile();
void DoneKvICCColorProfile();
