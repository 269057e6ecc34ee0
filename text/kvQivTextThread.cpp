/*
 * Runs image tasks on one worker thread through a list guarded by the queue's monitor. Entries
 * before FirstPending have been taken by the worker; the rest wait and are taken in list order.
 * The list holds one counted reference per task: it is handed in with Detach and taken back with
 * Adopt or Release, and each of these functions releases references only after it leaves the
 * monitor. CalcBorderSourceRect turns framing, zoom, pan and crop percentages into a source
 * rectangle.
 */
#include "text/kvQivTextThread.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"

namespace {
// How long a stop request waits for the worker, and in which steps.
constexpr int64_t StopWaitMs = 500;
// The stop request sleeps in these steps until the worker reports Stopped or 500 ms have passed,
// so the last step can run past the limit.
constexpr uint32_t StopStepMs = 100;

TImageTask* TaskAt(TList* tasks, int32_t index) {
  return static_cast<TImageTask*>(static_cast<TRefObject*>(tasks->GetItem(index)));
}
}  // namespace

// TImageTask

void TImageTask::Dispose() {
  Result.reset();
  Result2.reset();
  TRefObject::Dispose();
}

// TImageTaskQueue

void TImageTaskQueue::Create() {
  TActiveMonitor::Create();
  Tasks = New<TList>();
}

void TImageTaskQueue::Dispose() {
  if (Tasks) FreeListItems(Tasks);
  Tasks.reset();
  TActiveMonitor::Dispose();
}

bool TImageTaskQueue::Start() {
  return StartWork([this] { Run(); }, false);
}

void TImageTaskQueue::Run() {
  try {
    for (;;) {
      // The worker's own reference: a stop request may release the listed
      // one while the task runs.
      TRef<TImageTask> task;
      {
        TLockGuard guard(*this);
        // Every post, cancel and stop request enters the monitor, which
        // ends the wait.
        while (!TerminateRequested && FirstPending >= Tasks->Count()) Wait();
        if (TerminateRequested) {
          Stopped = true;
          return;
        }
        task = TRef<TImageTask>::Share(TaskAt(Tasks.get(), FirstPending));
        // Advancing FirstPending marks the task as started: posting no longer replaces it, and
        // cancelling only flags it.
        ++FirstPending;
      }
      RunTask(task.get());
    }
  } catch (...) {
    TLockGuard guard(*this);
    Stopped = true;
    // Stopped is set before the rethrow, so later posts are refused and a stop request does not
    // wait.
    throw;
  }
}

void TImageTaskQueue::RunTask(TImageTask* task) {
  try {
    // Handler failures are logged and swallowed, so one failing task does not end the worker.
    if (task->Handler) task->Handler(task);
  } catch (const std::exception& e) {
    GetLog()->Write(u"TImageTaskQueue: task " + task->Key + u" failed: " + StdUtf8ToUnicode(e.what()));
  } catch (...) {
    GetLog()->Write(u"TImageTaskQueue: task " + task->Key + u" failed");
  }
  bool cancelled = false;
  int32_t index = -1;
  {
    TLockGuard guard(*this);
    cancelled = task->State == itsCancelled;
    // After a stop request has emptied the list the task is not found; index stays -1 and the
    // list's reference is not released here.
    index = Tasks->IndexOf(task);
    if (index >= 0) {
      Tasks->Delete(index);
      // Removing a started entry shifts the pending ones down by one, so FirstPending follows.
      if (index < FirstPending) --FirstPending;
    }
  }
  if (cancelled) {
    task->Result.reset();
    task->Result2.reset();
  } else if (OnTaskDone) {
    try {
      // Only std::exception is caught here; any other exception leaves RunTask and ends the worker
      // through Run.
      OnTaskDone(task);
    } catch (const std::exception& e) {
      GetLog()->Write(u"TImageTaskQueue: delivery of " + task->Key + u" failed: " + StdUtf8ToUnicode(e.what()));
    }
  }
  // The listed reference, released outside the lock.
  if (index >= 0) task->Release();
}

