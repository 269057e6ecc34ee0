/*
 * Links video objects on slides to shared frame decoders. The functions at the top search the
 * project's ini tree for clip blocks, for slides that show a clip, and for a clip's sync position.
 * Each TExtractorWrapper is keyed by slide index and GUID and shared by counted users: it opens
 * the file, charges memory for its frame images and runs one TQivVideoExtractor with read-ahead
 * on. A TQivVideo attaches to a wrapper (through a TVideoClip2 when its GUID names a Tracks
 * block), maps show time to video time, takes one frame per draw and keeps it until PrepareFrame
 * gives it back. The hooks at the end add the object kind and media finder in front of the ones
 * already installed.
 */
#include "media/QivVideoObject.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "effects/kvColorGrade.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivLoader2.h"
#include "show/container/kvQivSlideRandom.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"

namespace {

// Compares the object's raw value with the type name by CompareText; a result of 0 counts as a
// match.
bool IsOfType(const TIniObject* obj, UnicodeStringView typeName) {
  return obj->GetRawValue().CompareText(typeName) == 0;
}

// An object without a ClipGUID key is compared through TIniItem::GetRawValue of a null key.
bool HasClipGuid(TIniObject* obj, UnicodeStringView guid) {
  return TIniItem::GetRawValue(obj->FindKey(u"ClipGUID")).CompareText(guid) == 0;
}

}  // namespace

// Searches only the direct children of list, in order, and returns the first VideoClip block whose
// ClipGUID matches; a null list gives null.
TIniObject* FindVideoClip(TIniList* list, UnicodeStringView guid) {
  if (!list) return nullptr;
  for (TIniObject* obj = list->FirstObject(); obj; obj = list->NextObject(obj))
    if (IsOfType(obj, u"VideoClip") && HasClipGuid(obj, guid)) return obj;
  return nullptr;
}

// Walks the tree depth first. An empty guid matches any Video object, so the call then only asks
// whether the slide shows any video at all.
bool HasVideoKeyPoint(TIniList* tree, UnicodeStringView guid) {
  if (!tree) return false;
  for (TIniObject* obj = tree->FirstObject(); obj; obj = tree->NextObject(obj)) {
    // Key points hold the states of objects, not objects shown on the slide.
    if (IsOfType(obj, u"KeyPoint")) continue;
    if (IsOfType(obj, u"Video") && (guid.empty() || HasClipGuid(obj, guid))) return true;
    if (HasVideoKeyPoint(obj, guid)) return true;
  }
  return false;
}

// Returns -1 when the project has no Main or Times section, or when no slide shows the clip.
// Otherwise it uses the first slide, by 0-based i, that shows it. The first slide always gives 0.
// Any later slide reads the opt_synchpos entry numbered i from Times, default 0: a clip first
// shown in section Slide3 reads entry 2.
double FindClipSyncPosition(TIniFile* project, UnicodeStringView guid) {
  if (!project || !project->FindSection(u"Main")) return -1;
  TIniList* times = project->FindSection(u"Times");
  if (!times) return -1;
  int32_t slideCount = ProjectSlideCount(project);
  for (int32_t i = 0; i < slideCount; ++i) {
    if (!HasVideoKeyPoint(project->FindSection(u"Slide" + IntToStr(i + 1)), guid)) continue;
    return i == 0 ? 0.0 : TIniItem::GetFloat(times->FindKeyNum(u"opt_synchpos", i), 0);
  }
  return -1;
}

// Slide index 3 and guid G give "3:G". Objects on one slide that share a GUID therefore share a
// wrapper, and the same GUID on another slide gets its own.
UnicodeString MakeExtractorKey(UnicodeStringView guid, int32_t slideIndex) {
  return IntToStr(slideIndex) + u":" + UnicodeString(guid);
}

// Splits at the first colon, so a GUID that contains colons survives intact. A key without a colon
// gives an empty GUID.
UnicodeString ExtractKeyGuid(UnicodeStringView key) {
  size_t colon = key.find(u':');
  return colon == UnicodeStringView::npos ? UnicodeString() : UnicodeString(key.substr(colon + 1));
}

// ---- the shared wrapper

namespace {
// The hooks that were installed before InitQivVideoObject. Kinds and objects that are not videos
// are passed down to them.
TObjectKindFactory PreviousKindFactory = nullptr;
TMainImageFinder PreviousMediaFinder = nullptr;

// Null when there is no host or the host has no section lookup; callers treat that as a missing
// section.
TIniList* ProjectSection(TQivSlideHost* host, const UnicodeString& name) {
  return host && host->SectionLookup ? host->SectionLookup(name) : nullptr;
}
}  // namespace

// Guid comes from the key, which MakeExtractorKey built.
void TExtractorWrapper::Create(TQivSlideHost* host, const UnicodeString& key) {
  TAbstractExtractorWrapper::Create(key);
  Host = host;
  Guid = ExtractKeyGuid(key);
}

// The extractor stops first. The clips lose their back pointer, so their Load, ClipBlock and
// SetFileName find no wrapper and do nothing.
void TExtractorWrapper::Dispose() {
  StopExtractor();
  for (auto& clip : Clips) clip->Wrapper = nullptr;
  Clips.clear();
  Source.reset();
  TAbstractExtractorWrapper::Dispose();
}

// Borrowed is emptied without GiveBack: its image reference is dropped on this thread along with
// the pool that Stop releases. The images charge is given up only after the extractor is gone.
void TExtractorWrapper::StopExtractor() {
  Borrowed = TFrameSlot();
  // What earlier stops left, now that their decoders may be done.
  TQivVideoExtractor::ReleaseStoppedImages(false);
  if (Extractor) Extractor->Stop();
  Extractor.reset();
  ImagesCharge.Release();
}

// Balances AddUser from TQivVideo::AttachWrapper. The last user stops the decoder and takes the
// wrapper off the host's list.
void TExtractorWrapper::RemoveUser() {
  if (--Users > 0) return;
  StopExtractor();
  if (Host) Host->RemoveExtractor(this);
}

