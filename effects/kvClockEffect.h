// Angular wipes: the clock reveals the picture like a hand sweeping once
// around the centre from twelve o'clock; the broom like a windscreen wiper
// turning about a pivot just outside an edge or corner. Both are alpha masks:
// the generators emit (x, y, hidden amount) triangles, the filters draw them
// with alpha 255 − hidden into the whole-area tile. Angles are radians from
// straight up, growing clockwise: θ points to (sin θ, −cos θ).
#pragma once

#include <cstdint>
#include <functional>

#include "effects/kvDrawFilter.h"

// Receives each triangle of a sweep: three (x, y, hidden) points, hidden
// 0 = shown .. 255 = hidden.
using TSweepSink = std::function<void(const TEffPoint* points)>;

// The soft-edge table: E[i] = i² >> 7 for i < 128, E[255 − i] = 255 − E[i].
// The index is rounded to the nearest integer and kept within 0..255 (NaN
// reads as 0).
uint8_t SweepEase(float index);

class TArrow : public TRefObject {
 public:
  // band: the soft edge's width in pixels; 0 (or less) becomes 0.001.
  void Create(float top, float height, float left, float width, float cx, float cy, float band);
  void Draw(float angle);
  // The shown amount (0..255) of a point for the current Angle.
  float Mask(float x, float y) const;

  float Top = 0;
  float Height = 0;
  float Left = 0;
  float Width = 0;
  float CX = 0;
  float CY = 0;
  float Band = 0;
  float Angle = 0;
  float Slope = 0;
  float EdgeA = 0;
  float EdgeB = 0;
  TSweepSink Sink;
};

class TClockEffect : public TDrawFilter {
 public:
  // The centre as fractions of the rectangle; Mirror sweeps anticlockwise.
  void Create(float centerX, float centerY, bool mirror);
  void Apply(TEffController* controller) override;

  TRef<TArrow> Hand;
  float CenterX = 0.5f;
  float CenterY = 0.5f;
  uint8_t Mirror = 0;

 protected:
  void Dispose() override;

 private:
  void Emit(const TEffPoint* points);
  TEffTile* Tile = nullptr;  // during one Apply
};

class TBroom : public TRefObject {
 public:
  void Draw(float angle);
  void GetRange(float& start, float& end) const {
    start = StartAngle;
    end = EndAngle;
  }

  float Top = 0;
  float Height = 0;
  float Left = 0;
  float Width = 0;
  float PivotX = 0;
  float PivotY = 0;
  float SoftAngle = 0;
  float Angle = 0;
  float StartAngle = 0;
  float EndAngle = 0;
  float Offset = 0;
  bool Wrap = false;  // samples below π count as angles + 2π
  TSweepSink Sink;

 protected:
  // The rectangle, size and softness; the subclasses place the pivot and
  // the angles.
  void Setup(float top, float height, float left, float width, float size, float softness, float distance);
};

// Pivot s pixels outside the named edge's middle or corner.
class TBroomUp : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};
class TBroomRight : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};
class TBroomDown : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};
class TBroomLeft : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};
class TBroomUpRight : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};
class TBroomDownRight : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};
class TBroomDownLeft : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};
class TBroomUpLeft : public TBroom {
 public:
  void Create(float top, float height, float left, float width, float size, float softness);
};

class TBroomEffect : public TDrawFilter {
 public:
  // kind 1 up, 2 right, 3 down, 4 left, 5 up-right, 6 down-right, 7
  // down-left, 8 up-left; 9..16 are the same brooms reversed. size: how far
  // the pivot lies outside the rectangle (a non-finite size reads as 0).
  void Create(int32_t kind, float size);
  void Apply(TEffController* controller) override;

  TRef<TBroom> Broom;
  float Size = 0;
  int32_t Kind = 1;
  float StartAngle = 0;
  float Span = 0;

 protected:
  void Dispose() override;

 private:
  TEffTile* Tile = nullptr;  // during one Apply
};
