// The transition effecter on the 3D interface: the render targets that
// slides are rendered into for a transition, the controller whose tiles turn
// the filters' triangles into vertex-buffer batches over those targets, and
// the copies inside a target that keep bilinear sampling clean at the
// picture's edges.
//
// UI thread only, inside the frame composer.
#pragma once

#include <optional>

#include <cstdint>
#include <functional>
#include <vector>

#include "effects/kvTriController.h"
#include "render3d/DrawManager3D3.h"
#include "render3d/Dev3DRTPool.h"

class TCustomD3DEffecter;

class TD3DTriController : public TEffController {
 public:
  void Create(TCustomD3DEffecter* effecter);
  // The effecter's clip rectangle; empty once the effecter is gone.
  TRect GetClipRect() override;

  TCustomD3DEffecter* Effecter = nullptr;  // not counted: the effecter owns the controller

 protected:
  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
};

// A grid cell whose batches go into the effecter's vertex buffers: alpha
// triangles sample the slide rendered into Target0 where they are drawn,
// coloured and mapped ones sample it at their source points.
class TD3DTriTile : public TEffTile {
 public:
  void Create(TD3DTriController* controller, const TRect& rect, int32_t column, int32_t row);

  // A second BeginBatch before EndBatch, or EndBatch without a batch, is an
  // assertion failure.
  void BeginBatch(int32_t textured, int32_t option) override;
  // Vertices on the effect rectangle's left or top edge move 2 pixels out,
  // so that the slide's first column and row are covered.
  void AddAlphaTriangle(const TEffPoint* points, int32_t high) override;
  void AddColorTriangle(const TEffPoint* points, int32_t high, const uint32_t* colours) override;
  // Opaque grey of the source points' shade (0..255, truncated).
  void AddColoredTriangle(const TEffPoint* sourcePoints, int32_t high, const TEffPoint* targetPoints) override;
  void AddVertexColorTriangle(const TEffPoint3D* points, int32_t high, const uint32_t* colours) override;
  void AddMappedTriangle(const TEffPoint* sourcePoints, int32_t high, const TEffPoint3D* points) override;
  void EndBatch() override;
  // Drawn at EndBatch, after the batch's polygons: the renderer then draws
  // the opaque polygons unblended in one run. Sides shorter than a tenth of
  // a pixel on the screen get none, and so does a polygon seen edge-on, one
  // reaching the eye's depth, one of more than 16 points, or any while the
  // effecter's SmoothEdges is off.
  void AddMappedFringe(const TEffPoint* sourcePoints, const TEffPoint3D* points, int32_t count,
                       uint32_t sides) override;

  TCustomD3DEffecter* GetEffecter() const;
  TVertexBuffer* Batch = nullptr;  // the open batch's buffer (the effecter's)

 private:
  struct TFringeTriangle {
    T3DPoint Points[3];
    TFloatPoint UV[3];
    TARGB Colours[3];
  };

  void Add(const T3DPoint* positions, const TFloatPoint* uv, const TARGB* colours);
  // Textured at the source points less the tile's corner, in their grey.
  void AddShaded(const TEffPoint* sourcePoints, const T3DPoint* positions);

  std::vector<TFringeTriangle> Fringes;  // of the open batch
};

// What a slide's render for a transition is drawn with, beside the slide:
// a kept render serves again only for the same.
struct TKeptRenderKey {
  TDrawParams Params;  // the slide's in the target
  uint8_t ExtendEdges = 0;
  uint8_t LayerAlpha = 255;
  friend bool operator==(const TKeptRenderKey&, const TKeptRenderKey&) = default;
};

class TCustomD3DEffecter : public TDrawEffecter {
 public:
  using TRenderCallback = std::function<void(const TRect& region)>;

  // The screen is required ("Dev3DEffects2"); sharedPool lends the two
  // targets of a slide used as the transition.
  void Create(T3DScreen* screen, TRenderTargetManager* sharedPool);

  // Sizes OwnPool to rect and gives the controller one cell over it.
  void SetEffectRect(const TRect& rect) override;

  // shared: Target0 and Target1 from SharedPool; else Target0 from OwnPool.
  // A target already held is kept.
  void AcquireTargets(bool shared);
  // Gives each held target back to the pool it came from.
  void ReleaseTargets();
  // 0 or 1 (anything else is an assertion failure).
  TRenderTargetTexture* GetTarget(int32_t index);
  void SwitchTarget() { TargetIndex ^= 1; }