// A call with the name already set returns at once, so reopening the same file needs a different
// name in between. The old extractor is stopped before Source is replaced, because its worker
// reads the source outside the lock.
void TExtractorWrapper::SetFileName(const UnicodeString& name) {
  if (name == FileName) return;
  FileName = name;
  TFileAccessor* accessor = Host ? Host->Accessor.get() : nullptr;
  UnicodeString resolved = name;
  TRef<TStream> stream;
  if (accessor && !name.empty()) {
    try {
      // Whether the name resolved to a file on disk. In the show branch it decides whether the
      // resolved path may be tried after the written name fails.
      const bool onDisk = accessor->ResolveFileName(resolved);
      if (LoadFromDisk) {
        stream = accessor->OpenDiskFile(resolved);
      } else {
        // A show stores the file under the name it gives it, as the music
        // side opens it; the disk path found for that name (a copy beside
        // the show) is no entry of a show file. A loose show's source opens
        // the disk path when the name as written does not lead to the file.
        stream = accessor->OpenStream(name);
        if (stream)
          resolved = name;
        else if (onDisk && resolved != name)
          stream = accessor->OpenStream(resolved);
      }
    } catch (const std::exception&) {
      // A failure to open counts as no stream, which leads to vosNoStream below.
      stream.reset();
    }
  }
  // The host's two source flags, passed to OpenFrameSource as its hardware and threads arguments.
  const bool hardware = Host && Host->VideoSourceFlags[0], threads = Host && Host->VideoSourceFlags[1];
  StopExtractor();
  Source.reset();
  // No stream means no source; OpenState then tells the two failures apart.
  TRef<TFrameSource> source = stream ? OpenFrameSource(stream.get(), true, resolved, hardware, threads) : nullptr;
  if (source) {
    // p is read only while source is still held, before a refused charge drops it.
    const TVideoParams& p = source->GetParams();
    // A clip is drawn no larger than its slide's view (with the headroom
    // pictures get) unless it is zoomed in: a source that scales its frames
    // down makes its images no larger than that (a clip zoomed in further
    // is drawn from them enlarged).
    ImageLimit = {p.Width, p.Height};
    const TPoint view = Host && Host->ViewSizeCallback ? Host->ViewSizeCallback() : TPoint{};
    if (source->ScalesFrames() && view.X > 0 && view.Y > 0) {
      // A headroom of 1 or below, or NaN, counts as 1. A 1920x1080 view with headroom 1.5 caps the
      // images to fit 2880x1620.
      const double headroom = Host->TextureHeadroom > 1 ? Host->TextureHeadroom : 1;
      ImageLimit = ClipFrameImageSize(p.Width, p.Height, view.X * headroom, view.Y * headroom);
    }
    // Each image twice: its planes and the device's texture, which a
    // software renderer keeps in main memory.
    if (!TakeClipCharge(ImagesCharge, resolved,
                        2 * FrameImages * ClipFrameBytes(ImageLimit.X, ImageLimit.Y, p.IsBGRA != 0), u"frame images"))
      source.reset();
  }
  // Source is left empty when opening failed or the memory charge was refused; HasSource and the
  // draw path read that as no video.
  Source = source;
  if (source) {
    OpenState = vosOpen;
    // A fresh extractor starts with an empty pool. BuffersAllocated is cleared so the next
    // AllocateBuffers fills this pool; the old images went with the stopped extractor.
    Extractor = New<TQivVideoExtractor>(source.get(), true);
    Extractor->SetReadAhead(true);
    BuffersAllocated = false;
  } else {
    // A stream without a source means no decoder opened it or its memory was refused
    // (vosNoSource); no stream at all gives vosNoStream.
    OpenState = stream ? vosNoSource : vosNoStream;
  }
}

bool TExtractorWrapper::HasFrameToDraw() {
  // While a frame is borrowed, only that frame counts: its content must be valid and its index a
  // real frame.
  if (Borrowed.Image) return !Borrowed.Image->ContentInvalid && Borrowed.Held >= 0;
  if (!Extractor) return false;
  // Lost and empty slots have negative indexes, so any index of 0 or more counts as something to
  // draw.
  for (int32_t i = 0; i < Extractor->GetSlotCount(); ++i)
    if (Extractor->GetSlotFrame(i) >= 0) return true;
  return false;
}

bool TExtractorWrapper::AllocateBuffers(T3DDrawer* drawer, TSingleSize drawn) {
  // Without a drawer nothing is allocated and the caller sees false.
  if (!drawer) return false;
  return AllocateBuffersWith(
      [drawer](int32_t width, int32_t height, bool bgra) -> TRef<TYUVImage> {
        return drawer->CreateYUVImage(width, height, bgra);
      },
      drawn);
}

// Returns the earlier result once allocated. With no extractor or source it returns false and can
// be called again later.
bool TExtractorWrapper::AllocateBuffersWith(const TImageMaker& maker, TSingleSize drawn) {
  if (BuffersAllocated || !Extractor || !Source) return BuffersAllocated;
  const TVideoParams& p = Source->GetParams();
  // The frames are scaled down to the size they are drawn at on the
  // decoder's thread: the drawing thread uploads (and a software renderer
  // makes and clears) textures of that size, not of the clip's.
  TPoint size = ImageLimit;
  // Only a source that scales its frames gets images smaller than ImageLimit. Only the width
  // decides whether the drawn size replaces the limit.
  if (Source->ScalesFrames()) {
    const TPoint needed = ClipFrameImageSize(p.Width, p.Height, drawn.Width, drawn.Height);
    if (needed.X < size.X) size = needed;
  }
  for (int32_t i = 0; i < FrameImages; ++i) {
    TRef<TYUVImage> image = maker(size.X, size.Y, p.IsBGRA != 0);
    // An image the maker fails to make is skipped, so the pool may hold fewer than FrameImages.
    // BuffersAllocated is still set, so the missing images are not retried.
    if (image) Extractor->AddImage(image.get());
  }
  BuffersAllocated = true;
  return true;
}

void TExtractorWrapper::RequestFrame(double t, bool wait) {
  if (!Extractor) return;
  Extractor->RequestFrame(t, wait);
  // Set only when an extractor took the request.
  FirstRequestDone = true;
}

// All users of the wrapper share Borrowed. The first acquire in a round takes an image from the
// pool; later acquires just count. An unseen draw takes a frame without moving the reader.
const TFrameSlot& TExtractorWrapper::AcquireFrame(double t, double displayRate, bool unseen) {
  Assert(Extractor != nullptr, u"", "QivVideoObject", 1134);
  auto unusable = [this] { return Borrowed.Image && (Borrowed.Image->ContentInvalid || Borrowed.Held < 0); };
  if (!Borrowed.Image) {
    Extractor->TakeFrame(Borrowed, t, displayRate, !unseen);
    // A frame still being decoded, or a lost one, leaves Borrowed empty: the caller gets an empty
    // slot and draws nothing.
    if (unusable()) {
      // Not decoded yet: asked for, and drawn by a later frame once the
      // worker has it. The drawing thread never waits for the decoder.
      Extractor->GiveBack(Borrowed);
      if (!unseen) Extractor->RequestFrame(t, false);
    }
  }
  // Counted even when the slot is empty, so each AcquireFrame needs one ReleaseFrame.
  ++Borrows;
  return Borrowed;
}

void TExtractorWrapper::ReleaseFrame() {
  Assert(Extractor != nullptr, u"", "QivVideoObject", 1219);
  Assert(Borrows >= 1, u"", "QivVideoObject", 1220);
  // Only the last release gives the image back, and GiveBack leaves Borrowed empty for the next
  // round.
  if (--Borrows == 0) Extractor->GiveBack(Borrowed);
}

// Ready needs the frame at t plus either the next frame or the clip's end. At 25 fps, t=400 gives
// frame 10; with 10 frames in the clip, t maps at or past the count and counts as last.
uint8_t TExtractorWrapper::GetReadyState(double t) {
  if (!Extractor) return psNotReady;
  const int32_t f = Extractor->FrameAtTime(t);
  const bool present = (Borrowed.Image && Borrowed.Held == f) || Extractor->IndexOfFrame(f) >= 0;
  // next is only checked when the current frame is present, so a missing current frame never
  // counts as partly ready.
  const bool next = present && Extractor->IndexOfFrame(f + 1) >= 0;
  const TVideoParams& p = Extractor->GetParams();
  const bool last = std::nearbyint(t * p.FrameRate * 0.001) >= p.FrameCount;
  if (present && (next || last)) return psReady;
  if (present) {
    // The next frame, at the middle of its display interval.
    if (p.FrameRate > 0) RequestFrame((f + 1) * 1000.0 / p.FrameRate, false);
    return psPartlyReady;
  }
  // Nothing usable is pooled: the frame at t is asked for without waiting, and a later poll sees
  // it.
  RequestFrame(t, false);
  return psNotReady;
}

void TExtractorWrapper::GetFrameTimes(int32_t index, double& start, double& end) const {
  start = end = 0;
  if (Extractor) Extractor->GetFrameTimes(index, start, end);
}

// Milliseconds: 250 frames at 25 fps give 10000. No source or no positive rate gives 0, which the
// clamps in the setters then apply.
double TExtractorWrapper::GetVideoDuration() const {
  if (!Source || !(Source->GetParams().FrameRate > 0)) return 0;
  return Source->GetParams().FrameCount / Source->GetParams().FrameRate * 1000;
}

