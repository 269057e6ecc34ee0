/*
 * Draws the edit box's frame and animates its highlight. TStateFade turns a target of 0 or 1 into
 * a value that moves linearly with time; TFrameEdit sets that target from focus and hover,
 * requests animation frames while the fade runs, and rebuilds the frame picture at each painted
 * step. TEditStyle supplies the layout and draws the picture, keyed by size, fade step, pressed
 * and enabled state so an unchanged picture is reused. The inner text editor fills the content
 * rectangle and reports its changes and hover back to the box.
 */
#include "ui/kvFrameEdit.h"

#include <algorithm>
#include <cmath>

#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "imaging/kvBitmap.h"
#include "text/kvSvgUtils.h"
#include "ui/kvControlStyles.h"

namespace {

constexpr const char* KvFrameEditUnit = "kvFrameEdit";
// The content's inset from the frame (not scaled).
constexpr int32_t InsetX = 5;
constexpr int32_t InsetY = 4;

float NowMs() { return float(GetTimeMs()); }

// Builds the cache key of a frame picture. Example: 100 × 24, full fade, not pressed, enabled
// gives "DefEditTh:100,24,256,FT".
UnicodeString FrameImageKey(int32_t w, int32_t h, int32_t v, bool pressed, bool enabled) {
  std::string key = "DefEditTh:" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(v) + "," +
                    (pressed ? "T" : "F") + (enabled ? "T" : "F");
  return UnicodeString(key.begin(), key.end());
}

}  // namespace

// ---- Fade ----

float TStateFade::Value() {
  if (Active) {
    // Rate is signed, so t rises toward 1 when fading in and falls toward 0 when fading out; once
    // t passes the target the fade stops and the exact target is returned.
    float t = (NowMs() - StartTime) * Rate;
    if ((Target == 1 && t < 1) || (Target == 0 && t > 0)) return std::clamp(t, 0.0f, 1.0f);
    Active = false;
  }
  return float(Target);
}

bool TStateFade::SetTarget(uint8_t target, int32_t duration) {
  bool changed = Active || target != Target;
  if (changed && duration > 0) {
    float c = Value();
    float d = float(duration);
    // Remaining time is the duration times the distance still to go; when it rounds to 0 ms the
    // value jumps straight to the target. Example: 50 ms fade-in from 0.4 runs 30 ms more.
    if (std::nearbyint(d * (target == 1 ? 1 - c : c)) <= 0) {
      Active = false;
    } else {
      float sign = target == 0 ? -1.0f : 1.0f;
      // StartTime is shifted back (or forward when fading out) so that t equals the current value
      // right now; a fade reversed halfway continues from where it was instead of restarting at 0
      // or 1.
      StartTime = NowMs() - d * sign * c;
      Rate = sign / d;
      Active = true;
    }
  } else {
    Active = false;
  }
  Target = target;
  return changed;
}

// ---- Style ----

void TEditStyle::ScaleChanged() {
  TStyleState* def = GetState(StateDef);
  if (def) Font = def->Font;
}

TPoint TEditStyle::GetOuterSize(int32_t width, int32_t height) {
  TPoint size{width + 2 * InsetX, height + 2 * InsetY};
  TEditLayout layout;
  GetLayout(layout, size.X, size.Y);
  // Checks that the layout keeps the content exactly width wide, the inverse of adding the two
  // insets.
  Assert(layout.Content.Width() == width, u"", KvFrameEditUnit, 118);
  return size;
}

void TEditStyle::GetLayout(TEditLayout& layout, int32_t width, int32_t height) {
  layout.Frame = TRect{0, 0, width, height};
  layout.FadeOutMs = 30;
  layout.FadeInMs = 50;
  layout.Content = TRect{InsetX, InsetY, width - InsetX, height - InsetY};
}

