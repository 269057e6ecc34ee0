/*
 * Builds and drives a transition whose frames come from an effect slide. CreateSlideEffectFilter
 * gives the filter a private sub-producer sized like the incoming slide and the effect slide built
 * from the section, and returns a cross-fade filter whenever any of that fails. During a
 * transition, SetSlides copies backgrounds and borrowed objects, and SetProgress moves the slide's
 * clock. AttachEffecter tags placeholder pictures with the effecter's render targets, and
 * DetachEffecter removes exactly those tags and the borrowed objects. Init and Done install and
 * remove the factory as the transition hook.
 */
#include "show/model/kvSlideEffectFilter.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "core/sxExceptions.h"
#include "effects/kvEffectFactory.h"
#include "show/model/kvQivImage.h"

namespace {

constexpr const char* KvSlideEffectFilterUnit = "kvSlideEffectFilter";

TQivSlide* AsSlide(TDrawItem* item) { return dynamic_cast<TQivSlide*>(item); }

// Every object of the tree whose class is exactly the picture class.
template <class TVisit>
void ForEachPicture(TQivObject* object, const TVisit& visit) {
  // The typeid match is exact, so objects of classes derived from TQivImage are not visited; a
  // node is visited before its children.
  if (typeid(*object) == typeid(TQivImage)) visit(static_cast<TQivImage*>(object));
  for (TQivObject* child : object->Children) ForEachPicture(child, visit);
}

// The effect slide takes the background record of another slide.
void TakeBackground(TQivSlide* slide, const TSlideBackground& b) {
  slide->SetBackgroundFile(b.FileName);
  slide->SetBackgroundSize(b.Size);
  slide->SetBackgroundColor1(b.Color1);
  slide->SetBackgroundColor2(b.Color2);
  slide->SetBackgroundStyle(b.Style);
}

int32_t RoundSide(double value) {
  // A NaN or infinite size becomes 0. Other values are rounded and then clamped so the cast cannot
  // overflow; for example, 1919.6 becomes 1920.
  if (!std::isfinite(value)) return 0;
  return int32_t(std::clamp(std::nearbyint(value), -2147483647.0, 2147483647.0));
}

}  // namespace

void TRealSlideFilter::Create(TIniList* effectSection) {
  TRefObject::Create();
  // A missing key reads as its default: no transparent background and CustomEffBg 0, so nothing is
  // borrowed.
  EffectDrawMode = TIniItem::GetBool(TIniList::FindKey(effectSection, u"TransparentBg"), false) ? 1 : 0;
  CustomEffBg = TIniItem::GetInt(TIniList::FindKey(effectSection, u"CustomEffBg"), 0);
}

void TRealSlideFilter::Dispose() {
  // Attached holds references to pictures, so it is released along with the slide and producer
  // before the base class disposes.
  Attached.clear();
  Item.reset();
  Producer.reset();
  TSlideEffFilter::Dispose();
}

TQivSlide* TRealSlideFilter::EffectSlide() const { return AsSlide(Item.get()); }

void TRealSlideFilter::PrepareFrame() {
  if (Item) Item->PrepareFrame();
}

void TRealSlideFilter::CreateResources(T3DDrawer* drawer) {
  if (TQivSlide* slide = EffectSlide()) slide->CreateResources(drawer);
}

void TRealSlideFilter::SetProgress(float progress) {
  TQivSlide* slide = EffectSlide();
  Assert(slide != nullptr, u"", KvSlideEffectFilterUnit, 237);
  // The progress maps linearly onto the slide's time span; with SlideBegin 2, SlideStop 6 and
  // progress 0.25 the slide runs at time 3.
  slide->UpdateAtTime(slide->SlideBegin + progress * (slide->SlideStop - slide->SlideBegin), true);
  Progress = progress;
}

