// Transition drawing, the frame composer's part that needs the filters:
// the outgoing and incoming slides drawn together through the transition's
// filter. Mask and movement filters get one slide rendered into the
// effecter's target and draw it as triangles through a one-frame effect
// item; a slide used as the transition gets both slides rendered into the
// effecter's two targets and draws its own slide over them. The unit's
// start installs DrawTransition as the composer's DrawTransitionHook.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "effects/Dev3DEffects2.h"
#include "effects/kvDrawFilter.h"
#include "render3d/DrawManager3D3.h"

// Draws Filter through Controller (the controller holding a rendered slide).
class TEffectItem : public TDrawItem {
 public:
  void Create(TDrawFilter* filter);
  void Draw(T3DDrawer* drawer) override;

  TRef<TDrawFilter> Filter;
  TEffController* Controller = nullptr;  // the effecter's
};

// The filter of a transition that is itself a slide: Item is drawn over the
// two real slides, which it reads from the effecter's two targets.
class TSlideEffFilter : public TDrawFilter {
 public:
  TSlideEffFilter* AsSlideEffect() override { return this; }
  virtual void AttachEffecter(TCustomD3DEffecter* effecter) = 0;
  virtual void DetachEffecter() = 0;
  virtual void CreateResources(T3DDrawer* drawer) = 0;
  virtual void SetProgress(float progress) = 0;
  virtual void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) = 0;

  uint8_t EffectDrawMode = 0;  // copied to both slides while they are rendered
  TRef<TDrawItem> Item;
};

// T3DDrawer::DrawTransition: outgoing with params, incoming centred at
// incomingSize; the filter is made (and remade for a new rounded view
// rectangle) in transition->Filter. Without a record only the outgoing
// slide is drawn; without a filter, outside the running time, or with an
// empty view rectangle the incoming slide is drawn plainly.
void DrawTransition(T3DDrawer* drawer, TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* transition,
                    const TDrawParams& params, TFloatPoint incomingSize);

void InitKvTransitionDraw();
void DoneKvTransitionDraw();
