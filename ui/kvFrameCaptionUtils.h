// Turns a caption into a link: the link colour, an underline while the
// mouse is over the text, and the caption's Click as the activation.
#pragma once

#include "ui/kvFrameCaption.h"

class THyperlinkHelper : public TEventHandler {
 public:
  void Create(TFrameCaption* caption);

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  // The saved font, recoloured and underlined by the state, set on the
  // caption.
  void ApplyLook();
  void SetHot(bool value);
  // While busy (the link is being activated) hover tracking pauses.
  void SetBusy(bool value);
  void SetTransparentWhileBusy(bool value);

  TFrameCaption* Caption = nullptr;  // cleared when the caption goes
  bool AlwaysLinkColour = false;
  bool Busy = false;
  bool TransparentWhileBusy = false;
  bool Hot = false;
  TFontParams SavedFont;
  TFColor LinkColour;

 protected:
  void Dispose() override;
};

// The caption's helper, made and attached on first use; nil for nil.
THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption);
