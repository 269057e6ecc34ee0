// The frame composer: draws a tree of draw items into one frame of a
// screen, with the per-item blur and sharpen passes, motion blur, frame
// capture and the drawing operations every show object uses (pictures,
// video frames, boxes, frames, masks, the bars around the view).
//
// Used on the UI thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "imaging/kvColors.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"
#include "imaging/kvYUVImage.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DBoxExt2.h"
#include "render3d/Dev3DRTPool.h"
#include "render3d/Dev3DTexStore.h"
#include "render3d/DrawShaders3D.h"
#include "render3d/YUVImage.h"

class T3DDrawer;
class TQivFilter;

// A drawable node of the frame.
class TDrawItem : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  virtual bool NeedsRedraw() { return Changed || ContentChanged; }
  // Set to the time t and unchanged since it was drawn, the item draws the
  // same until the time returned, unless something from outside changes
  // it; t itself: it may change at any later time.
  virtual double StillUntil(double t) { return t; }
  // v >= 0.00001: Gaussian blur of radius v / 1000 logical units; negative:
  // unsharp sharpening; anything else draws plainly.
  virtual float GetBlur() { return 0; }
  // Once per frame on the outermost item, after the present.
  virtual void PrepareFrame() {}
  virtual void Draw(T3DDrawer* drawer) = 0;
  // True when drawn with params the item covers all of their view with one
  // opaque layer and draws nothing else, taking the drawer's LayerAlpha() as
  // that layer's alpha (DrawLayerAt): drawn so, it gives the pixels of
  // drawing it into a cleared target and blending the target with that alpha.
  virtual bool DrawsOneOpaqueLayer(const TDrawParams& /*params*/) { return false; }
  // True when every change to what the item draws shows in NeedsRedraw
  // (nothing of other items is drawn inside it): a picture kept of it stays
  // its latest until NeedsRedraw says otherwise.
  virtual bool MarksItsChanges() { return false; }
  // True when drawn with params the item paints every pixel of their view
  // rectangle (rounded) opaquely, whatever lay there before: its pixels
  // there are those of drawing it into a target and copying that.
  virtual bool PaintsAllOfItsView(const TDrawParams& /*params*/, T3DDrawer* /*drawer*/) { return false; }
  // The frame no longer draws it (its slide has ended): what it made on the
  // device only to follow its motion may go, for the slides drawn now.
  virtual void LeftView(T3DDrawer* /*drawer*/) {}

  uint8_t Changed = 0;
  uint8_t ContentChanged = 0;
  uint8_t EffectDrawMode = 0;
  // A number no other draw has, set by each draw of the item: a picture kept
  // of the item is its latest while the number stays the same.
  uint64_t DrawStamp = 0;
};

enum TFilteringMode : uint8_t { fm_Default = 0, fm_Nearest = 1, fm_Bilinear = 2 };

struct TImageDrawParams {
  uint8_t SmoothEdges = 0;
  uint8_t Premultiplied = 0;
  float Opacity = 100;
  TFilteringMode Filtering = fm_Default;
  TFloatRect Crop;            // source pixels; empty: the whole image
  uint8_t Tinted = 0;
  TFColor TintColour{255, 255, 255};
  int32_t Level = 0;          // drawn from the picture at 1 / 2^Level
  // Drawn from the texture of this part of the level (its pixels) alone,
  // made by PreloadTexturePart; empty: the whole level.
  TRect Part;
  float LodBias = 0;
  uint8_t Framed = 0;
  int32_t FramesX = 1;
  int32_t FramesY = 1;
  int32_t Tag = -1;           // stored on the texture, not used by drawing
  float GradeAmount = 0;
  TCustomColoringTexture* GradeTable1 = nullptr;
  TCustomColoringTexture* GradeTable2 = nullptr;
  uint8_t GradeMode = 0;      // 0 none, 1 volume tables, 2 per-channel tables
};

// Corner colours of a box (TL, TR, BL, BR) by Mode 0..8.
struct TBoxDrawParams {
  uint8_t EdgeLeft = 0, EdgeTop = 0, EdgeRight = 0, EdgeBottom = 0;
  int32_t Mode = 8;
  TARGB Colour1 = 0xFF000000;
  TARGB Colour2 = 0xFF000000;
  float ScaleX = 1, ScaleY = 1;
  float Opacity = 100;
};

