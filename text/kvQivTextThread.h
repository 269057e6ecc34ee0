// Background text and image tasks. Text bitmaps and other object images are
// made away from the playback thread: the show objects post tasks to the
// slide host's queue (a task for the same key that has not started yet is
// replaced), cancel the tasks of a key, and stop the queue. Also the crop,
// aspect, zoom and pan description of an image or video object and the
// visible part of the source it gives.
#pragma once

#include <cstdint>
#include <functional>

#include "core/kvLists.h"
#include "core/kvMonitors.h"
#include "imaging/kvColors.h"
#include "imaging/kvGeometry.h"

class TImageTask;

// The work of a task, run on the queue's worker thread; it leaves what it
// made in the task's results.
using TImageTaskHandler = std::function<void(TImageTask* task)>;

// Task states.
enum : uint8_t {
  itsNone = 0,
  itsCancelled = 2,
};

class TImageTask : public TRefObject {
 public:
  UnicodeString SourceName;
  UnicodeString TargetName;
  TImageTaskHandler Handler;
  // One pending task per key.
  UnicodeString Key;
  uint8_t TaskFlag = 0;
  TRef<TRefObject> Result;
  TRef<TRefObject> Result2;
  // Written under the queue's lock; the worker drops the results of a
  // cancelled task.
  uint8_t State = itsNone;

 protected:
  void Dispose() override;
};

// The image task queue of the slide host: an active monitor whose worker
// runs the tasks in posting order. Tasks before FirstPending have been taken
// up by the worker; the others are pending. Tasks, FirstPending and Stopped
// are read and written inside the monitor only.
class TImageTaskQueue : public TActiveMonitor {
 public:
  void Create();
  // Starts the worker; false when it runs already or cannot start.
  bool Start();

  // One reference per listed task.
  TRef<TList> Tasks;
  int32_t FirstPending = 0;
  // Set by the worker when it ends, or by the stop request.
  bool Stopped = false;
  // Called on the worker with each finished task that was not cancelled,
  // so that its owner can take the results. Set before Start.
  std::function<void(TImageTask* task)> OnTaskDone;

 protected:
  void Dispose() override;

 private:
  void Run();
  void RunTask(TImageTask* task);
};

// Queues a new task; a pending task of the same key is taken off the queue
// and released. Nothing on a stopped (or missing) queue.
void PostImageTask(TImageTaskQueue* queue, TImageTaskHandler handler, const UnicodeString& key,
                   const UnicodeString& sourceName, const UnicodeString& targetName, uint8_t taskFlag);
// Marks the started tasks of the key cancelled and releases its pending
// task. Nothing on a stopped queue or an empty one.
void CancelImageTask(TImageTaskQueue* queue, const UnicodeString& key);
// With the queue's lock held: the first pending task of the key (exact
// comparison), taken off the queue with its reference; nil when none.
TRef<TImageTask> TakePendingTask(TImageTaskQueue* queue, const UnicodeString& key);
// Asks the worker to end, gives it up to about 500 ms, then marks the queue
// stopped and releases every task.
void StopImageTaskQueue(TImageTaskQueue* queue);

// The crop, aspect, zoom and pan of an image or video object.
struct TBorderParams {
  bool RoundCorners = false;  // a corner radius is computed
  bool Crop = false;          // the crop percentages apply
  bool Frame = false;         // aspect, zoom and pan apply
  UnicodeString Text;         // carried along; neither compared nor used here
  float Radius = 0;           // percent of the visible height
  TARGB BorderColor = 0;
  float CropLeft = 0;  // percent of the framed width or height cut off
  float CropTop = 0;
  float CropRight = 0;
  float CropBottom = 0;
  float Aspect = 0;  // width / height of the frame; <= 0.001: the image's own
  float Zoom = 100;  // percent of the framed area shown, 0.001..100 (outside: 100)
  float PanX = 0;    // -100 (left) .. 100 (right)
  float PanY = 0;    // -100 (top) .. 100 (bottom)
};

// Every member but Text equal (colours compared exactly).
bool SameBorderParams(const TBorderParams& a, const TBorderParams& b);
// The part of a width × height source that the parameters show, in source
// pixels, and the corner radius. A degenerate or off-image result gives
// the whole source.
void CalcBorderSourceRect(TFloatRect& rect, const TBorderParams& params, TPoint size, float pixelAspect,
                          float& radius);
