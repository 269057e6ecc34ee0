// The picture object of a slide (kinds Image and AniImage), the base of the
// objects that draw generated pictures, and the sprite sheets of animated
// pictures.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "show/model/kvQivObjects4.h"
#include "show/model/kvQivZoom.h"

// The sprite sheet of an animated picture: Columns × Rows frames, the first
// Count of them shown for Intervals[i] milliseconds each, RepeatCount passes
// (0: for ever) from Offset milliseconds on.
struct TImageAnimationParams {
  bool Enable = false;
  int32_t Columns = 1;
  int32_t Rows = 1;
  int32_t Count = 0;
  std::vector<int32_t> Intervals;
  int32_t RepeatCount = 0;
  double Offset = 0;
};

// Intervals gets Count entries: the fields of text (malformed ones 0), the
// last field repeated for the rest; an empty text gives 100 each.
void ParseAnimIntervals(UnicodeStringView text, TImageAnimationParams& params);
bool SameAnimParams(const TImageAnimationParams& a, const TImageAnimationParams& b);
TFloatRect AnimFrameRect(float width, float height, int32_t columns, int32_t rows, int32_t column, int32_t row);
// The frame shown at time milliseconds after the start of the object's
// slide; intervals below 1 ms count as 1 ms.
int32_t AnimFrameAt(const TImageAnimationParams& params, double time);

// The format a picture's texture asks its level in (premultiplied: a
// picture with alpha).
TPixelFormat* PictureLevelFormat(TImage* picture, int32_t level, bool premultiplied);

// A picture's level put off before its slide's first frame (its decode
// needs memory other decodes hold): made by the slide's worker after it,
// Done once made (or failed, left to the texture); the picture is drawn
// from then on. Or, Ahead, the level its frame needs where the picture
// starts from a coarser one: made by the worker only where the budget has
// room for its decode now, ahead of the slide's first frame, for its zoom
// to find made; else left to the zoom, as the picture is drawn meanwhile.
// Ahead and ReadOnly, only a corner of the level is read, for what the store
// keeps from the read (a progressive JPEG's coefficients as one scan),
// which the zoom's parts of that level are then read from.
class TDeferredLevel : public TRefObject {
 public:
  void Create(TImage* picture, int32_t level, TPixelFormat* format, bool ahead = false, bool readOnly = false);
  // Makes the level as the texture will ask for it; Done in any case.
  void Make();

  TRef<TImage> Picture;
  int32_t Level = 0;
  TPixelFormat* Format = nullptr;
  bool Ahead = false;
  bool ReadOnly = false;
  std::atomic<bool> Done{false};
};

// A picture of a slide (kinds Image and AniImage), and the base of the
// objects that draw generated pictures.
class TQivImage : public TQivObject {
 public:
  bool NeedsRedraw() override;
  bool HoldsStill() override { return !PictureBusy && !IsAnimated() && !Deferred && !Zoom.Job; }
  void UpdateLayout(bool recurse) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetColorLookup() override { return ColorLookup.get(); }
  void LoadFromNode() override;
  void InitDefaults() override;
  TSingleSize GetContentSize() override;
  void CreateResources(T3DDrawer* drawer) override;
  // Makes the level of the picture its texture will be made from, as the
  // drawer will ask for it (the slide decodes its pictures' levels side by
  // side before their textures are made); failures are left for that pass.
  // Where the decode is put off (EDecodeDeferred), a coarser level made now
  // (a progressive JPEG's eighth) becomes the level its zoom starts from,
  // drawn from the first frame on; false when none was: nothing was made.
  bool DecodeDrawnLevel();
  // The drawn level, put off, to be made after the slide's first frame:
  // until it is, the picture is neither preloaded nor drawn (nothing else
  // asks its store, which the worker holds while it decodes).
  TRef<TDeferredLevel> DeferLevel();
  bool LevelDeferred() const { return Deferred && !Deferred->Done.load(std::memory_order_acquire); }
  // In a slide built ahead of its time (builtAhead), to be made ahead
  // (TDeferredLevel::Ahead): where DecodeDrawnLevel started the picture
  // from a coarser level than its frame needs and MakeNeededLevel did not
  // make it, that level; else a zoom's level its frames need over their
  // first second where the store reads it in seconds (read only); null
  // where there is none. Once asked, until the picture loads again.
  TRef<TDeferredLevel> LevelToMakeAhead(bool builtAhead);
  // Makes that level here where the budget has room for its decode now,
  // and starts the picture from it: true where it did.
  bool MakeNeededLevel();
  const TRef<TDeferredLevel>& LevelMadeAhead() const { return Ahead; }
  // The level the last frame drew it from: its zoom's part's where the
  // frame showed it only within the part, else Level.
  int32_t DrawnLevel() const { return Zoom.PartDrawn ? Zoom.PartLevel : Level; }
  void UpdateFrameValues(bool recurse) override;
  uint8_t GetPreloadState(T3DDrawer* drawer, double t) override;