struct TVideoDrawParams {
  float Opacity = 100;
  uint8_t SmoothEdges = 0;
  uint8_t Deinterlace = 0;     // 0 none, 1 keep field 0, 2 keep field 1
  TFloatRect Crop;             // pixels of the luminance plane; not empty
  uint8_t ChromaKey = 0;
  float KeyU = 0, KeyV = 0;    // 0..1
  float KeyThreshold = 0;
  float GradeAmount = 0;
  TCustomColoringTexture* GradeTable1 = nullptr;
  TCustomColoringTexture* GradeTable2 = nullptr;
  uint8_t GradeMode = 0;       // RGBA frames: 0 none, 1 volume tables, else per-channel
  // YUV frames without grade tables: the colours by this matrix (the
  // tables cost a frame two volume lookups per pixel).
  const TYuvFactors* Matrix = nullptr;
};

// alpha × percent / 100 truncated; 100 and more (or not a number): unchanged.
TARGB ScaleAlphaPercent(TARGB colour, float percent);
// Fits size into box keeping its aspect ratio, never enlarging.
TPoint ShrinkSizeToFit(TPoint size, TPoint box);
// Fits size into box keeping its aspect ratio, enlarging as needed.
TPoint FitSizeToBox(TPoint size, TPoint box);
// The corner colours TL, TR, BL, BR of a box mode (0..8, asserted).
void BoxCornerColours(int32_t mode, TARGB colour1, TARGB colour2, TARGB corners[4]);

// How a blur of x half-size pixels runs: Passes full pass pairs, then a
// last pair of weight LastWeight; Mix: one fade between the sharp and the
// half-size picture with weight MixWeight.
struct TBlurPlan {
  bool Mix = false;
  double MixWeight = 0;
  int32_t Passes = 0;
  double LastWeight = 0;
};
TBlurPlan PlanBlur(double x);

// The transition effecter: the render targets that slides are rendered
// into for a transition, and the effect controller that draws them. The
// effects layer makes it (CreateEffecterHook); the composer only sizes it at
// every frame start.
class TDrawEffecter : public TRefObject {
 public:
  // Also rebuilds the effect controller's grid.
  virtual void SetEffectRect(const TRect& rect) = 0;
  void SetClipRect(const TRect& rect) { ClipRect = rect; }

  TRect EffectRect;
  TRect ClipRect;
};

// Installed by the effects layer's unit start; null until then: no
// effecter is made, and transitions draw the incoming slide plainly.
extern TRef<TDrawEffecter> (*CreateEffecterHook)(T3DScreen* screen, TRenderTargetManager* sharedPool);
extern void (*DrawTransitionHook)(T3DDrawer* drawer, TDrawItem* outgoing, TDrawItem* incoming,
                                  TQivFilter* transition, const TDrawParams& params, TFloatPoint incomingSize);

// The incoming slide's parameters of a transition: params at the slide's
// picture size, centred in the pixel rectangle.
TDrawParams IncomingSlideParams(const TDrawParams& params, TFloatPoint incomingSize);

// What a frame is drawn for: passed with the frame's draw (DrawFrame), and
// asked of the drawer (FramePurpose) by what the frame draws.
enum class TFramePurpose : uint8_t {
  // Presented on the screen; videos draw the frame at hand.
  Shown,
  // Kept in the back buffer, unpresented, for CaptureFrame; videos wait
  // for their exact frames.
  Captured,
  // Unseen, drawn only so that the driver builds its code for the frame's
  // drawing states ahead of the frames that need them: its draws change a
  // few pixels in a corner of each target (CodeOnlyArea; software
  // renderers then spend no time filling pixels), and videos leave their
  // reading and counts alone.
  CodeOnly,
};

