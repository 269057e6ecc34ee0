/*
 * Loads vector icons from ini objects and renders them into bitmaps. Loading turns each "vl" child
 * with usable path data into a layer holding a path, colour text, position and scale. Layer
 * objects stay in the list across loads and TakeLayer hands them out again, with LayerCount
 * telling how many are in use. Render fits the icon's size into the requested box and turns it by
 * whole quarter turns. It then fills every layer through the shared painter, whose transform reads
 * the Factor and Offset set for the current layer.
 */
#include "text/kvVectorIcons.h"

#include <algorithm>
#include <cmath>

#include "core/kvByteStringLists.h"
#include "core/kvScopeEnd.h"
#include "core/sxExceptions.h"
#include "text/kvSvgUtils.h"

namespace {

// Two comma-separated numbers; each missing or malformed one takes def.
TFloatPoint ReadPair(TIniList* obj, UnicodeStringView key, float def) {
  // The value found under key is split at commas; entry 0 gives X and entry 1 gives Y, so "5,9"
  // reads as (5, 9) and "5" as (5, def).
  TCommaList list = TIniItem::SplitValue(obj->FindKey(key), ',');
  return TFloatPoint{float(list.GetFloat(0, def)), float(list.GetFloat(1, def))};
}

// Rounded to nearest (ties to even); NaN gives 0, the rest saturates.
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  // The bounds keep the conversion defined: 3e10 becomes 2147483647 instead of an out-of-range
  // cast.
  return int32_t(std::nearbyint(std::clamp(v, -2147483647.0, 2147483647.0)));
}

// Truncates toward zero, so 0.25 and -0.25 both give 0; NaN gives 0 and out-of-range values
// saturate as in RoundToInt.
int32_t TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  return int32_t(std::clamp(v, -2147483647.0, 2147483647.0));
}

}  // namespace

void TIconLayer::Create(int32_t index) {
  TRefObject::Create();
  Index = index;
}

void TVectorIcon::Create() {
  TRefObject::Create();
  // The layer list and the painter exist from creation on; TakeLayer, LoadFromIni and Render use
  // them without checking for nil.
  Layers = New<TList>();
  Painter = New<TRasterHelper>();
}

void TVectorIcon::Dispose() {
  // The list holds every layer TakeLayer created, including spare ones beyond LayerCount, and is
  // emptied with FreeAll before it is dropped.
  if (Layers) Layers->FreeAll();
  Layers.reset();
  Painter.reset();
  TRefObject::Dispose();
}

TIconLayer* TVectorIcon::TakeLayer() {
  // Invariant: the first LayerCount entries are in use and the rest are spare, so LayerCount never
  // exceeds the list's count.
  Assert(LayerCount <= Layers->Count(), u"", "kvVectorIcons", 102);
  // A new layer is made only when no spare one is left; its index is its place in the list, and
  // Detach passes it to the list.
  if (LayerCount == Layers->Count()) Layers->Add(static_cast<TRefObject*>(New<TIconLayer>(LayerCount).Detach()));
  // The post-increment hands out entry LayerCount and counts it as used.
  TIconLayer* layer = Layer(LayerCount++);
  // A layer given back after bad path data may still hold part of it.
  layer->Path.Count = 0;
  return layer;
}

bool TVectorIcon::LoadFromIni(TIniObject* obj) {
  // Earlier layers are emptied and marked spare instead of being freed, so a reload reuses them.
  for (int32_t i = 0; i < LayerCount; ++i) Layer(i)->Path.Count = 0;
  LayerCount = 0;
  // A missing size reads as (1, 1); a zero or negative side leaves the icon with no layers, so the
  // load returns false.
  Size = ReadPair(obj, u"size", 1);
  ColorText = obj->ReadString(u"color", u"");
  if (Size.X > 0 && Size.Y > 0) {
    for (TIniObject* child = obj->FirstObject(); child; child = obj->NextObject(child)) {
      // Only children whose string is "vl" become layers, and a child with no path is skipped
      // without taking a layer.
      if (child->GetString() != u"vl") continue;
      UnicodeString data = child->ReadString(u"path", u"");
      if (data.empty()) continue;
      TIconLayer* layer = TakeLayer();
      // A nonzero result from ParseSvgPath rejects the layer: lowering LayerCount gives it back as
      // the next spare, and its partial path is cleared when it is taken again.
      if (ParseSvgPath(data, layer->Path, 1) != 0) {
        --LayerCount;
        continue;
      }
      // Defaults: pen 1, empty colour text (resolved at render time), position (0, 0) and scale
      // (1, 1).
      layer->Pen = float(TIniItem::GetFloat(child->FindKey(u"pen"), 1));
      layer->ColorText = child->ReadString(u"color", u"");
      layer->Pos = ReadPair(child, u"pos", 0);
      layer->Scale = ReadPair(child, u"scale", 1);
    }
  }
  // True only when at least one layer was loaded.
  return LayerCount > 0;
}

