#include "engine/QivThirdSlide3.h"

#include "engine/kvRootItem.h"

void TThirdSlide::Create(TRootItem* root) {
  TDrawItem::Create();
  Root = root;
}

void TThirdSlide::Draw(T3DDrawer* drawer) {
  if (Root) drawer->FillOutsideView(Root->BackColor);
}
