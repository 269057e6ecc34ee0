/*
 * Lays out a clipped viewport, a content panel inside it and up to two scroll bars, so that moving
 * the content scrolls it. UpdateScrollBars decides which bars are needed, then places the bars,
 * the header gap and the viewport. It then clamps the content's offset and sets each bar from that
 * offset through UpdateBar. The content's moves and resizes, and the bars' changes, come back
 * through HandleEvent. The UpdatingBars flag keeps the box's own changes from starting another
 * round.
 */
#include "ui/kvFrameScrollBox.h"

#include <algorithm>
#include <cmath>

void TFrameScrollBox::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  CreateScrollBar = CreateScrollBarProc;
  AutoBars = true;
  HorzSteps = TScrollSteps{};
  VertSteps = TScrollSteps{};
  Viewport = CreatePanel(Frame->AddChildAfter(nullptr), u"");
  Viewport->SetColour(0);
  Viewport->SetClipChildren(true);
  Client = CreatePanel(Viewport->CreateChildFrame(), u"");
  Client->SetColour(0);
  // Every move or resize of the content, including one from SetClientY, returns as an event that
  // updates and clamps the bars.
  Client->GetEvents()->Subscribe(ceResized, this);
  Client->GetEvents()->Subscribe(ceMoved, this);
}

TDrawFrame* TFrameScrollBox::CreateChildFrame() {
  return Client ? Client->CreateChildFrame() : TFrameControl::CreateChildFrame();
}

TFrameScrollBar* TFrameScrollBox::SetBar(TFrameScrollBar*& bar, bool wanted, bool vertical) {
  // A bar is made only when a factory is set; a result that is not a scroll bar leaves bar null,
  // so callers test the return.
  if (wanted && !bar && CreateScrollBar && Frame) {
    // The bars lie over the viewport.
    TFrameControl* made = CreateScrollBar(Frame->AddChildAfter(nullptr), vertical ? sbVertical2 : sbHorizontal,
                                          vertical ? u"VertScrollBar" : u"HorzScrollBar");
    bar = dynamic_cast<TFrameScrollBar*>(made);
    if (bar) {
      bar->GetEvents()->Subscribe(ceChange, this);
      if (vertical)
        bar->SetSize(0, Height);
      else
        bar->SetSize(Width, 0);
    }
  } else if (!wanted && bar) {
    TFrameScrollBar* old = std::exchange(bar, nullptr);
    old->GetEvents()->Unsubscribe(ceChange, this);
    RemoveChildControl(old->Index);
  }
  return bar;
}

void TFrameScrollBox::UpdateScrollBars() {
  if (!Viewport || !Client) return;
  // The flag is saved and restored rather than cleared, so a nested call leaves it set for the
  // outer one; the catch restores it on a throw as well.
  bool wasUpdating = std::exchange(UpdatingBars, true);
  try {
    if (AutoBars) {
      int32_t a = Width, b = Height - HeaderHeight();
      int32_t bits = 0;
      // A vertical bar may need a horizontal one and the other way round.
      for (;;) {
        // Each bar takes room from the other axis. Example: box 200x100, content 190x150. The
        // height needs a vertical bar, a 16-pixel bar drops a to 184, and the loop runs again and
        // finds the width now needs a horizontal bar too.
        if (Client->Width > a && !(bits & sbsHorizontal)) {
          bits |= sbsHorizontal;
          if (SetBar(HorzBar, true, false)) b -= HorzBar->Height;
        }
        if (Client->Height > b && !(bits & sbsVertical)) {
          bits |= sbsVertical;
          if (SetBar(VertBar, true, true)) a -= VertBar->Width;
          continue;
        }
        break;
      }
      ScrollBars = bits;
    }
    // With AutoBars off, the bits set by SetScrollBars decide; with it on, the bits just computed
    // decide.
    SetBar(HorzBar, ScrollBars & sbsHorizontal, false);
    SetBar(VertBar, ScrollBars & sbsVertical, true);
    if (VertBar && HorzBar) {
      // Both bars stop short of the corner they share, but neither gets shorter than
      // MinScrollBarLength.
      VertBar->SetSize(VertBar->Width, std::max(Height - HorzBar->Height, MinScrollBarLength));
      HorzBar->SetSize(std::max(Width - VertBar->Width, MinScrollBarLength), HorzBar->Height);
    } else if (VertBar) {
      VertBar->SetSize(VertBar->Width, std::max(Height, MinScrollBarLength));
    } else if (HorzBar) {
      HorzBar->SetSize(std::max(Width, MinScrollBarLength), HorzBar->Height);
    }
    int32_t a = Width, b = Height;
    if (VertBar) {
      VertBar->SetPosition(Width - VertBar->Width, 0);
      a -= VertBar->Width;
    }
    if (HorzBar) {
      HorzBar->SetPosition(0, Height - HorzBar->Height);
      b -= HorzBar->Height;
    }
    b -= HeaderHeight();
    Viewport->SetPosition(0, HeaderHeight());
    Viewport->SetSize(a, b);
    // Also without a bar: content that fits goes back to the start.
    UpdateBar(VertBar, true);
    UpdateBar(HorzBar, false);
  } catch (...) {
    UpdatingBars = wasUpdating;
    throw;
  }
  UpdatingBars = wasUpdating;
}