TARGB TVectorIcon::ResolveColor(const UnicodeString& text, TARGB defaultColor) const {
  // An installed OnGetColor decides every colour; otherwise the text is converted to bytes and
  // parsed by StrToColorDef, with defaultColor as its fallback.
  if (OnGetColor) return OnGetColor(text, defaultColor);
  TByteString bytes;
  bytes.FromUnicode(text);
  return StrToColorDef(bytes, defaultColor);
}

TRef<TImage> TVectorIcon::Render(int32_t w, int32_t h, const TARGB& defaultColor, int32_t angle) {
  // e is the uniform scale that fits the icon inside w by h: a 5 by 9 icon in an 18 by 18 box gets
  // e = min(3.6, 2) = 2, giving iw = 10 and ih = 18.
  float e = std::min(float(w) / Size.X, float(h) / Size.Y);
  int32_t iw = RoundToInt(double(Size.X * e)), ih = RoundToInt(double(Size.Y * e));
  // A loaded icon draws within the size asked for: one too thin to cover a
  // pixel there (or sized beyond what a number holds) draws nothing.
  if (LayerCount > 0 && !(iw >= 1 && iw <= w && ih >= 1 && ih <= h)) return nullptr;
  // Half the difference between the rounded pixel size and the exact scaled size, truncated toward
  // zero.
  int32_t ox = TruncToInt((double(iw) - double(Size.X * e)) * 0.5);
  int32_t oy = TruncToInt((double(ih) - double(Size.Y * e)) * 0.5);
  // The icon's own colour only sets the picture's starting colour; each layer is filled with its
  // own resolved colour, which falls back to defaultColor.
  TARGB iconColor = ResolveColor(ColorText, defaultColor);

  // Counts whole quarter turns: 90 gives 450 / 90 % 4 = 1, 45 gives 0 and -90 gives 3. The 64-bit
  // sum keeps angle + 360 from overflowing, and a remainder that is still negative, as for -450,
  // is moved into 0..3.
  int32_t quarter = int32_t(((int64_t(angle) + 360) / 90) % 4);
  if (quarter < 0) quarter += 4;
  if (quarter == 0 || quarter == 2) {
    // Quarters 0 and 2 keep the icon's width and height, and the transform maps each path point to
    // x * Factor.X + Offset.X, y * Factor.Y + Offset.Y.
    Painter->BeginPaint(iw, ih, StripAlpha(iconColor));
    Painter->OnTransform = [this](TRasterHelper*, const TPathItem& item) {
      return TFloatPoint{item.X * Factor.X + Offset.X, item.Y * Factor.Y + Offset.Y};
    };
  } else {
    // Quarters 1 and 3 paint an ih by iw picture, and the transform swaps the axes: the scaled
    // path y becomes the pixel x and the scaled path x becomes the pixel y.
    Painter->BeginPaint(ih, iw, StripAlpha(iconColor));
    Painter->OnTransform = [this](TRasterHelper*, const TPathItem& item) {
      return TFloatPoint{item.Y * Factor.Y + Offset.Y, item.X * Factor.X + Offset.X};
    };
  }
  // A failing colour resolver must not leave the painter in its pass.
  TAtScopeEnd guard([painter = Painter.get()] {
    // Ends the pass only if it is still open, as when a colour resolver throws before the EndPaint
    // below.
    if (painter->InPass()) painter->EndPaint();
  });

  float ex = e, ey = e;
  // Quarters 2 and 3 mirror the path's x: with the negated scale and the origin moved to iw - ox,
  // a scaled x of 3 lands at iw - ox - 3.
  if (quarter == 2 || quarter == 3) {
    ex = -e;
    ox = iw - ox;
  }
  // Quarters 1 and 2 mirror the path's y against ih in the same way. With the axis swap, quarter 1
  // becomes a clockwise quarter turn: the 10 by 18 arrow paints 18 by 10, and its path point (0,
  // 0) lands at pixel (18, 0).
  if (quarter == 1 || quarter == 2) {
    ey = -e;
    oy = ih - oy;
  }
  for (int32_t i = 0; i < LayerCount; ++i) {
    TIconLayer* layer = Layer(i);
    // Each layer's scale and position are folded into the icon scale, so a path point p lands at
    // (p * Scale + Pos) * e plus the origin, mirrored and swapped as above. The transform reads
    // these members during FillPath, so they must be set before it runs.
    Factor = TFloatPoint{layer->Scale.X * ex, layer->Scale.Y * ey};
    Offset = TFloatPoint{layer->Pos.X * ex + float(ox), layer->Pos.Y * ey + float(oy)};
    // Resolved per layer, so a throwing OnGetColor can leave the loop partway; the guard then ends
    // the pass.
    Painter->Color = ResolveColor(layer->ColorText, defaultColor);
    Painter->FillPath(layer->Path, false);
  }
  // EndPaint closes the pass and yields the bitmap, which becomes the returned image with an empty
  // name.
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  return ImageFromBitmap(bitmap.get(), true, UnicodeString());
}

