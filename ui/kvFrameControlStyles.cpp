/*
 * Fills the colour and font fields from the store's named states: default, text, selection, info
 * and dialog. The shade and mix colours depend on whether the store is dark. TControlStyles first
 * loads at scale 0 through the base Create, then loads again at its horizontal DPI scale.
 */
#include "ui/kvFrameControlStyles.h"

#include "ui/kvControlStyles.h"
#include "ui/kvDrawFrames.h"

void TColorStyles::Create(TStylesStore* store) {
  TRefObject::Create();
  Store = store;
  LoadColors(0);
}

void TColorStyles::LoadColors(float scale) {
  DefState = Store->GetState(u"default", u"def", scale);
  TextState = Store->GetState(u"txt", u"def", scale);
  SelState = Store->GetState(u"txt", u"sel", scale);
  InfoState = Store->GetState(u"default", u"info", scale);
  Font = DefState->Font;
  TextFont = TextState->Font;
  SelFont = SelState->Font;
  MutedDialogFont = Font;
  MutedFont = Font;
  DefaultFone = DefState->Fone;
  TextFone = TextState->Fone;
  SelFone = SelState->Fone;
  InfoFone = InfoState->Fone;
  DefaultFrame = DefState->FrameColor;
  TextFrame = TextState->FrameColor;
  SelFrame = SelState->FrameColor;
  DialogFone = Store->GetState(u"default", u"dlg", scale)->Fone;
  // The ramp offset changes sign between dark and light stores; on light stores the mix colour
  // blends the selection and default backgrounds with weight 96.
  if (Store->IsDark()) {
    ShadeColor = Store->RampColor(-0.2f);
    MixColor = Store->RampColor(0.5f);
  } else {
    ShadeColor = Store->RampColor(0.2f);
    MixColor = LerpARGB(SelFone, DefaultFone, 96);
  }
  Light3D = Store->GetColor(u"3DLight", DefaultFrame);
  HiLight3D = Store->GetColor(u"3DHiLight", DefaultFrame);
  Shadow3D = Store->GetColor(u"3DShadow", DefaultFrame);
  DkShadow3D = Store->GetColor(u"3DDkShadow", DefaultFrame);
  // Both muted fonts share one text colour, blended from the selection background and the default
  // frame; only the dialog one also gets the dialog background.
  TFColor muted = LerpFColor(ARGBToFColor(SelFone), ARGBToFColor(DefaultFrame), 96);
  MutedDialogFont.TextColor = muted;
  MutedFont.TextColor = muted;
  MutedDialogFont.BackColor = ARGBToFColor(DialogFone);
}

void TControlStyles::Create(TStylesStore* store, TFrameDevice* device) {
  TColorStyles::Create(store);
  // Without a device both scales are 1; at 144 DPI both are 1.5.
  ScaleX = device ? device->DpiX / 96.0 : 1.0;
  ScaleY = device ? device->DpiY / 96.0 : 1.0;
  LoadColors(float(ScaleX));
}

void TControlStyles::Dispose() {
  Attached.reset();
  TColorStyles::Dispose();
}
