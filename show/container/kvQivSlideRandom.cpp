/*
 * Maps play positions to slide sections through one order list per project path, and works out a
 * safe slide count for a project. GetSlideRandomList keeps the lists in a table guarded by a mutex
 * and creates each one on first request; GetSlideSection reads a value through ValueAt, which
 * grows the order on demand. ProjectSlideCount caps a damaged count using the entries and the
 * slide numbers the project names. ShuffleByRandomKeys and GetTickCount order entries by keys
 * drawn from a generator seeded with the tick count. DoneQivSlideRandom empties the table.
 */
#include "show/container/kvQivSlideRandom.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <chrono>
#include <map>
#include <utility>

#include "core/kvRandom.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"

namespace {

const char* const KvQivSlideRandomUnit = "kvQivSlideRandom";

struct TListTable {
  std::mutex Guard;
  std::map<UnicodeString, TRef<TSlideRandomList>> Lists;
};

TListTable& Table() {
  // A function-local static is built on first use.
  static TListTable table;
  return table;
}

}  // namespace

void TSlideRandomList::Create(TIniFile* project) {
  TRefObject::Create();
  Assert(project && project->FindSection(u"Main"), u"", KvQivSlideRandomUnit, 153);
  int32_t count = ProjectSlideCount(project);
  Order.resize(size_t(count));
  // Identity order: entry i holds slide i.
  for (int32_t i = 0; i < count; ++i) Order[size_t(i)].Value = i;
}

int32_t TSlideRandomList::ValueAt(int32_t index) {
  if (index < 0) return -1;
  std::lock_guard<std::mutex> lock(Guard);
  // For a size of 3 and index 5, the order grows to 6 entries, and entries 3, 4 and 5 hold 3, 4
  // and 5.
  if (Order.size() <= size_t(index)) {
    size_t from = Order.size();
    Order.resize(size_t(index) + 1);
    for (size_t i = from; i < Order.size(); ++i) Order[i].Value = int32_t(i);
  }
  return Order[size_t(index)].Value;
}

int32_t TSlideRandomList::Count() {
  std::lock_guard<std::mutex> lock(Guard);
  return int32_t(Order.size());
}

TSlideRandomList* GetSlideRandomList(TIniFile* project) {
  UnicodeString path = TIniList::ReadString(project->FindSection(u"Main"), u"ProjectFilePath", u"");
  if (path.empty()) return nullptr;
  TListTable& table = Table();
  std::lock_guard<std::mutex> lock(table.Guard);
  // Looked up and created under the table lock, so two threads asking for the same path share one
  // list. The returned pointer stays valid while the table holds it.
  TRef<TSlideRandomList>& list = table.Lists[path];
  if (!list) list = New<TSlideRandomList>(project);
  return list.get();
}

TIniList* GetSlideSection(TIniFile* project, int32_t index) {
  Assert(project != nullptr, u"", KvQivSlideRandomUnit, 101);
  if (index < 0) return nullptr;
  int32_t slide = index;
  if (TSlideRandomList* list = GetSlideRandomList(project)) slide = list->ValueAt(index);
  // INT32_MAX is rejected because slide + 1 would overflow.
  if (slide < 0 || slide == INT32_MAX) return nullptr;
  return project->FindSection(u"Slide" + IntToStr(slide + 1));
}

namespace {
// The number n of a name written prefix + n (prefix in any case, n as the
// project writes numbers: no sign, no leading zero), else 0.
int32_t NumberAfter(const TByteString& name, std::string_view prefix) {
  std::string_view text = name.View();
  // At most nine digits, so n stays at or below 999999999 and fits in int32. A bare prefix reads
  // 0.
  if (text.size() <= prefix.size() || text.size() > prefix.size() + 9) return 0;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return 0;
  // "Slide012" gives 0; "Slide12" gives 12.
  if (text[prefix.size()] == '0') return 0;
  int32_t n = 0;
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// The highest slide the project names: its sections SlideN and the ends
// opt_synchposN of Times.
int32_t HighestNamedSlide(TIniFile* project, TIniList* times) {
  int32_t highest = 0;
  for (int32_t i = 0; i < project->Count(); ++i)
    if (TIniItem* item = project->GetItem(i); !item->IsKey())
      highest = std::max(highest, NumberAfter(item->GetNameBytes(), "slide"));
  for (int32_t i = 0; i < times->Count(); ++i)
    if (TIniItem* item = times->GetItem(i); item->IsKey())
      highest = std::max(highest, NumberAfter(item->GetNameBytes(), "opt_synchpos"));
  return highest;
}
}  // namespace

int32_t ProjectSlideCount(TIniFile* project) {
  TIniList* times = TIniFile::FindSection(project, u"Times");
  if (!times) return 0;
  int32_t count = TIniItem::GetInt(times->FindKey(u"opt_slidescount"), 0);
  if (count <= 0) return 0;
  // A slide needs no line of its own, but a count beyond both the entries
  // the project holds (the lines of Times and the sections) and the highest
  // slide it names would build that many empty slides out of a few bytes.
  int64_t entries = int64_t(times->Count()) + project->Count();
  if (count <= entries && count <= MaxProjectSlides) return count;
  // For example, with count 50, 5 lines in Times and 10 sections, entries is 15. A section Slide40
  // makes held max(15, 40) = 40, so 50 is logged and 40 is returned; a count of 40 would be kept.
  int32_t held = int32_t(std::min<int64_t>(std::max<int64_t>(entries, HighestNamedSlide(project, times)),
                                           MaxProjectSlides));
  if (count <= held) return count;
  GetLog()->Write(u"ProjectSlideCount: opt_slidescount " + IntToStr(count) + u" is damaged, taken as " +
                  IntToStr(held));
  return held;
}

void ShuffleByRandomKeys(TOrderEntry* entries, int32_t count) {
  RandSeed = GetTickCount();
  for (int32_t i = 0; i < count; ++i) entries[i].Key = Random(1000000);
  while (count > 1) {
    int32_t largest = 0;
    for (int32_t i = count - 1; i >= 1; --i)
      if (entries[i].Key > entries[largest].Key) largest = i;
    --count;
    if (largest != count) std::swap(entries[largest], entries[count]);
  }
}

uint32_t GetTickCount() {
  auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  // Cut to 32 bits, so the value wraps.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

void DoneQivSlideRandom() {
  TListTable& table = Table();
  std::map<UnicodeString, TRef<TSlideRandomList>> lists;
  {
    std::lock_guard<std::mutex> lock(table.Guard);
    // The lists are moved out under the lock and released when the local map goes out of scope,
    // after the lock is dropped.
    lists.swap(table.Lists);
  }
}
