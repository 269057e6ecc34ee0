// The show objects of a slide and the services they share.
//
// Every drawable thing on a slide is a TQivObject over one node of the
// slide's properties tree: it follows the show time (its visibility window
// and its key frames), lays itself out in the slide's 3-D space (fit,
// position, pivot, three rotations, scale, perspective from the slide's eye
// point), hit-tests screen points and carries its drop-shadow settings. The
// slide host (TQivSlideHost) holds what the slides of one show share and
// generates pictures by name ("Shadow: ", "Button: ", "Mask: ", ...) for
// the show's file accessor, so generated pictures are cached like files.
//
// Also the small operations used around the objects: readiness combination,
// 3 × 3 matrix products with row vectors, the fit factor and the stop query
// every generator of the slide host receives.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "core/SysObj.h"
#include "core/kvByteString.h"
#include "effects/ButtonGenerator2.h"
#include "effects/ShadowGenerator2.h"
#include "effects/kvMaskGenerator.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvColors.h"
#include "imaging/kvGeometry.h"
#include "imaging/kvImage.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/model/kvQivObjectProps.h"
#include "text/kvQivTextThread.h"
#include "text/kvTextProducer2.h"

// Readiness of an object or slide for drawing (preload states).
enum : uint8_t { psNotReady = 0, psPartlyReady = 1, psReady = 2 };

// Row-major 3 × 3 singles; a vector is a row and is multiplied from the left.
struct TMatrix3 {
  float M[3][3] = {};
  static TMatrix3 Identity() {
    TMatrix3 m;
    for (int i = 0; i < 3; ++i) m.M[i][i] = 1;
    return m;
  }
  friend bool operator==(const TMatrix3&, const TMatrix3&) = default;
};

struct TVector3 {
  float V[3] = {};
  friend bool operator==(const TVector3&, const TVector3&) = default;
};

struct TSingleSize {
  float Width = 0;
  float Height = 0;
  friend bool operator==(const TSingleSize&, const TSingleSize&) = default;
};

// 0 when either is 0, 2 when both are 2, otherwise 1.
uint8_t CombineReadyState(uint8_t a, uint8_t b);

// a × b.
TMatrix3 MulMatrix3(const TMatrix3& a, const TMatrix3& b);
// v × m.
TVector3 MulVecMatrix3(const TVector3& v, const TMatrix3& m);

// The factor that fits inner into outer keeping its aspect: the smaller of
// the two side ratios; 0 when inner has a zero side (nothing to fit).
float FitScale(TSingleSize outer, TSingleSize inner);

// Asks the process-wide load callback whether work may go on; stop is set
// when it answers no. Matches the generators' progress signature.
void SlideHostStopQuery(void* task, bool& stop);

class TQivObject;
class TQivSlide;
class TQivSlideHost;
class TColorGradeWrapper;
class TCustomColorGradeTexture;

// An enumeration key of an object's node: the index of the name it equals
// ignoring case, else the default.
uint8_t ReadChoice(const TIniItem* item, std::initializer_list<const char16_t*> names, uint8_t def);

// ---- object kinds

// Makes the show object of a props node of the given kind under parent;
// null for kinds it does not know. Units that add kinds save the previous
// factory and pass the kinds they do not handle on to it.
using TObjectKindFactory = TRef<TQivObject> (*)(uint8_t kind, TQivObject* parent, TQivObjectProps* props);
extern TObjectKindFactory ObjectKindFactory;

// ---- animated parameters

// A draw item over a props node: the node's current values by name.
class TQivParams : public TDrawItem {
 public:
  void Create(TQivObjectProps* props);

  float Opacity() const { return Props->Value(0); }
  TFloatPoint Pos() const { return {Props->Value(1), Props->Value(2)}; }
  float PosZ() const { return Props->Value(3); }
  float ScaleX() const { return Props->Value(4); }
  float ScaleY() const { return Props->Value(5); }
  float Angle() const { return Props->Value(6); }
  float AngleX() const { return Props->Value(7); }
  float AngleY() const { return Props->Value(8); }
  TFloatPoint Center() const { return {Props->Value(9), Props->Value(10)}; }
  float BlurValue() const { return Props->Value(11); }
  float Zoom() const { return Props->Value(12); }
  float OffsX() const { return Props->Value(13); }
  float OffsY() const { return Props->Value(14); }