// Task operations

TRef<TImageTask> TakePendingTask(TImageTaskQueue* queue, const UnicodeString& key) {
  TList* tasks = queue->Tasks.get();
  // Only pending entries are searched; callers hold the monitor.
  for (int32_t i = std::max(queue->FirstPending, 0); i < tasks->Count(); ++i) {
    TImageTask* task = TaskAt(tasks, i);
    if (task->Key != key) continue;
    tasks->Delete(i);
    // The list's reference passes to the returned pointer, so dropping it releases the task.
    return TRef<TImageTask>::Adopt(task);
  }
  return nullptr;
}

void PostImageTask(TImageTaskQueue* queue, TImageTaskHandler handler, const UnicodeString& key,
                   const UnicodeString& sourceName, const UnicodeString& targetName, uint8_t taskFlag) {
  if (!queue) return;
  TRef<TImageTask> task = New<TImageTask>();
  task->SourceName = sourceName;
  task->TargetName = targetName;
  task->Handler = std::move(handler);
  task->Key = key;
  task->TaskFlag = taskFlag;
  TRef<TImageTask> replaced;
  {
    TLockGuard guard(*queue);
    if (!queue->Stopped) {
      replaced = TakePendingTask(queue, key);
      // The new reference goes to the list only when Add succeeds.
      if (queue->Tasks->Add(task.get()) >= 0) task.Detach();
    }
  }
  // The replaced task (and a task the queue refused) go here, outside the
  // lock.
}

void CancelImageTask(TImageTaskQueue* queue, const UnicodeString& key) {
  if (!queue) return;
  TRef<TImageTask> pending;
  TLockGuard guard(*queue);
  if (!queue->Stopped && queue->Tasks->Count() > 0) {
    TList* tasks = queue->Tasks.get();
    // Started tasks are only flagged, so RunTask drops their results instead of delivering them.
    int32_t started = std::min(queue->FirstPending, tasks->Count());
    for (int32_t i = 0; i < started; ++i) {
      TImageTask* task = TaskAt(tasks, i);
      if (task->Key == key) task->State = itsCancelled;
    }
    pending = TakePendingTask(queue, key);
  }
}

void StopImageTaskQueue(TImageTaskQueue* queue) {
  if (!queue) return;
  std::vector<TRef<TImageTask>> dropped;
  TLockGuard guard(*queue);
  queue->Terminate();
  int64_t start = GetTimeMs();
  while (!queue->Stopped && GetTimeMs() - start < StopWaitMs) queue->SleepUnlocked(StopStepMs);
  // Stopped is forced even while the worker still runs a task, so the list can be emptied; RunTask
  // then finds its task gone.
  queue->Stopped = true;
  TList* tasks = queue->Tasks.get();
  dropped.reserve(size_t(tasks->Count()));
  for (int32_t i = 0; i < tasks->Count(); ++i) dropped.push_back(TRef<TImageTask>::Adopt(TaskAt(tasks, i)));
  tasks->Clear();
  queue->FirstPending = 0;
  // dropped releases the tasks here, outside the lock.
}

// Border parameters

bool SameBorderParams(const TBorderParams& a, const TBorderParams& b) {
  return a.Radius == b.Radius && SameColor(a.BorderColor, b.BorderColor, false) && a.CropLeft == b.CropLeft &&
         a.CropTop == b.CropTop && a.CropRight == b.CropRight && a.CropBottom == b.CropBottom &&
         a.RoundCorners == b.RoundCorners && a.Crop == b.Crop && a.Frame == b.Frame && a.Aspect == b.Aspect &&
         a.Zoom == b.Zoom && a.PanX == b.PanX && a.PanY == b.PanY;
}

