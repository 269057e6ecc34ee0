/*
 * Keeps a scrollable stack of property lines inside the panel Inner. Creating a line appends it to
 * the list's Lines, and each property inserted into a line triggers Relayout from that line's
 * index. Relayout stacks the visible lines down Inner and sizes Inner. When the content is taller
 * than the list, it shows the bar and lays everything out again, because the bar narrows every
 * line. Scrolling is Inner's negative Y offset, moved by the bar, the wheel and focus changes.
 * UpdatingBar stops the bar's change event from echoing back into that offset.
 */
#include "ui/kvFrameOptionsList.h"

#include <algorithm>
#include <cmath>

#include "core/kvCaseFolding.h"

namespace {

// Wheel and arrow steps of the list, before scaling.
constexpr double ScrollStep = 32;
// The height in pixels of a spacer property; unlike the margins and scroll steps it is not scaled.
constexpr int32_t SpacerHeight = 8;

}  // namespace

// ---- Line format ----

void TOptionsLineFormat::Clear() {
  Stops.clear();
  MinToRight = false;
}

void TOptionsLineFormat::AddStop(int32_t x) { Stops.push_back(x); }

// ---- List ----

void TFrameOptionsList::Create(TFrameControl* owner) { TFormComponent::Create(owner, false, true, true); }

// Lines lose their List first, so their own Dispose does not erase from or renumber a vector that
// is being cleared.
void TFrameOptionsList::Dispose() {
  for (TOptionsLine* line : Lines) line->List = nullptr;
  Lines.clear();
  Formats.clear();
  ScrollBar = nullptr;
  Inner = nullptr;
  TFormComponent::Dispose();
}

void TFrameOptionsList::CreateContent() {
  LineColor = 0;
  FocusOnClick = true;
  // Inner is still null here, so CreateChildFrame falls back to the component's own frame; from
  // then on every child goes into Inner.
  Inner = CreatePanel(CreateChildFrame(), u"");
  Inner->SetColour(0);
  Inner->GetEvents()->Subscribe(ceMouse, this);
  Inner->GetEvents()->Subscribe(ceFocusedChildChanged, this);
  GetEvents()->Subscribe(ceMouse, this);
  TOptionsLineFormat* format = GetFormat(0);
  format->AddStop(ScaleX(12));
  format->MinToRight = true;
}

TDrawFrame* TFrameOptionsList::CreateChildFrame() {
  return Inner ? Inner->CreateChildFrame() : TFormComponent::CreateChildFrame();
}

TFrameScrollBar* TFrameOptionsList::CreateScrollBar(TDrawFrame* frame) {
  TCreateScrollBarProc proc = ScrollBarProc ? ScrollBarProc : CreateScrollBarProc;
  // With no procedure set anywhere, or one that makes no TFrameScrollBar, there is no bar and the
  // list simply never scrolls.
  auto* bar = proc ? dynamic_cast<TFrameScrollBar*>(proc(frame, sbVertical2, u"")) : nullptr;
  // Wheel records go to the lines' panel, which scrolls.
  if (bar) bar->WheelHit = false;
  return bar;
}

TOptionsLineFormat* TFrameOptionsList::GetFormat(int32_t index) {
  if (index < 0) return nullptr;
  while (int32_t(Formats.size()) <= index) Formats.push_back(New<TOptionsLineFormat>());
  return Formats[size_t(index)].get();
}

TOptionsLine* TFrameOptionsList::AddLine(int32_t formatIndex) {
  // A previous line left without properties gets a spacer, so it keeps a height: 8 plus the
  // default 4+4 margins gives 16 at 96 DPI.
  if (!Lines.empty() && Lines.back()->Props.empty()) Lines.back()->AddProp(&CreateSpacerProp, u"", u"");
  // Create appends the line to Lines and sets LineIndex, so the layout starts at the new line.
  TOptionsLine* line = New<TOptionsLine>(Inner->CreateChildFrame(), this, formatIndex).get();
  Relayout(line->LineIndex);
  return line;
}

TOptionsLine* TFrameOptionsList::LastLine() { return Lines.empty() ? AddLine(0) : Lines.back(); }

TPoint TFrameOptionsList::GetClientSize() {
  return TPoint{Width - Insets.Left - Insets.Right - ScrollBarWidth(),
                (Inner ? Inner->Height : 0) - Insets.Top - Insets.Bottom};
}