TSingleSize TExtractorWrapper::GetContentSize() const {
  // The source's own pixel size, whatever size the images are scaled to.
  if (!Source) return TSingleSize{};
  return {float(Source->GetParams().Width), float(Source->GetParams().Height)};
}

// ---- clips

void TVideoClip2::Create(TExtractorWrapper* wrapper, TQivSlideHost* host) {
  // The clip adds itself to the wrapper's Clips before loading, so a wrapper Dispose can cut its
  // back pointer.
  TRefObject::Create();
  Wrapper = wrapper;
  Host = host;
  if (wrapper) wrapper->Clips.push_back(TRef<TVideoClip2>::Share(this));
  Load();
}

TIniObject* TVideoClip2::ClipBlock() const {
  // Null once the wrapper is gone or when Tracks has no block with the wrapper's GUID.
  return Wrapper ? FindVideoClip(ProjectSection(Host, u"Tracks"), Wrapper->Guid) : nullptr;
}

void TVideoClip2::Load() {
  TIniObject* block = ClipBlock();
  if (!block) return;
  // Must come before SetFileName: it chooses between the disk and the show when the file is
  // opened.
  Wrapper->LoadFromDisk = TIniItem::GetBool(block->FindKey(u"LoadFromDisk"), false);
  Wrapper->SetFileName(TIniItem::GetString(block->FindKey(u"FileName")));
  // Loaded values are not clamped here; SetFileName, SetDuration and SetStartVideoTime clamp
  // against the opened file.
  Duration = TIniItem::GetFloat(block->FindKey(u"Duration"), 0);
  StartVideoTime = TIniItem::GetFloat(block->FindKey(u"StartVideoTime"), 0);
  StartQIVTime = TIniItem::GetFloat(block->FindKey(u"StartQIVTime"), 0);
  FPSMultiplier = TIniItem::GetFloat(block->FindKey(u"FPSMultiplier"), 1);
  ClipCaption = TIniItem::GetString(block->FindKey(u"ClipCaption"));
  StartSlideIdx = TIniItem::GetInt(block->FindKey(u"StartSlideIdx"), 0);
  Mute = TIniItem::GetBool(block->FindKey(u"Mute"), false);
  MasterID = TIniItem::GetString(block->FindKey(u"MasterID"));
  TIniList* times = ProjectSection(Host, u"Times");
  // Start slide 0, or a project without Times, syncs at 0. Any other slide reads opt_synchpos
  // numbered by StartSlideIdx, as FindClipSyncPosition does.
  SyncPosition =
      StartSlideIdx != 0 && times ? TIniItem::GetFloat(times->FindKeyNum(u"opt_synchpos", StartSlideIdx), 0) : 0;
}

void TVideoClip2::Save() {
  TIniObject* block = ClipBlock();
  if (!block) return;
  // StartSlideIdx, MasterID and SyncPosition are only read, never written back here.
  block->ForceKey(u"FileName")->SetString(Wrapper->FileName);
  block->ForceKey(u"Duration")->SetFloat(Duration);
  block->ForceKey(u"StartVideoTime")->SetFloat(StartVideoTime);
  block->ForceKey(u"StartQIVTime")->SetFloat(StartQIVTime);
  block->ForceKey(u"FPSMultiplier")->SetFloat(FPSMultiplier);
  // Flags are stored as "1" and "0" strings.
  block->ForceKey(u"LoadFromDisk")->SetString(Wrapper->LoadFromDisk ? u"1" : u"0");
  block->ForceKey(u"ClipCaption")->SetString(ClipCaption);
  block->ForceKey(u"Mute")->SetString(Mute ? u"1" : u"0");
  block->ForceKey(u"ClipGUID")->SetString(Wrapper->Guid);
}

void TVideoClip2::SetFileName(const UnicodeString& name) {
  if (!Wrapper || name == Wrapper->FileName) return;
  // Opens the new file before clamping, so the limits below use its length.
  Wrapper->SetFileName(name);
  // Limited to the new file's length.
  SetStartVideoTime(StartVideoTime);
  SetDuration(Duration);
  Save();
}

void TVideoClip2::SetLoadFromDisk(bool flag) {
  if (!Wrapper || flag == Wrapper->LoadFromDisk) return;
  Wrapper->LoadFromDisk = flag;
  Save();
}

// A negative duration, or one past the file, becomes the whole file: with 8000 ms of video, 9000
// or -1 gives 8000. Without an open source the whole is 0, so any positive value becomes 0.
void TVideoClip2::SetDuration(double ms) {
  const double whole = Wrapper ? Wrapper->GetVideoDuration() : 0;
  if (ms < 0 || ms > whole) ms = whole;
  if (ms == Duration) return;
  Duration = ms;
  Save();
}

void TVideoClip2::SetStartVideoTime(double ms) {
  const double whole = Wrapper ? Wrapper->GetVideoDuration() : 0;
  // Unlike the duration, an out-of-range start goes back to the beginning, not to the end.
  if (ms < 0 || ms > whole) ms = 0;
  if (ms == StartVideoTime) return;
  StartVideoTime = ms;
  Save();
}

// ---- the video object

void TQivVideo::InitDefaults() {
  // Duration and the other timing fields apply only when no clip is attached; the getters read the
  // clip's values otherwise.
  Duration = 10000;
  StartQIVTime = StartVideoTime = 0;
  FPSMultiplier = 1;
  Mute = AutoRotate = WaitForConvert = false;
  DeinterlaceType = dtAuto;
  Antialiased = true;
  ChromaKey = TVideoChromaKey();
  ImageIndex = TQivImage::NoImageIndex;
  Held = TFrameSlot();
  PixelAspect = 1;
  BorderParams = LayoutBorder = TBorderParams();
  BorderParams.BorderColor = 0xFFFFFFFF;
  EnableBorder = false;
  BorderWidth = 1.5f;
}

void TQivVideo::Dispose() {
  // Detaching first returns a held frame and drops this object's user count on the wrapper. The
  // textures and tables are reset after that.
  DetachWrapper();
  Placeholder.reset();
  Shadow.reset();
  ConversionWrapper.reset();
  ConversionLut.reset();
  ColorLookup.reset();
  TQivObject::Dispose();
}

// due is the frame due at video time v, shown the one drawn (negative for none), last the final
// frame of the portion, and interval one frame's length in ms.
void TQivVideo::CountDraw(int32_t due, int32_t shown, int32_t last, double v, double interval) {
  TVideoPlayCounts& c = PlayCounts;
  // True only on the first draw at which the due frame reaches the last, so the counts are logged
  // once per pass.
  const bool arrived = due == last && c.LastDue != last;
  // A draw whose video time is more than two frames after the previous draw's counts as held up.
  // At 25 fps (40 ms frames) that is a jump of more than 80 ms.
  const bool heldUp = c.LastDrawAt >= 0 && interval > 0 && v - c.LastDrawAt > 2 * interval;
  c.LastDrawAt = v;
  if (heldUp) c.HeldUpSinceShown = true;
  // Frames that came due between two draws count too: they were missed.
  const int32_t cameDue = c.LastDue >= 0 && due > c.LastDue ? due - c.LastDue : due != c.LastDue ? 1 : 0;
  c.Due += cameDue;
  if (heldUp) c.HeldUpDue += cameDue;
  // A frame counts as shown once, on the draw that first shows it; redraws of it add nothing.
  if (shown >= 0 && shown != c.LastShown) {
    ++c.Shown;
    if (shown < due) ++c.Late;
    if (heldUp) ++c.HeldUpShown;
    else if (shown < due) ++c.PacedLate;
    // A step back (a jump, a loop) starts the cadence anew.
    if (c.LastShownAt >= 0 && v > c.LastShownAt) {
      c.LargestStepMs = std::max(c.LargestStepMs, v - c.LastShownAt);
      if (!c.HeldUpSinceShown) c.LargestPacedStepMs = std::max(c.LargestPacedStepMs, v - c.LastShownAt);
    }
    c.LastShownAt = v;
    c.HeldUpSinceShown = false;
  }
  // Counts every draw that shows something other than the due frame, including draws with nothing
  // to show.
  if (shown != due) ++c.OffDraws;
  c.LastDue = due;
  if (shown >= 0) c.LastShown = shown;
  // Once the portion has played to its last frame.
  if (arrived) LogPlayCounts();
}

