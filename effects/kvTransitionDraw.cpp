#include "effects/kvTransitionDraw.h"

#include <cmath>
#include <limits>

#include "core/kvScopeEnd.h"
#include "effects/kvEffectFactory.h"
#include "effects/kvOverturnEffect.h"
#include "effects/kvRollEffect2.h"
#include "show/container/kvQivTypes2.h"

void TEffectItem::Create(TDrawFilter* filter) {
  TDrawItem::Create();
  Filter = TRef<TDrawFilter>::Share(filter);
}

void TEffectItem::Draw(T3DDrawer* drawer) {
  // The tiles place their fringes one pixel out as this item is seen.
  if (auto* effecter = dynamic_cast<TCustomD3DEffecter*>(drawer->Effecter.get())) effecter->Eye = drawer->EyePoint;
  if (Filter) Filter->Apply(Controller);
}

namespace {

// Nearest integer, ties to even; values beyond the integers (or not a
// number) give 0, so a broken view rectangle reads as empty.
int32_t RoundEdge(float value) {
  const double v = std::nearbyint(double(value));
  if (!(std::fabs(v) < 2147483520.0)) return 0;
  return static_cast<int32_t>(v);
}

TRect RoundedRect(const TFloatRect& r) {
  return TRect{RoundEdge(r.Left), RoundEdge(r.Top), RoundEdge(r.Right), RoundEdge(r.Bottom)};
}

void DrawSlide(T3DDrawer* drawer, TDrawItem* slide, const TDrawParams& params) {
  if (slide) drawer->DrawItemAt(slide, params);
}

TDrawParams Centred(const TDrawParams& params) {
  TDrawParams centred;
  T3DDrawer::CenterViewParams(centred, params);
  return centred;
}

// The order in which a filter needs the two slides.
enum class TSlideOrder { Mask, Push, Overturn, TwoSlides };

TSlideOrder OrderOf(TDrawFilter* filter) {
  if (dynamic_cast<TPushFilter*>(filter)) return TSlideOrder::Push;
  if (dynamic_cast<TOverturnEffect*>(filter)) return TSlideOrder::Overturn;
  if (dynamic_cast<TTwoSlidesEffect*>(filter)) return TSlideOrder::TwoSlides;
  return TSlideOrder::Mask;
}

// The targets go back and the rendered item is forgotten however drawing ends.
auto HoldTargets(T3DDrawer* drawer, TCustomD3DEffecter* effecter) {
  return TAtScopeEnd([drawer, effecter] {
    drawer->EffecterItem = nullptr;
    effecter->ReleaseTargets();
  });
}

// Renders into the effecter's second target for the scope.
auto UseSecondTarget(TCustomD3DEffecter* effecter) {
  effecter->TargetIndex = 1;
  return TAtScopeEnd([effecter] { effecter->TargetIndex = 0; });
}

// The slide into the effecter's current target, rendered once for the
// frames it draws the same in (RenderKept). An unseen frame drawn for the
// driver's code renders it whole too: the transition's first frame then
// finds it done.
TEffController* RenderKeptSlide(T3DDrawer* drawer, TCustomD3DEffecter* effecter, TDrawItem* slide,
                                uint8_t extendEdges, const TDrawParams& params) {
  drawer->EffecterItem = slide;
  T3DDrawer::ToTargetSpace(drawer->EffecterParams, params);
  TAtScopeEnd forget([drawer] { drawer->EffecterItem = nullptr; });
  const bool codeOnly = drawer->FramePurpose() == TFramePurpose::CodeOnly;
  const TKeptRenderKey key{drawer->EffecterParams, extendEdges, drawer->LayerAlpha()};
  return effecter->RenderKept(slide, key, codeOnly ? &T3DDrawer::CodeOnlyArea : nullptr,
                              [drawer](const TRect&) { drawer->EffecterDrawCallback(); });
}

// Copies the part of target that a render into it covered (RenderKept) to
// the screen, texel for pixel, where the render was placed.
void CopyKeptRender(T3DDrawer* drawer, TCustomD3DEffecter* effecter, TRenderTargetTexture* target) {
  if (!target) return;
  const TRect& e = effecter->EffectRect;
  const TRect area = IntersectRects(TRect{e.Left, e.Top, e.Left + target->Width, e.Top + target->Height},
                                    effecter->ClipRect);
  if (area.IsEmpty()) return;
  TAtScopeEnd back([drawer, saved = drawer->ViewParams] {
    drawer->ViewParams = saved;
    drawer->Screen->SetViewParams(saved);
  });
  drawer->SetTargetOrigin(TFloatPoint{float(e.Left), float(e.Top)});
  const TFloatRect texels{float(area.Left - e.Left), float(area.Top - e.Top), float(area.Right - e.Left),
                          float(area.Bottom - e.Top)};
  drawer->Screen->DrawTexture(target, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                              texels);
}

void DrawThroughMask(T3DDrawer* drawer, TCustomD3DEffecter* effecter, TDrawFilter* filter, TDrawItem* outgoing,
                     TDrawItem* incoming, const TDrawParams& p, const TDrawParams& q, double progress) {
  TRef<TEffectItem> item = New<TEffectItem>(filter);
  // Each render takes its target as it goes: a kept one, or one of the pool.
  auto held = HoldTargets(drawer, effecter);
  TDrawParams itemParams;
  auto render = [&](TDrawItem* slide, const TDrawParams& params) {
    item->Controller = RenderKeptSlide(drawer, effecter, slide, filter->ExtendEdges, params);
    itemParams = Centred(params);
  };
  // A slide pushed part-way out or in, or seen through a shape, is seen in
  // part: only that part is rendered (an unseen frame drawn for the
  // driver's code keeps its own limit instead).
  auto renderInSight = [&](TDrawItem* slide, const TDrawParams& params, const TRect& sight) {
    const bool codeOnly = drawer->FramePurpose() == TFramePurpose::CodeOnly;
    if (!codeOnly) effecter->RenderSight = sight;
    TAtScopeEnd whole([effecter] { effecter->RenderSight.reset(); });
    render(slide, params);
  };
  auto* shape = dynamic_cast<TCommonFilter*>(filter);
  auto renderShown = [&](TDrawItem* slide, const TDrawParams& params) {
    if (shape)
      renderInSight(slide, params, shape->PartInSight(effecter->ClipRect));
    else
      render(slide, params);
  };
  // A page unrolling over a slide (or rolled up from it) hides the slide
  // under the page's flat part: the roll writes the page there whatever lies
  // beneath, as the effecter's target has no alpha to blend by. The slide
  // is drawn only beside that part.
  auto* roll = dynamic_cast<TRollEffect2*>(filter);
  auto drawUnder = [&](TDrawItem* slide, const TDrawParams& params) {
    const bool codeOnly = drawer->FramePurpose() == TFramePurpose::CodeOnly;
    const TRect screen{0, 0, drawer->Screen->Bounds.Width(), drawer->Screen->Bounds.Height()};
    const std::optional<TRect> beside =
        roll && !codeOnly ? roll->PartBesideFlat(effecter->ClipRect, screen) : std::nullopt;
    // A slide that draws the same from frame to frame and hides all of its
    // view is copied from a render kept of it: one read of a texel for each
    // pixel in place of its own pictures' sampling, every frame.
    const bool kept = slide && slide->PaintsAllOfItsView(params, drawer) && effecter->KeepsRenderOf(slide);
    if (kept) {
      auto second = UseSecondTarget(effecter);
      RenderKeptSlide(drawer, effecter, slide, 0, params);
    }
    if (beside) drawer->Screen->LimitTargetPixelsTo(&*beside);
    TAtScopeEnd whole([screen = drawer->Screen, limited = beside.has_value()] {
      if (limited) screen->LimitTargetPixelsTo(nullptr);
    });
    if (kept)
      CopyKeptRender(drawer, effecter, effecter->GetTarget(1));
    else
      DrawSlide(drawer, slide, params);
  };
  const TSlideOrder order = OrderOf(filter);
  // The card transitions turn round at half-time; Reverse swaps the slides.
  const bool late = (progress >= 0.5) != (filter->Reverse != 0);
  if (order == TSlideOrder::Overturn) {
    if (late)
      render(incoming, q);
    else
      render(outgoing, p);
  } else if (order == TSlideOrder::TwoSlides) {
    // The card drawn first lies behind.
    if (late) {
      render(outgoing, p);
      drawer->DrawItemAt(item.get(), itemParams);
      render(incoming, q);
    } else {
      render(incoming, q);
      drawer->DrawItemAt(item.get(), itemParams);
      render(outgoing, p);
    }
  } else if (!filter->Reverse) {
    if (order == TSlideOrder::Push) {
      // The outgoing picture leaves the way the incoming one arrives. It
      // goes into a target of its own: rendering the incoming slide over it
      // would make the driver finish the outgoing picture's draw first.
      auto* push = static_cast<TPushFilter*>(filter);
      {
        auto second = UseSecondTarget(effecter);
        push->ReverseDirection();
        TAtScopeEnd restore([push] { push->ReverseDirection(); });
        renderInSight(outgoing, p, push->PartInSight(effecter->ClipRect));
        drawer->DrawItemAt(item.get(), itemParams);
      }
      renderInSight(incoming, q, push->PartInSight(effecter->ClipRect));
    } else {
      drawUnder(outgoing, p);
      renderShown(incoming, q);
    }
  } else {
    drawUnder(incoming, q);
    renderShown(outgoing, p);
  }
  drawer->DrawItemAt(item.get(), itemParams);
}

// A cross-fade whose incoming slide covers its view with one opaque layer
// draws that slide straight over the outgoing one at the fade's alpha: the
// pixels of blending it through the effecter's target, without the
// target's clear, fill and copy. False when the slides do not allow it.
bool DrawFadeDirectly(T3DDrawer* drawer, TDrawFilter* filter, TDrawItem* outgoing, TDrawItem* incoming,
                      const TDrawParams& p, const TDrawParams& q) {
  auto* fade = dynamic_cast<TAlphaFilter*>(filter);
  if (!fade || fade->Reverse || !incoming || !incoming->DrawsOneOpaqueLayer(q)) return false;
  DrawSlide(drawer, outgoing, p);
  // Truncated, as the effecter's alpha quad takes it.
  drawer->DrawLayerAt(incoming, q, static_cast<uint8_t>(fade->Alpha()));
  return true;
}

void DrawSlideEffect(T3DDrawer* drawer, TCustomD3DEffecter* effecter, TSlideEffFilter* filter, TDrawItem* outgoing,
                     TDrawItem* incoming, const TDrawParams& p, const TDrawParams& q, const TRect& r, double progress,
                     TFloatPoint incomingSize) {
  TDrawItem* slides[2] = {outgoing, incoming};
  const TDrawParams* params[2] = {&p, &q};
  for (TDrawItem* slide : slides)
    if (slide) slide->EffectDrawMode = filter->EffectDrawMode;
  effecter->AcquireTargets(true);
  auto held = HoldTargets(drawer, effecter);
  {
    TAtScopeEnd done([drawer, &slides] {
      drawer->EffecterItem = nullptr;
      for (TDrawItem* slide : slides)
        if (slide) slide->EffectDrawMode = 0;
    });
    for (int i = 0; i < 2; ++i) {
      drawer->EffecterItem = slides[i];
      T3DDrawer::ToTargetSpace(drawer->EffecterParams, *params[i]);
      drawer->EffecterParams.ViewRect = TFloatRect{0, 0, float(r.Width()), float(r.Height())};
      effecter->RenderToTarget([drawer](const TRect&) { drawer->EffecterDrawCallback(); });
      effecter->SwitchTarget();
    }
  }
  filter->SetProgress(static_cast<float>(progress));
  filter->SetSlides(outgoing, incoming);
  drawer->ClearRect(0xFF000000, q.PixelRect);
  filter->AttachEffecter(effecter);
  TAtScopeEnd detach([filter] { filter->DetachEffecter(); });
  drawer->ImageScaleX = double(incomingSize.X) / r.Width();
  drawer->ImageScaleY = double(incomingSize.Y) / r.Height();
  if (filter->Item) drawer->DrawItemAt(filter->Item.get(), q);
}

}  // namespace

