// The overlay drawn over the slides. This stand-in has no logo, dialogs or
// navigation panel: it handles no pointer events, never pauses the show
// and fills the letterbox around the view with the show's background.
#pragma once

#include <cstdint>

#include "engine/kvQivSlideLoader.h"
#include "render3d/DrawManager3D3.h"

class TRootItem;

class TThirdSlide : public TDrawItem {
 public:
  // root gives the background colour (not owned; it outlives the overlay).
  void Create(TRootItem* root);

  void Draw(T3DDrawer* drawer) override;
  void Update(double /*t*/) {}
  bool HasPausingDialog() { return false; }
  // 0: the pointer is not over the navigation bar.
  int32_t GetNavState() { return 0; }
  // True when the overlay handled the record; hitClass names the object hit.
  bool HandleMouse(const TSlideMouse& /*mouse*/, TQivActionInfo& /*action*/, bool& objectHasAction,
                   UnicodeString& /*hitClass*/) {
    objectHasAction = false;
    return false;
  }
  void CloseDialog() {}
  void ShowHelp() {}

  bool HideNavOnDraw = false;

 private:
  TRootItem* Root = nullptr;
};
