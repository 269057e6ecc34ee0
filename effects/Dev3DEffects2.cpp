/*
 * Draws transition effects through a 3D screen. A controller creates tiles; each tile turns effect
 * triangles into vertices of a batch taken from the effecter, queuing edge fringes until EndBatch.
 * The effecter owns two vertex buffers, a render-target pool sized to the effect rect, an optional
 * shared pool, and two current targets (Target0, Target1) chosen by TargetIndex. Slides are
 * rendered into the current target, and a slide that marks its changes can keep its render across
 * frames in a Kept entry, reused while nothing about it changes. The calls must run in this order:
 * Create, then SetEffectRect, then rendering, then per tile BeginBatch, the Add calls, and
 * EndBatch. InitDev3DEffects2 installs CreateD3DEffecter as the effecter hook.
 */
#include "effects/Dev3DEffects2.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/kvScopeEnd.h"
#include "core/sxExceptions.h"

namespace {
const char* const Dev3DEffects2Unit = "Dev3DEffects2";

// 0..255 from a filter's alpha or shade; out-of-range values are held at
// the ends and a value that is not a number counts as 0.
uint32_t ByteOf(float value) {
  // Written as !(value > 0) so that NaN, which compares false, falls into the zero case; for
  // example 127.9 truncates to 127.
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<uint32_t>(value);
}

// Alpha in the top byte over white RGB, so the vertex colour only fades the texture it is drawn
// with.
TARGB White(float alpha) { return (ByteOf(alpha) << 24) | 0xFFFFFFu; }

TARGB Grey(float shade) {
  const uint32_t s = ByteOf(shade);
  // An opaque grey with the shade in each channel: a shade of 128 gives 0xFF808080.
  return 0xFF000000u | (s << 16) | (s << 8) | s;
}
}  // namespace

// --- Controller ------------------------------------------------------------------------------

void TD3DTriController::Create(TCustomD3DEffecter* effecter) {
  TEffController::Create();
  Effecter = effecter;
}

// An empty rect once the effecter has gone and has cleared this controller's Effecter pointer.
TRect TD3DTriController::GetClipRect() { return Effecter ? Effecter->ClipRect : TRect{}; }

TRef<TEffTile> TD3DTriController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return New<TD3DTriTile>(this, rect, column, row);
}

// --- Tiles -----------------------------------------------------------------------------------

void TD3DTriTile::Create(TD3DTriController* controller, const TRect& rect, int32_t column, int32_t row) {
  TEffTile::Create(controller, rect, column, row);
}

// Read through the controller, which forgets an effecter that went first.
TCustomD3DEffecter* TD3DTriTile::GetEffecter() const {
  return static_cast<TD3DTriController*>(Controller)->Effecter;
}

void TD3DTriTile::BeginBatch(int32_t textured, int32_t option) {
  // Batches cannot nest: EndBatch must have run, or its Flush at least started, since the previous
  // BeginBatch.
  Assert(Batch == nullptr, u"", Dev3DEffects2Unit, __LINE__);
  TCustomD3DEffecter* effecter = GetEffecter();
  Assert(effecter != nullptr, u"", Dev3DEffects2Unit, __LINE__);
  Batch = effecter->BeginTileBatch(textured != 0);
  // Any non-zero option counts as 1.
  Batch->ColouredQuad = static_cast<uint8_t>(option != 0);
  Fringes.clear();  // left by a batch that failed before its end
}

void TD3DTriTile::Add(const T3DPoint* positions, const TFloatPoint* uv, const TARGB* colours) {
  Assert(Batch != nullptr, u"", Dev3DEffects2Unit, __LINE__);
  const int32_t uvCount = uv ? 1 : 0;
  // Without uv every corner gets an empty span and a count of 0; with uv, corner k reads only
  // uv[k].
  Batch->AddTriangle(positions[0], positions[1], positions[2], std::span<const TFloatPoint>(uv, uvCount),
                     std::span<const TFloatPoint>(uv ? uv + 1 : nullptr, uvCount),
                     std::span<const TFloatPoint>(uv ? uv + 2 : nullptr, uvCount), colours[0], colours[1],
                     colours[2], uvCount);
}