void CalcBorderSourceRect(TFloatRect& rect, const TBorderParams& params, TPoint size, float pixelAspect,
                          float& radius) {
  const TFloatRect source{0, 0, float(size.X), float(size.Y)};
  radius = 0;
  // An empty source has no part to show (and no aspect to frame by).
  if (size.X <= 0 || size.Y <= 0) {
    rect = source;
    return;
  }
  // A pixel aspect at or near zero counts as square pixels.
  if (pixelAspect <= 0.001f) pixelAspect = 1.0f;
  double w = double(size.X) * pixelAspect;
  double h = size.Y;
  double left = 0, top = 0, right = w, bottom = h;
  double windowWidth = w, windowHeight = h;
  if (params.Frame) {
    double aspect = params.Aspect <= 0.001f ? w / h : params.Aspect;
    double x0, y0, x1, y1;
    // The frame is the largest rectangle of the wanted aspect centred in the picture: 400 × 300
    // with aspect 1 gives x from 50 to 350 and y from 0 to 300.
    if (w / h < aspect) {
      double fh = w / aspect;
      x0 = 0;
      x1 = w;
      y0 = (h - fh) / 2;
      y1 = (h + fh) / 2;
    } else {
      double fw = h * aspect;
      y0 = 0;
      y1 = h;
      x0 = (w - fw) / 2;
      x1 = (w + fw) / 2;
    }
    double zoom = params.Zoom;
    // Zoom is the window's size in percent of the frame; outside 0.001 to 100 it counts as 100.
    if (zoom < 0.001 || zoom > 100) zoom = 100;
    windowWidth = (x1 - x0) * zoom / 100;
    windowHeight = (y1 - y0) * zoom / 100;
    left = x0 + ((x1 - x0) - windowWidth) / 2;
    top = y0 + ((y1 - y0) - windowHeight) / 2;
    double panX = std::clamp(double(params.PanX), -100.0, 100.0);
    double panY = std::clamp(double(params.PanY), -100.0, 100.0);
    // Pan moves the window by up to half the spare size of the whole picture: at zoom 50 the
    // window above is 150 wide at x 125, and pan 100 moves it by (400 − 150) / 2 = 125, to x 250.
    left += (w - windowWidth) / 2 * panX / 100;
    top += (h - windowHeight) / 2 * panY / 100;
    right = left + windowWidth;
    bottom = top + windowHeight;
  }
  // The radius is a percentage of the window height, taken before cropping.
  radius = params.RoundCorners ? float(windowHeight * params.Radius / 100) : 0.0f;
  if (params.Crop) {
    // Crop percentages are of the window, not of the picture.
    left += params.CropLeft / 100.0 * windowWidth;
    top += params.CropTop / 100.0 * windowHeight;
    right -= params.CropRight / 100.0 * windowWidth;
    bottom -= params.CropBottom / 100.0 * windowHeight;
  }
  TFloatRect r{float(left / pixelAspect), float(top), float(right / pixelAspect), float(bottom)};
  // A rectangle thinner than 0.001 is widened by one unit, to the left when it lies within about a
  // unit of the right edge.
  if (r.Right - r.Left < 0.001f) {
    if (source.Right - r.Right < 1.01f)
      r.Left -= 1;
    else
      r.Right += 1;
  }
  if (r.Bottom - r.Top < 0.001f) {
    if (source.Bottom - r.Bottom < 1.01f)
      r.Top -= 1;
    else
      r.Bottom += 1;
  }
  TFloatRect clipped{std::max(r.Left, source.Left), std::max(r.Top, source.Top), std::min(r.Right, source.Right),
                     std::min(r.Bottom, source.Bottom)};
  bool valid = r.Right > r.Left && r.Bottom > r.Top && clipped.Right > clipped.Left && clipped.Bottom > clipped.Top;
  // A rectangle that is empty before or after clipping falls back to the whole picture.
  rect = valid ? clipped : source;
}
