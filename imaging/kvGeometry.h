// Float geometry records, single precision, passed by value.
#pragma once

struct TFloatPoint {
  float X = 0;
  float Y = 0;
  friend bool operator==(const TFloatPoint&, const TFloatPoint&) = default;
};

struct TFlatVector {
  float X = 0;
  float Y = 0;
  friend bool operator==(const TFlatVector&, const TFlatVector&) = default;
};

struct T3DPoint {
  float X = 0;
  float Y = 0;
  float Z = 0;
  friend bool operator==(const T3DPoint&, const T3DPoint&) = default;
};

// Empty when Right <= Left or Bottom <= Top.
struct TFloatRect {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
  friend bool operator==(const TFloatRect&, const TFloatRect&) = default;
};