void DrawTransition(T3DDrawer* drawer, TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* transition,
                    const TDrawParams& params, TFloatPoint incomingSize) {
  const TDrawParams& p = params;
  const TDrawParams q = IncomingSlideParams(params, incomingSize);
  if (!transition) {
    DrawSlide(drawer, outgoing, p);
    return;
  }
  const TRect r = RoundedRect(p.ViewRect);
  // Nothing to fit the filter (or the image scales) to: the change is a cut.
  if (r.IsEmpty()) {
    DrawSlide(drawer, incoming, q);
    return;
  }
  auto* filter = dynamic_cast<TDrawFilter*>(transition->Filter.get());
  if (!filter || (!dynamic_cast<TSlideEffFilter*>(filter) && filter->DrawRect != r)) {
    transition->Filter.reset();
    TRef<TDrawFilter> made = CreateTransitionFilter(r, transition->Effect.get(), transition->Duration,
                                                    transition->Softness, incoming);
    if (made) made->DrawRect = r;
    filter = made.get();
    transition->Filter = std::move(made);
  }
  if (!filter) {
    DrawSlide(drawer, incoming, q);
    return;
  }
  const auto time = static_cast<float>(transition->CurrentTime);
  filter->SetTime(time);
  auto* effecter = dynamic_cast<TCustomD3DEffecter*>(drawer->Effecter.get());
  if (!(time >= 0) || time >= filter->Duration || !effecter) {
    DrawSlide(drawer, incoming, q);
    return;
  }
  const double progress = filter->Time * filter->InvDuration;
  if (auto* slideFilter = dynamic_cast<TSlideEffFilter*>(filter))
    DrawSlideEffect(drawer, effecter, slideFilter, outgoing, incoming, p, q, r, progress, incomingSize);
  else if (!DrawFadeDirectly(drawer, filter, outgoing, incoming, p, q))
    DrawThroughMask(drawer, effecter, filter, outgoing, incoming, p, q, progress);
}

void InitKvTransitionDraw() { DrawTransitionHook = &DrawTransition; }

void DoneKvTransitionDraw() {
  if (DrawTransitionHook == &DrawTransition) DrawTransitionHook = nullptr;
}