int32_t TFrameOptionsList::Relayout(int32_t from) {
  if (!Inner) return 0;
  int32_t count = int32_t(Lines.size());
  int32_t i = 0, y = Insets.Top;
  // Layout resumes below line from-1's bottom instead of restacking the lines above it; a from
  // past the end only resizes Inner.
  if (from >= 1) {
    i = std::min(from, count);
    TOptionsLine* above = Lines[size_t(i - 1)];
    y = above->GetPosition().Y + above->Height;
  }
  for (; i < count; ++i) {
    TOptionsLine* line = Lines[size_t(i)];
    line->Layout();
    // Lines span the list's full width; their properties start at the inset.
    line->SetPosition(-Insets.Left, y);
    if (line->IsVisible()) y += line->Height;
  }
  // Without a bar nothing scrolls, so Inner goes back to the top and no old offset lingers.
  if (!IsScrollBarShown()) Inner->SetPosition(Insets.Left, 0);
  // Inner is at least as tall as the list, so presses below the last line still land on Inner.
  Inner->SetSize(Width - ScrollBarWidth() - Insets.Left - Insets.Right, std::max(y + Insets.Bottom, Height));
  int32_t content = y + Insets.Bottom;
  bool need = content > Height;
  if (need != IsScrollBarShown()) {
    if (need && !ScrollBar) {
      // The bar goes in the component's own frame, not Inner, so it does not scroll with the
      // lines.
      ScrollBar = CreateScrollBar(TFormComponent::CreateChildFrame());
      if (ScrollBar) ScrollBar->GetEvents()->Subscribe(ceChange, this);
    }
    if (ScrollBar) {
      ScrollBar->SetVisible(need);
      UpdateScrollBar();
      return Relayout(0);
    }
  } else if (IsScrollBarShown()) {
    UpdateScrollBar();
  }
  return content;
}

// For example, Inner 500 high in a list 200 high gives a range of 300. An Inner at y -150 becomes
// bar position 0.5, page 0.4 and large step 200/300.
void TFrameOptionsList::UpdateScrollBar() {
  if (!ScrollBar || !Inner) return;
  ScrollBar->SetSize(ScrollBar->Width, Height);
  ScrollBar->SetPosition(Width - ScrollBar->Width, 0);
  int32_t range = ScrollRange();
  if (!IsScrollBarShown() || range <= 0) return;
  TPoint at = Inner->GetPosition();
  int32_t offset = std::clamp(-at.Y, 0, range);
  if (offset != -at.Y) Inner->SetPosition(at.X, -offset);
  // Setting the bar fires ceChange; the flag makes HandleEvent ignore that echo, so rounding in
  // ScrollToBar cannot move Inner again.
  bool was = std::exchange(UpdatingBar, true);
  ScrollBar->SetPosition(float(offset) / float(range), float(Height) / float(Inner->Height), true);
  ScrollBar->SetSmallStep(float(ScaleY(ScrollStep)) / float(range));
  ScrollBar->SetLargeStep(float(Height) / float(range));
  UpdatingBar = was;
}

void TFrameOptionsList::ScrollToBar() {
  int32_t range = ScrollRange();
  // This is the inverse of UpdateScrollBar: position 0.5 over a range of 300 puts Inner at y -150.
  int32_t y = range > 0 ? -int32_t(std::nearbyint(float(range) * ScrollBar->Position)) : 0;
  Inner->SetPosition(Inner->GetPosition().X, y);
}

// A rect above the view is aligned to the top and one below to the bottom; a rect taller than the
// list is aligned by its top.
void TFrameOptionsList::ScrollRectIntoView(const TRect& rect) {
  if (rect.IsEmpty() || !Inner) return;
  TPoint at = Inner->GetPosition();
  if (at.Y + rect.Top < 0)
    Inner->SetPosition(at.X, -rect.Top);
  else if (at.Y + rect.Bottom > Height)
    Inner->SetPosition(at.X, Height - rect.Bottom);
  UpdateScrollBar();
}

void TFrameOptionsList::ScrollFocusedLineIntoView() {
  if (auto* line = Inner ? dynamic_cast<TOptionsLine*>(Inner->FocusedChild) : nullptr) line->ScrollIntoView();
}

void TFrameOptionsList::Wheel(TFrameMouse* mouse) {
  int32_t range = std::max(ScrollRange(), 0);
  TPoint at = Inner->GetPosition();
  // A positive delta moves toward the top.
  int32_t y = std::clamp(at.Y + mouse->WheelDelta * ScaleY(ScrollStep), -range, 0);
  Inner->SetPosition(at.X, y);
  UpdateScrollBar();
  RefreshMouseOver();
}

