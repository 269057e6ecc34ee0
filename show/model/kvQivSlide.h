// The slide: the root of one slide's object tree. It answers what every
// object asks of its root (the four key-point time origins, the per-show
// slide host, the eye point of the perspective, the slide's pixel size),
// measures the largest on-screen size of every object once after loading,
// and draws its children. Also the lazily built colour-grading texture of
// one filter chain (TColorGradeWrapper).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/sxThreads2.h"
#include "effects/kvColorGrade.h"
#include "show/container/kvQivTypes2.h"
#include "show/model/kvObjectFilters.h"
#include "show/model/kvQivObjects4.h"
#include "show/model/kvQivTextRules.h"

// A 32 x 1024 "R8G8B8" colour cube that maps every colour to itself: the
// start of a picture's colour-management table.
TRef<TSysBitmap> IdentityLut24();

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

// One background of a slide: 0 solid colour, 1 horizontal and 2 vertical
// gradient, 3 tiled picture (Size: the tile in percent of the slide).
struct TSlideBackground {
  uint8_t Style = 0;
  UnicodeString FileName;
  float Size = 100;
  TFColor Color1{0, 0, 0}, Color2{0, 0, 0};
  TFColor DrawColor1{0, 0, 0}, DrawColor2{0, 0, 0};
};

// A background picture, the level its tiles are drawn at (each side halved
// Level times) and the tile size in slide units.
struct TBackgroundPicture {
  UnicodeString Key;
  TRef<TImage> Picture;
  int32_t Level = 0;
  float TileWidth = 0, TileHeight = 0;
};

// The object-text node a slide loads its tree from, found (or made) in the
// slide's section; installed by the video unit. Without it the slide takes
// FirstRootObject and has no tree when there is none.
using TSlideRootFinder = TIniObject* (*)(TIniList* section);
extern TSlideRootFinder SlideRootFinder;

// The section's first child object of type "Root" (without regard to case;
// written "object Container:Root"), else null. Its name does not count: a
// block named "Root" of another type is an ordinary object.
TIniObject* FirstRootObject(TIniList* section);

class TQivImage;
class TZoomTurns;
struct TZoomRoom;

class TQivSlide : public TQivObject {
 public:
  // host must be given (assertion failure); producer is not owned.
  void Create(TQivSlideHost* host, int32_t loopIndex, TRefObject* producer);

