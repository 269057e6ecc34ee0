/*
 * Implements the push button that is drawn from a style shared by every button under the same
 * control styles. TButtonStyle reads a default width and content margins from its section. It
 * measures the caption line's height once and turns these unscaled metrics into scaled sizes and
 * content rectangles for any control. TStyledButton picks a state name from its enabled, press,
 * hover and focus flags. It keeps that state's picture at its current size until the state or size
 * changes, and lays its caption out in the content rectangle. The sizing overrides combine the
 * caption's auto size with the style's default size through the width and height mode bits, while
 * the mouse and space-key handlers drive the press flags and fire Click.
 */
#include "ui/kvStyledButton.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/kvRounding.h"
#include "core/kvStringUtils.h"

namespace {

constexpr const char16_t* SectionName = u"btn";

// Falls back to scale 1 on both axes when the control or its styles are missing, so the metric
// helpers still give unscaled values.
void ScalesOf(TFrameControl* control, double& x, double& y) {
  TControlStyles* styles = control ? control->GetControlStyles() : nullptr;
  x = styles ? styles->ScaleX : 1.0;
  y = styles ? styles->ScaleY : 1.0;
}

// Parses the range [from, to) as one float: spaces and tabs anywhere are dropped, a non-ASCII
// character or an empty result fails, and the rest must be consumed whole and be finite; for
// example " 3. 5" reads as 3.5.
bool ParseNumber(const UnicodeString& text, size_t from, size_t to, float& value) {
  std::string ascii;
  for (size_t i = from; i < to; ++i) {
    char16_t c = text[i];
    if (c == u' ' || c == u'\t') continue;
    if (c > 0x7F) return false;
    ascii += char(c);
  }
  if (ascii.empty()) return false;
  const char* end = ascii.data() + ascii.size();
  auto [ptr, ec] = std::from_chars(ascii.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

// Walks the text one comma-separated field per margin; with default 5, "2,,x" gives 2, then 5 for
// the empty field, 5 for the malformed one, and 5 for the fourth because from has moved past the
// end.
void ParseMargins(const UnicodeString& text, float defaultValue, float (&margins)[4]) {
  size_t from = 0;
  for (float& margin : margins) {
    // The last real field leaves from at size + 1, so find is only called while from is still
    // within the text.
    size_t to = from <= text.size() ? text.find(u',', from) : UnicodeString::npos;
    if (to == UnicodeString::npos) to = text.size();
    if (from > text.size() || !ParseNumber(text, from, to, margin)) margin = defaultValue;
    from = to + 1;
  }
}

// ---- Style ----

void TButtonStyle::Create(TStyleItem* section) {
  TRefObject::Create();
  Section = section;
  // Init must come after Section is set, since it reads the keys through Section.
  Init();
}

void TButtonStyle::Init() {
  TIniList* keys = Section ? Section->Section : nullptr;
  // An unreadable "def_w" leaves DefaultWidthUnscaled (85), and each unreadable margin slot gets
  // DefaultMargin.
  DefaultWidth = StrToIntDef(TIniList::ReadString(keys, u"def_w", u""), DefaultWidthUnscaled);
  ParseMargins(TIniList::ReadString(keys, u"content_marg", u""), DefaultMargin, ContentMargins);
}

int32_t TButtonStyle::WidthForContent(TFrameControl* control, int32_t width) {
  double x, y;
  ScalesOf(control, x, y);
  // Rounds the scaled sum of left and right margins once; margins 5 and 2 at scale 1.5 add
  // RoundHalfEven(10.5) = 10.
  return width + RoundHalfEven((ContentMargins[0] + ContentMargins[2]) * x);
}

int32_t TButtonStyle::HeightForContent(TFrameControl* control, int32_t height) {
  double x, y;
  ScalesOf(control, x, y);
  return height + RoundHalfEven((ContentMargins[1] + ContentMargins[3]) * y);
}

TPoint TButtonStyle::GetDefaultSize(TFrameControl* control) {
  double x, y;
  ScalesOf(control, x, y);
  // The line height is measured once, from the default state's font, and stored divided by y so it
  // can be reused at any scale; until a frame and a positive y exist it stays 0, and the default
  // height is then just the margins.
  if (ContentHeight == 0 && Section && control && control->Frame && y > 0) {
    if (TStyleState* def = Section->GetState(StateDef, float(y))) {
      TFontMetrics metrics;
      control->Frame->GetFontMetrics(def->Font, metrics);
      ContentHeight = float(metrics.Height / y);
    }
  }
  // The default width is def_w scaled by x, so 85 at 1.25 gives RoundHalfEven(106.25) = 106.
  return TPoint{RoundHalfEven(DefaultWidth * x), HeightForContent(control, RoundHalfEven(y * ContentHeight))};
}

TRect TButtonStyle::GetContentRect(TFrameControl* control, int32_t width, int32_t height) {
  double x, y;
  ScalesOf(control, x, y);
  TRect r;
  r.Left = RoundHalfEven(ContentMargins[0] * x);
  r.Top = RoundHalfEven(ContentMargins[1] * y);
  // Right and Bottom subtract the rounded sum of both margins, matching what WidthForContent and
  // HeightForContent add; a box smaller than its margins gives an inverted rectangle.
  r.Right = r.Left + width - RoundHalfEven((ContentMargins[0] + ContentMargins[2]) * x);
  r.Bottom = r.Top + height - RoundHalfEven((ContentMargins[1] + ContentMargins[3]) * y);
  return r;
}

TStyleState* TButtonStyle::GetState(TFrameControl* control, UnicodeStringView name) {
  double x, y;
  ScalesOf(control, x, y);
  // States are looked up at the horizontal scale; the result is null without a section.
  return Section ? Section->GetState(name, float(x)) : nullptr;
}

TRef<TStageView> TButtonStyle::GetHitImage(TFrameControl* control, int32_t width, int32_t height) {
  // No hit image for an empty size means the button's ContainsPoint rejects every point.
  if (width <= 0 || height <= 0) return nullptr;
  TStyleState* state = GetState(control, StateHitTest);
  return state ? state->GetImage(width, height) : nullptr;
}

// Reuses the TButtonStyle already among the "btn" section's objects, or makes one and adds it
// there, so buttons sharing control styles also share the measured line height; Detach leaves the
// returned pointer non-owning.
TButtonStyle* GetButtonStyle(TFrameControl* control) {
  TControlStyles* styles = control ? control->GetControlStyles() : nullptr;
  if (!styles) return nullptr;
  TStyleItem* section = styles->GetStyleItem(SectionName);
  TList* objects = section->GetObjects();
  for (int32_t i = 0; i < objects->Count(); ++i)
    if (auto* style = dynamic_cast<TButtonStyle*>(static_cast<TRefObject*>(objects->GetItem(i)))) return style;
  TRef<TButtonStyle> style = New<TButtonStyle>(section);
  objects->Add(static_cast<TRefObject*>(style.get()));
  return style.Detach();
}

// ---- Button ----

void TStyledButton::Create(TDrawFrame* frame) {
  TFrameButton::Create(frame);
  // Style and FocusHelper must exist before UpdateState reads them, and SetSize then reruns
  // ConstrainSize with the style in place.
  Style = GetButtonStyle(this);
  FocusHelper = TRef<TFocusHelper>::Share(GetFocusHelperProc ? GetFocusHelperProc(this) : nullptr);
  // The ceChange subscription lets changes in focus visibility restate the button.
  if (FocusHelper) FocusHelper->Subscribe(ceChange, this);
  UpdateState();
  SetSize(Width, Height);
}

void TStyledButton::Dispose() {
  // Unsubscribes before the base disposal, and the helper reference is dropped last.
  if (FocusHelper) FocusHelper->Unsubscribe(ceChange, this);
  Image.reset();
  HitImage.reset();
  TFrameButton::Dispose();
  FocusHelper.reset();
}

void TStyledButton::UpdateState() {
  // Priority order: disabled first; then down (Down, space held, or mouse pressed while still
  // hovering); then hot (hovering, or pressed but dragged off); then focused (visible focus or the
  // default look); otherwise default.
  const char16_t* name = StateDef;
  if (!IsEnabled())
    name = StateDisabled;
  else if (Down || KeyPressed || (MousePressed && Hover))
    name = StateDown;
  else if (Hover || MousePressed)
    name = StateHot;
  else if ((Focused && FocusHelper && FocusHelper->IsFocusVisible()) || IsDefaultState())
    name = StateFocused;
  TStyleState* state = Style ? Style->GetState(this, name) : nullptr;
  // While the button has no area and no cached picture, only the state is recorded; layout and
  // repaint wait for Resized to call again.
  if ((Width <= 0 || Height <= 0) && !Image) {
    CurrentState = state;
    return;
  }
  // A size change forces a rebuild even when the state is unchanged; an unchanged state and size
  // return without repainting.
  bool sizeChanged = Image && (Image->Width != Width || Image->Height != Height);
  if (state == CurrentState && !sizeChanged) return;
  CurrentState = state;
  Image.reset();
  LayoutCaption();
  Invalidate();
}

TStageView* TStyledButton::CurrentImage() {
  // Builds the picture only on demand and only with a state and a positive size; it stays cached
  // until UpdateState or StylesChanged clears it.
  if (!Image && CurrentState && Width > 0 && Height > 0) Image = CurrentState->GetImage(Width, Height);
  return Image.get();
}

void TStyledButton::LayoutCaption() {
  if (!CaptionControl) {
    Baseline = -1;
    return;
  }
  TRect r = Style ? Style->GetContentRect(this, Width, Height) : TRect{0, 0, Width, Height};
  CaptionControl->SetBoundsRect(r);
  // The button's baseline is the caption's baseline shifted by the content rectangle's top, or -1
  // when there is none.
  Baseline = CaptionControl->Baseline >= 0 ? CaptionControl->Baseline + r.Top : -1;
}

void TStyledButton::CaptionLayoutChanged() {
  TFrameButton::CaptionLayoutChanged();
  // A caption change can alter the auto size, so the size is constrained again before the caption
  // is placed in the new area.
  SetSize(Width, Height);
  LayoutCaption();
}

void TStyledButton::DefaultStateChanged() { UpdateState(); }
void TStyledButton::DownChanged() { UpdateState(); }

void TStyledButton::SetAutoWidthMode(uint8_t bits) {
  TFrameButton::SetAutoWidthMode(bits);
  // SetSize with the current size reruns ConstrainSize under the new mode bits.
  SetSize(Width, Height);
}

void TStyledButton::SetAutoHeightMode(uint8_t bits) {
  TFrameButton::SetAutoHeightMode(bits);
  SetSize(Width, Height);
}

void TStyledButton::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  // Events from the focus helper stop here; only ceChange restates the button, and other tags are
  // dropped.
  if (FocusHelper && sender == static_cast<TRefObject*>(FocusHelper.get())) {
    if (tag == ceChange) UpdateState();
    return;
  }
  TFrameButton::HandleEvent(sender, tag, data);
}

void TStyledButton::FocusChanged() {
  // A press in progress is dropped without a click.
  if (!Focused) MousePressed = KeyPressed = false;
  TFrameButton::FocusChanged();
  UpdateState();
}

void TStyledButton::ApplyModes(uint8_t modes, int32_t defaultValue, int32_t& value) {
  // With both bits and default 85, any value becomes exactly 85; with only bsAtLeastDefault, 60
  // becomes 85.
  if (modes & bsAtLeastDefault) value = std::max(value, defaultValue);
  if (modes & bsAtMostDefault) value = std::min(value, defaultValue);
}

void TStyledButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameButton::ConstrainSize(width, height);
  if (!Style) return;
  TPoint d = Style->GetDefaultSize(this);
  TFrameCaption* caption = (WidthMode | HeightMode) & bsFitCaption ? GetCaptionControl() : nullptr;
  // A fit-caption mode replaces the dimension with the caption's auto size plus margins before the
  // clamps run.
  if ((WidthMode & bsFitCaption) && caption) width = Style->WidthForContent(this, caption->GetAutoWidth());
  ApplyModes(WidthMode, d.X, width);
  if ((HeightMode & bsFitCaption) && caption) {
    // The height d.Y only fills the call; only the content width at the final width matters, so a
    // wrapping caption is measured at its true width.
    int32_t contentWidth = Style->GetContentRect(this, width, d.Y).Width();
    height = Style->HeightForContent(this, caption->GetAutoHeight(std::max(contentWidth, 0)));
  }
  ApplyModes(HeightMode, d.Y, height);
}

int32_t TStyledButton::GetAutoWidth() {
  if (!Style) return TFrameButton::GetAutoWidth();
  TFrameCaption* caption = GetCaptionControl();
  int32_t width = Style->WidthForContent(this, caption ? caption->GetAutoWidth() : 0);
  ApplyModes(WidthMode, Style->GetDefaultSize(this).X, width);
  return width;
}

int32_t TStyledButton::GetAutoHeight(int32_t forWidth) {
  if (!Style) return TFrameButton::GetAutoHeight(forWidth);
  TPoint d = Style->GetDefaultSize(this);
  // With both clamp bits set, the height can only be the default, so the caption is not measured.
  if ((HeightMode & (bsAtLeastDefault | bsAtMostDefault)) == (bsAtLeastDefault | bsAtMostDefault)) return d.Y;
  TFrameCaption* caption = GetCaptionControl();
  int32_t contentWidth = std::max(Style->GetContentRect(this, forWidth, d.Y).Width(), 0);
  int32_t height = Style->HeightForContent(this, caption ? caption->GetAutoHeight(contentWidth) : 0);
  ApplyModes(HeightMode, d.Y, height);
  return height;
}

bool TStyledButton::ContainsPoint(int32_t x, int32_t y) {
  // Without styles there is no shape: the rectangle serves.
  if (!Style) return TFrameButton::ContainsPoint(x, y);
  // With a style, the shape comes only from the hit picture.
  return HitImage && HitImage->HitTest(x, y);
}

void TStyledButton::Resized() {
  // The hit image is rebuilt at the new size and the caption relaid before UpdateState, whose size
  // check then drops the outdated picture.
  TFrameButton::Resized();
  HitImage = Style ? Style->GetHitImage(this, Width, Height) : nullptr;
  LayoutCaption();
  UpdateState();
}

void TStyledButton::EnabledChanged() {
  TFrameButton::EnabledChanged();
  RefreshTextAfterEnabling();
  UpdateState();
}

void TStyledButton::GetFont(TFontParams& font) { GetFontGreyedWhenDisabled(font); }

void TStyledButton::StylesChanged() {
  TFrameButton::StylesChanged();
  // The old style went with the old styles' sections.
  Style = GetButtonStyle(this);
  // Clearing CurrentState and Image makes UpdateState rebuild even if the new style returns an
  // equal state pointer.
  CurrentState = nullptr;
  Image.reset();
  HitImage = Style ? Style->GetHitImage(this, Width, Height) : nullptr;
  SetSize(Width, Height);
  UpdateState();
}

void TStyledButton::Paint(TDrawSurfaceEx* surface) {
  if (TStageView* image = CurrentImage()) {
    TRect bounds{0, 0, Width, Height};
    // Widening to the picture's own bounds lets a picture that extends past the client area be
    // drawn whole.
    UnionRectWith(bounds, image->Bounds);
    image->Draw(surface, bounds, 0, 0);
  }
}

void TStyledButton::GetPaintBounds(TRect& rect) {
  TFrameButton::GetPaintBounds(rect);
  // Reports the same widened area, so invalidation covers everything Paint draws.
  if (TStageView* image = CurrentImage()) UnionRectWith(rect, image->Bounds);
}

void TStyledButton::MouseEvent(TFrameMouse* mouse) {
  // The extra reference keeps the button alive through handlers, such as Click, that may release
  // it.
  TRef<TStyledButton> keep = TRef<TStyledButton>::Share(this);
  TFrameButton::MouseEvent(mouse);
  if (!IsEnabled()) return;
  bool click = false;
  bool hover = Hover, pressed = MousePressed;
  if (mouse->Kind == mkMove) {
    Hover = ContainsPoint(mouse->X, mouse->Y);
  } else if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured && Hover) {
    MousePressed = true;
    if (TabStop) SetFocus();
  } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && MousePressed) {
    MousePressed = false;
    // Releasing away from the button ends the press without a click.
    click = Hover;
  }
  // Restates only on a real change, and before Click so the released look comes first.
  if (Hover != hover || MousePressed != pressed) UpdateState();
  if (click) Click();
}

void TStyledButton::MouseLeave() {
  TFrameButton::MouseLeave();
  if (!Hover) return;
  Hover = false;
  UpdateState();
}

void TStyledButton::KeyEvent(TKeyboardData* key) {
  TRef<TStyledButton> keep = TRef<TStyledButton>::Share(this);
  TFrameButton::KeyEvent(key);
  // Only a space key the base left unhandled acts; repeated downs while it is held are absorbed
  // without restating, and the click fires on release.
  if (!IsEnabled() || key->Handled || key->Key != ' ') return;
  if (key->Kind == kkDown) {
    key->Handled = true;
    if (!KeyPressed) {
      KeyPressed = true;
      UpdateState();
    }
  } else if (key->Kind == kkUp && KeyPressed) {
    key->Handled = true;
    KeyPressed = false;
    UpdateState();
    Click();
  }
}

TFrameControl* CreateStyledButton(TDrawFrame* host, UnicodeStringView name) {
  return HandOverStyledControl(New<TStyledButton>(host), name);
}

// Makes the button factory produce styled buttons; DoneKvStyledButton resets it to null.
void InitKvStyledButton() { CreateButtonProc = &CreateStyledButton; }
void DoneKvStyledButton() { CreateButtonProc = nullptr; }