void TD3DTriTile::AddAlphaTriangle(const TEffPoint* points, int32_t) {
  TCustomD3DEffecter* effecter = GetEffecter();
  const TRect area = effecter ? effecter->EffectRect : TRect{};
  T3DPoint positions[3];
  TFloatPoint uv[3];
  TARGB colours[3];
  for (int k = 0; k < 3; ++k) {
    float x = points[k].X, y = points[k].Y;
    // Points exactly on the effect rect's left or top edge are moved 2 pixels outward, and the
    // texture coordinate moves with them.
    if (x == static_cast<float>(area.Left)) x -= 2;
    if (y == static_cast<float>(area.Top)) y -= 2;
    positions[k] = T3DPoint{x, y, 0};
    // The texture coordinates here equal the drawn positions, unlike AddShaded, which makes them
    // relative to the tile.
    uv[k] = TFloatPoint{x, y};
    colours[k] = White(points[k].Value);
  }
  Add(positions, uv, colours);
}

void TD3DTriTile::AddColorTriangle(const TEffPoint* points, int32_t, const uint32_t* colours) {
  T3DPoint positions[3];
  // Untextured triangles at depth 0, coloured per corner.
  for (int k = 0; k < 3; ++k) positions[k] = T3DPoint{points[k].X, points[k].Y, 0};
  const TARGB c[3] = {colours[0], colours[1], colours[2]};
  Add(positions, nullptr, c);
}

void TD3DTriTile::AddColoredTriangle(const TEffPoint* sourcePoints, int32_t, const TEffPoint* targetPoints) {
  T3DPoint positions[3];
  for (int k = 0; k < 3; ++k) positions[k] = T3DPoint{targetPoints[k].X, targetPoints[k].Y, 0};
  AddShaded(sourcePoints, positions);
}

void TD3DTriTile::AddVertexColorTriangle(const TEffPoint3D* points, int32_t, const uint32_t* colours) {
  T3DPoint positions[3];
  for (int k = 0; k < 3; ++k) positions[k] = T3DPoint{points[k].X, points[k].Y, points[k].Z};
  const TARGB c[3] = {colours[0], colours[1], colours[2]};
  Add(positions, nullptr, c);
}

void TD3DTriTile::AddMappedTriangle(const TEffPoint* sourcePoints, int32_t, const TEffPoint3D* points) {
  T3DPoint positions[3];
  for (int k = 0; k < 3; ++k) positions[k] = T3DPoint{points[k].X, points[k].Y, points[k].Z};
  AddShaded(sourcePoints, positions);
}

// The texture coordinates are the source points relative to the tile's own origin, and each
// corner's colour is the grey of its Value.
void TD3DTriTile::AddShaded(const TEffPoint* sourcePoints, const T3DPoint* positions) {
  TFloatPoint uv[3];
  TARGB colours[3];
  for (int k = 0; k < 3; ++k) {
    uv[k] = TFloatPoint{sourcePoints[k].X - static_cast<float>(Rect.Left),
                        sourcePoints[k].Y - static_cast<float>(Rect.Top)};
    colours[k] = Grey(sourcePoints[k].Value);
  }
  Add(positions, uv, colours);
}

