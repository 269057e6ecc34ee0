// Videos inside slides: the video object (kind 8), the wrapper through
// which the objects of one video share its frame extractor, and the video
// clips of the show's timeline ("VideoClip" blocks of the project's
// "Tracks" section, named by the objects' "ClipGUID"), with the lookups
// the music timeline uses too to find the sound of a slide's videos.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/kvIni.h"
#include "core/sxTypes.h"
#include "media/QivVideoExtractor.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivObjects4.h"

// The first "VideoClip" block among the list's child objects whose
// "ClipGUID" is the GUID (both compared without case), or null.
TIniObject* FindVideoClip(TIniList* list, UnicodeStringView guid);

// True when the tree holds a "Video" object of the clip (of any clip when
// the GUID is empty). What lies inside "KeyPoint" blocks is not looked at.
bool HasVideoKeyPoint(TIniList* tree, UnicodeStringView guid);

// The start time (ms) of the first slide showing the clip: 0 for the first
// slide, its "opt_synchpos" otherwise; -1 when no slide shows it or the
// project has no "Main" or "Times" section.
double FindClipSyncPosition(TIniFile* project, UnicodeStringView guid);

UnicodeString MakeExtractorKey(UnicodeStringView guid, int32_t slideIndex);
// The text after the first ":" of a wrapper key; empty without one.
UnicodeString ExtractKeyGuid(UnicodeStringView key);

// ---- the video object of a slide and what it shares

class TVideoClip2;

// Which placeholder a wrapper without frames asks for.
enum : uint8_t { vosOpen = 0, vosNoSource = 1, vosNoStream = 2 };

// The drawing side's handle on one video: one per file key (slide index
// and GUID), shared by the video objects of that key through the slide
// host's list. It owns the extractor and the frame borrowed for drawing.
// Used by one thread at a time: the slide's loader, then the drawing thread.
class TExtractorWrapper : public TAbstractExtractorWrapper {
 public:
  // Frame images of a size and kind; by default the drawer's.
  using TImageMaker = std::function<TRef<TYUVImage>(int32_t width, int32_t height, bool bgra)>;

  // host is borrowed: it outlives its wrappers.
  void Create(TQivSlideHost* host, const UnicodeString& key);

  // Opens the file when the name differs from the current one.
  void SetFileName(const UnicodeString& name);
  static constexpr int32_t FrameImages = ClipFrameImages;

  // Makes the frame images once (with the drawer's or the given maker), at
  // the size that covers drawn pixels (the clip's content drawn whole) when
  // the source scales its frames and that is smaller than ImageLimit; the
  // first caller of a shared wrapper decides.
  bool AllocateBuffers(T3DDrawer* drawer, TSingleSize drawn = {});
  bool AllocateBuffersWith(const TImageMaker& maker, TSingleSize drawn = {});
  void RequestFrame(double t, bool wait);
  // The frame for t, shared by every borrower until the last release; its
  // image is null when no valid frame is to be had yet (one not decoded is
  // asked for, never waited for). Unseen (a draw that only builds the
  // renderer's code): the nearest frame held, the clip's reading untouched.
  const TFrameSlot& AcquireFrame(double t, double displayRate, bool unseen = false);
  void ReleaseFrame();
  // 0 not ready, 1 the frame for t only, 2 it and the next one.
  uint8_t GetReadyState(double t);
  // Whether a draw now would have a decoded frame to show.
  bool HasFrameToDraw();
  void GetFrameTimes(int32_t index, double& start, double& end) const;
  // The whole length in ms; 0 without a source.
  double GetVideoDuration() const;
  TSingleSize GetContentSize() const;

  // Objects attach and detach; the last one to go stops the extractor and
  // takes the wrapper out of the host's list.
  void AddUser() { ++Users; }
  void RemoveUser();

  bool HasSource() const { return Source != nullptr; }
  const TVideoParams* GetParams() const { return Source ? &Source->GetParams() : nullptr; }
  TQivVideoExtractor* GetExtractor() const { return Extractor.get(); }
  TQivSlideHost* GetHost() const { return Host; }

  UnicodeString FileName;
  bool LoadFromDisk = false;
  uint8_t OpenState = vosNoStream;
  TFrameSlot Borrowed;
  int32_t Borrows = 0;
  bool BuffersAllocated = false;
  bool FirstRequestDone = false;
  std::vector<TRef<TVideoClip2>> Clips;
  UnicodeString Guid;

