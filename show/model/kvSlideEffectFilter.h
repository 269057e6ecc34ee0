// A custom transition designed as a slide: the effect section of the
// project holds an object tree whose pictures may stand for the outgoing
// and incoming slides. The filter owns a private slide producer (sharing
// the show's slide host) and the effect slide, runs the effect slide's time
// with the transition's progress, lends its placeholder pictures the two
// rendered slides of the drawer's effecter, and can show the backgrounds
// and objects of the real slides behind the effect's own objects.
//
// The unit's start installs CreateSlideEffectFilter as the filter
// factory's SlideTransitionHook.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "effects/kvTransitionDraw.h"
#include "show/model/kvQivSlideUtils3.h"

class TRealSlideFilter : public TSlideEffFilter {
 public:
  // Reads TransparentBg (EffectDrawMode) and CustomEffBg.
  void Create(TIniList* effectSection);

  // The frame composer draws Item itself.
  void Apply(TEffController* /*controller*/) override {}
  void PrepareFrame() override;
  void AttachEffecter(TCustomD3DEffecter* effecter) override;
  void DetachEffecter() override;
  void CreateResources(T3DDrawer* drawer) override;
  // The effect slide's time from its begin to its stop as progress runs
  // from 0 to 1.
  void SetProgress(float progress) override;
  // Borrows backgrounds and objects of the real slides by CustomEffBg:
  // 0 none, 1 the outgoing slide's, 2 the incoming slide's, 3 the
  // outgoing slide's with the incoming slide's cross-faded in.
  void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) override;

  TQivSlide* EffectSlide() const;

  int32_t CustomEffBg = 0;
  float Progress = 0;
  TRef<TSlideProducer> Producer;

 protected:
  void Dispose() override;

 private:
  // Pictures given a target by AttachEffecter, taken back by DetachEffecter.
  std::vector<std::pair<TRef<TImage>, TRenderTargetTexture*>> Attached;
};

// The filter of a slide used as the transition into slide (the incoming
// slide, built by a TSlideProducer) from the effect's section. Without a
// section, a producer, or an effect slide that can be built, the
// transition is a cross-fade.
TRef<TDrawFilter> CreateSlideEffectFilter(TDrawItem* slide, TRefObject* effectSection);

void InitKvSlideEffectFilter();
void DoneKvSlideEffectFilter();
