// Soft shadows of slide objects. A shadow's parameters are written into a
// picture name that starts with "Shadow: "; the show's file accessor asks
// the slide host's resource factory for that name, which parses it back and
// builds the picture here, so equal parameters share one cached picture.
// Building: the object's alpha shape (or a plain or gradient rectangle) in
// a mask with a margin, halved until small enough, blurred by the contour
// drop-shadow producer. Drawing: the blurred picture at the object's
// corner, pushed by a distance in a direction, tinted with the colour.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "effects/kvDropShadow.h"
#include "imaging/kvGeometry.h"
#include "imaging/kvImage.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivFileAccessor2.h"

// The source name of a shadow without a source picture.
inline constexpr char16_t NoShadowSource[] = u"N\\A";

struct TShadowParams {
  TFloatRect Rect;  // in pixels of the source at Level
  UnicodeString ImageName = NoShadowSource;
  float Blur = 16;
  uint8_t Opacity = 255;
  TFloatPoint Spread;
  int32_t CurveIndex = 0;
  uint8_t StartAlpha = 255;
  uint8_t EndAlpha = 255;
  uint8_t GradientKind = 8;
  int32_t Level = 0;
  UnicodeString Key;      // the parameter text, made when asked for
  UnicodeString NormKey;  // the parameter text of the normalised box
  bool Shadow3D = false;
  bool NoSourceImage = false;

  // Each stores a changed value and clears Key.
  void SetRect(float left, float top, float right, float bottom);
  void SetBlur(float value);
  void SetOpacity(uint8_t value);
  void SetSpread(float x, float y);
  void SetSpreadIndex(int32_t value);
  void SetStartAlpha(uint8_t value);
  void SetEndAlpha(uint8_t value);
  void SetGradientKind(uint8_t value);
  void SetLevel(int32_t value);

  // The parameter text, kept in Key, then ':' and ImageName.
  UnicodeString GetCacheKey();
  // The inverse of the cache key with its "Shadow: " prefix: malformed
  // fields take their defaults (Opacity 255, GradientKind 8, others 0);
  // everything after the thirteenth ':' is ImageName.
  void ParseKey(UnicodeStringView text);
};

// "Shadow: " and the thirteen values joined by ':'.
UnicodeString BuildShadowKey(const TShadowParams& params);
// Equal NoSourceImage flags and equal parameter texts.
bool SameShadowParams(TShadowParams& a, TShadowParams& b);

// Halves w and h until w × h <= 700000 and neither exceeds 10000; count is
// the number of halvings, the result 2^count. Sizes that are not finite
// are left alone (factor 1).
float HalveSize(float& w, float& h, int32_t& count);
// Scales a box's rectangle and spreads to about 40000 pixels, so boxes of
// one proportion share one picture. Left and Top must be 0.
void NormalizeBoxParams(TShadowParams& params);
// Black with alpha start + (end - start) × a fraction given by kind (0..7
// diagonal, vertical and horizontal ramps; 8 flat start; others nothing),
// asking the load callback after each row.
void ApplyAlphaGradient(TSysBitmap* bitmap, uint8_t startAlpha, uint8_t endAlpha, uint8_t kind);

class TShadow : public TRefObject {
 public:
  bool Matches(TShadowParams& params);
  void Draw(T3DDrawer* drawer, T3DPoint origin, TFloatPoint offset, T3DPoint u, T3DPoint v, float distance, float angle,
            float opacity, TFColor colour);
  // The texture Draw in that colour draws from.
  void PreloadTexture(T3DDrawer* drawer, TFColor colour);

  TShadowParams Params;  // without ImageName and keys
  bool Normalized = false;
  TRef<TImage> Image;
  float Size = 0;

 protected:
  void Dispose() override;
};

TRef<TShadow> CreateImageShadow(TImage* picture, const UnicodeString& pictureName, const TShadowParams& params,
                                float scale, TFileAccessor* accessor);
TRef<TShadow> CreateBoxShadow(const TShadowParams& params, TFileAccessor* accessor);

class TShadowGenerator : public TRefObject {
 public:
  void Create(const TGeneratorProgress& stopQuery);

  TRef<TShadowProducer> Producer;

 protected:
  void Dispose() override;
};

// The shadow picture of params, named with its cache key; null when the
// parameters give no bitmap (sizes not finite or below one pixel, an empty
// source rectangle) or the blur does not fit.
TRef<TImage> BuildShadowBitmap(TShadowGenerator* generator, TShadowParams params, TFileAccessor* accessor);