 protected:
  void Dispose() override;

 private:
  void StopExtractor();

  TQivSlideHost* Host = nullptr;
  TRef<TQivVideoExtractor> Extractor;
  TRef<TFrameSource> Source;
  // The frame images' share of the decoded pictures' budget, taken when the
  // file opens.
  TPictureBudget::TCharge ImagesCharge;
  // The largest the frame images are made (charged at open).
  TPoint ImageLimit;
  int32_t Users = 0;
};

// A clip of the project's "Tracks" section as its wrapper plays it. The
// file name and the disk flag live in the wrapper; changes are written back
// into the project tree in memory.
class TVideoClip2 : public TRefObject {
 public:
  // Joins the wrapper's clip list and loads.
  void Create(TExtractorWrapper* wrapper, TQivSlideHost* host);

  void Load();
  void Save();
  UnicodeString GetFileName() const { return Wrapper ? Wrapper->FileName : UnicodeString(); }
  void SetFileName(const UnicodeString& name);
  void SetLoadFromDisk(bool flag);
  void SetDuration(double ms);
  void SetStartVideoTime(double ms);

  TExtractorWrapper* Wrapper = nullptr;  // borrowed: the wrapper holds the clip
  TQivSlideHost* Host = nullptr;
  double Duration = 0, StartQIVTime = 0, StartVideoTime = 0, FPSMultiplier = 0;
  bool Mute = false;
  UnicodeString ClipCaption, MasterID;
  int32_t StartSlideIdx = 0;
  double SyncPosition = 0;

 private:
  TIniObject* ClipBlock() const;
};

// What a video object drew while it played, counted in its drawing frames:
// frames due (each new frame the time came to), frames shown (each new
// frame drawn) and draws whose frame was another than the one due. Missed
// frames are the ones due less the ones shown. The cadence: new frames
// first drawn when a later one was due already (late), and the largest
// step of the clip's time (ms) between two new frames, which a steady play
// keeps within one or two frame intervals (draws come at the display's
// pace, not the clip's).
// A draw that comes more than two frame intervals of the clip after the one
// before (or after a step that found no new frame decoded) was held up: the
// drawing thread did not get to draw in between (a busy machine, or a frame
// of long work). The frames that came due by such a draw, and its new
// frame, are counted apart (HeldUp...); the cadence of the rest (Paced...)
// is what the player's own frame reading and choosing keep, whatever else
// the machine does.
struct TVideoPlayCounts {
  int32_t Due = 0;
  int32_t Shown = 0;
  int32_t OffDraws = 0;
  int32_t Late = 0;
  double LargestStepMs = 0;
  int32_t HeldUpDue = 0;
  int32_t HeldUpShown = 0;
  int32_t PacedLate = 0;
  double LargestPacedStepMs = 0;
  int32_t LastDue = NoVideoFrame;
  int32_t LastShown = NoVideoFrame;
  double LastShownAt = -1;  // the clip's time of the last new frame, -1 before one
  // The clip's time of the last draw, or of a later step that waited for
  // the decoder; -1 before a draw.
  double LastDrawAt = -1;
  bool HeldUpSinceShown = false;
};

// Deinterlace modes.
enum : uint8_t { dtAuto = 0, dtWave = 1, dtBobEven = 2, dtBobOdd = 3 };

struct TVideoChromaKey {
  bool Enable = false;
  float Key[3] = {0, 0, 0};
  float Delta = 0;
  friend bool operator==(const TVideoChromaKey&, const TVideoChromaKey&) = default;
};

// A video inside a slide (object kind 8): frames from the shared extractor
// of its key, at the video time its own time maps to, drawn with its
// border, crop, aspect, rotation, deinterlacing and chroma key.
class TQivVideo : public TQivObject {
 public:
  // Besides what every object changes: a new frame of the clip came due,
  // or the one due is ready where another was drawn in its place.
  bool NeedsRedraw() override;
  void UpdateFrameValues(bool recurse) override;
  // A clip of planar frames that fills the area flat and opaque, with a
  // frame to draw, hides what lies under it.
  bool CoversOpaquely(const TFloatRect& area) override;
  void PrepareFrame() override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetColorLookup() override;
  void LoadFromNode() override;
  void InitDefaults() override;
  TSingleSize GetContentSize() override;
  void Preload(T3DDrawer* drawer, double t) override;
  uint8_t GetPreloadState(T3DDrawer* drawer, double t) override;

