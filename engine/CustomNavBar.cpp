/*
 * Gives every navigation bar an empty action-name list at creation and drops its pictures and list
 * on disposal.
 */
#include "engine/CustomNavBar.h"

TCreateNavBarHook CreateNavBarHook = nullptr;

void TCustomNavBar::Create() {
  TRefObject::Create();
  ActionNames = New<TStringList>();
}

// Replaces any earlier buttons with a copy of ids, in the same order.
void TCustomNavBar::SetButtons(std::span<const int32_t> ids) { Buttons.assign(ids.begin(), ids.end()); }

void TCustomNavBar::Dispose() {
  Bitmap = nullptr;
  ExitBitmap = nullptr;
  ActionNames = nullptr;
  TRefObject::Dispose();
}