bool TEditStyle::GetFrameImage(TRef<TImage>& image, int32_t width, int32_t height, float fade, bool pressed,
                               bool enabled) {
  // The fade is quantised to 257 steps, so a picture is remade only when the step changes.
  // Example: fade 0.5 gives v 128.
  int32_t v = std::clamp(int32_t(std::nearbyint(fade * 256)), 0, 256);
  UnicodeString key = FrameImageKey(width, height, v, pressed, enabled);
  // Same key means the held picture already matches; false tells the caller nothing changed.
  if (image && image->Info.Name == key) return false;
  image.reset();
  // An empty size or missing styles leaves image null.
  if (width <= 0 || height <= 0 || !Styles) return false;
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(width, height, PixelFormatR8G8B8);
  TARGB edge;
  if (!enabled) {
    edge = Styles->Shadow3D;
  } else {
    edge = Styles->TextFrame;
    // The edge colour moves from the text frame colour toward the store's "selfone" colour as v
    // grows.
    if (v > 0) edge = LerpARGB(edge, Store->GetColor(u"selfone", edge), v);
  }
  TRect all{0, 0, width, height};
  DrawBevelFrame(bitmap.get(), all, edge, edge, all);
  FillDirectBitmapRect(bitmap.get(), TRect{1, 1, width - 1, height - 1}, Styles->TextFone);
  // A one-pixel edge around an inside filled with the text background, named by the key for the
  // check above.
  image = ImageFromBitmap(bitmap.get(), true, key);
  return image != nullptr;
}

TEditStyle* GetEditStyle(TControlStyles* styles) {
  TEditStyle* style = GetStylesCustomStyle<TEditStyle>(styles, u"edit");
  // Shares the first styles that ask, so the style keeps them alive while it draws.
  if (style && !style->Styles) style->Styles = TRef<TControlStyles>::Share(styles);
  return style;
}

// ---- Edit box ----

void TFrameEdit::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  Style = GetEditStyle(GetControlStyles());
  AutoHeight = true;
  if (Style)
    Font = Style->Font;
  else
    TFrameControl::GetFont(Font);
  PressedPart = -1;
  HotPart = -1;
  // A zero-size layout just fills in the fade durations before the first Resized.
  if (Style) Style->GetLayout(Layout, 0, 0);
  Inner = CreateEditText(CreateChildFrame(), u"");
  const int32_t heard[] = {ceChange, ceMouse, ceMouseLeave};
  // Hearing the inner editor's change and hover lets the box forward edits and keep its highlight
  // while the pointer is over the text.
  Inner->GetEvents()->SubscribeMany(heard, this);
}

void TFrameEdit::Dispose() {
  FrameImage.reset();
  TFrameControl::Dispose();
}

void TFrameEdit::RebuildImage(bool invalidate) {
  if (!Style) return;
  // Pressed only while the left button is held down on the box and the pointer is still over it;
  // Invalidate only follows when a new picture was made.
  bool made =
      Style->GetFrameImage(FrameImage, Width, Height, Fade.Value(), PressedPart == 0 && HotPart == 0, IsEnabled());
  if (made && invalidate) Invalidate();
}

void TFrameEdit::UpdateFade() {
  // The highlight target is 1 while any of focus, hover over the frame, or hover over the inner
  // editor holds; fading in and out use different durations.
  uint8_t target = Focused || MouseOver || InnerHot ? 1 : 0;
  if (!Fade.SetTarget(target, target == 1 ? Layout.FadeInMs : Layout.FadeOutMs)) return;
  // A running fade repaints through DoAnimate and Paint; a fade that ended at once needs its final
  // picture built now.
  if (Fade.Active) {
    RequestAnimation();
    Invalidate();
  } else {
    RebuildImage(true);
  }
}

void TFrameEdit::MouseEvent(TFrameMouse* mouse) {
  HotPart = 0;
  if (!IsEnabled()) {
    if (PressedPart != -1) {
      PressedPart = -1;
      RebuildImage(true);
    }
    return;
  }
  const TRect& f = Layout.Frame;
  // Hover is judged against the frame rectangle of the layout, not the whole control.
  MouseOver = mouse->X >= f.Left && mouse->X < f.Right && mouse->Y >= f.Top && mouse->Y < f.Bottom;
  UpdateFade();
  // A release that happened elsewhere is noticed here by the left button no longer being down.
  if (PressedPart != -1 && !(mouse->Shift & fsLeftButton)) {
    PressedPart = -1;
    RebuildImage(true);
  }
  if (mouse->Kind == mkMove) {
    if (PressedPart != -1) RebuildImage(true);
  } else if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) {
    PressedPart = HotPart;
    RebuildImage(true);
    Click();
  } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && PressedPart != -1) {
    PressedPart = -1;
    RebuildImage(true);
  }
  TFrameControl::MouseEvent(mouse);
}