  virtual float GetOpacity() { return Opacity(); }
  virtual void UpdateLayout(bool recurse) = 0;
  // The slide time of a key-point origin (koSlideBegin .. koSlideEnd).
  virtual double GetOriginTime(uint8_t origin) = 0;

  // Not owned: the node owns the object.
  TQivObjectProps* Props = nullptr;
};

// FitMode, PosMode and CenterMode values.
enum : uint8_t { fmNone = 0, fmPlaceInto = 1, fmCover = 2 };
enum : uint8_t { pmAbsolute = 0, pmPercent = 1 };

// What a picture kind blends between the colour filters of two key frames:
// Kind 0 nothing, 1 two volume tables, 2 two per-channel tables.
struct TFilterTransition {
  double Fraction = 0;
  TCustomColorGradeTexture* Texture1 = nullptr;
  TCustomColorGradeTexture* Texture2 = nullptr;
  uint8_t Kind = 0;
};

// Accepts or refuses a hit on an object (the slide's click test).
using THitAccept = std::function<bool(TQivObject* object)>;

class TQivObject : public TQivParams {
 public:
  // Links itself into parent's children (null for a slide). A props node
  // that already has an object is an assertion failure.
  void Create(TQivObject* parent, TQivObjectProps* props);

  // TDrawItem and TQivParams.
  bool NeedsRedraw() override;
  // Until the object or a child appears or disappears, when no object of
  // the tree moves by key points or modifiers and each one HoldsStill.
  double StillUntil(double t) override;
  float GetBlur() override;
  void PrepareFrame() override;
  void Draw(T3DDrawer* drawer) override;
  float GetOpacity() override;
  void UpdateLayout(bool recurse) override;
  double GetOriginTime(uint8_t origin) override;

  virtual TSingleSize GetParentSize();
  virtual TFrame3D GetParentTransform();
  // Whether a screen point lies on the content rectangle, and where.
  virtual bool ScreenToLocal(TFloatPoint screen, TFloatPoint& local);
  virtual void DrawContent(T3DDrawer* /*drawer*/) {}
  // True when only the object's animated values change what it draws over
  // time (no frames of its own, no text of the moment, nothing loading).
  virtual bool HoldsStill() { return false; }
  // The picture's own colour conversion table (cube layout), or null.
  virtual TSysBitmap* GetColorLookup() { return nullptr; }
  virtual void BuildChildren();
  virtual void LoadFromNode();
  virtual void Load(TQivObjectProps* props, bool reuse);
  virtual void SetTime(double t, bool recurse);
  // The kind's defaults, before the keys are read.
  virtual void InitDefaults() {}
  virtual TSingleSize GetContentSize() { return {}; }
  virtual void SetPressed(uint8_t state) { Pressed = state; }
  virtual TQivSlideHost* GetSlideHost();
  virtual TQivSlide* GetSlide();
  virtual bool QueryHost();
  virtual void CreateResources(T3DDrawer* drawer);
  virtual void Preload(T3DDrawer* drawer, double t);
  virtual uint8_t GetPreloadState(T3DDrawer* drawer, double t);
  // The last child (its own children first) or this object under the
  // point, as the accept callback allows; null when none.
  virtual TQivObject* HitTest(TFloatPoint screen, const THitAccept& accept, TFloatPoint& local);
  virtual TQivObject* TestPoint(TFloatPoint screen, bool deep, TFloatPoint& local);
  virtual void UpdateAtTime(double t, bool recurse);
  virtual void UpdateFrameValues(bool recurse);
  // Called when the measuring pass changed NeededSize (texts re-render).
  virtual void NeededSizeChanged() {}
  // Whether the object alone hides the area of the slide's plane (slide
  // units): opaque, fully shown, flat and unturned over all of it.
  virtual bool CoversOpaquely(const TFloatRect& /*area*/) { return false; }
  // Whether the crop of a quad (its axes and offset in crop units) lies
  // flat on the slide, unturned and unmirrored, over all of the area.
  bool CropDrawnFlatOver(const T3DPoint& u, const T3DPoint& v, const TFloatPoint& offset, const TFloatRect& crop,
                         const TFloatRect& area) const;

  // Tree.
  int32_t GetChildCount() const { return int32_t(Children.size()); }
  TQivObject* GetChild(int32_t index) const {
    return index >= 0 && index < GetChildCount() ? Children[size_t(index)] : nullptr;
  }
  int32_t GetIndexInParent() const;
  UnicodeString GetGuid() const;
  TQivObject* AsObject() { return this; }