// The fringe's outer points lie one pixel out on the screen: the offset
// normalised by its larger component, as still pictures' fringes are, and
// grown with the point's depth so that its projection keeps that length.
void TD3DTriTile::AddMappedFringe(const TEffPoint* sourcePoints, const TEffPoint3D* points, int32_t count,
                                  uint32_t sides) {
  // Points beyond this bound are skipped altogether, as the per-point arrays below are sized for
  // it.
  constexpr int32_t MaxPoints = 16;
  TCustomD3DEffecter* effecter = GetEffecter();
  if (!effecter || !effecter->SmoothEdges || !effecter->Screen || count < 3 || count > MaxPoints) return;
  // Bit i marks the side from point i to point i+1; bits at and above count are dropped.
  sides &= (1u << count) - 1;
  const T3DPoint eye = effecter->Eye;
  const double scaleX = effecter->Screen->ScaleX, scaleY = effecter->Screen->ScaleY;
  // The depth scaling below needs the eye in front (negative Z) and positive screen scales;
  // otherwise no fringe is added.
  if (sides == 0 || !(eye.Z < 0) || !(scaleX > 0) || !(scaleY > 0)) return;

  // The points on the screen (pixels) and how far one pixel there reaches at
  // each point's depth.
  double sx[MaxPoints], sy[MaxPoints], grow[MaxPoints];
  double area = 0;
  for (int32_t i = 0; i < count; ++i) {
    const T3DPoint p{points[i].X, points[i].Y, points[i].Z};
    // How much a screen-pixel offset must grow at this depth: with eye.Z = -1000, DepthFactor 1
    // and Z = 100, grow is 1.1. A point at or behind the eye plane makes the whole fringe skip.
    grow[i] = 1 - double(p.Z) * DepthFactor / eye.Z;
    if (!(grow[i] > 0.001) || !std::isfinite(grow[i])) return;
    const TFloatPoint q = PerspectiveProject(p, eye, DepthFactor);
    sx[i] = q.X * scaleX;
    sy[i] = q.Y * scaleY;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t j = (i + 1) % count;
    // The shoelace sum, twice the signed screen area; its sign gives the winding and so which side
    // of each edge is outside.
    area += sx[i] * sy[j] - sx[j] * sy[i];
  }
  // Seen edge-on there is no outside to fade into.
  if (!(std::fabs(area) >= 0.5)) return;
  const double turn = area > 0 ? 1 : -1;

  // Each side's outward step of one pixel (zero for unmarked or tiny sides).
  double nx[MaxPoints], ny[MaxPoints];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t j = (i + 1) % count;
    const double ex = sx[j] - sx[i], ey = sy[j] - sy[i];
    const double larger = std::max(std::fabs(ex), std::fabs(ey));
    nx[i] = ny[i] = 0;
    // The normal is scaled so its larger component is one pixel: an edge with ex = 10 and ey = 0
    // and turn = 1 gives (0, -1). Sides under 0.1 pixel long are dropped from the mask, so the
    // corner pass skips them too.
    if ((sides & (1u << i)) && larger >= 0.1) {
      nx[i] = turn * ey / larger;
      ny[i] = -turn * ex / larger;
    } else {
      sides &= ~(1u << i);
    }
  }
  auto out = [&](int32_t i, double stepX, double stepY) {
    // Turns the pixel step back into scene units by dividing by the screen scale, then grows it by
    // the depth factor found above.
    return T3DPoint{points[i].X + float(stepX / scaleX * grow[i]), points[i].Y + float(stepY / scaleY * grow[i]),
                    points[i].Z};
  };
  auto inner = [&](int32_t i) { return T3DPoint{points[i].X, points[i].Y, points[i].Z}; };
  auto uvOf = [&](int32_t i) {
    return TFloatPoint{sourcePoints[i].X - static_cast<float>(Rect.Left),
                       sourcePoints[i].Y - static_cast<float>(Rect.Top)};
  };
  // The same colour with alpha 0, so the fringe fades from the shape's grey to transparent at its
  // outer edge.
  auto clear = [](TARGB c) { return c & 0x00FFFFFFu; };
  for (int32_t i = 0; i < count; ++i) {
    if (!(sides & (1u << i))) continue;
    const int32_t j = (i + 1) % count;
    const TARGB ci = Grey(sourcePoints[i].Value), cj = Grey(sourcePoints[j].Value);
    const T3DPoint a = inner(i), b = inner(j), aOut = out(i, nx[i], ny[i]), bOut = out(j, nx[i], ny[i]);
    const TFloatPoint ua = uvOf(i), ub = uvOf(j);
    // Two triangles cover the strip a, b, bOut, aOut. The outer corners reuse the inner texture
    // coordinates, so the strip repeats the edge texels.
    Fringes.push_back({{a, b, bOut}, {ua, ub, ub}, {ci, cj, clear(cj)}});
    Fringes.push_back({{a, bOut, aOut}, {ua, ub, ua}, {ci, clear(cj), clear(ci)}});
  }
  // Where two fringed sides meet at an outward corner, the gap between
  // their fringes.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t before = (i + count - 1) % count;
    if (!(sides & (1u << i)) || !(sides & (1u << before))) continue;
    // The cross product of the two sides' normals, times the winding, is positive only at a convex
    // corner, where the two strips leave a gap between them.
    if (!((nx[before] * ny[i] - ny[before] * nx[i]) * turn > 0)) continue;
    const TARGB c = Grey(sourcePoints[i].Value);
    // The corner point is stepped by both normals added together, and the gap is filled with two
    // triangles fanned from the inner point.
    const T3DPoint corner = out(i, nx[before] + nx[i], ny[before] + ny[i]);
    const TFloatPoint uv = uvOf(i);
    Fringes.push_back({{inner(i), out(i, nx[before], ny[before]), corner}, {uv, uv, uv}, {c, clear(c), clear(c)}});
    Fringes.push_back({{inner(i), corner, out(i, nx[i], ny[i])}, {uv, uv, uv}, {c, clear(c), clear(c)}});
  }
}

