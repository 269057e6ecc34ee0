/*
 * Reads a box's size, fill mode, two colours and alphas from its properties. It converts the
 * colours to the slide host's colour profile and packs them as ARGB draw colours, which GetFill
 * turns into box draw parameters. DrawContent skips splitters and invisible fills, refreshes
 * LastFill, rebuilds and draws the shadow, then draws the box over its corner points. UpdateShadow
 * takes its gradient kind from LastFill.Mode, so LoadFromNode or GetFill must run before it.
 * Dispose cancels a pending shadow task on the host queue before releasing the shadow.
 */
#include "show/model/kvQivBox.h"

#include <iterator>

#include "core/sxExceptions.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvQivSlide.h"

namespace {
// Assertions are reported under the unit the objects were first written in.
constexpr const char* KvQivBoxUnit = "kvQivObjects4";
}  // namespace

int32_t BoxFillDrawMode(uint8_t fillMode) {
  static const int32_t modes[] = {8, 6, 5, 0, 1};
  // A fill mode outside the five table entries is reported as an assertion failure under the
  // objects' unit.
  Assert(fillMode < std::size(modes), u"", KvQivBoxUnit, 4422);
  return modes[fillMode];
}

void TQivBox::Dispose() {
  if (ShadowJob) {
    // The host is looked up only while the box still has a parent; a queued shadow task under this
    // box's guid is cancelled before the job is dropped.
    if (TQivSlideHost* host = Parent ? GetSlideHost() : nullptr)
      if (host->ImageTaskQueue) CancelImageTask(host->ImageTaskQueue.get(), GetGuid());
    ShadowJob.reset();
  }
  Shadow.reset();
  TQivObject::Dispose();
}

void TQivBox::LoadFromNode() {
  TQivObjectProps* p = Props;
  TQivSlideHost* host = GetSlideHost();
  const TPoint size = ReadIniPointInt(p->FindKey(u"Size"), TPoint{0, 0});
  // A stored size equal to the host's screen size takes the slide's source size instead of the
  // screen's pixels.
  if (host && size == host->ScreenSize && Parent)
    SourceSize = GetSlide()->SourceSize;
  else
    SourceSize = {float(size.X), float(size.Y)};
  Splitter = p->Kind() == okSplitter;
  // The names map in order to bfSolid through bfTRBLGradient; a missing key gives bfSolid.
  FillMode = ReadChoice(p->FindKey(u"FillMode"),
                        {u"Solid", u"HGradient", u"VGradient", u"TLBRGradient", u"TRBLGradient"}, bfSolid);
  Color1 = ReadIniColorRGB(p->FindKey(u"Color1"), TFColor{0, 0, 0});
  Color2 = ReadIniColorRGB(p->FindKey(u"Color2"), TFColor{0, 0, 0});
  // Clamped into a byte: 300 becomes 255 and -5 becomes 0.
  Alpha1 = uint8_t(std::clamp(TIniItem::GetInt(p->FindKey(u"Alpha1"), 255), 0, 255));
  Alpha2 = uint8_t(std::clamp(TIniItem::GetInt(p->FindKey(u"Alpha2"), 255), 0, 255));
  Antialiased = TIniItem::GetBool(p->FindKey(u"Antialiased"), false);
  auto argb = [](TFColor c, uint8_t a) {
    // Alpha goes in the top byte, then R, G, B; red at alpha 128 gives 0x80FF0000.
    return uint32_t(a) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | uint32_t(c.B);
  };
  auto convert = [host](TFColor c) {
    TFColor out = c;
    if (host) ConvertColorToProfile(host->ColorProfile.get(), out, c);
    return out;
  };
  // A fully transparent colour is left unconverted, as it never shows.
  const TFColor draw1 = ColorManagementOff || Alpha1 == 0 ? Color1 : convert(Color1);
  TFColor draw2;
  // A solid fill draws one colour, so the second takes the first; equal gradient colours reuse the
  // first conversion.
  if (ColorManagementOff || Alpha2 == 0)
    draw2 = Color2;
  else if (FillMode != bfSolid)
    draw2 = Color1 == Color2 ? draw1 : convert(Color2);
  else
    draw2 = draw1;
  DrawColor1 = argb(draw1, Alpha1);
  DrawColor2 = argb(draw2, Alpha2);
  // The first shadow already has the box's own gradient.
  LastFill.Mode = BoxFillDrawMode(FillMode);
  TQivObject::LoadFromNode();
}

void TQivBox::GetFill(TBoxDrawParams& fill) {
  fill = TBoxDrawParams();
  // The antialiasing flag smooths all four edges or none.
  fill.EdgeLeft = fill.EdgeTop = fill.EdgeRight = fill.EdgeBottom = Antialiased;
  fill.Opacity = GetOpacity();
  fill.Colour1 = DrawColor1;
  fill.Colour2 = DrawColor2;
  fill.Mode = BoxFillDrawMode(FillMode);
}

void TQivBox::UpdateShadow() {
  TakeShadowJob(ShadowJob, Shadow);
  // A finished shadow job is collected before the early return, even when shadows are off.
  if (!ShadowEnable || SourceSize.Width <= 0 || SourceSize.Height <= 0) return;
  TShadowParams& p = ShadowParams;
  p.SetStartAlpha(Alpha1);
  p.SetEndAlpha(Alpha2);
  p.SetGradientKind(uint8_t(LastFill.Mode));
  // The shadow covers the whole box with no spread, at level 0 and full opacity.
  p.SetRect(0, 0, SourceSize.Width, SourceSize.Height);
  p.SetSpread(0, 0);
  p.SetLevel(0);
  p.SetOpacity(255);
  UpdateBoxShadow(*this, p, Shadow, ShadowJob);
}

void TQivBox::CreateResources(T3DDrawer* drawer) {
  UpdateShadow();
  if (Shadow) Shadow->PreloadTexture(drawer, ShadowDrawColor);
  TQivObject::CreateResources(drawer);
}

void TQivBox::DrawContent(T3DDrawer* drawer) {
  const float opacity = GetOpacity();
  // Splitters never draw, and an opacity at or below this small threshold draws nothing.
  if (opacity <= 0.00196f || Splitter) return;
  // A solid fill uses only Alpha1; a gradient is skipped only when both ends are transparent.
  if (FillMode == bfSolid ? Alpha1 == 0 : Alpha1 == 0 && Alpha2 == 0) return;
  T3DPoint c[4];
  GetCornerPoints(c, 4, 0);
  // LastFill is refreshed first because UpdateShadow reads its mode.
  GetFill(LastFill);
  UpdateShadow();
  if (ShadowEnable && Shadow) {
    // The shadow size is the geometric mean of the rect's sides: 400 x 100 gives 200.
    Shadow->Size = std::sqrt(FloatRectWidth(ShadowParams.Rect) * FloatRectHeight(ShadowParams.Rect));
    Shadow->Draw(drawer, Frame.Origin, {-PivotOffset.X, -PivotOffset.Y}, Frame.U, Frame.V, ShadowDistance,
                 float(ShadowAngle), opacity * ShadowOpacity / 100, ShadowDrawColor);
  }
  // The box spans from the first corner along the edges towards corners 1 and 3.
  drawer->DrawBox(c[0], {0, 0}, VectorBetween3D(c[0], c[1]), VectorBetween3D(c[0], c[3]), LastFill);
}