  // Renders into the current target, cleared to transparent black, placed at
  // EffectRect's top-left; the callback gets the region (EffectRect limited
  // to the target's size and to ClipRect).
  void RenderToTarget(const TRenderCallback& callback);
  // Renders into the current target (TargetIndex), cleared to transparent
  // mid-grey, the callback getting the area covered (or the empty
  // rectangle); with extendEdges the area's last column and row are
  // replicated outwards. Returns Controller, whose tiles then sample that
  // target.
  TEffController* RenderWithCallback(const TRenderCallback& callback, uint8_t extendEdges);
  // As RenderWithCallback, for a slide that callback draws: a slide that
  // draws the same from frame to frame is rendered once, whole, into a
  // target kept for it, and the later frames of the transition show that
  // target again. It draws the same while nothing else drew it since (its
  // DrawStamp), it marks its changes and says it needs no redraw, and key,
  // the effect and clip rectangles and the target are unchanged. A slide
  // that changed since the frame before (a clip, a motion) is rendered anew
  // each frame, only in RenderSight's part, into a target of the pool.
  // pixelLimit: the screen's limit in force (an unseen frame's for the
  // driver's code), lifted for a whole render.
  TEffController* RenderKept(TDrawItem* slide, const TKeptRenderKey& key, const TRect* pixelLimit,
                             const TRenderCallback& callback);
  // Whether RenderKept keeps the slide's render now.
  bool KeepsRenderOf(TDrawItem* slide);
  // Drops the kept renders (their targets go back to the pool).
  void ForgetKeptRenders();
  void ExtendEdges(TCustomTexture* target, const TRect& rect, uint8_t doubling);
  void CopyRegion(TCustomTexture* target, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy);

  // A tile's batch: TexturedBuffer over the current target, or PlainBuffer
  // untextured.
  TVertexBuffer* BeginTileBatch(bool textured);

  T3DScreen* Screen = nullptr;  // not owned
  TRef<TRenderTargetManager> SharedPool;
  TRef<TRenderTargetManager> OwnPool;
  TRef<TVertexBuffer> TexturedBuffer;
  TRef<TVertexBuffer> PlainBuffer;
  TRef<TD3DTriController> Controller;
  TRef<TRenderTargetTexture> Target0;
  TRef<TRenderTargetTexture> Target1;
  TRef<TRegionCopier> Copier;  // holds the 256 × 256 scratch target
  uint8_t TargetIndex = 0;
  // The composer's eye for the item whose filter draws into the tiles (set
  // by the effect item): fringes are measured in pixels on the screen.
  T3DPoint Eye{0, 0, 0};
  // Mapped polygons get their fringes (off: hard edges, for comparisons).
  uint8_t SmoothEdges = 1;
  // While set, a render clears and draws only this part of its target (in
  // the screen's pixels, as EffectRect): the part a filter will show.
  // Texels beyond it keep what an earlier frame left.
  std::optional<TRect> RenderSight;

 protected:
  void Dispose() override;

 private:
  // Pushes target as the screen's render target at EffectRect's top-left,
  // clears it, runs callback(region) and pops it again (also on an
  // exception). Nothing happens without a device render target.
  void RenderInto(TRenderTargetTexture* target, TARGB clearColour, const TRect& region,
                  const TRenderCallback& callback);

  // A slide's render kept over frames: the two slides of a transition.
  struct TKeptRender {
    TDrawItem* Slide = nullptr;  // not owned: its DrawStamp tells whether it is the one rendered
    uint64_t Stamp = 0;          // the slide's after the render
    uint64_t LastUse = 0;
    TKeptRenderKey Key;
    TRect EffectRect, ClipRect;
    uint32_t DeviceReleases = 0;         // the target's at the render
    TRef<TRenderTargetTexture> Target;  // null while the slide changes from frame to frame
  };
  TKeptRender Kept[2];
  uint64_t KeptUses = 0;

  TKeptRender* KeptOf(const TDrawItem* slide);
  // RenderWithCallback into the current target, or into one of the pool
  // when there is none or it is kept.
  TEffController* RenderIntoPoolTarget(const TRenderCallback& callback, uint8_t extendEdges);
  bool IsKept(const TRenderTargetTexture* target) const;
  // The current target (TargetIndex) becomes target; the one it replaces
  // goes back to its pool unless kept.
  void UseTarget(const TRef<TRenderTargetTexture>& target);
};

// The composer's effecter factory (CreateEffecterHook).
TRef<TDrawEffecter> CreateD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool);

void InitDev3DEffects2();
void DoneDev3DEffects2();