void TFrameOptionsList::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (ScrollBar && sender == ScrollBar && tag == ceChange) {
    if (!UpdatingBar && IsScrollBarShown()) ScrollToBar();
    return;
  }
  if (Inner && tag == ceMouse && (sender == Inner || sender == this) && data) {
    auto* mouse = static_cast<TFrameMouse*>(data);
    // A left press on empty space, not captured by a line, clears the focused line and focuses
    // Inner itself.
    if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured && FocusOnClick) {
      Inner->SetFocusedChild(nullptr);
      Inner->SetFocus();
    } else if (mouse->Kind == mkWheel && IsScrollBarShown()) {
      Wheel(mouse);
    }
  }
  if (Inner && sender == Inner && tag == ceFocusedChildChanged) ScrollFocusedLineIntoView();
  TFormComponent::HandleEvent(sender, tag, data);
}

void TFrameOptionsList::Resized() {
  if (ScrollBar) UpdateScrollBar();
  Relayout(0);
  TFormComponent::Resized();
}

void TFrameOptionsList::FocusChanged() {
  if (Focused) ScrollFocusedLineIntoView();
  TFormComponent::FocusChanged();
}

// ---- Line ----

void TOptionsLine::Create(TDrawFrame* frame, TFrameOptionsList* list, int32_t formatIndex) {
  TFramePanel::Create(frame);
  WheelHit = false;
  List = list;
  FormatIndex = formatIndex;
  if (!list) return;
  SetColour(list->LineColor);
  GroupId = list->GroupId;
  LineIndex = int32_t(list->Lines.size());
  list->Lines.push_back(this);
}

void TOptionsLine::Dispose() {
  // Remaining lines are renumbered so that LineIndex matches their place in Lines; the list is not
  // laid out again here.
  if (TFrameOptionsList* list = std::exchange(List, nullptr)) {
    auto& lines = list->Lines;
    lines.erase(std::remove(lines.begin(), lines.end(), this), lines.end());
    for (size_t i = 0; i < lines.size(); ++i) lines[i]->LineIndex = int32_t(i);
  }
  Props.clear();
  TFramePanel::Dispose();
}

// This keeps Props free of properties whose controls were removed from the line.
void TOptionsLine::ChildRemoved(TFrameControl* child) {
  Props.erase(std::remove(Props.begin(), Props.end(), child), Props.end());
  TFramePanel::ChildRemoved(child);
}

TOptionsProp* TOptionsLine::InsertProp(int32_t index, TOptionsPropFactory factory, const UnicodeString& text,
                                       const UnicodeString& value) {
  if (index < 0 || index > int32_t(Props.size()) || !factory) return nullptr;
  // Wheel records over the property go on to the list.
  --WheelHitCounter;
  TOptionsProp* prop = nullptr;
  // The counter is raised again on every path, a throw included, so the lowering lasts only while
  // the factory runs.
  try {
    prop = factory(CreateChildFrame());
  } catch (...) {
    ++WheelHitCounter;
    throw;
  }
  ++WheelHitCounter;
  // A null from the factory inserts nothing; text and value are applied only when not empty.
  if (!prop) return nullptr;
  if (!text.empty()) prop->SetText(text);
  if (!value.empty()) prop->SetValue(value);
  Props.insert(Props.begin() + index, prop);
  prop->Line = this;
  prop->GroupId = GroupId;
  // The line's new height moves the lines below it.
  if (List)
    List->Relayout(LineIndex);
  else
    Layout();
  return prop;
}

// Example with stops {12, 200, 100} and MinToRight: column 1 starts at min(200, 100) = 100. Each
// stop is also capped at the client width. Without a stop, column 0 is at 0 and later columns at
// the client width.
int32_t TOptionsLine::ColumnX(int32_t k) {
  if (!List) return 0;
  int32_t width = List->GetClientSize().X;
  TOptionsLineFormat* format = List->GetFormat(FormatIndex);
  if (format && k >= 0 && k < format->Count()) {
    int32_t x = std::min(format->Stops[size_t(k)], width);
    if (format->MinToRight)
      for (int32_t j = k + 1; j < format->Count(); ++j) x = std::min(x, format->Stops[size_t(j)]);
    return x;
  }
  return k <= 0 ? 0 : width;
}