// The look of the drawn controls when no styles file is found: two colour
// themes with their ramps, the default icons, and the states of each control
// kind.
const std::string_view DefaultStylesText =
    "[lightcolors]\r\n"
    "min = #F0F0F0\r\n"
    "max = #101010\r\n"
    "selfone = #1080C0\r\n"
    "selcolor = #F0F0F0\r\n"
    "3DLight = 0.8\r\n"
    "3DHiLight = 0.7\r\n"
    "3DShadow = 0.4\r\n"
    "3DDkShadow = 0.3\r\n"
    "ScrollDef = 0.18\r\n"
    "ScrollHot = 0.4\r\n"
    "\r\n"
    "[darkcolors]\r\n"
    "min = #383838\r\n"
    "max = #F0F0F0\r\n"
    "selfone = #0078d7\r\n"
    "selcolor = #F0F0F0\r\n"
    "3DLight = 0.8\r\n"
    "3DHiLight = 0.7\r\n"
    "3DShadow = 0.4\r\n"
    "3DDkShadow = 0.3\r\n"
    "ScrollDef = 0.3\r\n"
    "ScrollHot = 0.5\r\n"
    "\r\n"
    "[icons]\r\n"
    "object Arrow:vi\r\n"
    "  size = 5,9\r\n"
    "  object p:vl\r\n"
    "    path = m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\n"
    "  end\r\n"
    "end\r\n"
    "object CheckBox:vi\r\n"
    "  size = 13,13\r\n"
    "  object p:vl\r\n"
    "    path = M 0,0 l 13,0 l 0,13 l -13,0 z M 1,1 l 0,11 l 11,0 l 0,-11 z\r\n"
    "  end\r\n"
    "end\r\n"
    "object Check:vi\r\n"
    "  size = 13,13\r\n"
    "  object p:vl\r\n"
    "    path = M 2.5,6.5 l 1.5,-1.5 l 2,2 l 4.5,-4.5 l 1.5,1.5 l -6,6 z\r\n"
    "  end\r\n"
    "end\r\n"
    "object CheckNet:vi\r\n"
    "  size = 13,13\r\n"
    "  object p:vl\r\n"
    "    path = M 3,3 l 7,0 l 0,7 l -7,0 z\r\n"
    "  end\r\n"
    "end\r\n"
    "object CheckOpt:vi\r\n"
    "  size = 13,13\r\n"
    "  object p:vl\r\n"
    "    path = M 9.5,6.5 c 0,1.657 -1.343,1.343 -1.657,0 c -1.657,0 -1.343,-1.343 0,-1.657 c 0,-1.657 1.343,-1.343 1.657,0 c 1.657,0 1.343,1.343 0,1.657 z\r\n"
    "  end\r\n"
    "end\r\n"
    "object DropDownSep:vi\r\n"
    "  size = 16,21\r\n"
    "  object sep:vl\r\n"
    "    path = M 0,3 l 1,0 l 0,15 l -1,0 z\r\n"
    "    color = 0.4\r\n"
    "  end\r\n"
    "  object p:vl\r\n"
    "    path = M 4.5,9 l 7,0 l -3.5,3.5 z\r\n"
    "  end\r\n"
    "end\r\n"
    "object DropDown:vi\r\n"
    "  size = 16,21\r\n"
    "  object p:vl\r\n"
    "    path = M 4.5,9 l 7,0 l -3.5,3.5 z\r\n"
    "  end\r\n"
    "end\r\n"
    "\r\n"
    "[default]\r\n"
    "object def\r\n"
    "  fone = 0\r\n"
    "  color = 1\r\n"
    "  frame = 1\r\n"
    "  round = 2\r\n"
    "end\r\n"
    "object hot\r\n"
    "  fone = 0.2\r\n"
    "  color = selfone\r\n"
    "  frame = 2\r\n"
    "  round = 3\r\n"
    "  ani_t = 500,300\r\n"
    "end\r\n"
    "object focused\r\n"
    "  color = selfone\r\n"
    "  frame = 2\r\n"
    "  round = 3\r\n"
    "end\r\n"
    "object down\r\n"
    "  fone = 0.3\r\n"
    "  color = 1\r\n"
    "  frame = 0\r\n"
    "  round = 3\r\n"
    "  offs = 1\r\n"
    "end\r\n"
    "object disabled\r\n"
    "  fone = 0.2\r\n"
    "  color = 0.5\r\n"
    "  frame = 1\r\n"
    "  round = 2\r\n"
    "end\r\n"
    "object info\r\n"
    "  fone = #FFFFE0\r\n"
    "  color = #101010\r\n"
    "  typ = box\r\n"
    "end\r\n"
    "object dlg\r\n"
    "  fone = -0.05\r\n"
    "  color = 1\r\n"
    "end\r\n"
    "\r\n"
    "[edit]\r\n"
    "\r\n"
    "[txt]\r\n"
    "object def\r\n"
    "  fone = -0.1\r\n"
    "  color = 1\r\n"
    "  framecolor = 0.8\r\n"
    "end\r\n"
    "object sel\r\n"
    "  fone = selfone\r\n"
    "  color = selcolor\r\n"
    "end\r\n"
    "\r\n"
    "[btn]\r\n"
    "def_w = 85\r\n"
    "content_marg = 10,6,10,6\r\n"
    "\r\n"
    "[spdbtn]\r\n"
    "def_w = 29\r\n"
    "def_h = 27\r\n"
    "drop_w = 16\r\n"
    "content_marg = 10,6,10,6\r\n"
    "\r\n"
    "[scroll]\r\n"
    "object disabled\r\n"
    "  fone = 0\r\n"
    "  color = 0\r\n"
    "  frame = 0\r\n"
    "  round = 2\r\n"
    "end\r\n"
    "object press\r\n"
    "  fone = 0.6\r\n"
    "  color = 0\r\n"
    "  frame = 0\r\n"
    "  round = 2\r\n"
    "end\r\n"
    "object def\r\n"
    "  fone = ScrollDef\r\n"
    "  color = 0\r\n"
    "  frame = 0\r\n"
    "  round = 2\r\n"
    "  ani_t = 500,300\r\n"
    "end\r\n"
    "object hot\r\n"
    "  fone = ScrollHot\r\n"
    "  color = 0\r\n"
    "  frame = 0\r\n"
    "  round = 2\r\n"
    "  ani_t = 500,300\r\n"
    "end\r\n"
    "object down\r\n"
    "  fone = 0.6\r\n"
    "  color = 0\r\n"
    "  frame = 0\r\n"
    "  round = 2\r\n"
    "  ani_t = 500,300\r\n"
    "end\r\n"
    "\r\n"
    "[checkbox]\r\n"
    "object def\r\n"
    "  frame = 1.5\r\n"
    "end\r\n"
    "\r\n"
    "[radiobtn]\r\n"
    "press = radiobtn.hot\r\n"
    "object def\r\n"
    "  fone = 0\r\n"
    "  frame = 1.2\r\n"
    "  round = 100\r\n"
    "end\r\n"
    "object hot\r\n"
    "  fone = 0\r\n"
    "  color = selfone\r\n"
    "  frame = 1.4\r\n"
    "  round = 100\r\n"
    "end\r\n"
    "object down\r\n"
    "  fone = 0.2\r\n"
    "  frame = 0\r\n"
    "  round = 100\r\n"
    "end\r\n"
    "\r\n"
    "[light_spdbtn]\r\n"
    "def_w = 29\r\n"
    "def_h = 27\r\n"
    "drop_w = 16\r\n"
    "content_marg = 10,6,10,6\r\n"
    "def = light_btn.def\r\n"
    "hot = light_btn.hot\r\n"
    "focused = light_btn.focused\r\n"
    "down = light_btn.down\r\n"
    "disabled = light_btn.disabled\r\n"
    "\r\n"
    "[light_btn]\r\n"
    "def_w = 85\r\n"
    "content_marg = 10,6,10,6\r\n"
    "object def\r\n"
    "  fone = #E1E1E1\r\n"
    "  color = #ADADAD\r\n"
    "  frame = 1\r\n"
    "  round = 0\r\n"
    "end\r\n"
    "object hot\r\n"
    "  fone = #E5F1FB\r\n"
    "  color = #0078D7\r\n"
    "  frame = 1\r\n"
    "  round = 0\r\n"
    "  ani_t = 500,300\r\n"
    "end\r\n"
    "object focused\r\n"
    "  fone = #E1E1E1\r\n"
    "  color = #0078D7\r\n"
    "  frame = 2\r\n"
    "  round = 0\r\n"
    "end\r\n"
    "object down\r\n"
    "  fone = #CCE4F7\r\n"
    "  color = #005499\r\n"
    "  frame = 1\r\n"
    "  round = 0\r\n"
    "  offs = 1\r\n"
    "end\r\n"
    "object disabled\r\n"
    "  fone = #CDCDCD\r\n"
    "  color = #C0C0C0\r\n"
    "  frame = 1\r\n"
    "  round = 0\r\n"
    "end\r\n";
