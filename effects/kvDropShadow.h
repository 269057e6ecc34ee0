// Contour drop shadows: an alpha mask blurred by shrinking it and enlarging
// it again with the B-spline resampler, its grey levels reshaped by one of
// ten contour curves, tinted with the shadow colour.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "effects/kvResample.h"
#include "imaging/kvImage.h"

// A contour curve through points of 0..255 and its 256-entry table.
class TCurvesData {
 public:
  TCurvesData() { Reset(); }

  // The identity: (0, 0) to (255, 255), no middle points, table[i] = i.
  void Reset();
  // 0..9 reads that preset's name and curve; another index sets -1 and
  // clears the name, keeping the curve.
  void LoadPreset(int32_t index);
  // The 32-bit little-endian length (0..999999) and the bytes of a name.
  bool ReadCurveName(TStream* stream);
  // A 16-bit big-endian count (2..255) and as many big-endian (x, y) pairs.
  // Any point outside 0..255 resets to the identity and answers false.
  bool ReadCurve(TStream* stream);
  // Catmull-Rom segments through the points (repeated x dropped).
  void BuildTable();

  AnsiString Name;
  int32_t PresetIndex = -1;
  std::array<uint8_t, 256> Table{};
  TPoint First;
  TPoint Last;
  std::vector<TPoint> Middle;
};

// The stored form of preset index (0..9): name, count and points.
AnsiString CurvePresetData(int32_t index);
constexpr int32_t CurvePresetCount = 10;

class TDropShadow : public TRefObject {
 public:
  void Create(const TGeneratorProgress& progress);

  // Blurs the alpha (4-byte pixels) or the bytes (1-byte pixels) of source
  // into Result, larger by Ceil(2.5 × Scale) on every side. False, without a
  // result, when those sizes do not fit a bitmap.
  bool Render(TSysBitmap* source);
  // The 4096-entry value table of the current curve; empty for "Linear".
  std::vector<uint8_t> ValueTable();
  // Ceil(2.5 × Scale), Scale taken as 1 when not above 0.
  int32_t Margin() const;

  TRef<TSysBitmap> Small;
  TRef<TSysBitmap> Result;
  double Scale = 3;
  TCurvesData Curves;
  TGeneratorProgress Progress;

 protected:
  void Dispose() override;

 private:
  bool AskStop();
};

class TShadowProducer : public TRefObject {
 public:
  void Create(const TGeneratorProgress& progress);

  TCurvesData& GetCurves() { return DropShadow->Curves; }
  // The shadow of picture's alpha: white of Color's alpha shaped by the
  // blurred mask, named after the picture. Null when the blur does not fit.
  TRef<TImage> Make(TImage* picture);

  TRef<TDropShadow> DropShadow;
  TGeneratorProgress Progress;
  TARGB Color = 0xFF000000;
  double Size = 0;

 protected:
  void Dispose() override;
};