void TD3DTriTile::EndBatch() {
  Assert(Batch != nullptr, u"", Dev3DEffects2Unit, __LINE__);
  // Queued fringes are drawn after all of the tile's own triangles in the same batch.
  for (const TFringeTriangle& t : Fringes) Add(t.Points, t.UV, t.Colours);
  Fringes.clear();
  TVertexBuffer* batch = Batch;
  // Batch is cleared before Flush, so if Flush throws the next BeginBatch still finds no batch
  // open.
  Batch = nullptr;
  batch->Flush();
}
// --- Effecter --------------------------------------------------------------------------------

void TCustomD3DEffecter::Create(T3DScreen* screen, TRenderTargetManager* sharedPool) {
  TDrawEffecter::Create();
  Assert(screen != nullptr, u"", Dev3DEffects2Unit, __LINE__);
  Screen = screen;
  // The shared pool is only referenced here and may be null; AcquireTargets then does nothing for
  // shared targets.
  SharedPool = TRef<TRenderTargetManager>::Share(sharedPool);
  // Opaque targets: the slides are drawn through the vertex alphas alone.
  OwnPool = New<TRenderTargetManager>(false, false);
  OwnPool->SetSize(screen->Bounds.Width(), screen->Bounds.Height());
  TexturedBuffer = New<TVertexBuffer>(screen);
  PlainBuffer = New<TVertexBuffer>(screen);
  Controller = New<TD3DTriController>(this);
  Copier = New<TRegionCopier>(screen);
}

void TCustomD3DEffecter::Dispose() {
  // Targets go back to their pools, and kept renders are dropped, before the pools themselves are
  // released.
  ReleaseTargets();
  ForgetKeptRenders();
  TexturedBuffer.reset();
  PlainBuffer.reset();
  Copier.reset();
  // Tiles read the effecter through the controller, so clearing this pointer makes their
  // GetEffecter return null once the effecter is gone.
  if (Controller) Controller->Effecter = nullptr;
  Controller.reset();
  OwnPool.reset();
  SharedPool.reset();
  TDrawEffecter::Dispose();
}

void TCustomD3DEffecter::SetEffectRect(const TRect& rect) {
  // Resizing the pool first means targets of the old size are no longer taken back by GiveBack.
  OwnPool->SetSize(rect.Width(), rect.Height());
  EffectRect = rect;
  const float xs[] = {static_cast<float>(rect.Left), static_cast<float>(rect.Right)};
  const float ys[] = {static_cast<float>(rect.Top), static_cast<float>(rect.Bottom)};
  // The controller's grid is given the rect's two x edges and two y edges.
  Controller->SetGrid(xs, 1, ys, 1);
}

