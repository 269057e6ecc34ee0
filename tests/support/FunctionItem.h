// A draw item that draws through a function: a test's frame content in a
// line.
#pragma once

#include <functional>
#include <utility>

#include "render3d/DrawManager3D3.h"

class TFunctionItem : public TDrawItem {
 public:
  void Create(std::function<void(T3DDrawer*)> draw, float blur = 0) {
    TDrawItem::Create();
    DrawFunction = std::move(draw);
    Blur = blur;
  }
  float GetBlur() override { return Blur; }
  void Draw(T3DDrawer* drawer) override { DrawFunction(drawer); }
  std::function<void(T3DDrawer*)> DrawFunction;
  float Blur = 0;
};
