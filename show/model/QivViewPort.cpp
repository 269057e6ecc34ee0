/*
 * Creates the viewport and its two mask kinds ahead of the object-kind factory installed before,
 * and hands every other kind on to that factory. At each draw a viewport finds its stencil and
 * content children and passes them, with the host's shared pattern and its own opacity, to the
 * drawer's masked drawing.
 */
#include "show/model/QivViewPort.h"

#include "show/container/kvIniValues.h"
#include "show/model/kvQivSlide.h"

namespace {
TObjectKindFactory PreviousFactory = nullptr;

void ReadMaskKeys(TQivObject* mask) {
  // Masks take their parent's source size, and TranspForClick defaults to true.
  if (mask->Parent) mask->SourceSize = mask->Parent->SourceSize;
  mask->TranspForClick = TIniItem::GetBool(mask->Props->FindKey(u"TranspForClick"), true);
}
}  // namespace

TRef<TQivObject> CreateViewportObject(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  switch (kind) {
    case okViewport:
      return New<TQivViewPort>(parent, props);
    case okMaskStencil:
      return New<TQivMaskStencil>(parent, props);
    case okMaskContent:
      return New<TQivMaskContent>(parent, props);
  }
  return PreviousFactory ? PreviousFactory(kind, parent, props) : nullptr;
}

void TQivViewPort::LoadFromNode() {
  const TPoint size = ReadIniPointInt(Props->FindKey(u"Size"), TPoint{0, 0});
  TQivSlideHost* host = GetSlideHost();
  // Only a viewport that has a parent and a host whose screen size it matches follows the slide;
  // UpdateLayout re-reads the slide size at each layout.
  FollowsSlide = host && size == host->ScreenSize && Parent;
  if (FollowsSlide)
    SourceSize = GetSlide()->SourceSize;
  else
    SourceSize = {float(size.X), float(size.Y)};
  TQivObject::LoadFromNode();
}

void TQivViewPort::UpdateLayout(bool recurse) {
  if (FollowsSlide) SourceSize = GetSlide()->SourceSize;
  TQivObject::UpdateLayout(recurse);
}

void TQivViewPort::Draw(T3DDrawer* drawer) {
  // Children are searched anew at each draw, and the last stencil and the last content win.
  // Without both, nothing draws and the frame values stay as they were.
  Stencil = nullptr;
  Content = nullptr;
  for (TQivObject* child : Children) {
    if (auto* stencil = dynamic_cast<TQivMaskStencil*>(child)) Stencil = stencil;
    if (auto* content = dynamic_cast<TQivMaskContent*>(child)) Content = content;
  }
  if (!Stencil || !Content) return;
  TQivSlideHost* host = GetSlideHost();
  // The shared pattern is used only when the content group is empty.
  Pattern = Content->GetChildCount() > 0 || !host ? nullptr : host->SharedPattern.get();
  if (Visible && IsShownInView() && !Hidden) {
    DrawContent(drawer);
    UpdateFrameValues(false);
  } else {
    UpdateFrameValues(true);
  }
}

void TQivViewPort::DrawContent(T3DDrawer* drawer) { drawer->DrawMasked(Stencil, Content, Pattern, GetOpacity()); }

void TQivMaskStencil::LoadFromNode() {
  TQivObject::LoadFromNode();
  ReadMaskKeys(this);
}

void TQivMaskContent::LoadFromNode() {
  TQivObject::LoadFromNode();
  ReadMaskKeys(this);
}

void InitQivViewPort() {
  PreviousFactory = ObjectKindFactory;
  ObjectKindFactory = &CreateViewportObject;
}

void DoneQivViewPort() {
  // Restores the chain only while this unit's factory is still the one installed.
  if (ObjectKindFactory == &CreateViewportObject) ObjectKindFactory = PreviousFactory;
  PreviousFactory = nullptr;
}