void TCustomD3DEffecter::AcquireTargets(bool shared) {
  // The shared pool fills both slots where they are empty; the own pool fills only Target0.
  if (shared) {
    if (!SharedPool) return;
    if (!Target0) Target0 = SharedPool->Acquire(Screen);
    if (!Target1) Target1 = SharedPool->Acquire(Screen);
  } else if (!Target0) {
    Target0 = OwnPool->Acquire(Screen);
  }
}

namespace {
// Moves the reference out, so the caller's slot is always left null, whether or not the pool takes
// the texture back.
void GiveBack(TRef<TRenderTargetTexture>& target) {
  TRef<TRenderTargetTexture> texture = std::move(target);
  if (!texture) return;
  TRenderTargetManager* pool = texture->Pool.get();
  // A pool resized meanwhile does not take it: the texture just goes.
  if (pool && texture->Width == pool->Size.X && texture->Height == pool->Size.Y) pool->Release(texture.get());
}
}  // namespace

void TCustomD3DEffecter::ReleaseTargets() {
  for (TRef<TRenderTargetTexture>* target : {&Target0, &Target1}) {
    // A kept target is still owned by its Kept entry, so the slot only drops its reference and the
    // target does not go back to the pool.
    if (IsKept(target->get()))
      target->reset();
    else
      GiveBack(*target);
  }
}

bool TCustomD3DEffecter::IsKept(const TRenderTargetTexture* target) const {
  if (!target) return false;
  for (const TKeptRender& kept : Kept)
    if (kept.Target.get() == target) return true;
  return false;
}

void TCustomD3DEffecter::UseTarget(const TRef<TRenderTargetTexture>& target) {
  // Only the slot chosen by TargetIndex changes; the target it held goes back to the pool unless a
  // Kept entry still owns it.
  TRef<TRenderTargetTexture>& current = TargetIndex ? Target1 : Target0;
  if (current == target) return;
  if (IsKept(current.get()))
    current.reset();
  else
    GiveBack(current);
  current = target;
}

void TCustomD3DEffecter::ForgetKeptRenders() {
  for (TKeptRender& kept : Kept) {
    TRef<TRenderTargetTexture> target = std::move(kept.Target);
    // The entry is reset entirely, so KeptOf will no longer match its slide.
    kept = TKeptRender{};
    // Still lent out as a current target: it goes back when that lets go.
    if (target && target != Target0 && target != Target1) GiveBack(target);
  }
}

TCustomD3DEffecter::TKeptRender* TCustomD3DEffecter::KeptOf(const TDrawItem* slide) {
  for (TKeptRender& kept : Kept)
    if (slide && kept.Slide == slide) return &kept;
  return nullptr;
}

bool TCustomD3DEffecter::KeepsRenderOf(TDrawItem* slide) {
  // Returns true for a marked slide that has no Kept entry yet, so its first render is always
  // kept.
  if (!slide || !slide->MarksItsChanges()) return false;
  // Changed since the frame before: it changes from frame to frame.
  return !(KeptOf(slide) && slide->NeedsRedraw());
}

