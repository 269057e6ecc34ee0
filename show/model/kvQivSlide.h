// The slide: the root of one slide's object tree. It answers what every
// object asks of its root (the four key-point time origins, the per-show
// slide host, the eye point of the perspective, the slide's pixel size),
// measures the largest on-screen size of every object once after loading,
// and draws its children. Also the lazily built colour-grading texture of
// one filter chain (TColorGradeWrapper).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "effects/kvColorGrade.h"
#include "show/model/kvObjectFilters.h"
#include "show/model/kvQivObjects4.h"

// The colour-grading texture of one filter chain, made on first use and
// refilled when the chain or its parameters change.
class TColorGradeWrapper : public TRefObject {
 public:
  void Create(TObjectFilter* filter);

  void SetFilter(TObjectFilter* filter);
  // A volume texture for kind 3, else a per-channel strip; a given lut
  // becomes the texture's source table when it is refilled.
  TCustomColorGradeTexture* GetTexture(T3DScreen* screen, uint8_t kind, TSysBitmap* lut);

  TRef<TCustomColorGradeTexture> Texture;
  UnicodeString FilterKey;
  TRef<TObjectFilter> Filter;
  bool Dirty = true;
};

class TQivSlide : public TQivObject {
 public:
  // host must be given (assertion failure); producer is not owned.
  void Create(TQivSlideHost* host, int32_t loopIndex, TRefObject* producer);

  void Draw(T3DDrawer* drawer) override;
  void UpdateLayout(bool recurse) override;
  // koSlideBegin .. koSlideEnd; anything else is an assertion failure.
  double GetOriginTime(uint8_t origin) override;
  TSingleSize GetParentSize() override { return SourceSize; }
  // The slide centre with unit axes.
  TFrame3D GetParentTransform() override;
  bool ScreenToLocal(TFloatPoint /*screen*/, TFloatPoint& /*local*/) override { return false; }
  void SetTime(double t, bool recurse) override;
  TQivSlideHost* GetSlideHost() override { return SlideHost; }
  TQivSlide* GetSlide() override { return this; }
  void CreateResources(T3DDrawer* drawer) override;
  // Nothing when t is the time of the last update and nothing changed.
  void UpdateAtTime(double t, bool recurse) override;
  virtual float GetSlideOpacity() { return 100; }

  // (width / 2, height / 2, −height) of the slide's pixel size.
  T3DPoint GetEyePoint() const;
  // Lays the tree out at every distinct key time and gives each object the
  // largest size it reaches on screen.
  void MeasureMaxScales(bool compare);

  TQivSlideHost* SlideHost = nullptr;
  TRefObject* Producer = nullptr;
  double LocalTime = 0;
  T3DDrawer* LastDrawer = nullptr;
  bool ScalesMeasured = false;
  bool InMeasure = false;
  double SavedTime = 0;
  double LastUpdateTime = std::numeric_limits<double>::quiet_NaN();
  std::vector<TQivKeyFrame*> KeyFrames;  // not owned
  int32_t LoopIndex = 0;
  TSingleSize ReferenceSize;
  int32_t SlideIndex = -1;
  double SlideBegin = 0, SlideStop = 0;
  double OwnEffectLength = 0, NextEffectLength = 0;
  bool IsEffectSlide = false;
  TRef<TQivObjectProps> RootProps;

 protected:
  void Dispose() override;
};