void TRealSlideFilter::SetSlides(TDrawItem* outgoing, TDrawItem* incoming) {
  TQivSlide* out = AsSlide(outgoing);
  TQivSlide* in = AsSlide(incoming);
  TQivSlide* slide = EffectSlide();
  Assert(out != nullptr, u"", KvSlideEffectFilterUnit, 248);
  Assert(in != nullptr, u"", KvSlideEffectFilterUnit, 249);
  Assert(slide != nullptr, u"", KvSlideEffectFilterUnit, 250);
  switch (CustomEffBg) {
    case 1:
    case 2: {
      TQivSlide* source = CustomEffBg == 1 ? out : in;
      TakeBackground(slide, source->Background);
      slide->SetForeignObjects(source, nullptr);
      break;
    }
    case 3: {
      TakeBackground(slide, out->Background);
      const TSlideBackground& b = in->Background;
      // Progress is the value last stored by SetProgress, so the second background's blend follows
      // the most recent progress.
      slide->SetSecondBackground(Progress, b.Style, b.Color1, b.Color2, b.FileName, b.Size);
      slide->SetForeignObjects(out, in);
      break;
    }
    default:
      break;
  }
}

void TRealSlideFilter::AttachEffecter(TCustomD3DEffecter* effecter) {
  TQivSlide* slide = EffectSlide();
  if (!slide || !effecter) return;
  ForEachPicture(slide, [&](TQivImage* image) {
    // EffectBuffer 1 or 2 selects the effecter's target 0 or 1; pictures with other values or no
    // picture stay untouched.
    if (!image->Picture || (image->EffectBuffer != 1 && image->EffectBuffer != 2)) return;
    TRenderTargetTexture* target = effecter->GetTarget(image->EffectBuffer - 1);
    if (!target) return;
    image->Picture->GetTags()->Add(target);
    // The exact picture and target pair is kept so that DetachEffecter removes this tag even if
    // the image later holds another picture.
    Attached.emplace_back(image->Picture, target);
  });
}

void TRealSlideFilter::DetachEffecter() {
  // Only what was attached goes: a picture may have been replaced since.
  for (auto& [picture, target] : Attached) picture->GetTags()->Remove(target);
  Attached.clear();
  // The borrowed objects are set again before every frame; between frames
  // the real slides may go.
  if (TQivSlide* slide = EffectSlide()) {
    slide->UnderObjects.clear();
    slide->BlendObjects.clear();
  }
}

TRef<TDrawFilter> CreateSlideEffectFilter(TDrawItem* slide, TRefObject* effectSection) {
  auto* section = dynamic_cast<TIniList*>(effectSection);
  TQivSlide* incoming = AsSlide(slide);
  auto* producer = incoming ? dynamic_cast<TSlideProducer*>(incoming->Producer) : nullptr;
  // Without what the effect slide is built from, the transition is drawn
  // as a plain cross-fade rather than failing while a frame is drawn.
  if (!section || !producer) return New<TAlphaFilter>();
  try {
    const bool cover = producer->IsCoverMode();
    TRef<TSlideProducer> own = producer->CreateSubProducer();
    const float scaleX = incoming->ScaleX(), scaleY = incoming->ScaleY();
    own->SetScreenSize({TIniItem::GetInt(section->FindKey(u"opt_scr_width"), 1920),
                        TIniItem::GetInt(section->FindKey(u"opt_scr_height"), 1080)});
    // Scales are percentages: a source width of 4000 at scale 50 gives 4000 × 50 × 0.01 = 2000
    // pixels.
    const TPoint view{RoundSide(incoming->SourceSize.Width * scaleX * 0.01),
                      RoundSide(incoming->SourceSize.Height * scaleY * 0.01)};
    own->SetViewSize(view, scaleX, scaleY, cover);
    TRef<TQivSlide> effectSlide = own->CreateEffectSlide(section);
    if (!effectSlide) return New<TAlphaFilter>();
    TRef<TRealSlideFilter> filter = New<TRealSlideFilter>(section);
    // The slide is marked and handed to the filter only after it was built successfully.
    effectSlide->IsEffectSlide = true;
    filter->Item = effectSlide;
    filter->Producer = own;
    return filter;
  } catch (const std::exception&) {
    return New<TAlphaFilter>();
  }
}

void InitKvSlideEffectFilter() { SlideTransitionHook = &CreateSlideEffectFilter; }

void DoneKvSlideEffectFilter() {
  // The hook is cleared only while it still points here, so a hook installed later by another unit
  // stays.
  if (SlideTransitionHook == &CreateSlideEffectFilter) SlideTransitionHook = nullptr;
}