  virtual void GetDrawParams(TImageDrawParams& params, T3DDrawer* drawer);
  // The picture's texture holds premultiplied texels: it has alpha.
  bool DrawsPremultiplied() const;
  // Fetches the picture unless one is loaded. On the main thread it never
  // waits for another thread's decode of it: PictureBusy is set instead
  // and a later frame asks again.
  virtual void LoadImage();
  virtual float GetDrawOpacity() { return GetOpacity(); }

  int32_t CurrentAnimFrame() const;
  bool IsAnimated() const { return AnimParams.Enable; }
  bool CoversOpaquely(const TFloatRect& area) override;

  // Its zoom, where it grows in its motion.
  TQivZoom Zoom{this};
  TRef<TShadow> Shadow;
  bool Loaded = false;
  uint8_t EffectBuffer = 0;
  bool RestoreAlpha = false;
  bool Antialiased = true;
  uint8_t Filtering = 2;  // 0 nearest, 1 bilinear, 2 default
  int32_t Level = 0;
  float MipLodBias = -0.5f;
  int32_t AnimFrame = 0;
  int32_t ImageIndex = NoImageIndex;
  TFloatRect CropAtLoad;
  int32_t MinLevel = -1;
  TRef<TSysBitmap> ColorLookup;  // 32 × 1024 R8G8B8
  UnicodeString ImageName;
  TRef<TImage> Picture;
  TRef<TImage> OldPicture;
  TImageAnimationParams AnimParams;
  bool EnableBorder = false;
  float BorderWidth = 1.5f;
  TARGB BorderDrawColor = 0xFFFFFFFF;
  // The name the last fetch asked the accessor for.
  UnicodeString FetchedName;
  // The picture is being decoded by another thread: not fetched yet.
  bool PictureBusy = false;
  // Its drawn level is made after the slide's first frame; kept until the
  // picture is drawn with it.
  TRef<TDeferredLevel> Deferred;
  // The level its frame needs, put off before its first frame while it
  // starts from a coarser one (-1: none), and its making ahead once asked.
  int32_t NeededAhead = -1;
  TRef<TDeferredLevel> Ahead;
  // Its resources failed (memory ran out, or its texture did not fit): a
  // picture from a file shows its load-error placeholder instead.
  bool LoadErrorShown = false;
  // Its texture found no room in its last draw, though it fits the budget:
  // a frame is asked for once room was given back after RoomAwaitedAfter
  // (TextureRoomGivenCount).
  bool AwaitsRoom = false;
  uint32_t RoomAwaitedAfter = 0;
  // The count of room given back a frame was asked for at (NeedsRedraw),
  // and whether this frame tried its texture: a frame that does not weigh
  // the room (the picture not drawn) asks for no more.
  std::optional<uint32_t> RoomFrameFor;
  bool TextureRoomWeighed = false;

  static constexpr int32_t NoImageIndex = -2147483647;
  // More frames than any sheet holds are not walked.
  static constexpr int64_t MaxAnimFrames = 65536;

 protected:
  void Dispose() override;
  void ChooseTextureLevel() override;
  float GetBorderWidth() override { return EnableBorder && BorderWidth > 0 ? BorderWidth : 0; }
  // Texts and buttons: a plain rectangular shadow made at once.
  virtual bool IsGeneratedPicture() { return false; }
  // The blur factor of the shadow picture.
  virtual float ShadowBlurScale();
  // The length the shadow's distance is a percentage of.
  virtual float ShadowSize() { return std::sqrt(SourceSize.Width * SourceSize.Height); }
  void UpdateImageGeometry();
  void UpdateImageShadow();
  // The picture's resources failed for why (logged once): a picture from a
  // file gets the load-error placeholder, preloaded when preload is set;
  // others keep theirs and draw what the device has of it.
  void ShowLoadError(T3DDrawer* drawer, const UnicodeString& why, bool preload);
  // The picture's axes as drawn and, unless animated, its crop's offset.
  struct TPictureQuad {
    T3DPoint U, V;
    TFloatPoint Offset;
  };
  TPictureQuad GetPictureQuad();

 private:
  // The zoom reads the picture's geometry and chooses its texture's level.
  friend class TQivZoom;
  void TakeFinishedShadow();
  // A level of the picture, other than params', whose texture the device
  // holds (the nearest finer one first, then the nearest coarser), or -1.
  int32_t LevelOnDevice(T3DDrawer* drawer, TImageDrawParams params);
  // The level a drawn size asks for (with the host's texture headroom).
  int32_t LevelForDrawnSize(TSingleSize size);
  TRef<TShadowJob> ShadowJob;
};
