#include "show/model/kvQivSlide.h"

#include "core/sxExceptions.h"

namespace {
constexpr const char* Unit = "kvQivSlide";
}  // namespace

// ---- TColorGradeWrapper

void TColorGradeWrapper::Create(TObjectFilter* filter) {
  TRefObject::Create();
  Filter = TRef<TObjectFilter>::Share(filter);
  FilterKey = FilterChainRevisionText(filter);
}

void TColorGradeWrapper::SetFilter(TObjectFilter* filter) {
  UnicodeString key = FilterChainRevisionText(filter);
  if (filter != Filter.get()) {
    Filter = TRef<TObjectFilter>::Share(filter);
    FilterKey = std::move(key);
    Dirty = true;
  } else if (key != FilterKey) {
    FilterKey = std::move(key);
    Dirty = true;
  }
}

TCustomColorGradeTexture* TColorGradeWrapper::GetTexture(T3DScreen* screen, uint8_t kind, TSysBitmap* lut) {
  const bool volume = kind == 3;
  if (Texture && Texture->Volume != volume) Texture.reset();
  if (!Texture) {
    Texture = New<TCustomColorGradeTexture>(screen, volume);
    Dirty = true;
  }
  if (Dirty) {
    if (lut) Texture->SetSourceLut(lut, false);
    Texture->SetColorFilter(Filter.get());
    Dirty = false;
  }
  return Texture.get();
}

// ---- TQivSlide

void TQivSlide::Create(TQivSlideHost* host, int32_t loopIndex, TRefObject* producer) {
  Assert(host != nullptr, u"", Unit, 1);
  RootProps = New<TQivObjectProps>();
  TQivObject::Create(nullptr, RootProps.get());
  SlideHost = host;
  LoopIndex = loopIndex;
  Producer = producer;
}

void TQivSlide::Dispose() {
  KeyFrames.clear();
  TQivObject::Dispose();
  // The children's nodes hold the children: they go with the root node.
  RootProps.reset();
}

double TQivSlide::GetOriginTime(uint8_t origin) {
  switch (origin) {
    case koSlideBegin:
      return SlideBegin;
    case koPrevEffectEnd:
      return SlideBegin + OwnEffectLength;
    case koNextEffectBegin:
      return SlideStop;
    case koSlideEnd:
      return SlideStop + NextEffectLength;
  }
  Assert(false, u"", Unit, 2);
  return 0;
}

TFrame3D TQivSlide::GetParentTransform() {
  TFrame3D frame;
  InitFrame3D(frame, {SourceSize.Width / 2, SourceSize.Height / 2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  return frame;
}

T3DPoint TQivSlide::GetEyePoint() const {
  return {SourceSize.Width * 0.5f, SourceSize.Height * 0.5f, -SourceSize.Height};
}

void TQivSlide::SetTime(double t, bool recurse) {
  LocalTime = t - SlideBegin;
  TQivObject::SetTime(t, recurse);
}

void TQivSlide::UpdateAtTime(double t, bool recurse) {
  if (t == LastUpdateTime && !NeedsRedraw()) return;
  TQivObject::UpdateAtTime(t, recurse);
  LastUpdateTime = t;
}

void TQivSlide::UpdateLayout(bool recurse) {
  if (!InMeasure) {
    if (ReferenceSize.Width <= 0 || ReferenceSize.Height <= 0) ReferenceSize = SourceSize;
    if (!ScalesMeasured) MeasureMaxScales(recurse);
  }
  TQivObject::UpdateLayout(recurse);
}

void TQivSlide::MeasureMaxScales(bool compare) {
  ScalesMeasured = true;
  SavedTime = Props->LastTime() + SlideBegin;
  KeyFrames.clear();
  CollectKeyTimes(KeyFrames);
  ResetMaxSize();
  for (TQivKeyFrame* frame : KeyFrames) {
    InMeasure = true;
    TQivObject::UpdateAtTime(frame->Time + SlideBegin, true);
    InMeasure = false;
    bool stop = false;
    SlideHostStopQuery(this, stop);
    if (stop) break;
    for (TQivObject* child : Children) child->MeasureMaxSize();
  }
  InMeasure = true;
  TQivObject::UpdateAtTime(SavedTime, true);
  InMeasure = false;
  NeededSize = {ScaleX() * ReferenceSize.Width / 100, ScaleY() * ReferenceSize.Height / 100};
  for (TQivObject* child : Children) child->ApplyMaxSize(compare, false);
}

void TQivSlide::Draw(T3DDrawer* drawer) {
  UpdateFrameValues(false);
  const TDrawParams view = drawer->Screen->View;
  for (TQivObject* child : Children) drawer->DrawItemAt(child, view);
}

void TQivSlide::CreateResources(T3DDrawer* drawer) {
  if (!drawer->IsDeviceReady() || drawer == LastDrawer) return;
  UpdateLayout(true);
  TQivObject::CreateResources(drawer);
  LastDrawer = drawer;
}
