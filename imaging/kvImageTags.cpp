/*
 * Creating a tiles tag appends it to the given store's tags, when there is one.
 */
#include "imaging/kvImageTags.h"

#include "imaging/kvImage.h"

void TTilesTag::Create(TBitmapStore* store) {
  TRefObject::Create();
  if (store) store->AddTag(this);
}
