// Vector icons: small interface marks (arrows, check marks, drop-down marks)
// described in object text as layers of SVG path data, drawn at any size
// and turned by quarter turns through the anti-aliased painter.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/kvLists.h"
#include "imaging/kvGeometry.h"
#include "imaging/kvImage.h"
#include "text/kvRasterizerTypes.h"
#include "text/kvRasterizerUtils.h"

// One figure of an icon with its offset and scale in design units.
class TIconLayer : public TRefObject {
 public:
  void Create(int32_t index);

  // Its position when it was made.
  int32_t Index = 0;
  TFloatPoint Pos{0, 0};
  TFloatPoint Scale{1, 1};
  TPath Path;
  // Kept with the layer; drawing does not use it.
  float Pen = 1;
  // Resolved when drawing.
  UnicodeString ColorText;
};

// Resolves a colour text (the drawn toolkit gives names a meaning there).
using TIconColorEvent = std::function<TARGB(const UnicodeString& colorText, TARGB defaultColor)>;

// An icon described by an object (conventionally of type vi):
//   size = w,h            design size (a missing number counts 1)
//   color = text          the icon's colour
//   object name:vl        one layer each, in order (the type exactly "vl"):
//     path = data         SVG path data, relative values chained
//     pen, color, pos = x,y (missing: 0), scale = x,y (missing: 1)
// Layers without path data, or whose data does not parse, are skipped.
class TVectorIcon : public TRefObject {
 public:
  void Create();

  // Replaces the icon by the description; false when no layer loaded or the
  // size is not positive.
  bool LoadFromIni(TIniObject* obj);
  // Draws the icon centred in w × h keeping its proportions, turned
  // clockwise by angle (degrees, in quarter turns). Colour texts that do not
  // resolve take defaultColor. Null when the icon covers no pixel at that
  // size.
  TRef<TImage> Render(int32_t w, int32_t h, const TARGB& defaultColor, int32_t angle);

  TIconLayer* Layer(int32_t index) const {
    return static_cast<TIconLayer*>(static_cast<TRefObject*>(Layers->GetItem(index)));
  }

  TRef<TRasterHelper> Painter;
  // Owned; entries are reused from load to load, the first LayerCount in use.
  TRef<TList> Layers;
  int32_t LayerCount = 0;
  TFloatPoint Size;
  // The transform of the layer being drawn.
  TFloatPoint Offset;
  TFloatPoint Factor;
  UnicodeString ColorText;
  TIconColorEvent OnGetColor;

 protected:
  void Dispose() override;

 private:
  // The next layer, reused or new, with an empty path.
  TIconLayer* TakeLayer();
  TARGB ResolveColor(const UnicodeString& text, TARGB defaultColor) const;
};

// The built-in styles text of the drawn toolkit (object text, CR LF line
// ends), read when no styles file can be opened; its [icons] section holds
// the default icons.
extern const std::string_view DefaultStylesText;
