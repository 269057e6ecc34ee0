#include "ui/kvThemedTabControl.h"

TTabControlThemeClass TabControlThemeClass = nullptr;

TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles) {
  if (!styles || !TabControlThemeClass) return nullptr;
  return TabControlThemeClass(styles);
}
