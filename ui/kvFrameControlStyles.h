// The common colours and fonts of a form's controls condensed from the
// styles store, and the same with the device's scale: what the root control
// of every form hands to its controls.
#pragma once

#include "ui/kvControlStyles.h"

class TFrameDevice;

class TColorStyles : public TRefObject {
 public:
  // Loads at scale 0.
  void Create(TStylesStore* store);
  void LoadColors(float scale);

  TStylesStore* Store = nullptr;  // program-wide, lives longer
  TStyleState* DefState = nullptr;
  TStyleState* TextState = nullptr;
  TStyleState* SelState = nullptr;
  TStyleState* InfoState = nullptr;
  TFontParams Font;
  TFontParams TextFont;
  TFontParams SelFont;
  TFontParams MutedDialogFont;
  TFontParams MutedFont;
  TARGB DefaultFone = 0;
  TARGB TextFone = 0;
  TARGB SelFone = 0;
  TARGB DefaultFrame = 0;
  TARGB TextFrame = 0;
  TARGB SelFrame = 0;
  TARGB Light3D = 0;
  TARGB HiLight3D = 0;
  TARGB Shadow3D = 0;
  TARGB DkShadow3D = 0;
  TARGB InfoFone = 0;
  TARGB DialogFone = 0;
  TARGB ShadeColor = 0;
  TARGB MixColor = 0;
};

class TControlStyles : public TColorStyles {
 public:
  // Scale = the device's DPI / 96, loaded at the horizontal scale.
  void Create(TStylesStore* store, TFrameDevice* device);

  TStyleItem* GetStyleItem(UnicodeStringView name) { return Store->GetStyleItem(name); }
  bool IsDark() const { return Store->IsDark(); }

  double ScaleX = 1;
  double ScaleY = 1;
  // Released with the styles.
  TRef<TRefObject> Attached;

 protected:
  void Dispose() override;
};
