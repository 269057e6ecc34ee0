// Band filters whose shape grows from a centre: circle (Euclidean distance),
// rhomb (city-block distance) and square (a rectangle of the slide's
// proportions). A centre outside the rectangle starts the shape where it
// first touches the rectangle (Offset).
#pragma once

#include <cstdint>

#include "effects/kvDrawFilter.h"

class TCircleFilter : public TCommonFilter {
 public:
  void Create(float centerX, float centerY, bool reverse);

  float Offset = 0;
  float FarDistance = 0;
  int32_t Segments = 128;

 protected:
  void ComputeExtent() override;
  void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) override;
};

class TRhombFilter : public TCommonFilter {
 public:
  void Create(float centerX, float centerY);

  float Offset = 0;

 protected:
  void ComputeExtent() override;
  void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) override;
};

class TSquareFilter : public TCommonFilter {
 public:
  void Create(float centerX, float centerY);

  double Ratio = 1;  // H / W after ComputeExtent
  float Offset = 0;

 protected:
  void ComputeExtent() override;
  void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) override;
};
