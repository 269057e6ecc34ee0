#include "media/FindOrCreateRoot.h"

#include "show/model/kvQivSlide.h"

TIniObject* FindOrCreateRoot(TIniList* node) {
  if (!node) return nullptr;
  for (TIniObject* object = node->FirstObject(); object; object = node->NextObject(object))
    if (object->GetNameBytes().CompareText(u"Root") == 0) return object;
  TRef<TIniObject> root = New<TIniObject>(node, u"Root", u"Container");
  return root.get();  // the node holds it
}

void InitFindOrCreateRoot() { SlideRootFinder = &FindOrCreateRoot; }

void DoneFindOrCreateRoot() {
  if (SlideRootFinder == &FindOrCreateRoot) SlideRootFinder = nullptr;
}