  void Draw(T3DDrawer* drawer) override;
  // Objects of other slides drawn under or blended into it move with those.
  bool HoldsStill() override { return !IsEffectSlide && UnderObjects.empty() && BlendObjects.empty(); }
  // A slide of only an opaque background picture or gradient covering it,
  // drawn at its own size.
  bool DrawsOneOpaqueLayer(const TDrawParams& params) override;
  bool MarksItsChanges() override { return HoldsStill(); }
  // An opaque picture over all of the view, or an opaque background over
  // a view whose edges lie between pixels.
  bool PaintsAllOfItsView(const TDrawParams& params, T3DDrawer* drawer) override;
  // The last child whose picture hides all of the view, or -1: the
  // backgrounds and the children before it need not be drawn.
  int32_t TopCoveringChild(const TDrawParams& view, T3DDrawer* drawer);
  // The background (and only it) covers the view drawn with params opaquely.
  bool BackgroundCoversView(const TDrawParams& params);
  void UpdateLayout(bool recurse) override;
  // koSlideBegin .. koSlideEnd; anything else is an assertion failure.
  double GetOriginTime(uint8_t origin) override;
  TSingleSize GetParentSize() override { return SourceSize; }
  // The slide centre with unit axes.
  TFrame3D GetParentTransform() override;
  bool ScreenToLocal(TFloatPoint /*screen*/, TFloatPoint& /*local*/) override { return false; }
  void SetTime(double t, bool recurse) override;
  TQivSlideHost* GetSlideHost() override { return SlideHost.get(); }
  TQivSlide* GetSlide() override { return this; }
  void CreateResources(T3DDrawer* drawer) override;
  // The levels the slide's pictures are drawn at, decoded side by side on a
  // few threads: a slide of many large pictures waits for the longest of
  // them, not for their sum, before its textures are made one by one.
  // giveWay is asked on this thread before each picture it takes: a yes
  // hands out no more, and false is answered when some were left undecoded
  // (their textures decode them when they are made). A picture whose decode
  // would wait for memory the others hold (large progressive JPEGs, one at
  // a time) does not hold the slide: its level is made after the first
  // frame by a worker of the slide, one after another, and the picture
  // shows once it is (TQivImage::DeferLevel). One started from a coarser
  // level instead (a progressive JPEG's eighth), in a slide built
  // NeededLevelsLeadMs or more ahead of its first frame (BuiltAheadMs), has
  // the level its frame needs made where the budget has room for the
  // decode: here, before its texture, else by that worker once other
  // decodes leave room (TQivImage::LevelToMakeAhead); in a slide needed
  // sooner its zoom makes it.
  bool DecodePictureLevels(const std::function<bool()>& giveWay = nullptr);
  // How long before its first frame the slide's resources are made (its
  // loader sets it; 0: it is needed now).
  double BuiltAheadMs = 0;
  static constexpr double NeededLevelsLeadMs = 1500;
  // The pictures whose level put off until after the first frame is not
  // made yet: none of them drawn so far.
  int32_t PicturesStillBeingMade();
  // The slide ends (it leaves the view, it goes, or the show closes on
  // it): logs once how many of its pictures it never drew, when some are
  // still being made.
  void SayPicturesNeverDrawn();
  // Runs task on a worker of the slide's own (kept in LevelWorkers, as the
  // levels put off): a picture's finer level for its zoom is made there,
  // off the drawing thread. The task is given whether it was asked to stop
  // (the slide went). False when no thread could be started.
  using TLevelTask = std::function<void(const std::function<bool()>& stopped)>;
  bool RunLevelTask(TLevelTask task);
  // The turns its zooms' workers take (TZoomTurns): as many at once as the
  // host says, else half the cores the process may use, at least one.
  std::shared_ptr<TZoomTurns> ZoomTurns();
  // A picture's rank among the slide's pictures: higher for one drawn over
  // the others.
  int32_t DrawRank(const TQivImage* image);
  // The ranks of the slide's pictures that image overlaps across their
  // motions (TQivZoom::CoversAcrossMotion).
  std::vector<int32_t> OverlappingRanks(const TQivImage* image);
  // Weighs room.Kept, the textures' room a zoom of image leaves to the
  // zooms that cover it (drawn over it, shown, and overlapping it across
  // their motions): the rooms they still need for their finest levels
  // (TQivZoom::RoomOwed), each within what the textures' budget holds
  // beside the room kept for those covering it in turn; and room.Beside,
  // what the zooms it does not overlap still need.
  void WeighZoomRoom(const TQivImage* image, T3DDrawer* drawer, TZoomRoom& room);
  // Its zooms' workers stop, its pictures' zooms give back the finer
  // levels' textures they made, and the pictures it never drew are said
  // (SayPicturesNeverDrawn).
  void LeftView(T3DDrawer* drawer) override;
  // Nothing when t is the time of the last update and nothing changed.
  void UpdateAtTime(double t, bool recurse) override;
  virtual float GetSlideOpacity() { return 100; }

  // (width / 2, height / 2, −height) of the slide's pixel size.
  T3DPoint GetEyePoint() const;