  // Setters that mark Changed when the value differs.
  void SetShadowEnable(bool value);
  void SetShadowDistance(float value);
  void SetShadowAngle(double value);
  void SetSourceSize(float width, float height) { SourceSize = {width, height}; }

  // Whether the viewer sees a side the object does not hide.
  bool IsShownInView();
  // The four corners of the content rectangle through the frame, pushed
  // outward by margin; corners must hold at least 4 points.
  void GetCornerPoints(T3DPoint* corners, int32_t count, float margin);
  // The same corners on the screen, through the slide's eye point.
  void GetScreenCorners(TFloatPoint* corners, int32_t count, float margin);
  void GetFilterTransition(TFilterTransition& out, T3DDrawer* drawer);
  bool ColorFilterChanged();

  // The measuring pass of the slide.
  void ResetMaxSize();
  void MeasureMaxSize();
  void ApplyMaxSize(bool compare, bool force);
  // The size the object is drawn at in its frame as it stands, measured as
  // the measuring pass measures each key time.
  TSingleSize DrawnSizeNow();
  void CollectKeyTimes(std::vector<TQivKeyFrame*>& list);

  // The FrameChanged flag is the draw item's ContentChanged.
  uint8_t& FrameChanged() { return ContentChanged; }

  std::vector<TQivObject*> Children;  // borrowed: each node owns its object
  TByteString Name;
  bool TranspForClick = false;
  UnicodeString Action;
  bool ShadowEnable = false;
  float ShadowDistance = 1.5f;
  double ShadowAngle = 45;
  TFColor ShadowColor{0, 0, 0};
  float ShadowOpacity = 59;
  double MaxWidth = 0, MaxHeight = 0, MinDepth = 0;
  double SinX = 0, CosX = 1, SinY = 0, CosY = 1, SinZ = 0, CosZ = 1;
  double EffScaleX = 0, EffScaleY = 0;
  TSingleSize NeededSize;
  bool HideBack = false, HideFront = false, ChildInvis = false;
  TMatrix3 Matrix = TMatrix3::Identity();
  TSingleSize SourceSize;
  TShadowParams ShadowParams;
  TFColor ShadowDrawColor{0, 0, 0};
  TQivObject* Parent = nullptr;
  TFloatPoint PivotOffset;
  bool Visible = false;
  float CachedOpacity = 0, CachedBlur = 0;
  TFloatRect CachedCrop;
  double CachedColorFraction = 0;
  TFrame3D Frame;
  uint8_t Pressed = 0;
  bool FrameValid = false;
  bool Hidden = false;
  std::vector<TRef<TColorGradeWrapper>> FilterWrappers;  // by key frame
  TBorderParams BorderParams, LayoutBorder;
  float CropScale = 100;
  TFloatPoint Pan;
  TFloatPoint FrameOffset, FrameSize;
  TFloatRect CropRect;
  uint8_t FitMode = fmPlaceInto, PosMode = pmPercent, CenterMode = pmPercent;
  // The kind's defaults of the two keys whose default depends on the kind.
  bool DefaultShadowEnable = false, DefaultTranspForClick = false;

 protected:
  void Dispose() override;
  // The picture frame of the picture kinds (zoom, pan, aspect crop).
  void UpdatePictureFrame();
  // The border width the picture kinds add around their crop.
  virtual float GetBorderWidth() { return 0; }
  // The resolution level of a picture kind's texture (layout step).
  virtual void ChooseTextureLevel() {}
};

// ---- picture object

// A shadow built on the picture task thread, handed to its object at the
// next update on the drawing thread.
class TShadowJob : public TRefObject {
 public:
  UnicodeString Key;  // the shadow's parameters
  std::mutex Lock;
  TRef<TShadow> Result;
  bool Done = false;
};

// Builds a shadow on the picture task thread; the job keeps the result for
// the object, which may be gone by then.
TRef<TShadowJob> PostShadowJob(TImageTaskQueue* queue, const UnicodeString& key, const UnicodeString& source,
                               const UnicodeString& target, std::function<TRef<TShadow>()> build);