void TFrameEdit::MouseLeave() {
  HotPart = -1;
  MouseOver = false;
  UpdateFade();
  TFrameControl::MouseLeave();
}

void TFrameEdit::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  // Only the inner editor's events are handled here; anything else goes to the base.
  if (sender == Inner) {
    switch (tag) {
      case ceChange:
        Changed(data);
        return;
      case ceMouse:
        // The pointer over the text counts as over the box, keeping the fade target at 1.
        InnerHot = true;
        HotPart = 0;
        UpdateFade();
        return;
      case ceMouseLeave:
        InnerHot = false;
        HotPart = -1;
        UpdateFade();
        return;
      default:
        break;
    }
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

void TFrameEdit::FocusChanged() {
  TFrameControl::FocusChanged();
  UpdateFade();
}

int32_t TFrameEdit::HitTest(TFrameMouse* mouse) {
  // A wheel over an unfocused box answers 0.
  if (mouse->Kind == mkWheel && !Focused) return 0;
  return ContainsPoint(mouse->X, mouse->Y) ? 1 : 0;
}

void TFrameEdit::DoAnimate() {
  TFrameControl::DoAnimate();
  // Keeps asking for frames only while the fade runs, stopping once Value has ended it.
  if (!Fade.Active) return;
  Invalidate();
  RequestAnimation();
}

void TFrameEdit::Paint(TDrawSurfaceEx* surface) {
  // Remakes the picture at the current fade step without Invalidate, since painting is already
  // under way.
  if (Fade.Active) RebuildImage(false);
  if (FrameImage)
    surface->DrawImageAt(FrameImage.get(), TRect{0, 0, Width, Height}, Layout.Frame.Left, Layout.Frame.Top);
}

void TFrameEdit::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  // With AutoHeight the height always follows the inner editor. Example: inner height 16 gives 16
  // + 2 × 4 = 24.
  if (AutoHeight) height = GetAutoHeight(width);
}

void TFrameEdit::Resized() {
  if (Style) {
    Style->GetLayout(Layout, Width, Height);
  } else {
    Layout.Frame = TRect{0, 0, Width, Height};
    Layout.Content = TRect{InsetX, InsetY, Width - InsetX, Height - InsetY};
  }
  Inner->SetBoundsRect(Layout.Content);
  // The inner baseline is shifted by the content's top. Example: inner baseline 12 gives 12 + 4 =
  // 16.
  Baseline = Inner->Baseline + Layout.Content.Top;
  RebuildImage(true);
  TFrameControl::Resized();
}

int32_t TFrameEdit::GetAutoWidth() { return Inner->GetAutoWidth() + 2 * InsetX; }
int32_t TFrameEdit::GetAutoHeight(int32_t forWidth) { return Inner->GetAutoHeight(forWidth) + 2 * InsetY; }

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  // A disabled box keeps its text but stops editing it.
  Inner->SetReadOnly(!IsEnabled());
  // GetFont changes colour with the enabled state, so each child re-reads its font; Resized then
  // remakes the frame picture.
  for (int32_t i = 0; i < ChildCount; ++i) Child(i)->NotifyFontChanged();
  Resized();
}

void TFrameEdit::GetFont(TFontParams& font) {
  font = Font;
  TControlStyles* styles = GetControlStyles();
  // A disabled box draws its text in the shadow colour.
  if (!IsEnabled() && styles) font.TextColor = ARGBToFColor(styles->Shadow3D);
}

TFrameEdit* CreateEdit(TDrawFrame* frame) {
  TRef<TFrameEdit> edit = New<TFrameEdit>(frame);
  // The parent control holds it; in a frame without one the caller does.
  if (!edit->Parent) return edit.Detach();
  return edit.get();
}