  void SetFileName(const UnicodeString& name);
  void SetLoadFromDisk(bool flag);
  void SetDuration(double ms);
  void SetStartVideoTime(double ms);
  double GetDuration() const;
  double GetStartQivTime() const;
  double GetFpsMultiplier() const;
  double GetStartVideoTime() const;
  UnicodeString GetFileName() const;
  // The video time (ms) shown at slide time t.
  double VideoTimeAt(double t);
  double CurrentVideoTime();
  void UpdateVideoLayout();
  // Makes the frame images with this maker instead of the drawer's.
  void SetImageMaker(TExtractorWrapper::TImageMaker maker) { ImageMaker = std::move(maker); }

  TExtractorWrapper* GetWrapper() const { return Wrapper.get(); }
  TVideoClip2* GetClip() const { return Clip.get(); }
  const TFrameSlot& GetHeldFrame() const { return Held; }
  TImage* GetPlaceholder() const { return Placeholder.get(); }

  UnicodeString KeyGuid;
  double Duration = 10000;
  double StartQIVTime = 0;
  double StartVideoTime = 0;
  double FPSMultiplier = 1;
  bool Mute = false;
  bool AutoRotate = false;
  uint8_t DeinterlaceType = dtAuto;
  bool Antialiased = true;
  TVideoChromaKey ChromaKey;
  int32_t ImageIndex = TQivImage::NoImageIndex;
  bool WaitForConvert = false;
  bool EnableBorder = false;
  float BorderWidth = 1.5f;
  TARGB BorderDrawColor = 0xFFFFFFFF;
  double PixelAspect = 1;
  static constexpr double PrefetchRate = 60;
  // Logged when the portion's last frame comes due and when the object lets
  // its video go, then counted anew.
  TVideoPlayCounts PlayCounts;

 protected:
  void Dispose() override;

 private:
  void AttachWrapper();
  void DetachWrapper();
  void CheckClipGuid();
  void SetBorderParams(const TBorderParams& params, bool enableBorder, float borderWidth);
  bool AllocateImages(T3DDrawer* drawer);
  void UpdateShadow();
  TFloatPoint GetFrameOffset(TFloatPoint origin, float sx, float sy, TSingleSize content) const;
  void OwnConversion(TFilterTransition& transition, T3DDrawer* drawer);
  // The frame's quad as drawn: its axes (rotation applied) and the offset
  // of the content's origin.
  struct TVideoQuad {
    T3DPoint U, V;
    TFloatPoint Offset;
  };
  TVideoQuad GetVideoQuad();
  // due and shown: frames of this draw at the clip's time v; last: the
  // portion's last frame.
  void CountDraw(int32_t due, int32_t shown, int32_t last, double v, double interval);
  // What a draw at the clip's time v shows: the frame, and its field where
  // fields are shown one after the other. -1 without frames to draw.
  int32_t PictureKey(double v);
  // The deinterlace mode, dtAuto resolved by the stream.
  uint8_t FieldMode() const;
  void LogPlayCounts();

  TRef<TExtractorWrapper> Wrapper;
  TRef<TVideoClip2> Clip;
  TFrameSlot Held;
  TRef<TImage> Placeholder;
  bool Acquired = false;  // a frame is borrowed until PrepareFrame
  TRef<TShadow> Shadow;
  TRef<TShadowJob> ShadowJob;
  TRef<TSysBitmap> ColorLookup;
  bool LookupIdentity = false;
  TYuvColours LookupColours;
  TRef<TColorGradeWrapper> ConversionWrapper;
  TRef<TSysBitmap> ConversionLut;  // the table the wrapper was filled from
  TExtractorWrapper::TImageMaker ImageMaker;
  // The picture key of the last frame drawn, and the frames due and shown
  // by its draw (NoVideoFrame when it drew no frame).
  int32_t DrawnKey = -1;
  int32_t DrawnDue = NoVideoFrame;
  int32_t DrawnShown = NoVideoFrame;
};

// Relays out every video object of the slide with the GUID or the image
// index.
void RelayoutVideosByKey(TQivObject* slide, const UnicodeString& guid, int32_t imageIndex);

void InitQivVideoObject();
void DoneQivVideoObject();