// How work on another thread (a zoom's finer texture made on a slide's
// worker) uses a drawer: never by holding it, but in steps its drawer's end
// waits for. The drawer's end lets no step begin after it and asks the
// steps begun to stop (Ending, asked between a texture's tiles), so that
// no such work fills a texture of a device gone and the drawer waits for
// a tile at most, never for a decode done between two steps. What the
// work holds of the device (a picture's textures) goes within a step, or
// after the drawer's end has let go of the device's textures.
class TDrawerUse : public TRefObject {
 public:
  void Create(T3DDrawer* drawer);
  // A step: the drawer while it is in it, null where the drawer has ended.
  // Leave and Enter bracket work that needs no drawer.
  class TStep {
   public:
    explicit TStep(TDrawerUse* use) : Use(use) { Enter(); }
    ~TStep() { Leave(); }
    TStep(const TStep&) = delete;
    TStep& operator=(const TStep&) = delete;
    // False where the drawer is ending, once its end is over: the step is
    // not taken.
    bool Enter();
    void Leave();
    T3DDrawer* Drawer() const { return Entered; }

   private:
    TDrawerUse* Use;
    T3DDrawer* Entered = nullptr;
  };
  bool Ending() const { return Closed.load(); }
  // The drawer's end begins: no step begins after it; waits for those
  // begun.
  void Close();
  // ... and is over.
  void Ended();

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  T3DDrawer* Drawer = nullptr;
  int32_t Steps = 0;
  std::atomic<bool> Closed{false};
  bool Over = false;
};

class T3DDrawer : public TRefObject {
 public:
  void Create(T3DScreen* screen);

  void CreateShaders();

  // Frame and items. DrawFrame draws root as one frame for purpose; inside
  // a frame it draws root as part of it, as DrawItemAt does. DrawItemAt
  // outside a frame draws a shown one.
  bool DrawFrame(TDrawItem* root, const TDrawParams& params, TFramePurpose purpose);
  bool DrawItemAt(TDrawItem* item, const TDrawParams& params);
  // Draws an item that covers its view with one opaque layer
  // (DrawsOneOpaqueLayer) with that layer at alpha: the item and what it
  // draws read LayerAlpha() while they are drawn.
  bool DrawLayerAt(TDrawItem* item, const TDrawParams& params, uint8_t alpha);
  // The purpose of the frame being drawn, or of the last one drawn.
  TFramePurpose FramePurpose() const { return Purpose; }
  // 255 but inside DrawLayerAt.
  uint8_t LayerAlpha() const { return Alpha; }
  bool DrawItemFiltered(TDrawItem* item);
  bool DrawItem(TDrawItem* item);
  // Asked between the items of a frame that has drawn for longer than
  // GiveWayAfterMs, and again as often: true gives the frame up, its scene
  // ends unshown and DrawFrame answers false. A software renderer may take
  // seconds over a frame of thousands of items, and a key waiting behind it
  // would wait that long.
  std::function<bool()> GiveWay;
  // The same question asked outside a frame, between the steps of work done
  // before one (a slide's pictures decoded): a yes leaves the rest for later.
  bool GivesWayBetweenFrames() const { return GiveWay && GiveWay(); }
  static constexpr int64_t GiveWayAfterMs = 50;
  void BeginFrame();
  bool EndFrame();
  bool IsDeviceReady() const;
  uint8_t GetShaderLevel();

  // Parameters and geometry.
  static void ToTargetSpace(TDrawParams& dst, const TDrawParams& src);
  void SetTargetOrigin(TFloatPoint point);
  static void CenterViewParams(TDrawParams& dst, const TDrawParams& src);
  TRect GetViewRect() const;
  double GetViewScale() const;
  TFloatPoint ProjectToPixels(const T3DPoint& p) const;
  void TrackRectBounds(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                       const TFloatRect& rect);
  void TrackQuadBounds(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c, const T3DPoint& d);
  // Whether the source rect drawn by origin, offset, u and v may show on
  // the device: false only where all of it lies, as projected, more than
  // the device's width or height off it (the margin takes what the
  // projection leaves out, such as a view's offset).
  bool MayShow(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
               const TFloatRect& rect) const;
  void PrepareTargets();

  // Shaders: non-null pushes and binds; null pops and binds the new top.
  void PushShader(TShader* shader);
  // Four singles per register, to the bound pixel shader.
  void SetConstant(int32_t reg, float x, float y = 0, float z = 0, float w = 0);

