/*
 * Makes a caption behave as a link by attaching one THyperlinkHelper to it as a tag. The helper
 * listens to the caption's mouse, mouse-leave, enabled-changed and destroying events. It keeps the
 * font the caption had when attached as SavedFont. On each state change it builds a new font from
 * SavedFont and sets it with mask 0, so no part follows the inherited font. Hot tracks whether the
 * mouse is inside the caption, and Busy pauses that tracking until it is cleared.
 */
#include "ui/kvFrameCaptionUtils.h"

#include "ui/kvControlStyles.h"

THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption) {
  if (!caption) return nullptr;
  // A helper already in the tags is returned, so repeated calls share one helper.
  if (THyperlinkHelper* helper = caption->FindTag<THyperlinkHelper>()) return helper;
  TRef<THyperlinkHelper> helper = New<THyperlinkHelper>(caption);
  caption->GetTags()->Add(static_cast<TRefObject*>(helper.get()));
  return helper.Detach();
}

void THyperlinkHelper::Create(TFrameCaption* caption) {
  TEventHandler::Create();
  Caption = caption;
  // A link has to receive mouse events, so the caption stops being mouse transparent.
  caption->MouseTransparent = false;
  TEventsWithTags* events = caption->GetEvents();
  for (int32_t e : {ceDestroying, ceMouse, ceMouseLeave, ceEnabledChanged}) events->Subscribe(e, this);
  // SavedFont is the base for every ApplyLook, and the fonts that ApplyLook sets never overwrite
  // it.
  SavedFont = caption->Font;
  LinkColour = SavedFont.TextColor;
  // The link colour is the text colour of the styles' "link" look.
  if (TControlStyles* styles = caption->GetControlStyles())
    LinkColour = styles->Store->GetState(u"link", u"def", float(styles->ScaleX))->Font.TextColor;
  ApplyLook();
}

void THyperlinkHelper::Dispose() {
  Caption = nullptr;
  TEventHandler::Dispose();
}

void THyperlinkHelper::ApplyLook() {
  if (!Caption) return;
  TFontParams font = SavedFont;
  // When disabled, the styles' shadow colour is used whatever Hot is, and no underline is added.
  if (Caption->IsEnabled()) {
    if (Hot || AlwaysLinkColour) font.TextColor = LinkColour;
    if (Hot) font.Style = fsUnderline;
  } else if (TControlStyles* styles = Caption->GetControlStyles()) {
    font.TextColor = ARGBToFColor(styles->Shadow3D);
  }
  Caption->SetFont(font, 0);
}

void THyperlinkHelper::HandleEvent(TRefObject*, uint32_t tag, void* data) {
  if (!Caption) return;
  switch (tag) {
    case ceMouse:
      if (!Busy) {
        auto* mouse = static_cast<TFrameMouse*>(data);
        SetHot(Caption->ContainsPoint(mouse->X, mouse->Y));
      }
      break;
    case ceMouseLeave:
      if (!Busy) SetHot(false);
      break;
    case ceEnabledChanged:
      ApplyLook();
      break;
    case ceDestroying:
      Caption = nullptr;
      break;
  }
}

void THyperlinkHelper::SetHot(bool value) {
  if (value == Hot) return;
  Hot = value;
  ApplyLook();
}

void THyperlinkHelper::SetBusy(bool value) {
  if (value == Busy) return;
  Busy = value;
  if (!Caption) return;
  if (Busy) {
    if (TransparentWhileBusy) Caption->MouseTransparent = true;
    Caption->RefreshMouseOver();
  } else {
    // Leaving busy always makes the caption opaque to the mouse again, even if
    // TransparentWhileBusy was off.
    Caption->MouseTransparent = false;
    ApplyLook();
  }
}

void THyperlinkHelper::SetTransparentWhileBusy(bool value) {
  TransparentWhileBusy = value;
  if (Busy) {
    // Switching busy off and on applies the new transparency rule at once.
    SetBusy(false);
    SetBusy(true);
  }
}