  // Times, scale mode, background, root props and children from the
  // project; copySections keeps copies of the three sections.
  void LoadFromProject(TIniList* mainSection, TIniList* slideSection, TIniList* timesSection, bool copySections,
                       int32_t slideIndex, double ownEffectLength, double nextEffectLength, bool keepTimes);
  void LoadBackground(TIniList* mainSection, TIniList* slideSection);
  // The cached background picture of the record (at most two are kept);
  // null when the file gives none.
  const TBackgroundPicture* GetBackgroundPicture(const TSlideBackground& background);
  void DrawBackground(T3DDrawer* drawer, const T3DPoint* quad, const TSlideBackground& background, uint8_t opacity);
  // The view with item's own slide centred in it.
  TDrawParams PlaceForeignObject(const TDrawParams& view, TQivObject* item);

  // Used by the slide-as-transition filter.
  void SetBackgroundColor1(TFColor colour);
  void SetBackgroundColor2(TFColor colour);
  void SetBackgroundStyle(uint8_t style);
  void SetBackgroundSize(float size);
  void SetBackgroundFile(const UnicodeString& fileName);
  void SetSecondBackground(float blend, uint8_t style, TFColor colour1, TFColor colour2, const UnicodeString& fileName,
                           float size);
  void SetForeignObjects(TQivSlide* underSlide, TQivSlide* blendSlide);
  // Lays the tree out at every distinct key time and gives each object the
  // largest size it reaches on screen.
  void MeasureMaxScales(bool compare);
  // Moments apart that a growing picture's size is measured at between
  // its key times, and the most such moments a slide measures.
  static constexpr double ZoomMomentMs = 500;
  static constexpr size_t MaxZoomMoments = 64;

  // Held: a slide may outlive the producer that made it (released by a
  // stack or a frame after its loader ended), and its objects reach the
  // host until they have gone.
  TRef<TQivSlideHost> SlideHost;
  TRefObject* Producer = nullptr;
  double LocalTime = 0;
  T3DDrawer* LastDrawer = nullptr;
  bool ScalesMeasured = false;
  bool InMeasure = false;
  // The UTF-16 units its texts may still show (MaxSlideTextLength at first).
  int32_t TextLengthLeft = MaxSlideTextLength;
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
  TRef<TIniList> MainSection, SlideSection, TimesSection;
  std::vector<TBackgroundPicture> BackgroundPictures;  // oldest first
  TSlideBackground Background, SecondBackground;
  float BackgroundBlend = 0;
  std::vector<TQivObject*> UnderObjects, BlendObjects;  // not owned
  TRef<TSysBitmap> BackgroundLut;                       // 32 × 1024 R8G8B8
  TRef<TColorGradeWrapper> BackgroundGrade;
  TRef<TQivFilter> Transition;
  // Off: every layer is drawn, hidden or not (to compare the two).
  bool SkipsHiddenLayers = true;
  // The workers making levels put off until after the first frame; asked
  // to stop when the slide goes, and joined once they have ended.
  std::vector<TRef<TThread>> LevelWorkers;
  // Shared with its zooms' workers, which may outlive it.
  std::shared_ptr<TZoomTurns> Turns;

 protected:
  void Dispose() override;

 private:
  bool NeverDrawnSaid = false;
  void ConvertBackgroundColours(TSlideBackground& background);
  // Measures, after the key times, moments between two key times where a
  // picture grows (TQivZoom::MotionSizes); measureAt lays the tree out at
  // a slide time, false when asked to stop.
  void MeasureZoomMoments(std::vector<TQivImage*>& images, const std::function<bool(double)>& measureAt);
  // The second background's alpha over the first (0: not drawn).
  uint8_t SecondBackgroundAlpha() const;
};

// The picture of a tree its text macros name: object itself when it is a
// picture whose block has an ImageIndex (with its file name and, when
// loaded, its pixel size), else the first one found below it through
// MainImageFinder.
// The media units chain their own kinds (videos) in front.
using TMainImageFinder = TQivObject* (*)(TQivObject* object, UnicodeString& fileName, TPoint& size);
extern TMainImageFinder MainImageFinder;
TQivObject* FindMainImage(TQivObject* object, UnicodeString& fileName, TPoint& size);

void InitQivSlide();
void DoneQivSlide();