  // Passes.
  void BlurPass(TDrawItem* item, double radius);
  void BlurStep(TRenderTargetTexture* src, TRenderTargetTexture* dst, double step, bool vertical, double weight);
  void BlurMix(TRenderTargetTexture* full, TRenderTargetTexture* half, double weight);
  void BeginOffscreen();
  void EndOffscreenSharpen(double amount);
  void BeginMotionBlurFrame();
  void AccumulateMotionBlur(double w1, double w2);
  void EndMotionBlurFrame();
  TRef<TRenderTargetTexture> AcquireClearedTarget();
  void RestoreBackBuffer();
  void DrawAndReleaseTarget(TRenderTargetTexture* target, uint8_t opacity, const TDrawParams& params);

  // Other services.
  void ClearRect(TARGB colour, const TRect& rect);
  // Makes and fills the picture's texture for params ahead of its draw.
  // False when it gets none: its texture does not fit in the textures'
  // budget (PictureTextures) or the device refused it; true also where
  // there is nothing to make (no device yet).
  // inSteps: the texture will be sent by SendTextureAhead, so it is made
  // of the pools' tiles only (TMultiTexture6::PooledOnly); stopped, asked
  // between tiles, ends the making early (false: the rest is made when
  // drawn).
  bool PreloadTexture(TImage* image, const TImageDrawParams& params, bool inSteps = false,
                      const std::function<bool()>& stopped = nullptr);
  // The same for a part of a level (params.Part, not empty): a texture over
  // `part`, those pixels of the level, made in steps. The texture holds the
  // part and `charge` (its bytes in the decoded pictures' budget) until it
  // is released; a texture of that key made already is kept.
  bool PreloadTexturePart(TImage* image, const TImageDrawParams& params, TRef<TSysBitmap> part,
                          TPictureBudget::TCharge charge, const std::function<bool()>& stopped = nullptr);
  // Whether the picture drawn by origin, offset, u and v (as DrawImage
  // places it, source pixels of its full size) shows on the device only
  // within `within` of `drawn`: all the rest of `drawn` projects off it.
  bool ShowsOnlyWithin(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                       const TFloatRect& drawn, const TFloatRect& within) const;
  // The room the picture's texture for params, made in steps (as
  // PreloadTexture with inSteps makes it), takes in the textures' budget;
  // 0 where none is made (no device).
  int64_t TextureRoom(TImage* image, const TImageDrawParams& params);
  // Takes that room from the textures' budget before the picture's level
  // is made (the pools' idle tiles going for it when needed), so that no
  // level is made for a texture that would not fit and no other texture
  // takes the room meanwhile: the preload's tiles are then charged from it
  // (TTextureRoomUse). False when it does not fit (room stays empty), or
  // when `leave` bytes more would not be free beside it: that test and the
  // taking are one charge, so two threads' tests do not both pass on the
  // same room; what is left is not held.
  bool ReserveTextureRoom(TImage* image, const TImageDrawParams& params, TPictureBudget::TCharge& room,
                          int64_t leave = 0);
  // What the textures' budget has left, the idle tiles' room with it.
  int64_t TextureRoomLeft();
  // Lets the picture's texture for params go (a picture drawn from another
  // level now): its room in the textures' budget is free for the next.
  void ReleaseTexture(TImage* image, const TImageDrawParams& params);
  // The picture's texture for params was refused for room in the textures'
  // budget (DrawImage or PreloadTexture said false) and is no larger than
  // the budget: it gets its room once other textures go.
  bool TextureAwaitsRoom(TImage* image, const TImageDrawParams& params);
  // The picture's texture for params is made and on the device: drawn, it
  // takes no more room.
  bool TextureOnDevice(TImage* image, const TImageDrawParams& params);
  // Main thread: sends at most about `bytes` of the picture's texture for
  // params that a preload on another thread left waiting; true once it is
  // all on the device (or there is no such texture).
  bool SendTextureAhead(TImage* image, const TImageDrawParams& params, int64_t bytes);
  // ... its tiles that may show where the picture is drawn by origin,
  // offset, u and v (as DrawImage places it) before the others; true once
  // those are all on the device: a draw then sends nothing, and leaves out
  // the others while their texels wait (sent in the pump's rests, or as
  // they come into view).
  bool SendTextureAhead(TImage* image, const TImageDrawParams& params, int64_t bytes, const T3DPoint& origin,
                        TFloatPoint offset, const T3DPoint& u, const T3DPoint& v);
  // The last frame's pixels when it was drawn to be captured; else a
  // picture of the screen's size left as made.
  TRef<TImage> CaptureFrame();
  bool ReadBackBuffer(TBitmap* bitmap);
  TRef<T3DYUV> CreateYUVImage(int32_t width, int32_t height, bool rgba);