TEffController* TCustomD3DEffecter::RenderKept(TDrawItem* slide, const TKeptRenderKey& key, const TRect* pixelLimit,
                                               const TRenderCallback& callback) {
  // Nothing is kept of a slide that may change unmarked.
  if (!slide || !slide->MarksItsChanges()) return RenderIntoPoolTarget(callback, key.ExtendEdges);
  // The slide's own entry if it has one; otherwise the least recently used entry is reused below.
  TKeptRender* kept = KeptOf(slide);
  const bool keep = KeepsRenderOf(slide);
  const bool sized = kept && kept->Target && kept->Target->Width == OwnPool->Size.X &&
                     kept->Target->Height == OwnPool->Size.Y;
  // The render this effecter made of the slide, if nothing drew the slide
  // since and it draws as it did.
  if (keep && sized && kept->Stamp == slide->DrawStamp && kept->Key == key &&
      kept->EffectRect == EffectRect && kept->ClipRect == ClipRect &&
      kept->DeviceReleases == kept->Target->DeviceReleases) {
    // Every condition held: the kept render is put in the current slot and nothing is drawn.
    kept->LastUse = ++KeptUses;
    UseTarget(kept->Target);
    return Controller.get();
  }
  if (!kept) {
    // Starts at the first entry and takes the one with the smallest LastUse, so Kept must have at
    // least one entry.
    kept = &Kept[0];
    for (TKeptRender& k : Kept)
      if (k.LastUse < kept->LastUse) kept = &k;
  }
  // The entry's target is dropped when the render will not be kept or its size no longer matches
  // the pool, unless that target is current.
  if (!keep || !sized) {
    TRef<TRenderTargetTexture> old = std::move(kept->Target);
    if (old && old != Target0 && old != Target1) GiveBack(old);
  }
  kept->Slide = slide;
  kept->Key = key;
  kept->EffectRect = EffectRect;
  kept->ClipRect = ClipRect;
  kept->LastUse = ++KeptUses;
  TEffController* controller;
  if (!keep) {
    controller = RenderIntoPoolTarget(callback, key.ExtendEdges);
  } else {
    if (!kept->Target) kept->Target = OwnPool->Acquire(Screen);
    UseTarget(kept->Target);
    // Whole: the later frames may show any part of it.
    std::optional<TRect> sight = std::exchange(RenderSight, std::nullopt);
    if (pixelLimit) Screen->LimitPixelsTo(nullptr);
    TAtScopeEnd back([this, sight, pixelLimit] {
      RenderSight = sight;
      if (pixelLimit) Screen->LimitPixelsTo(pixelLimit);
    });
    controller = RenderWithCallback(callback, key.ExtendEdges);
    // Recording the device's release count here lets the next frame see whether the target's
    // contents were lost since.
    kept->DeviceReleases = kept->Target->DeviceReleases;
  }
  // The stamp is recorded on both paths, so KeepsRenderOf can tell next frame whether the slide
  // was drawn again.
  kept->Stamp = slide->DrawStamp;
  return controller;
}

TEffController* TCustomD3DEffecter::RenderIntoPoolTarget(const TRenderCallback& callback, uint8_t extendEdges) {
  // A fresh own-pool target replaces the current one when the slot is empty or holds a kept
  // render, so a kept render is never drawn over.
  if (!GetTarget(TargetIndex) || IsKept(GetTarget(TargetIndex))) UseTarget(OwnPool->Acquire(Screen));
  return RenderWithCallback(callback, extendEdges);
}

TRenderTargetTexture* TCustomD3DEffecter::GetTarget(int32_t index) {
  Assert(index == 0 || index == 1, u"", Dev3DEffects2Unit, __LINE__);
  return index == 0 ? Target0.get() : Target1.get();
}

void TCustomD3DEffecter::RenderInto(TRenderTargetTexture* target, TARGB clearColour, const TRect& region,
                                    const TRenderCallback& callback) {
  T3DTexture* device = target ? target->GetDeviceTexture() : nullptr;
  // Without a device target, pushing null would pop the screen's own target.
  if (!device || !T3DScreen::HasDevice(Screen)) return;
  // Targets are placed at the effect rect's origin, so the callback keeps drawing in screen
  // coordinates.
  Screen->SetRenderTarget(device, EffectRect.Left, EffectRect.Top);
  // Runs even if the callback throws: the target's pixel limit is lifted first, then the render
  // target is popped.
  TAtScopeEnd restore([screen = Screen, limited = RenderSight.has_value()] {
    if (limited) screen->LimitTargetPixelsTo(nullptr);
    screen->SetRenderTarget(nullptr, 0, 0);
  });
  if (RenderSight) {
    // Turned into target coordinates: with a sight of (110,60,200,100) and the effect rect at
    // (100,50), the limit becomes (10,10,100,50).
    const TRect sight{RenderSight->Left - EffectRect.Left, RenderSight->Top - EffectRect.Top,
                      RenderSight->Right - EffectRect.Left, RenderSight->Bottom - EffectRect.Top};
    // This target only: a pass the slide pushes over it (a blur, blended
    // objects) has coordinates of its own and draws whole.
    Screen->LimitTargetPixelsTo(&sight);
  }
  // All of the target, not the screen's part of it: a whole target clears
  // without a drawn quad on software drivers, and no stale texel lies beyond.
  TPoint size = device->GetSurface(0)->GetSize();
  const TRect whole{0, 0, size.X, size.Y};
  // Colour and depth are both cleared over the device surface's full size.
  Screen->Renderer->Clear(std::span<const TRect>(&whole, 1), clearColour, 1.0f, cfTarget | cfDepth);
  // The callback gets the region in screen coordinates.
  if (callback) callback(region);
}

