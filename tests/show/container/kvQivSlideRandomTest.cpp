/*
 * Tests the per-project slide play order: how play indexes map to SlideN sections, how a project
 * path keeps one order list that grows when a later index is asked for, how reads behave while
 * several threads extend the list, and how ShuffleByRandomKeys orders entries. ProjectAt builds
 * the project text, and SectionNumber reads back which section a lookup returned. The fixture
 * releases the process-wide lists after each test, so no test sees another's order.
 */
#include "show/container/kvQivSlideRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/show/container/ProjectTestFiles.h"
#include "tests/support/AssertionText.h"
#include "tests/support/RandomSeed.h"

namespace {

// Builds a project with the given path and slide count, one end per slide at i*1000 ms, and four
// more sections than slides, each holding n=i, so lookups past the count still find a section.
// With slides=3 this gives ends 1000, 2000 and 3000 and sections Slide1 to Slide7 with n=1 to 7.
// With slides=-3 there are no ends and one section, since -3+4 is 1.
std::string ProjectAt(const std::string& path, int slides) {
  std::string text = "[Main]\r\nProjectFilePath=" + path + "\r\n[Times]\r\nopt_slidescount=" + std::to_string(slides) +
                     "\r\n";
  for (int i = 1; i <= slides; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 1000) + "\r\n";
  for (int i = 1; i <= slides + 4; ++i) text += "[Slide" + std::to_string(i) + "]\r\nn=" + std::to_string(i) + "\r\n";
  return text;
}

// Only the first character of n is read as a digit, which is enough for sections 1 to 9. A null
// section gives -1 and a missing n gives 0.
int SectionNumber(TIniList* section) { return section ? TIniList::ReadString(section, u"n", u"0")[0] - u'0' : -1; }

// The process keeps one order list per project path until the unit ends:
// the lists a test made go with it, so that a second run starts afresh.
class kvQivSlideRandom : public testing::Test {
 protected:
  void TearDown() override { DoneQivSlideRandom(); }
};

TEST_F(kvQivSlideRandom, PlayIndexesMapToSlideSections) {
  // An empty project path gets no order list, so index 4 maps straight to Slide5. Both a negative
  // index and index 20, beyond the seven sections, give null.
  TRef<TIniFile> unnamed = Project(ProjectAt("", 3));
  EXPECT_EQ(GetSlideRandomList(unnamed.get()), nullptr);
  EXPECT_EQ(SectionNumber(GetSlideSection(unnamed.get(), 4)), 5);
  EXPECT_EQ(GetSlideSection(unnamed.get(), -1), nullptr);
  EXPECT_EQ(GetSlideSection(unnamed.get(), 20), nullptr);

  TRef<TIniFile> project = Project(ProjectAt("C:\\Shows\\a.qiv", 3));
  // With a path, the list starts at the slide count (3).
  TSlideRandomList* list = GetSlideRandomList(project.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count(), 3);
  // Index 5 grows the list to six entries; the order maps it to value 5, that is, Slide6.
  EXPECT_EQ(SectionNumber(GetSlideSection(project.get(), 5)), 6);
  EXPECT_EQ(list->Count(), 6);
  // A negative index returns null without growing the list.
  EXPECT_EQ(GetSlideSection(project.get(), -2), nullptr);
  EXPECT_EQ(list->Count(), 6);

  // One list per path, compared exactly.
  TRef<TIniFile> same = Project(ProjectAt("C:\\Shows\\a.qiv", 1));
  // The second project's count of 1 still yields the first list, because only the path selects it.
  EXPECT_EQ(GetSlideRandomList(same.get()), list);
  TRef<TIniFile> otherCase = Project(ProjectAt("C:\\Shows\\A.qiv", 3));
  // Paths differing only in letter case get separate lists.
  EXPECT_NE(GetSlideRandomList(otherCase.get()), list);

  // A negative count gives an empty order; a damaged count, far above any
  // show, sizes it by the entries the project holds (two sections, one line).
  TRef<TIniFile> negative = Project(ProjectAt("C:\\Shows\\negative.qiv", -3));
  EXPECT_EQ(GetSlideRandomList(negative.get())->Count(), 0);
  TRef<TIniFile> damaged = Project("[Main]\r\nProjectFilePath=C:\\Shows\\damaged.qiv\r\n[Times]\r\nopt_slidescount=2000000000\r\n");
  EXPECT_EQ(GetSlideRandomList(damaged.get())->Count(), 3);

  // A null project trips the assertion inside GetSlideSection; AssertionText returns its message
  // instead of ending the test.
  EXPECT_EQ(AssertionText([] { GetSlideSection(nullptr, 0); }), "Assertion failed (kvQivSlideRandom, line 101)");
  // A project without a Main section fails an assertion when the order list is constructed.
  TRef<TIniFile> noMain = Project("[Main2]\r\nProjectFilePath=x\r\n");
  EXPECT_EQ(AssertionText([&] { New<TSlideRandomList>(noMain.get()); }),
            "Assertion failed (kvQivSlideRandom, line 153)");
}

// The list starts with two entries. The four threads each read 2000 indexes spread by a stride of
// 7 over 0 to 2999, so reads and growth overlap. Every value must still equal its index.
TEST_F(kvQivSlideRandom, ReadersAndGrowersShareTheOrderSafely) {
  TRef<TIniFile> project = Project(ProjectAt("C:\\Shows\\threads.qiv", 2));
  TSlideRandomList* list = GetSlideRandomList(project.get());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int32_t i = 0; i < 2000; ++i)
        if (list->ValueAt((i * 7 + t) % 3000) != (i * 7 + t) % 3000) ++wrong;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(kvQivSlideRandom, ShuffleByRandomKeysSortsByKey) {
  TRandomSeed found(RandSeed);  // the shuffle seeds the process generator
  for (int32_t count : {0, 1, 2, 5, 50}) {
    // One extra entry past the count is keyed -1, so the test can see whether the shuffle writes
    // beyond the count.
    std::vector<TOrderEntry> entries(size_t(count) + 1);
    for (int32_t i = 0; i <= count; ++i) entries[size_t(i)] = TOrderEntry{i, -1};
    ShuffleByRandomKeys(entries.data(), count);
    // Each key is expected in the range 0 to 999999, and the keys must be non-decreasing across
    // the shuffled range.
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_GE(entries[size_t(i)].Key, 0);
      EXPECT_LT(entries[size_t(i)].Key, 1000000);
      if (i > 0) {
        EXPECT_LE(entries[size_t(i - 1)].Key, entries[size_t(i)].Key);
      }
    }
    EXPECT_EQ(entries[size_t(count)].Key, -1) << "nothing past the count is touched";
    // The values, once sorted back, must be exactly 0 to count-1, so the shuffle only reorders
    // entries and never drops or duplicates one. Count 0 checks the sentinel alone.
    std::vector<int32_t> values;
    for (int32_t i = 0; i < count; ++i) values.push_back(entries[size_t(i)].Value);
    std::sort(values.begin(), values.end());
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(values[size_t(i)], i);
  }
}

}  // namespace