  // Drawing operations.
  // False when the picture's texture was refused (as PreloadTexture):
  // nothing of it was drawn. A level another thread still makes is not
  // waited for: the finest coarser texture made is drawn, or nothing, and
  // TakeLevelAwaited asks for another frame.
  bool DrawImage(TImage* image, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                 const TImageDrawParams& params);
  void DrawVideoFrame(TYUVImage* frame, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                      const T3DPoint& v, const TVideoDrawParams& params);
  void DrawBox(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
               const TBoxDrawParams& params);
  void DrawBoxFrame(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, TFloatPoint offset,
                    TFloatPoint thickness, TFloatPoint size, TARGB colour, float opacity, uint8_t smoothEdges);
  void FillParallelogram(TFloatPoint p, TFloatPoint q, TFloatPoint r, TARGB colour);
  void FillOutsideView(TFColor colour);
  void DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* pattern, double opacity);

  // Transitions: the outgoing slide with params, the incoming one centred
  // at its own size, through the filter kept in transition (DrawTransitionHook).
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* transition, const TDrawParams& params,
                      TFloatPoint incomingSize);
  // The effecter's render callback: EffecterItem with EffecterParams.
  void EffecterDrawCallback();
  // Whether a frame since the last call drew a picture without the level
  // another thread was making: the next frame may find it.
  bool TakeLevelAwaited() { return std::exchange(LevelAwaited, false); }

  std::recursive_mutex Lock;  // shader creation
  T3DScreen* Screen = nullptr;  // not owned
  TRef<TRenderTargetManager> TargetPool, HalfTargetPool, MotionTargetPool;
  TRef<TTextureSource> TextureSource;
  // Work on other threads uses the drawer through it (TDrawerUse).
  TRef<TDrawerUse> OffThreadUse;
  TRef<TBoxAntialiaser> BoxAntialiaser;
  TDrawParams ViewParams;
  TDrawParams OffscreenSavedParams, BlurSavedParams, MotionSavedParams;
  double ImageScaleX = 1, ImageScaleY = 1;
  int32_t FrameDepth = 0;
  // The frame's next question to GiveWay, and whether it gave way.
  int64_t NextGiveWayAt = 0;
  bool GaveWay = false;
  bool GivesWayNow();
  uint8_t TrackBounds = 0;
  T3DPoint EyePoint;
  TRef<TRenderTargetTexture> OffscreenTarget;
  TRef<TShader> Shaders[csShaderCount];
  TRect DeviceRect;
  TRect DrawnBounds;
  TRef<TDrawEffecter> Effecter;
  TDrawItem* EffecterItem = nullptr;  // only while it is rendered into the effecter
  // The slide a transition draws out, while the transition is drawn: what
  // it holds goes when it has gone.
  TDrawItem* TransitionOutgoing = nullptr;
  TDrawParams EffecterParams;
  TRef<TRenderTargetTexture> MotionFrameTarget, MotionAccumTarget;
  std::vector<T3DYUV*> YUVImages;  // not owned: each leaves when it dies
  std::vector<TShader*> ShaderStack;
  // Where an unseen frame for the driver's code draws its pixels.
  static constexpr TRect CodeOnlyArea{0, 0, 4, 4};

 protected:
  void Dispose() override;

 private:
  TShader* ShaderOf(TComposerShader shader) const { return Shaders[shader].get(); }
  T3DRenderer* Renderer() const { return IsDeviceReady() ? Screen->Renderer.get() : nullptr; }
  void BindStage(int32_t stage, TCustomColoringTexture* table);
  void ClearTarget(TRenderTargetTexture* target, TARGB colour);
  // Set from DrawFrame's argument at each frame's start, and kept after
  // the frame: CaptureFrame reads back only a frame drawn to be captured.
  TFramePurpose Purpose = TFramePurpose::Shown;
  // DrawLayerAt's alpha, for the scope of its draw.
  uint8_t Alpha = 255;
  bool LevelAwaited = false;
  // Where a blurred item's drawn area sits in the half-size target.
  TFloatPoint BlurOrigin;
  double BlurWidth = 0, BlurHeight = 0;
};
