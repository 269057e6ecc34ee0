#include "effects/kvTransitionDraw.h"

#include <cmath>
#include <limits>

#include "core/kvScopeEnd.h"
#include "effects/kvEffectFactory.h"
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

// A transition through a mask or movement filter: each slide the filter
// moves or shapes is rendered into the effecter's target and drawn by the
// filter as triangles (a one-frame effect item) over what lies beneath.
// The filter answers which slides go where and which parts of them show.
class TMaskDraw {
 public:
  TMaskDraw(T3DDrawer* drawer, TCustomD3DEffecter* effecter, TDrawFilter* filter)
      : Drawer(drawer), Effecter(effecter), Filter(filter), Item(New<TEffectItem>(filter)) {}

  void Draw(TDrawItem* outgoing, TDrawItem* incoming, const TDrawParams& p, const TDrawParams& q,
            double progress) {
    // Each render takes its target as it goes: a kept one, or one of the pool.
    auto held = HoldTargets(Drawer, Effecter);
    // The card transitions turn round at half-time; Reverse swaps the slides.
    const bool late = (progress >= 0.5) != (Filter->Reverse != 0);
    const TSlideOrder order = Filter->SlideOrder();
    if (order == TSlideOrder::Overturn) {
      if (late)
        Render(incoming, q);
      else
        Render(outgoing, p);
    } else if (order == TSlideOrder::TwoSlides) {
      // The card drawn first lies behind.
      if (late)
        DrawCards(outgoing, p, incoming, q);
      else
        DrawCards(incoming, q, outgoing, p);
    } else if (Filter->Reverse) {
      DrawUnder(incoming, q);
      RenderShown(outgoing, p);
    } else if (order == TSlideOrder::Push) {
      DrawPushedOut(outgoing, p);
      RenderShown(incoming, q);
    } else {
      DrawUnder(outgoing, p);
      RenderShown(incoming, q);
    }
    DrawItem();
  }

 private:
  bool CodeOnly() const { return Drawer->FramePurpose() == TFramePurpose::CodeOnly; }
  void DrawItem() { Drawer->DrawItemAt(Item.get(), ItemParams); }

  void Render(TDrawItem* slide, const TDrawParams& params) {
    Item->Controller = RenderKeptSlide(Drawer, Effecter, slide, Filter->ExtendEdges, params);
    ItemParams = Centred(params);
  }

  // A slide pushed part-way out or in, or seen through a shape, is seen in
  // part: only that part is rendered (an unseen frame drawn for the
  // driver's code keeps its own limit instead).
  void RenderShown(TDrawItem* slide, const TDrawParams& params) {
    const std::optional<TRect> sight = Filter->ShownPart(Effecter->ClipRect);
    if (!sight) return Render(slide, params);
    if (!CodeOnly()) Effecter->RenderSight = sight;
    TAtScopeEnd whole([this] { Effecter->RenderSight.reset(); });
    Render(slide, params);
  }

  void DrawCards(TDrawItem* behind, const TDrawParams& b, TDrawItem* front, const TDrawParams& f) {
    Render(behind, b);
    DrawItem();
    Render(front, f);
  }

  // The outgoing picture leaves the way the incoming one arrives. It goes
  // into a target of its own: rendering the incoming slide over it would
  // make the driver finish the outgoing picture's draw first.
  void DrawPushedOut(TDrawItem* outgoing, const TDrawParams& p) {
    auto second = UseSecondTarget(Effecter);
    Filter->ReverseDirection();
    TAtScopeEnd restore([this] { Filter->ReverseDirection(); });
    RenderShown(outgoing, p);
    DrawItem();
  }

  // The slide the filter draws over. A filter may cover part of the view
  // whatever lies beneath (a page unrolling over the slide, or rolled up
  // from it, writes its flat part there, as the effecter's target has no
  // alpha to blend by): the slide is drawn only beside that part.
  void DrawUnder(TDrawItem* slide, const TDrawParams& params) {
    const TRect screen{0, 0, Drawer->Screen->Bounds.Width(), Drawer->Screen->Bounds.Height()};
    const std::optional<TRect> beside =
        CodeOnly() ? std::nullopt : Filter->PartBesideFlat(Effecter->ClipRect, screen);
    // A slide that draws the same from frame to frame and hides all of its
    // view is copied from a render kept of it: one read of a texel for each
    // pixel in place of its own pictures' sampling, every frame.
    const bool kept = slide && slide->PaintsAllOfItsView(params, Drawer) && Effecter->KeepsRenderOf(slide);
    if (kept) {
      auto second = UseSecondTarget(Effecter);
      RenderKeptSlide(Drawer, Effecter, slide, 0, params);
    }
    if (beside) Drawer->Screen->LimitTargetPixelsTo(&*beside);
    TAtScopeEnd whole([screen = Drawer->Screen, limited = beside.has_value()] {
      if (limited) screen->LimitTargetPixelsTo(nullptr);
    });
    if (kept)
      CopyKeptRender(Drawer, Effecter, Effecter->GetTarget(1));
    else
      DrawSlide(Drawer, slide, params);
  }

  T3DDrawer* Drawer;
  TCustomD3DEffecter* Effecter;
  TDrawFilter* Filter;
  TRef<TEffectItem> Item;
  TDrawParams ItemParams;
};

// A filter that allows it (a cross-fade) draws an incoming slide that
// covers its view with one opaque layer straight over the outgoing one at
// the filter's alpha: the pixels of blending it through the effecter's
// target, without the target's clear, fill and copy. False when the filter
// or the slides do not allow it.
bool DrawStraight(T3DDrawer* drawer, TDrawFilter* filter, TDrawItem* outgoing, TDrawItem* incoming,
                  const TDrawParams& p, const TDrawParams& q) {
  const std::optional<uint8_t> alpha = filter->StraightAlpha();
  if (!alpha || !incoming || !incoming->DrawsOneOpaqueLayer(q)) return false;
  DrawSlide(drawer, outgoing, p);
  drawer->DrawLayerAt(incoming, q, *alpha);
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
  if (!filter || (!filter->AsSlideEffect() && filter->DrawRect != r)) {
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
  if (TSlideEffFilter* slideFilter = filter->AsSlideEffect())
    DrawSlideEffect(drawer, effecter, slideFilter, outgoing, incoming, p, q, r, progress, incomingSize);
  else if (!DrawStraight(drawer, filter, outgoing, incoming, p, q))
    TMaskDraw(drawer, effecter, filter).Draw(outgoing, incoming, p, q, progress);
}

void InitKvTransitionDraw() { DrawTransitionHook = &DrawTransition; }

void DoneKvTransitionDraw() {
  if (DrawTransitionHook == &DrawTransition) DrawTransitionHook = nullptr;
}
