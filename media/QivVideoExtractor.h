// Video frames decoded ahead on a worker thread. The extractor owns one
// frame source and a small pool of frame images: the worker decodes the
// frame last requested into the pooled image least worth keeping, and the
// drawing side takes the pooled image nearest to the frame it needs (and
// asks for the one due next). With reading ahead on, the worker also fills
// the images holding frames behind the reader with the frames that follow
// the ones it holds, so a late decode is absorbed by the frames ready.
// Every field is guarded by the monitor; the worker seeks and decodes
// outside it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvMonitors.h"
#include "imaging/kvYUVImage.h"
#include "media/kvVideoSource.h"

// Frame indexes of slots: none, and an image whose content was lost.
inline constexpr int32_t NoVideoFrame = -2;
inline constexpr int32_t LostVideoFrame = int32_t(0x80000001);

struct TFrameSlot {
  TRef<TYUVImage> Image;
  int32_t Wanted = NoVideoFrame;
  int32_t Held = NoVideoFrame;
};

class TQivVideoExtractor : public TActiveMonitor {
 public:
  // source must be given (assertion failure); the worker starts one
  // priority step below normal.
  void Create(TFrameSource* source, bool ownsSource);

  void AddImage(TYUVImage* image);
  // Decode the frames after the reader's into the images it is done with.
  void SetReadAhead(bool on);
  // Asks the worker for the frame at t (ms) unless a pooled image holds it;
  // with wait, returns once it was handled (or can no longer be).
  void RequestFrame(double t, bool wait);
  // Moves the pooled image nearest to the frame at t into slot (which must
  // be empty) and asks for the frame due one display refresh later; true
  // when the image holds exactly the frame at t. Without moveReader (a
  // draw nobody sees) the reader stays where it is and nothing is asked.
  bool TakeFrame(TFrameSlot& slot, double t, double displayRate, bool moveReader = true);
  // Puts the slot's image back into the pool and empties the slot.
  void GiveBack(TFrameSlot& slot);
  // The frame TakeFrame would give for frame f now; NoVideoFrame when it
  // would give none that can be drawn.
  int32_t NearestFrame(int32_t f);
  // Pool position holding frame f (searched from the last), -1 when none.
  int32_t IndexOfFrame(int32_t f);
  int32_t GetSlotCount();
  int32_t GetSlotFrame(int32_t position);
  int32_t GetRequestedFrame();
  // Frames the worker has handled (decoded or failed).
  int32_t GetFramesHandled();
  // Ends the worker without waiting for it and releases the pooled images
  // on the calling thread (the drawing thread: frame images of the 3D layer
  // are released there only). An image the worker is decoding into stays
  // with the extractor until a later ReleaseStoppedImages on that thread.
  // Not for the worker itself.
  void Stop();
  // Drawing thread: releases the images that the workers of stopped
  // extractors have given back since; with wait (at the end), waits for
  // those workers first, so that nothing is left.
  static void ReleaseStoppedImages(bool wait);
  // Stopped extractors whose worker still holds an image to release.
  static int32_t StoppedWithImages();

  // Frame arithmetic of the copied parameters.
  int32_t FrameAtTime(double t) const;
  void GetFrameTimes(int32_t index, double& start, double& end) const;
  const TVideoParams& GetParams() const { return Params; }

 protected:
  void Dispose() override;

 private:
  void Execute();
  int32_t IndexOfFrameLocked(int32_t f) const;
  // Pool position of the image nearest to frame f, -1 for an empty pool.
  int32_t NearestImageLocked(int32_t f) const;
  // The frame to read ahead next, or NoVideoFrame; the image to decode it
  // into is the one of Worst.
  int32_t ReadAheadFrameLocked() const;
  // Pool position of the image least worth keeping for frame f: of the
  // images behind the reader only, when ahead is set.
  int32_t WorstImageLocked(int32_t f, bool ahead) const;

  TRef<TFrameSource> Source;  // the worker's only, after creation
  bool OwnsSource = false;
  TVideoParams Params;
  std::vector<TFrameSlot> Pool;
  int32_t RequestedFrame = NoVideoFrame;
  bool ReadAhead = false;
  // The frame the drawing side wanted last; NoVideoFrame before any.
  int32_t ReaderFrame = NoVideoFrame;
  bool Decoding = false;  // the worker holds an image out of the pool
  bool Retired = false;   // on the stopped list until its images are released
  bool Finished = false;
  int32_t Handled = 0;
};
