// The box object of a slide: a rectangle filled with a colour or a gradient.
#pragma once

#include <cstdint>

#include "show/model/kvQivObjects4.h"

// FillMode values.
enum : uint8_t { bfSolid = 0, bfHGradient = 1, bfVGradient = 2, bfTLBRGradient = 3, bfTRBLGradient = 4 };
// The box drawing mode of a fill mode (8, 6, 5, 0, 1); others are an
// assertion failure.
int32_t BoxFillDrawMode(uint8_t fillMode);

// A rectangle filled with a colour or a two-colour gradient (kinds Frame,
// Box and Splitter); a splitter draws nothing and marks a layer boundary.
class TQivBox : public TQivObject {
 public:
  void DrawContent(T3DDrawer* drawer) override;
  bool HoldsStill() override { return true; }
  void LoadFromNode() override;
  void CreateResources(T3DDrawer* drawer) override;

  void GetFill(TBoxDrawParams& fill);
  bool IsSplitter() const { return Splitter; }

  TRef<TShadow> Shadow;
  uint8_t FillMode = bfSolid;
  TFColor Color1{0, 0, 0};
  uint8_t Alpha1 = 255;
  TFColor Color2{0, 0, 0};
  uint8_t Alpha2 = 255;
  TARGB DrawColor1 = 0xFF000000, DrawColor2 = 0xFF000000;
  bool Antialiased = false;
  TBoxDrawParams LastFill;
  bool Splitter = false;

 protected:
  void Dispose() override;
  void UpdateShadow();

 private:
  TRef<TShadowJob> ShadowJob;
};
