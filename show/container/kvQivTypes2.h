// Effect records: a transition as the show stores it (kind, variant flags,
// integer and float parameters, edge softness, and for custom transitions
// the description of the chosen variant), and the running transition of a
// slide. The drawing side turns records into drawing filters by kind and by
// flag and parameter index, so every index here is part of that contract:
//
//   kind  name      flags                                   parameters
//   1     dissolve  F0 checked                              -
//   2     hourhand  F0-F1 action, F2-F10 direction          f0 offset
//   3     shapes    F0-F1 action, F2-F4 direction           p0 centerx, p1 centery
//   4     gates     F0-F7 direction                         -
//   5     page      F0-F7 direction                         -
//   6     mosaic    F0 checked                              p0 cols, p1 rows, p2 appearence, p3 seed
//   7     push      F0-F3 direction (chars 2, 1, 3, 4)      -
//   8     slide     as push                                 -
//   9     curling   F0-F1 action, F2-F9 direction reversed, p0 pipe, p1 colour 0x00BBGGRR,
//                   F10 usecolor, F11 usevolume             f0 radius, f1 3dvolume
//   10    flip      F0-F3 as push, F4 spin_center,          f0 3dvolume
//                   F5 nonlinear_speed
//   11    swap      as push                                 f0 depth, f1 distance, f2 angle
//   12    custom    F0 = 1                                  Data: the variant's description
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"

class TEffectProp;

enum : int32_t {
  ekDissolve = 1,
  ekHourhand = 2,
  ekShapes = 3,
  ekGates = 4,
  ekPage = 5,
  ekMosaic = 6,
  ekPush = 7,
  ekSlide = 8,
  ekCurling = 9,
  ekFlip = 10,
  ekSwap = 11,
  ekCustom = 12,
};

// Family indexes of definitions (stdidx).
enum : int32_t {
  fiDefault = 0,
  fiDefOwnTime = 1,
  fiDissolve = 2,
  fiQuick = 3,
  fiHourhand = 4,
  fiSwap = 13,
};

class TQivEffect : public TRefObject {
 public:
  void Create(int32_t kind);
  // Values below 0.1 become 0.001.
  void SetSoftness(double value);
  // Same kind, arrays, text, softness and data (shared); VariantCount 0.
  TRef<TQivEffect> Clone() const;

  double Softness = 0.001;
  int32_t Kind = 0;
  int32_t VariantCount = 0;
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  std::vector<uint8_t> Flags;
  UnicodeString Text;
  TRef<TRefObject> Data;

 protected:
  void Dispose() override;
};

// The running transition of a slide.
class TQivFilter : public TRefObject {
 public:
  // Takes a reference on effect.
  void Create(TQivEffect* effect, double duration, float softness);

  TRef<TQivEffect> Effect;
  double Duration = 0;
  float Softness = 0;
  double CurrentTime = 0;
  // The drawing filter made from Effect by the drawing side.
  TRef<TRefObject> Filter;

 protected:
  void Dispose() override;
};

// The name of a transition family ("dissolve" .. "swap") by its kind; empty
// for other kinds.
UnicodeString EffectKindName(int32_t kind);
// The kind of a family name (without regard to case); 0 for any other
// name.
int32_t EffectKindOfName(UnicodeStringView name);
// The kind of a family index (2, 4 .. 13); 0 for any other index.
int32_t EffectKindOfIndex(int32_t familyIndex);

// The record of kind (1 .. 11) read from a transition description; null
// for any other kind. Records whose flags allow no variant are made too
// (VariantCount 0).
TRef<TQivEffect> ReadFamilyEffect(TEffectProp* node, int32_t kind);
