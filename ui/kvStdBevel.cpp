#include "ui/kvStdBevel.h"

#include "core/kvScopeEnd.h"
TCreateBevelProc CreateBevelProc = nullptr;

namespace {

// Restores a flag on every way out, a raising handler too.

struct TDepthScope {
  explicit TDepthScope(int32_t& depth) : Depth(depth) { ++Depth; }
  ~TDepthScope() { --Depth; }
  int32_t& Depth;
};

}  // namespace

void TFrameBevel::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  Transparent = true;
}

bool TFrameBevel::ContainsPoint(int32_t x, int32_t y) {
  if (Transparent) return false;
  return TFrameControl::ContainsPoint(x, y);
}

void TFrameBevel::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  if (Content || !child) return;
  Content = child;
  TEventsWithTags* events = child->GetEvents();
  events->Subscribe(ceResized, this);
  events->Subscribe(ceDestroying, this);
  events->Subscribe(ceMoved, this);
}

void TFrameBevel::MoveContent(int32_t x, int32_t y) {
  TDepthScope depth(UpdateDepth);
  Content->SetPosition(x, y);
}

void TFrameBevel::Resized() {
  TFrameControl::Resized();
  if (!FitContent) return;
  if (Busy) {
    Busy = false;
    return;
  }
  if (!Content) return;
  TRect r = GetContentRect(Width, Height);
  MoveContent(r.Left, r.Top);
  auto resizing = RestoreAtEnd(InContentResize, true);
  Content->SetSize(r.Width(), r.Height());
}

void TFrameBevel::FitToContent() {
  if (!Content) return;
  TPoint offset, size;
  GetSizeForContent(TPoint{Content->Width, Content->Height}, offset, size);
  int32_t oldWidth = Width, oldHeight = Height;
  SetSize(size.X, size.Y);
  // No resize came to take the mark off: a later resize of the bevel by
  // its owner must still fit the content.
  if (Width == oldWidth && Height == oldHeight) Busy = false;
}

void TFrameBevel::FollowMovedContent() {
  Busy = true;
  TRect r = GetContentRect(Width, Height);
  // The content's position is relative to the bevel: its shift from its
  // place inside the bevel is how far the bevel follows.
  TPoint content = Content->GetPosition();
  TPoint own = GetPosition();
  SetPosition(own.X + content.X - r.Left, own.Y + content.Y - r.Top);
  MoveContent(r.Left, r.Top);
  Busy = false;
}

void TFrameBevel::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (!Content || sender != static_cast<TRefObject*>(Content)) {
    TFrameControl::HandleEvent(sender, tag, data);
    return;
  }
  switch (tag) {
    case ceDestroying:
      Content = nullptr;
      break;
    case ceResized:
      if (InContentResize || !FitContent) break;
      Busy = true;
      FitToContent();
      break;
    case ceMoved:
      if (FollowContent && !Busy && UpdateDepth == 0) FollowMovedContent();
      break;
  }
}

TFrameBevel* CreateDefBevel(TDrawFrame* host, UnicodeStringView name) {
  TRef<TDefFrameBevel> bevel = New<TDefFrameBevel>(host);
  bevel->SetName(name);
  // The parent control holds it; in a frame without one the caller does.
  if (!bevel->Parent) return bevel.Detach();
  return bevel.get();
}

void InitKvStdBevel() { CreateBevelProc = &CreateDefBevel; }
void DoneKvStdBevel() { CreateBevelProc = nullptr; }
