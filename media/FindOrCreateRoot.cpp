/*
 * Finds a node's first root object, or makes one named "Container" of type "Root" on the node, and
 * installs this lookup as SlideRootFinder.
 */
#include "media/FindOrCreateRoot.h"

#include "show/model/kvQivSlide.h"

TIniObject* FindOrCreateRoot(TIniList* node) {
  if (!node) return nullptr;
  if (TIniObject* root = FirstRootObject(node)) return root;
  TRef<TIniObject> root = New<TIniObject>(node, u"Container", u"Root");
  return root.get();  // the node holds it
}

void InitFindOrCreateRoot() { SlideRootFinder = &FindOrCreateRoot; }

void DoneFindOrCreateRoot() {
  if (SlideRootFinder == &FindOrCreateRoot) SlideRootFinder = nullptr;
}