void TQivVideo::LogPlayCounts() {
  TVideoPlayCounts& c = PlayCounts;
  // Nothing to report when no frame came due since the last report.
  if (c.Due == 0) return;
  const TVideoParams* params = Wrapper ? Wrapper->GetParams() : nullptr;
  const double interval = params && params->FrameRate > 0 ? 1000 / params->FrameRate : 0;
  GetLog()->Write(u"Video " + ExtractFileName(GetFileName()) + u": " + IntToStr(c.Due) + u" frames due, " +
                  IntToStr(c.Shown) + u" shown, " + IntToStr(c.OffDraws) + u" draws of another frame, " +
                  IntToStr(c.Late) + u" shown late, at most " + IntToStr(int32_t(std::lround(c.LargestStepMs))) +
                  u" ms of the clip between new frames (a frame lasts " + IntToStr(int32_t(std::lround(interval))) +
                  u" ms)");
  GetLog()->Write(u"Video " + ExtractFileName(GetFileName()) + u": " + IntToStr(c.HeldUpDue) +
                  u" frames due and " + IntToStr(c.HeldUpShown) +
                  u" shown by draws held up past two frames; of the rest, " + IntToStr(c.PacedLate) +
                  u" shown late, at most " + IntToStr(int32_t(std::lround(c.LargestPacedStepMs))) +
                  u" ms between new frames");
  // The counts start again, but the last due frame, the last shown frame and the last draw time
  // carry over. The next draw's came-due and held-up checks then continue from where this pass
  // ended.
  const int32_t lastDue = c.LastDue, lastShown = c.LastShown;
  const double lastDrawAt = c.LastDrawAt;
  c = TVideoPlayCounts();
  c.LastDue = lastDue;
  c.LastShown = lastShown;
  c.LastDrawAt = lastDrawAt;
}

void TQivVideo::DetachWrapper() {
  if (!Wrapper) return;
  LogPlayCounts();
  // The frame is released only while the extractor lives and the wrapper has borrows, so
  // ReleaseFrame's assertions hold.
  if (Held.Image || Held.Wanted != NoVideoFrame) {
    if (Wrapper->GetExtractor() && Wrapper->Borrows > 0) Wrapper->ReleaseFrame();
    Held = TFrameSlot();
  }
  Clip.reset();
  // Wrapper is emptied before RemoveUser, which may stop the extractor and take the wrapper off
  // the host.
  TRef<TExtractorWrapper> wrapper = std::move(Wrapper);
  wrapper->RemoveUser();
}

void TQivVideo::CheckClipGuid() {
  if (KeyGuid.empty()) return;
  // A GUID without a clip block in Tracks is dropped. The object then keys its wrapper by its own
  // GUID and keeps its timing in its own properties.
  if (!FindVideoClip(ProjectSection(GetSlideHost(), u"Tracks"), KeyGuid)) KeyGuid.clear();
}

void TQivVideo::AttachWrapper() {
  DetachWrapper();
  TQivSlideHost* host = GetSlideHost();
  TQivSlide* slide = GetSlide();
  if (!host || !slide) return;
  // The clip's GUID, when there is one, lets every object that shows that clip on this slide share
  // one decoder.
  const UnicodeString guid = KeyGuid.empty() ? GetGuid() : KeyGuid;
  const UnicodeString key = MakeExtractorKey(guid, slide->SlideIndex);
  TRef<TAbstractExtractorWrapper> found = host->FindExtractor(key);
  // A registered wrapper of another class casts to null, and a new wrapper is made and registered.
  Wrapper = TRef<TExtractorWrapper>::Share(dynamic_cast<TExtractorWrapper*>(found.get()));
  if (!Wrapper) {
    Wrapper = New<TExtractorWrapper>(host, key);
    host->AddExtractor(Wrapper.get());
  }
  Wrapper->AddUser();
  if (KeyGuid.empty()) return;
  // The first clip already on the wrapper is reused and reloaded, so the objects sharing it see
  // the same project block.
  if (!Wrapper->Clips.empty()) {
    Clip = Wrapper->Clips.front();
    Clip->Load();
  } else {
    Clip = New<TVideoClip2>(Wrapper.get(), host);
  }
}

namespace {
uint8_t ReadDeinterlace(const TIniItem* item) {
  const UnicodeString text = TIniItem::GetString(item);
  const char16_t* names[] = {u"Auto", u"Wave", u"BobEven", u"BobOdd"};
  // Returns the position of the first name that SameText matches; any other text, or no key, gives
  // dtAuto.
  for (uint8_t i = 0; i < 4; ++i)
    if (SameText(text, names[i])) return i;
  return dtAuto;
}

}  // namespace