void TCustomD3DEffecter::RenderToTarget(const TRenderCallback& callback) {
  TRenderTargetTexture* target = TargetIndex ? Target1.get() : Target0.get();
  if (!target) return;
  // The effect rect, cut to the target's size and placed at the rect's origin.
  const TRect placed{EffectRect.Left, EffectRect.Top, EffectRect.Left + std::min(EffectRect.Width(), target->Width),
                     EffectRect.Top + std::min(EffectRect.Height(), target->Height)};
  // Clears to transparent black.
  RenderInto(target, 0, IntersectRects(placed, ClipRect), callback);
}

TEffController* TCustomD3DEffecter::RenderWithCallback(const TRenderCallback& callback, uint8_t extendEdges) {
  TRenderTargetTexture* target = GetTarget(TargetIndex);
  // Without a target nothing is drawn, but the controller is still returned.
  if (!target) return Controller.get();
  const int32_t x = EffectRect.Left, y = EffectRect.Top;
  TRect area = IntersectRects(TRect{x, y, x + target->Width, y + target->Height}, ClipRect);
  if (area.IsEmpty()) {
    constexpr int32_t maxInt = std::numeric_limits<int32_t>::max(), minInt = std::numeric_limits<int32_t>::min();
    // An empty area becomes an inverted rect, with the largest left and top and the smallest right
    // and bottom, which any intersection leaves empty.
    area = TRect{maxInt, maxInt, minInt, minInt};
  }
  // Transparent mid-grey: bilinear taps beyond the picture fade to grey.
  RenderInto(target, 0x00808080u, area, callback);
  if (extendEdges && !area.IsEmpty())
    ExtendEdges(target, TRect{area.Left - x, area.Top - y, area.Right - x, area.Bottom - y}, 0);
  return Controller.get();
}

void TCustomD3DEffecter::ExtendEdges(TCustomTexture* target, const TRect& rect, uint8_t doubling) {
  Copier->ExtendEdges(target, rect, doubling);
}

void TCustomD3DEffecter::CopyRegion(TCustomTexture* target, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                                    int32_t dy) {
  Copier->CopyRegion(target, sx, sy, w, h, dx, dy);
}

TVertexBuffer* TCustomD3DEffecter::BeginTileBatch(bool textured) {
  if (textured) {
    // The textured buffer samples the current target as its only texture.
    TCustomTexture* textures[1] = {GetTarget(TargetIndex)};
    TexturedBuffer->BeginBatch(textures, 1);
    return TexturedBuffer.get();
  }
  PlainBuffer->BeginBatch({}, 0);
  return PlainBuffer.get();
}

TRef<TDrawEffecter> CreateD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool) {
  return New<TCustomD3DEffecter>(screen, sharedPool);
}

void InitDev3DEffects2() { CreateEffecterHook = &CreateD3DEffecter; }

void DoneDev3DEffects2() {
  // The hook is cleared only if it still points here, so a hook installed by another unit is left
  // in place.
  if (CreateEffecterHook == &CreateD3DEffecter) CreateEffecterHook = nullptr;
}
