// Viewports: a group of objects shown through a mask. The viewport's
// MaskContent child holds what is shown, its MaskStencil child the shape
// that lets it through; the frame composer combines the two. The unit
// adds kinds 9 to 11 to the object-kind factory chain.
#pragma once

#include "show/model/kvQivObjects4.h"

class TQivMaskStencil;
class TQivMaskContent;

class TQivViewPort : public TQivObject {
 public:
  void Draw(T3DDrawer* drawer) override;
  void DrawContent(T3DDrawer* drawer) override;
  void LoadFromNode() override;
  void InitDefaults() override { SourceSize = {1, 1}; }
  void UpdateLayout(bool recurse) override;

  TImage* Pattern = nullptr;  // the host's, taken at each draw
  TQivMaskStencil* Stencil = nullptr;
  TQivMaskContent* Content = nullptr;
  // Sized like the screen: follows the slide's size.
  bool FollowsSlide = false;
};

// Their children draw through the ordinary object drawing; the masks are
// not clickable unless their block says so.
class TQivMaskStencil : public TQivObject {
 public:
  void LoadFromNode() override;
};

class TQivMaskContent : public TQivObject {
 public:
  void LoadFromNode() override;
};

// Kinds 9 to 11; every other kind goes to the factory installed before.
TRef<TQivObject> CreateViewportObject(uint8_t kind, TQivObject* parent, TQivObjectProps* props);

void InitQivViewPort();
void DoneQivViewPort();