// A finished job's shadow replaces the current one.
void TakeShadowJob(TRef<TShadowJob>& job, TRef<TShadow>& shadow);
// Makes the box shadow of p for object unless shadow matches it: at once
// while there is none, else on the picture task thread, the old shadow
// drawing until the new one is ready.
void UpdateBoxShadow(TQivObject& object, TShadowParams& p, TRef<TShadow>& shadow, TRef<TShadowJob>& job);

// ---- slide host

// A video frame extractor shared by the objects that show one video.
class TAbstractExtractorWrapper : public TRefObject {
 public:
  void Create(const UnicodeString& key) {
    TRefObject::Create();
    Key = key;
  }
  UnicodeString Key;
};

struct TResourceGate;

class TQivSlideHost : public TRefObject {
 public:
  // Pixel size of the slide rectangle in the view.
  using TViewSizeCallback = std::function<TPoint()>;
  using TSectionLookup = std::function<TIniList*(const UnicodeString& name)>;
  // The engine's picture of an effect resource kind, or null.
  using TEffectResourceCallback = std::function<TRef<TImage>(int32_t kind)>;
  using TObjectCallback = std::function<bool(TQivObject* object)>;

  // viewSize and sectionLookup must be given (assertion failures).
  void Create(TFileAccessor* accessor, bool ownsAccessor, const UnicodeString& buttonsPath, TViewSizeCallback viewSize,
              TSectionLookup sectionLookup, TEffectResourceCallback effectResource);

  // The first extractor of exactly that key, with a reference for the
  // caller; null when none.
  TRef<TAbstractExtractorWrapper> FindExtractor(const UnicodeString& key);
  void AddExtractor(TAbstractExtractorWrapper* wrapper);
  void RemoveExtractor(TAbstractExtractorWrapper* wrapper);

  // The generated picture of a resource name, or null when the name has
  // none of the eight prefixes (the accessor then reads it as a file) or
  // the generator cannot make it.
  TRef<TImage> MakeResource(const UnicodeString& name);

  TRef<TButtonProducerHost> ButtonHost;
  TRef<TMaskGenerator> MaskGenerator;
  std::vector<TRef<TAbstractExtractorWrapper>> Extractors;
  TViewSizeCallback ViewSizeCallback;
  TEffectResourceCallback EffectResourceCallback;
  TRef<TCallbackHandle> ResourceHandle;
  // Lets Dispose wait for resource calls already running on other threads.
  std::shared_ptr<TResourceGate> ResourceGate;
  int32_t SlideCount = 0;
  double TextureHeadroom = 0;
  // How far along its motion (ms) a zooming picture's finer level is made
  // before it is drawn that large, and how long a level is taken to make
  // until one was: on two cores a level of a large JPEG takes a second or
  // two. 0: made once the zoom reaches it.
  double ZoomLookAheadMs = 1500;
  // A zoom's next level is chosen by how long its levels take to make and
  // send, skipping steps that would come too late (TQivZoom::NextLevel);
  // false: a step at a time, as before (benchmarks compare the two).
  bool ZoomLevelsByCost = true;
  // How many of a slide's zooms make their finer levels at once (0: half
  // the cores the process may use, at least one): TZoomTurns.
  int32_t ZoomWorkersAtOnce = 0;
  TPoint ScreenSize;
  uint8_t VideoSourceFlags[2] = {};
  // Held while the host lives, so the resource factory never outlives it.
  TRef<TFileAccessor> Accessor;
  bool OwnsAccessor = false;
  UnicodeString ButtonsPath;
  TRef<TTextProducer> TextProducer;
  TRef<TImageTaskQueue> ImageTaskQueue;
  TRef<TImage> SharedPattern;
  TObjectCallback ObjectCallback;
  TSectionLookup SectionLookup;
  TRef<TColorProfile> ColorProfile;

 protected:
  void Dispose() override;

 private:
  TRef<TImage> MakeMaskPicture(const UnicodeString& name);
  TRef<TImage> MakeSizedText(const UnicodeString& name);
  TRef<TImage> MakeEffectResource(const UnicodeString& name);
  std::mutex TextLock;  // TextProducer is one object for every caller
  std::mutex ExtractorsLock;
};

// The view-sized R8G8B8 picture names of the slide-as-transition buffer and
// the effect resources.
inline constexpr char16_t SlideEffectBufferName[] = u"zaglushka for slide-effect buffer";
inline constexpr char16_t EffectResourceName[] = u"effect resource";
inline constexpr char16_t SizedTextName[] = u"Sized Text Zaglushka";
