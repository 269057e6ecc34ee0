#include "text/kvVectorIcons.h"

#include <algorithm>
#include <cmath>

#include "core/kvByteStringLists.h"
#include "core/sxExceptions.h"
#include "text/kvSvgUtils.h"

namespace {

// Two comma-separated numbers; each missing or malformed one takes def.
TFloatPoint ReadPair(TIniList* obj, UnicodeStringView key, float def) {
  TCommaList list = TIniItem::SplitValue(obj->FindKey(key), ',');
  return TFloatPoint{float(list.GetFloat(0, def)), float(list.GetFloat(1, def))};
}

// Rounded to nearest (ties to even); NaN gives 0, the rest saturates.
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  return int32_t(std::nearbyint(std::clamp(v, -2147483647.0, 2147483647.0)));
}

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
  Layers = New<TList>();
  Painter = New<TRasterHelper>();
}

void TVectorIcon::Dispose() {
  if (Layers) Layers->FreeAll();
  Layers.reset();
  Painter.reset();
  TRefObject::Dispose();
}

TIconLayer* TVectorIcon::TakeLayer() {
  Assert(LayerCount <= Layers->Count(), u"", "kvVectorIcons", 102);
  if (LayerCount == Layers->Count()) Layers->Add(static_cast<TRefObject*>(New<TIconLayer>(LayerCount).Detach()));
  TIconLayer* layer = Layer(LayerCount++);
  // A layer given back after bad path data may still hold part of it.
  layer->Path.Count = 0;
  return layer;
}

bool TVectorIcon::LoadFromIni(TIniObject* obj) {
  for (int32_t i = 0; i < LayerCount; ++i) Layer(i)->Path.Count = 0;
  LayerCount = 0;
  Size = ReadPair(obj, u"size", 1);
  ColorText = obj->ReadString(u"color", u"");
  if (Size.X > 0 && Size.Y > 0) {
    for (TIniObject* child = obj->FirstObject(); child; child = obj->NextObject(child)) {
      if (child->GetString() != u"vl") continue;
      UnicodeString data = child->ReadString(u"path", u"");
      if (data.empty()) continue;
      TIconLayer* layer = TakeLayer();
      if (ParseSvgPath(data, layer->Path, 1) != 0) {
        --LayerCount;
        continue;
      }
      layer->Pen = float(TIniItem::GetFloat(child->FindKey(u"pen"), 1));
      layer->ColorText = child->ReadString(u"color", u"");
      layer->Pos = ReadPair(child, u"pos", 0);
      layer->Scale = ReadPair(child, u"scale", 1);
    }
  }
  return LayerCount > 0;
}

TARGB TVectorIcon::ResolveColor(const UnicodeString& text, TARGB defaultColor) const {
  if (OnGetColor) return OnGetColor(text, defaultColor);
  TByteString bytes;
  bytes.FromUnicode(text);
  return StrToColorDef(bytes, defaultColor);
}

TRef<TImage> TVectorIcon::Render(int32_t w, int32_t h, const TARGB& defaultColor, int32_t angle) {
  float e = std::min(float(w) / Size.X, float(h) / Size.Y);
  int32_t iw = RoundToInt(double(Size.X * e)), ih = RoundToInt(double(Size.Y * e));
  int32_t ox = TruncToInt((double(iw) - double(Size.X * e)) * 0.5);
  int32_t oy = TruncToInt((double(ih) - double(Size.Y * e)) * 0.5);
  TARGB iconColor = ResolveColor(ColorText, defaultColor);

  int32_t quarter = int32_t(((int64_t(angle) + 360) / 90) % 4);
  if (quarter < 0) quarter += 4;
  if (quarter == 0 || quarter == 2) {
    Painter->BeginPaint(iw, ih, StripAlpha(iconColor));
    Painter->OnTransform = [this](TRasterHelper*, const TPathItem& item) {
      return TFloatPoint{item.X * Factor.X + Offset.X, item.Y * Factor.Y + Offset.Y};
    };
  } else {
    Painter->BeginPaint(ih, iw, StripAlpha(iconColor));
    Painter->OnTransform = [this](TRasterHelper*, const TPathItem& item) {
      return TFloatPoint{item.Y * Factor.Y + Offset.Y, item.X * Factor.X + Offset.X};
    };
  }
  // A failing colour resolver must not leave the painter in its pass.
  struct TPassGuard {
    TRasterHelper* Painter;
    ~TPassGuard() {
      if (Painter->InPass()) Painter->EndPaint();
    }
  } guard{Painter.get()};

  float ex = e, ey = e;
  if (quarter == 2 || quarter == 3) {
    ex = -e;
    ox = iw - ox;
  }
  if (quarter == 1 || quarter == 2) {
    ey = -e;
    oy = ih - oy;
  }
  for (int32_t i = 0; i < LayerCount; ++i) {
    TIconLayer* layer = Layer(i);
    Factor = TFloatPoint{layer->Scale.X * ex, layer->Scale.Y * ey};
    Offset = TFloatPoint{layer->Pos.X * ex + float(ox), layer->Pos.Y * ey + float(oy)};
    Painter->Color = ResolveColor(layer->ColorText, defaultColor);
    Painter->FillPath(layer->Path, false);
  }
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  return ImageFromBitmap(bitmap.get(), true, UnicodeString());
}

const std::string_view DefaultStylesText = "";
