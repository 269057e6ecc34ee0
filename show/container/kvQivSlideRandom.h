// Slide order lists: a play index maps to the project section of the slide
// through one order list per project path, shared by everything in the
// process that opens that project (slide loader, music, engine). Also the
// shuffle by random keys of the music timeline.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/sxTypes.h"

// One entry of an order: the value being ordered and its sort key.
struct TOrderEntry {
  int32_t Value = 0;
  int32_t Key = 0;
};

class TSlideRandomList : public TRefObject {
 public:
  // One identity entry per slide (opt_slidescount of Times; a count below 1
  // gives none). A project without Main is an assertion failure.
  void Create(TIniFile* project);

  // The value at index, the order first grown to index + 1 entries (each
  // new one its own index) when it is shorter; -1 for a negative index.
  // Safe on any thread: the order is only read and grown under its lock.
  int32_t ValueAt(int32_t index);
  int32_t Count();

 private:
  std::mutex Guard;
  std::vector<TOrderEntry> Order;
};

// The order list of the project's ProjectFilePath (exact text), made on
// first request and kept until the unit ends; null without a path.
TSlideRandomList* GetSlideRandomList(TIniFile* project);
// The section of the slide shown at play index (0 or more): Slide + (the
// order's value + 1), or null when missing or for a negative index. A null
// project is an assertion failure.
TIniList* GetSlideSection(TIniFile* project, int32_t index);

// The most slides a project may have: far above any real show, low enough
// that the tables sized by the count (timings, orders, positions) are held.
constexpr int32_t MaxProjectSlides = 100000;

// The project's slide count (opt_slidescount of Times): below 1 it is 0. A
// slide needs no line of its own (a missing end reads 0), but a damaged
// count above the entries the project holds (the lines of Times and the
// sections), or above MaxProjectSlides, is taken as that, with a log line.
int32_t ProjectSlideCount(TIniFile* project);

// Seeds the process generator with the tick count, draws a key from
// 0 .. 999999 for each entry and sorts the entries by ascending key
// (selection of the largest key; equal keys keep no particular order).
void ShuffleByRandomKeys(TOrderEntry* entries, int32_t count);

// Milliseconds since the system started, in 32 bits (it wraps).
uint32_t GetTickCount();

// Unit end: the lists go.
void DoneQivSlideRandom();