void TQivVideo::LoadFromNode() {
  TQivObjectProps* p = Props;
  KeyGuid = p->ReadString(u"ClipGUID", u"");
  // Must come before the wrapper is chosen: a GUID with no clip block changes which key the object
  // uses.
  CheckClipGuid();
  Mute = TIniItem::GetBool(p->FindKey(u"Mute"), false);
  AutoRotate = TIniItem::GetBool(p->FindKey(u"AutoRotate"), false);
  StartQIVTime = TIniItem::GetFloat(p->FindKey(u"StartQIVTime"), 0);
  FPSMultiplier = TIniItem::GetFloat(p->FindKey(u"FPSMultiplier"), 1);

  const UnicodeString wanted = KeyGuid.empty() ? GetGuid() : KeyGuid;
  // A wrapper is only replaced when the GUID it would be keyed by changed, so a reload keeps the
  // open decoder.
  if (!Wrapper || Wrapper->Guid != wanted) AttachWrapper();
  if (Clip) {
    SetFileName(Clip->GetFileName());
    // With a clip, the object's own fields are read unclamped; the getters read the clip's values
    // instead.
    Duration = TIniItem::GetFloat(p->FindKey(u"Duration"), 0);
    StartVideoTime = TIniItem::GetFloat(p->FindKey(u"StartVideoTime"), 0);
  } else {
    // The disk flag is set before SetFileName, which reads it when opening.
    if (Wrapper) Wrapper->LoadFromDisk = TIniItem::GetBool(p->FindKey(u"LoadFromDisk"), false);
    SetFileName(p->ReadString(u"FileName", u""));
    SetDuration(TIniItem::GetFloat(p->FindKey(u"Duration"), 0));
    SetStartVideoTime(TIniItem::GetFloat(p->FindKey(u"StartVideoTime"), 0));
  }

  // Without Antialiased, the older AntialiasedBorder key decides, then true.
  Antialiased =
      TIniItem::GetBool(p->FindKey(u"Antialiased"), TIniItem::GetBool(p->FindKey(u"AntialiasedBorder"), true));
  TBorderParams border;
  const bool enableBorder = TIniItem::GetBool(p->FindKey(u"EnableBorder"), false);
  border.Crop = TIniItem::GetBool(p->FindKey(u"EnableCrop"), false);
  border.Frame = TIniItem::GetBool(p->FindKey(u"EnableAspect"), false);
  const float borderWidth = float(TIniItem::GetFloat(p->FindKey(u"BorderWidth"), 1.5));
  border.BorderColor = ReadIniColor(p->FindKey(u"BorderColor"), 0xFFFFFFFF);
  BorderDrawColor = border.BorderColor;
  TQivSlideHost* host = GetSlideHost();
  // Only a shown border gets its colour converted to the display profile. Its channels come from
  // the low three bytes, and the converted ones are placed back in reverse byte order with the
  // alpha byte kept.
  if (enableBorder && !ColorManagementOff && host) {
    const TARGB c = border.BorderColor;
    TFColor converted;
    ConvertColorToProfile(host->ColorProfile.get(), converted, TFColor{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    BorderDrawColor = (c & 0xFF000000u) | uint32_t(converted.R) << 16 | uint32_t(converted.G) << 8 | converted.B;
  }
  // Margins as seen on screen, turned into the stored frame's orientation.
  TFloatRect crop = ReadIniRectF(p->FindKey(u"CropRect"), TFloatRect{});
  float m[4] = {crop.Left, crop.Top, crop.Right, crop.Bottom};
  // The file is already open here, so its rotation can turn the margins. Only 90, 180 or 270 with
  // AutoRotate shift them.
  int32_t shift = 0;
  if (AutoRotate && Wrapper && Wrapper->HasSource()) {
    const int32_t rotation = Wrapper->GetParams()->Rotation;
    if (rotation == 90 || rotation == 180 || rotation == 270) shift = rotation / 90;
  }
  // With rotation 90 (shift 1), CropLeft takes the screen's top margin, CropTop the right one,
  // CropRight the bottom one and CropBottom the left one.
  border.CropLeft = m[shift % 4];
  border.CropTop = m[(shift + 1) % 4];
  border.CropRight = m[(shift + 2) % 4];
  border.CropBottom = m[(shift + 3) % 4];
  border.Aspect = float(TIniItem::GetFloat(p->FindKey(u"Aspect"), 0));
  // Zoom and pan are fixed, so the layout always uses the whole crop rectangle.
  border.Zoom = 100;
  border.PanX = border.PanY = 0;
  SetBorderParams(border, enableBorder, borderWidth);

  DeinterlaceType = ReadDeinterlace(p->FindKey(u"DeinterlaceType"));
  WaitForConvert = TIniItem::GetBool(p->FindKey(u"WaitForConvert"), false);
  TVideoChromaKey chroma;
  chroma.Enable = TIniItem::GetBool(p->FindKey(u"ChromaEnable"), false);
  const T3DPoint key = ReadIniPoint3F(p->FindKey(u"Chromakey"), T3DPoint{});
  chroma.Key[0] = key.X;
  chroma.Key[1] = key.Y;
  chroma.Key[2] = key.Z;
  chroma.Delta = float(TIniItem::GetFloat(p->FindKey(u"ChromaDelta"), 0));
  // Changed is raised only when a key value differs, so an unchanged reload does not mark the
  // object.
  if (!(chroma == ChromaKey)) {
    ChromaKey = chroma;
    Changed = 1;
  }
  ImageIndex = TIniItem::GetInt(p->FindKey(u"ImageIndex"), TQivImage::NoImageIndex);
  // Read after the file was opened, so the aspect uses the frame size, or the placeholder's size
  // when the file did not open.
  const TSingleSize content = GetContentSize();
  p->ApplyAspect(content.Width, content.Height);
  TQivObject::LoadFromNode();
}

void TQivVideo::SetBorderParams(const TBorderParams& params, bool enableBorder, float borderWidth) {
  // An unchanged reload returns here without marking the object or laying it out again.
  if (SameBorderParams(params, BorderParams) && enableBorder == EnableBorder && borderWidth == BorderWidth) return;
  BorderParams = LayoutBorder = params;
  EnableBorder = enableBorder;
  BorderWidth = borderWidth;
  Changed = 1;
  UpdateVideoLayout();
}

void TQivVideo::SetFileName(const UnicodeString& name) {
  // The wrapper is attached on demand, because the file name lives on it.
  if (!Wrapper) AttachWrapper();
  if (!Wrapper) return;
  if (Clip)
    Clip->SetFileName(name);
  else
    Wrapper->SetFileName(name);
  // With an image index, every video on the slide that shares the GUID or the index is laid out
  // again; otherwise only this one.
  if (ImageIndex != TQivImage::NoImageIndex)
    RelayoutVideosByKey(GetSlide(), Wrapper->Guid, ImageIndex);
  else
    UpdateVideoLayout();
  // Takes the new file's whole length, 0 when it did not open.
  Duration = Wrapper->GetVideoDuration();
  Placeholder.reset();
  // A file that did not open gets a placeholder picture, which says whether the stream or the
  // decoder failed, and its size becomes the object's source size.
  if (Wrapper->OpenState != vosOpen) {
    Placeholder = MakeMissingMediaPicture(GetFileName(), Wrapper->OpenState == vosNoSource, true);
    if (Placeholder) {
      const TPoint size = Placeholder->Info.Size;
      SetSourceSize(float(size.X), float(size.Y));
    }
  }
}

void TQivVideo::SetLoadFromDisk(bool flag) {
  if (Clip)
    Clip->SetLoadFromDisk(flag);
  else if (Wrapper)
    Wrapper->LoadFromDisk = flag;
}

void TQivVideo::SetDuration(double ms) {
  // The field is always set; without a clip it is then clamped as the clip's setter would clamp
  // it. With a clip, the clip's own clamp applies.
  Duration = ms;
  if (Clip) {
    Clip->SetDuration(ms);
  } else if (Wrapper) {
    const double whole = Wrapper->GetVideoDuration();
    if (ms < 0 || ms > whole) Duration = whole;
  }
}

void TQivVideo::SetStartVideoTime(double ms) {
  StartVideoTime = ms;
  if (Clip) {
    Clip->SetStartVideoTime(ms);
  } else if (Wrapper) {
    const double whole = Wrapper->GetVideoDuration();
    // As in TVideoClip2: an out-of-range start falls back to 0.
    if (ms < 0 || ms > whole) StartVideoTime = 0;
  }
}

// With a clip attached, its timing replaces the object's own.
double TQivVideo::GetDuration() const { return Clip ? Clip->Duration : Duration; }
double TQivVideo::GetStartQivTime() const { return Clip ? Clip->StartQIVTime : StartQIVTime; }
double TQivVideo::GetFpsMultiplier() const { return Clip ? Clip->FPSMultiplier : FPSMultiplier; }
double TQivVideo::GetStartVideoTime() const { return Clip ? Clip->StartVideoTime : StartVideoTime; }
UnicodeString TQivVideo::GetFileName() const {
  if (Clip) return Clip->GetFileName();
  return Wrapper ? Wrapper->FileName : UnicodeString();
}

TSingleSize TQivVideo::GetContentSize() {
  // Without an open source, the size set from the placeholder stands in.
  if (Wrapper && Wrapper->HasSource()) return Wrapper->GetContentSize();
  return SourceSize;
}

void TQivVideo::UpdateVideoLayout() {
  if (!Wrapper || !Wrapper->HasSource()) return;
  const TSingleSize size = GetContentSize();
  const TVideoParams& params = *Wrapper->GetParams();
  PixelAspect = 1;
  // A 720x576 frame flagged 4:3 gives 576*1.333333/720 ≈ 1.067. Any other code keeps square
  // pixels.
  if (size.Width > 0 && params.AspectCode == va4x3) PixelAspect = size.Height * 1.333333 / size.Width;
  if (size.Width > 0 && params.AspectCode == va16x9) PixelAspect = size.Height * 1.777778 / size.Width;
  float radius = 0;
  CalcBorderSourceRect(CropRect, BorderParams, TPoint{int32_t(size.Width), int32_t(size.Height)}, float(PixelAspect),
                       radius);
  const float margin = EnableBorder && BorderWidth > 0 ? BorderWidth : 0;
  // The crop's width stretched by the pixel aspect, with a border margin on each side.
  float w = float(FloatRectWidth(CropRect) * PixelAspect + 2 * margin);
  float h = FloatRectHeight(CropRect) + 2 * margin;
  // A quarter-turn keeps the height and inverts the aspect: 1600x900 becomes 506.25x900, that is
  // 9:16.
  if (AutoRotate && params.Rotation % 180 == 90 && w > 0) w = h * h / w;
  SetSourceSize(w, h);
  FrameSize = {w, h};
  FrameOffset = {margin, margin};
}

// Show time t to video time. With start c=1000, speed m=2, start video time s=500 and duration
// d=4000: t=2000 gives 2500, and any t after 3000 (c plus d/m) gives 4500.
double TQivVideo::VideoTimeAt(double t) {
  double c = GetStartQivTime();
  const double m = GetFpsMultiplier(), s = GetStartVideoTime(), d = GetDuration();
  const double from = std::max(c, Props ? Props->GetDeltaTime(0) : 0.0);
  // Before the clip's start, or before the object's own time 0 if that is later, the first frame
  // is held.
  if (t < from) return s;
  // A clip goes on from the slide it started on.
  if (Clip)
    if (TQivSlide* slide = GetSlide()) c -= slide->SlideBegin - Clip->SyncPosition;
  if (t > c + d / m) return s + d;
  return s + (t - c) * m;
}

double TQivVideo::CurrentVideoTime() { return VideoTimeAt(Props ? Props->LastTime() : 0); }

uint8_t TQivVideo::FieldMode() const {
  if (DeinterlaceType != dtAuto) return DeinterlaceType;
  const TVideoParams* video = Wrapper ? Wrapper->GetParams() : nullptr;
  // Frames that are not interlaced, or no source at all, draw whole frames.
  if (!video || !video->Interlaced) return dtWave;
  return video->TopFieldFirst ? dtBobEven : dtBobOdd;
}

int32_t TQivVideo::PictureKey(double v) {
  TQivVideoExtractor* extractor = Wrapper ? Wrapper->GetExtractor() : nullptr;
  // -1 marks no picture: no extractor or no positive duration.
  if (!extractor || !(GetDuration() > 0)) return -1;
  const int32_t f = extractor->FrameAtTime(v);
  if (FieldMode() == dtWave) return 2 * f;
  double start = 0, end = 0;
  extractor->GetFrameTimes(f, start, end);
  // At 25 fps frame 10 spans 380 to 420 ms. v=405 is past the middle (400), so its second field
  // gives key 21; v=395 gives 20.
  return 2 * f + ((start + end) / 2 > v ? 0 : 1);
}

// The engine steps at the display's pace; a clip's picture changes at its
// own, and only once its decoder has the frame: a step redraws for the clip
// when a draw would show a decoded frame nearer the one due than the frame
// on the screen (or the due frame's other field). While the decoder is
// behind, nothing is drawn: drawing the same frame again would only take
// the processor the decoder needs to catch up.
bool TQivVideo::NeedsRedraw() {
  // A change of the base object redraws whatever the frame state.
  if (TQivObject::NeedsRedraw()) return true;
  const double v = CurrentVideoTime();
  const int32_t key = PictureKey(v);
  TQivVideoExtractor* extractor = Wrapper ? Wrapper->GetExtractor() : nullptr;
  // Drawn without a frame of its own (hidden, a placeholder): by its pace.
  if (!extractor || DrawnDue == NoVideoFrame) return key != DrawnKey;
  // Same picture and the due frame already on screen: nothing new to show.
  if (key == DrawnKey && DrawnShown == DrawnDue) return false;
  const int32_t due = extractor->FrameAtTime(v), nearest = extractor->NearestFrame(due);
  // The due frame is on screen and decoded; only its other field, in a field mode, is worth a
  // draw.
  if (nearest == due && nearest == DrawnShown) return key != DrawnKey && FieldMode() != dtWave;
  // Due 20, on screen 17, decoded 19: 19 is nearer than 17, so the step redraws. Nothing shown yet
  // also redraws once any frame is decoded.
  if (nearest != NoVideoFrame &&
      (DrawnShown < 0 || std::llabs(int64_t(due) - nearest) < std::llabs(int64_t(due) - DrawnShown)))
    return true;
  // The reading moves on as a draw's would: the worker is asked for the
  // frame due (unless it has it). The step counts as a draw for telling
  // held-up draws: the drawing thread got to it.
  if (nearest != due) Wrapper->RequestFrame(v, false);
  // Moved only once the counts have begun, so a clip never drawn for real does not start them
  // here.
  if (PlayCounts.LastDrawAt >= 0) PlayCounts.LastDrawAt = v;
  return false;
}

void TQivVideo::UpdateFrameValues(bool recurse) {
  // What is on screen, for NeedsRedraw to compare with.
  DrawnKey = PictureKey(CurrentVideoTime());
  // Drawn without a frame of its own (hidden, a placeholder): none owed.
  if (!Acquired) DrawnDue = DrawnShown = NoVideoFrame;
  TQivObject::UpdateFrameValues(recurse);
}

bool TQivVideo::AllocateImages(T3DDrawer* drawer) {
  if (!Wrapper) return false;
  // The clip's content drawn whole at the most pixels the slide's measure
  // found for the object, with the headroom pictures get; unknown (the
  // frames' own size) before the slide is measured.
  TSingleSize drawn;
  // Computed only before the images exist. After that, the drawn size cannot change their size,
  // and an unmeasured slide leaves it empty.
  if (!Wrapper->BuffersAllocated && NeededSize.Width > 0 && NeededSize.Height > 0 && SourceSize.Width > 0 &&
      SourceSize.Height > 0) {
    const TSingleSize content = Wrapper->GetContentSize();
    TQivSlideHost* host = GetSlideHost();
    const double headroom = host && host->TextureHeadroom > 1 ? host->TextureHeadroom : 1;
    // The larger of the two ratios keeps the whole frame sharp. Measured 960x540 of a 1920x1080
    // object gives 0.5; headroom 1.5 makes 0.75; a 3840x2160 clip is then drawn from 2880x1620
    // images.
    const double scale = std::max(NeededSize.Width / SourceSize.Width, NeededSize.Height / SourceSize.Height) *
                         std::max(PixelAspect, 1.0) * headroom;
    drawn = {float(content.Width * scale), float(content.Height * scale)};
  }
  // A set ImageMaker replaces the drawer as the maker of the images.
  return ImageMaker ? Wrapper->AllocateBuffersWith(ImageMaker, drawn) : Wrapper->AllocateBuffers(drawer, drawn);
}

void TQivVideo::Preload(T3DDrawer* drawer, double t) {
  // No decoder work for a placeholder or an empty portion.
  if (!Wrapper || !(GetDuration() > 0)) return;
  AllocateImages(drawer);
  // The extractor's worker decodes the first frame while the slide waits
  // for its start; neither the slide loader nor the drawing thread waits.
  Wrapper->RequestFrame(VideoTimeAt(t), false);
  TQivObject::Preload(drawer, t);
}

uint8_t TQivVideo::GetPreloadState(T3DDrawer* drawer, double t) {
  uint8_t own = psNotReady;
  if (Wrapper) {
    AllocateImages(drawer);
    TQivSlide* slide = GetSlide();
    // The slide's length. A clip object asked about a time outside it reports ready without asking
    // the decoder.
    const double end = slide ? slide->GetOriginTime(koSlideEnd) - slide->GetOriginTime(koSlideBegin) : 0;
    if (!Wrapper->GetExtractor() || !(GetDuration() > 0))
      own = psReady;  // a placeholder: nothing to wait for
    else if (Clip && (t < 0 || t > end))
      own = psReady;
    else
      own = Wrapper->GetReadyState(VideoTimeAt(t));
  }
  // The object counts as ready only as far as both it and the base object are.
  return CombineReadyState(TQivObject::GetPreloadState(drawer, t), own);
}

void TQivVideo::PrepareFrame() {
  // Gives back the frame that the last DrawContent took, so the next draw takes one for its own
  // time.
  if (Acquired) {
    // Guarded as in DetachWrapper, so ReleaseFrame's assertions hold.
    if (Wrapper->GetExtractor() && Wrapper->Borrows > 0) Wrapper->ReleaseFrame();
    Held = TFrameSlot();
    Acquired = false;
  }
  TQivObject::PrepareFrame();
}

TSysBitmap* TQivVideo::GetColorLookup() {
  const TVideoParams* video = Wrapper ? Wrapper->GetParams() : nullptr;
  const bool identity = video && video->IsBGRA;
  const TYuvColours colours = video ? video->Colours : TYuvColours{};
  // The lookup is rebuilt only when the frame format or its colour description changes; otherwise
  // the cached one is reused.
  if (!ColorLookup || identity != LookupIdentity || !(colours == LookupColours)) {
    TQivSlideHost* host = GetSlideHost();
    ColorLookup = GetVideoColorLut(identity, host ? host->ColorProfile.get() : nullptr, colours);
    LookupIdentity = identity;
    LookupColours = colours;
  }
  return ColorLookup.get();
}

void TQivVideo::UpdateShadow() {
  // Takes a finished shadow job first, so a shadow built earlier is kept even when the shadow is
  // now off.
  TakeShadowJob(ShadowJob, Shadow);
  if (!ShadowEnable || !(SourceSize.Width > 0) || !(SourceSize.Height > 0)) return;
  TShadowParams& p = ShadowParams;
  p.SetStartAlpha(255);
  p.SetEndAlpha(255);
  p.SetGradientKind(8);
  // The shadow covers the frame without the border margins and spreads by those margins.
  p.SetRect(0, 0, SourceSize.Width - 2 * FrameOffset.X, SourceSize.Height - 2 * FrameOffset.Y);
  p.SetLevel(0);
  p.SetSpread(FrameOffset.X, FrameOffset.Y);
  p.SetOpacity(255);
  UpdateBoxShadow(*this, p, Shadow, ShadowJob);
}

TFloatPoint TQivVideo::GetFrameOffset(TFloatPoint o, float sx, float sy, TSingleSize content) const {
  const float cw = content.Width, ch = content.Height;
  // The pivot offset in the frame's own pixels. For a quarter-turn the axes are swapped and
  // rescaled about the centre, and 180 or more reverses them.
  TFloatPoint p{o.X / sx, o.Y / sy};
  const int32_t rotation = AutoRotate && Wrapper && Wrapper->GetParams() ? Wrapper->GetParams()->Rotation : 0;
  if (rotation % 180 == 90) {
    p = {p.X + cw / 2, p.Y + ch / 2};
    p = {p.Y / ch * cw, p.X / cw * ch};
    p = {p.X - cw / 2, p.Y - ch / 2};
  }
  if (rotation >= 180) p = {-(p.X + cw / 2) - cw / 2, -(p.Y + ch / 2) - ch / 2};
  // The border margin is in object units and is taken off the same way.
  if (EnableBorder) p = {p.X + FrameOffset.X / sx, p.Y + FrameOffset.Y / sy};
  // The crop's top-left less the turned offset gives where the image's origin lies.
  return {CropRect.Left - p.X, CropRect.Top - p.Y};
}

void TQivVideo::DrawContent(T3DDrawer* drawer) {
  const float opacity = GetOpacity();
  // Hidden, invisible or fully transparent objects draw nothing, not even their shadow.
  if (!Props || !IsShownInView() || Hidden || opacity == 0) return;
  const TFloatPoint pivot{-PivotOffset.X, -PivotOffset.Y};
  UpdateShadow();
  if (ShadowEnable && Shadow) {
    Shadow->Size = std::sqrt(FloatRectWidth(ShadowParams.Rect) * FloatRectHeight(ShadowParams.Rect));
    Shadow->Draw(drawer, Frame.Origin, pivot, Frame.U, Frame.V, ShadowDistance, float(ShadowAngle),
                 opacity * ShadowOpacity / 100, ShadowDrawColor);
  }
  const double duration = GetDuration();
  // Without a decoder or a portion to play, the placeholder stands in, if there is one.
  if (!Wrapper || !Wrapper->HasSource() || !Wrapper->GetExtractor() || duration <= 0) {
    if (Placeholder) {
      TImageDrawParams params;
      params.Opacity = opacity;
      drawer->DrawImage(Placeholder.get(), Frame.Origin, pivot, Frame.U, Frame.V, params);
    }
    return;
  }
  // Cheap once allocated; it covers objects drawn before any preload.
  AllocateImages(drawer);
  const double v = CurrentVideoTime();
  // A draw nobody sees (ahead of the slide, so that the renderer builds
  // its code for the clip's program before the first frame is due) draws
  // whatever frame is at hand and leaves the clip's reading and counts as
  // its own frames left them: it may come while the clip plays.
  const TFramePurpose purpose = drawer->FramePurpose();
  const bool unseen = purpose == TFramePurpose::CodeOnly;
  // One acquire per round, held until PrepareFrame. A captured frame first waits for the decoder,
  // so an export shows the exact frame due.
  if (!Acquired) {
    if (purpose == TFramePurpose::Captured) Wrapper->RequestFrame(v, true);
    Held = Wrapper->AcquireFrame(v, PrefetchRate, unseen);
    Acquired = true;
  }
  if (!unseen) {
    TQivVideoExtractor* extractor = Wrapper->GetExtractor();
    // Recorded for NeedsRedraw. An unseen draw leaves them as the last real draw set them.
    DrawnDue = extractor->FrameAtTime(v);
    DrawnShown = Held.Image ? Held.Held : NoVideoFrame;
    // A print draws the frame it waited for: not what the screen showed.
    if (purpose == TFramePurpose::Shown) {
      const TVideoParams* params = Wrapper->GetParams();
      const double interval = params && params->FrameRate > 0 ? 1000 / params->FrameRate : 0;
      // last is the frame at the portion's end, so the counts are logged when playback reaches it.
      CountDraw(DrawnDue, DrawnShown, extractor->FrameAtTime(GetStartVideoTime() + duration), v, interval);
    }
  }
  // No valid frame to be had: nothing is drawn this time.
  if (!Held.Image || !(CropRect.Right > CropRect.Left) || !(CropRect.Bottom > CropRect.Top)) return;
  const TVideoParams& video = *Wrapper->GetParams();
  double start = 0, end = 0;
  Wrapper->GetFrameTimes(Held.Held, start, end);
  // Whether v falls in the first half of the held frame's display interval.
  const bool firstHalf = (start + end) / 2 > v;
  const uint8_t mode = FieldMode();
  TVideoDrawParams params;
  params.Opacity = opacity;
  params.SmoothEdges = Antialiased;
  // Even-first shows field 1 in the first half and 2 in the second; odd-first the reverse; whole
  // frames use 0.
  params.Deinterlace = mode == dtBobEven ? (firstHalf ? 1 : 2) : mode == dtBobOdd ? (firstHalf ? 2 : 1) : 0;
  params.Crop = CropRect;
  params.ChromaKey = ChromaKey.Enable;
  params.KeyU = ChromaKey.Key[1];
  params.KeyV = ChromaKey.Key[2];
  params.KeyThreshold = ChromaKey.Delta;
  // Frames scaled down to the size they are drawn at: the crop and the
  // quad in the image's pixels.
  const TSingleSize content = Wrapper->GetContentSize();
  // A 960-wide image of a 1920-wide clip gives fx 0.5. The crop and offset are halved and U
  // doubled, so the quad covers the same area in image pixels.
  const float fx = content.Width > 0 ? Held.Image->Width / content.Width : 1;
  const float fy = content.Height > 0 ? Held.Image->Height / content.Height : 1;
  const bool reduced = fx != 1 || fy != 1;
  TVideoQuad quad = GetVideoQuad();
  if (reduced) {
    params.Crop = {CropRect.Left * fx, CropRect.Top * fy, CropRect.Right * fx, CropRect.Bottom * fy};
    quad.Offset = {quad.Offset.X * fx, quad.Offset.Y * fy};
    quad.U = ScaleVector3D(quad.U, 1 / fx);
    quad.V = ScaleVector3D(quad.V, 1 / fy);
    // A scaled frame has its fields blended: no field to show alone.
    params.Deinterlace = 0;
  }
  TFilterTransition transition;
  GetFilterTransition(transition, drawer);
  TQivSlideHost* host = GetSlideHost();
  const TYuvFactors matrix = YuvFactorsOf(video.Colours);
  // BGRA frames and filter blends bring their own colours. Planar frames get the matrix, which
  // lives until the draw below, or else the object's own table.
  if (!transition.Texture1 && !video.IsBGRA) {
    if (VideoTableIsMatrix(host ? host->ColorProfile.get() : nullptr))
      params.Matrix = &matrix;
    else
      OwnConversion(transition, drawer);
  }
  params.GradeAmount = float(transition.Fraction);
  params.GradeTable1 = transition.Texture1;
  params.GradeTable2 = transition.Texture2;
  params.GradeMode = transition.Kind;

  // The border is drawn before the frame, so the frame lies over it.
  if (EnableBorder)
    drawer->DrawBoxFrame(Frame.Origin, Frame.U, Frame.V, pivot, FrameOffset, {SourceSize.Width, SourceSize.Height},
                         BorderDrawColor, opacity, Antialiased);
  drawer->DrawVideoFrame(Held.Image.get(), Frame.Origin, quad.Offset, quad.U, quad.V, params);
}

TQivVideo::TVideoQuad TQivVideo::GetVideoQuad() {
  const TSingleSize content = Wrapper->GetContentSize();
  // Object units per frame pixel. The frame vectors are stretched so that a quad of the content's
  // size spans the object.
  const float sx = content.Width > 0 ? SourceSize.Width / content.Width : 1;
  const float sy = content.Height > 0 ? SourceSize.Height / content.Height : 1;
  T3DPoint u = ScaleVector3D(Frame.U, sx), w = ScaleVector3D(Frame.V, sy);
  if (AutoRotate) {
    const int32_t rotation = Wrapper->GetParams()->Rotation;
    if (rotation % 180 == 90 && content.Width > 0 && content.Height > 0) {
      const T3DPoint oldU = u;
      // A quarter-turn swaps the axes, one of them reversed, and rescales each by the content's
      // aspect so that the turned frame fills the same area.
      u = ScaleVector3D(w, content.Height / content.Width);
      w = ScaleVector3D(oldU, -content.Width / content.Height);
    }
    if (rotation >= 180) {
      u = ScaleVector3D(u, -1);
      w = ScaleVector3D(w, -1);
    }
  }
  return {u, w, GetFrameOffset(PivotOffset, sx, sy, content)};
}

bool TQivVideo::CoversOpaquely(const TFloatRect& area) {
  // A border, a chroma key, blur, transparency or an empty crop can each let what lies below show
  // through.
  if (!Props || !Visible || Hidden || EnableBorder || ChromaKey.Enable || !IsShownInView()) return false;
  if (!(GetOpacity() >= 100) || GetBlur() != 0 || IsEmptyFloatRect(CropRect)) return false;
  // Only planar frames are opaque for sure, and only a frame to draw hides
  // what lies under it.
  const TVideoParams* video = Wrapper && Wrapper->GetExtractor() ? Wrapper->GetParams() : nullptr;
  if (!video || video->IsBGRA || !(GetDuration() > 0) || !Wrapper->HasFrameToDraw()) return false;
  const TVideoQuad quad = GetVideoQuad();
  // Only the area that the turned and cropped quad covers flat is reported covered.
  return CropDrawnFlatOver(quad.U, quad.V, quad.Offset, CropRect, area);
}

// Planar frames get their colours at draw time: an object without colour
// key frames has no filter blend, but its frames still need the conversion
// from YUV, by the matrix where the display is sRGB, else by the table.
void TQivVideo::OwnConversion(TFilterTransition& transition, T3DDrawer* drawer) {
  TSysBitmap* lut = GetColorLookup();
  if (!lut) return;
  // A new table wrapper is made only when the lookup changed; ConversionLut holds the lookup it
  // was made from, for that comparison.
  if (!ConversionWrapper || ConversionLut.get() != lut) {
    ConversionWrapper = New<TColorGradeWrapper>(nullptr);
    ConversionLut = TRef<TSysBitmap>::Share(lut);
  }
  TCustomColorGradeTexture* table = ConversionWrapper->GetTexture(drawer->Screen, 3, lut);
  // The same table on both sides at fraction 0 converts without blending.
  transition.Texture1 = transition.Texture2 = table;
  transition.Fraction = 0;
  transition.Kind = 1;
}

void RelayoutVideosByKey(TQivObject* object, const UnicodeString& guid, int32_t imageIndex) {
  if (!object) return;
  // A video is laid out again when it shares the GUID or, if imageIndex is set, the image index.
  // Children are searched whether or not the object matched.
  if (auto* video = dynamic_cast<TQivVideo*>(object)) {
    const bool sameKey = video->GetWrapper() && video->GetWrapper()->Guid == guid;
    const bool sameIndex = imageIndex != TQivImage::NoImageIndex && video->ImageIndex == imageIndex;
    if (sameKey || sameIndex) video->UpdateVideoLayout();
  }
  for (TQivObject* child : object->Children) RelayoutVideosByKey(child, guid, imageIndex);
}

// ---- hooks

namespace {
TRef<TQivObject> CreateVideoObject(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  // Only video kinds are made here; every other kind goes to the factory installed before.
  if (kind == okVideo) return New<TQivVideo>(parent, props);
  return PreviousKindFactory ? PreviousKindFactory(kind, parent, props) : nullptr;
}

TQivObject* FindMediaObject(TQivObject* object, UnicodeString& fileName, TPoint& size) {
  // Only a video with an image index serves as a main image. The size stays as given when no
  // source is open.
  if (auto* video = dynamic_cast<TQivVideo*>(object); video && video->ImageIndex != TQivImage::NoImageIndex) {
    fileName = video->GetFileName();
    if (const TVideoParams* params = video->GetWrapper() ? video->GetWrapper()->GetParams() : nullptr)
      size = {params->Width, params->Height};
    return video;
  }
  return PreviousMediaFinder ? PreviousMediaFinder(object, fileName, size) : nullptr;
}
}  // namespace

// The earlier hooks are kept so that other kinds and objects still reach them.
void InitQivVideoObject() {
  PreviousKindFactory = ObjectKindFactory;
  ObjectKindFactory = &CreateVideoObject;
  PreviousMediaFinder = MainImageFinder;
  MainImageFinder = &FindMediaObject;
}

void DoneQivVideoObject() {
  // Waits for the stopped decoders' last images before unhooking. A hook is put back only if
  // another has not replaced ours since.
  TQivVideoExtractor::ReleaseStoppedImages(true);
  if (ObjectKindFactory == &CreateVideoObject) ObjectKindFactory = PreviousKindFactory;
  if (MainImageFinder == &FindMediaObject) MainImageFinder = PreviousMediaFinder;
  PreviousKindFactory = nullptr;
  PreviousMediaFinder = nullptr;
}