void TFrameScrollBox::UpdateBar(TFrameScrollBar* bar, bool vertical) {
  int32_t extent = vertical ? Client->Height : Client->Width;
  int32_t view = vertical ? Viewport->Height : Viewport->Width;
  TPoint at = Client->GetPosition();
  int32_t range = extent - view;
  bool enabled = range >= 1 && extent >= 1;
  if (bar) bar->SetEnabled(enabled);
  range = std::max(range, 0);
  // Example: content 500 high in a 200-high viewport gives range 300. A content Y of -450 clamps
  // to offset 300, and the bar gets position 1.0 and page 0.4, with its steps as fractions of the
  // 300 pixels.
  int32_t offset = std::clamp(-(vertical ? at.Y : at.X), 0, range);
  if (vertical && at.Y != -offset) Client->SetPosition(at.X, -offset);
  if (!vertical && at.X != -offset) Client->SetPosition(-offset, at.Y);
  if (!bar || !enabled) return;
  bar->SetPosition(float(offset) / float(range), float(view) / float(extent), true);
  const TScrollSteps& steps = vertical ? VertSteps : HorzSteps;
  bar->SetSmallStep(float(steps.Small) / float(range));
  bar->SetLargeStep(float(steps.Large) / float(range));
}

void TFrameScrollBox::SetScrollBars(int32_t bits) {
  // Ignored while AutoBars is on, since the next update would recompute ScrollBars anyway.
  if (AutoBars || bits == ScrollBars) return;
  ScrollBars = bits;
  UpdateScrollBars();
  Changed(nullptr);
}

void TFrameScrollBox::SetAutoBars(bool value) {
  if (value == AutoBars) return;
  AutoBars = value;
  UpdateScrollBars();
}

void TFrameScrollBox::SetVertSteps(TScrollSteps steps) {
  if (steps == VertSteps) return;
  VertSteps = steps;
  // Without a bar, or with nothing to scroll, the steps are only stored; UpdateBar applies them at
  // the next update.
  if (!VertBar || !Client || !Viewport) return;
  int32_t range = Client->Height - Viewport->Height;
  if (range <= 0) return;
  VertBar->SetSmallStep(float(steps.Small) / float(range));
  VertBar->SetLargeStep(float(steps.Large) / float(range));
}

void TFrameScrollBox::SetClientY(int32_t y) {
  // Not clamped here: the move raises the Client's ceMoved, and the update it triggers clamps the
  // offset into range.
  if (Client) Client->SetPosition(Client->GetPosition().X, y);
}

void TFrameScrollBox::Resized() {
  UpdateScrollBars();
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFrameControl::Resized();
}

void TFrameScrollBox::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (tag == ceChange && sender && (sender == VertBar || sender == HorzBar)) {
    // The box sets the bars itself while it updates them.
    if (UpdatingBars || !Client || !Viewport) return;
    bool vertical = sender == VertBar;
    auto* bar = static_cast<TFrameScrollBar*>(sender);
    int32_t range = vertical ? Client->Height - Viewport->Height : Client->Width - Viewport->Width;
    // Maps the bar's 0..1 position back to pixels and moves Client the opposite way. For example,
    // position 0.5 over a range of 300 puts Client at -150.
    int32_t p = std::max(int32_t(std::nearbyint(float(range) * bar->Position)), 0);
    TPoint at = Client->GetPosition();
    if (vertical)
      Client->SetPosition(at.X, -p);
    else
      Client->SetPosition(-p, at.Y);
    return;
  }
  if (sender == Client && (tag == ceResized || tag == ceMoved)) {
    if (!UpdatingBars) UpdateScrollBars();
    Changed(nullptr);
    return;
  }
  TFrameControl::HandleEvent(sender, tag, data);
}
