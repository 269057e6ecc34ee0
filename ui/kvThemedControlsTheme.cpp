/*
 * Keeps a theme's styles reference and owning section, and releases the styles reference on
 * disposal.
 */
#include "ui/kvThemedControlsTheme.h"

void TFrameControlTheme::Init(TControlStyles* styles, TStyleItem* section) {
  Styles = TRef<TControlStyles>::Share(styles);
  Section = section;
}

void TFrameControlTheme::Dispose() {
  Styles.reset();
  TRefObject::Dispose();
}