// The first pass fits each property to its column's width less its margins and takes the tallest
// margin box as the line height. The second pass centres each property: with 4+4 margins and
// heights 20 and 12, the line is 28 and the shorter property sits at y 8.
void TOptionsLine::Layout() {
  int32_t height = 0, right = 0;
  for (size_t i = 0; i < Props.size(); ++i) {
    TOptionsProp* prop = Props[i];
    const TRect& m = prop->Margins;
    int32_t x0 = ColumnX(int32_t(i)), x1 = ColumnX(int32_t(i) + 1);
    prop->SetWidthFitHeight(x1 - x0 - m.Left - m.Right);
    height = std::max(height, m.Top + m.Bottom + prop->Height);
    right = std::max(right, x0 + m.Left + prop->Width);
  }
  int32_t shift = 0;
  if (List) {
    SetSize(List->Width - List->ScrollBarWidth(), height);
    // Relayout puts the line at -Insets.Left, so the properties are shifted back by the inset.
    shift = List->Insets.Left;
  } else {
    SetSize(right, height);
  }
  for (size_t i = 0; i < Props.size(); ++i) {
    TOptionsProp* prop = Props[i];
    const TRect& m = prop->Margins;
    int32_t x0 = ColumnX(int32_t(i));
    prop->SetPosition(shift + x0 + m.Left, (height - (m.Top + m.Bottom + prop->Height)) / 2 + m.Top);
  }
}

void TOptionsLine::ScrollIntoView() {
  if (!List || !List->IsScrollBarShown()) return;
  TRect rect = GetBoundsRect();
  // The rectangle FocusRect leaves is taken in line coordinates and moved by the line's position
  // into Inner's coordinates.
  if (FocusRect) {
    FocusRect(rect, this);
    TPoint at = GetPosition();
    OffsetRectBy(rect, at.X, at.Y);
  }
  List->ScrollRectIntoView(rect);
}

// ---- Property ----

void TOptionsProp::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  Margins = TRect{ScaleX(3), ScaleY(4), ScaleX(3), ScaleY(4)};
}

void TOptionsProp::GetValueText(UnicodeString& text, const UnicodeString&, bool) { text.clear(); }

UnicodeString TOptionsProp::GetText() { return CaptionControl ? CaptionControl->Text : UnicodeString(); }

void TOptionsProp::SetText(const UnicodeString& text) {
  if (!CaptionControl) return;
  UnicodeString shown = text;
  if (StripAmpersands) StripMnemonics(shown, text);
  CaptionControl->SetText(shown);
}

void TOptionsProp::SetValueByName(const UnicodeString& name) { SetValueIndex(ValueNames.ValueOf(name)); }

void TOptionsProp::SetControls(TFrameControl* valueControl, TFrameCaption* captionControl) {
  ValueControl = valueControl;
  CaptionControl = captionControl;
  if (ValueControl) ValueControl->SetBoundsRect(TRect{0, 0, Width, Height});
}

void TOptionsProp::GetValue(UnicodeString& text) {
  GetValueText(text, u"", false);
  // A value that is a plain index into ValueTexts reads as that text: "2" gives the third text;
  // any other value stays as it is.
  int32_t index = DecimalIndex(text);
  if (index >= 0 && index < ValueTexts.Count()) text = ValueTexts.GetString(index);
}

void TOptionsProp::SetValue(const UnicodeString& text) {
  UnicodeString newText = text;
  // The match ignores case and the first match wins; the index text found, or else the given text,
  // is applied through GetValueText, and the old value it returns is discarded.
  for (int32_t i = 0; i < ValueTexts.Count(); ++i)
    if (SameText(ValueTexts.GetString(i), text)) {
      newText = IntToStr(i);
      break;
    }
  UnicodeString old;
  GetValueText(old, newText, true);
}

void TOptionsProp::Resized() {
  if (ValueControl) ValueControl->SetBoundsRect(TRect{0, 0, Width, Height});
  TFrameControl::Resized();
}

int32_t TOptionsProp::GetAutoWidth() { return ValueControl ? ValueControl->GetAutoWidth() : Width; }

int32_t TOptionsProp::GetAutoHeight(int32_t forWidth) {
  return ValueControl ? ValueControl->GetAutoHeight(forWidth) : Height;
}

void TOptionsPropProxy::GetValueText(UnicodeString& text, const UnicodeString& newText, bool apply) {
  // Without a callback or a value control the value reads as empty and nothing is applied.
  if (ValueCallback && ValueControl)
    ValueCallback(text, ValueControl, newText, apply);
  else
    text.clear();
}

// ---- Process-wide ----

TOptionsProp* CreateSpacerProp(TDrawFrame* frame) {
  TRef<TOptionsProp> prop = New<TOptionsProp>(frame);
  prop->SetSize(0, SpacerHeight);
  // The line holds it as its child.
  return prop.get();
}

int32_t DecimalIndex(UnicodeStringView text) {
  // Nine digits stay within 32 bits.
  if (text.empty() || text.size() > 9) return -1;
  int32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}
