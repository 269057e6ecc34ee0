#include "engine/kvQivSlideSupplier.h"

#include <gtest/gtest.h>

#include "show/model/kvQivSlide.h"
#include "tests/engine/EngineTestUtils.h"
#include "tests/media/MusicTestProjects.h"

namespace {

// The loader over the show model's producer: stacks of the built slides
// arrive with their spans, and the same container keeps its entry.
TEST(kvQivSlideSupplier, LoaderDeliversTheModelsSlides) {
  TRef<TTestApplication> app = New<TTestApplication>();
  TRef<TFakeDrawController> controller = New<TFakeDrawController>();
  TRef<TQivSource> source = TMusicShow({5000, 10000}).Source();
  std::vector<TRef<TSlidesCache>> stacks;
  std::atomic<int32_t> built{0};
  TRef<TQivSlideLoader> loader = New<TQivSlideLoader>(
      source.get(), false, controller.get(), nullptr, [&](TSlideStackEntry*) { ++built; },
      [&](TSlidesCache* stack) { stacks.push_back(TRef<TSlidesCache>::Share(stack)); }, 0, 2);
  ASSERT_NE(dynamic_cast<TProducerSupplier*>(loader->Supplier.get()), nullptr);
  ASSERT_TRUE(PumpUntil(app.get(), [&] { return !stacks.empty() && stacks.back()->Count() == 2; }));
  TSlidesCache* last = stacks.back().get();
  EXPECT_EQ(last->Item(0)->Span.Start, 0);
  EXPECT_EQ(last->Item(0)->Span.Stop, 5000);
  EXPECT_EQ(last->Item(1)->Span.Stop, 10000);
  ASSERT_NE(last->Item(0)->GetContainer(), nullptr);
  EXPECT_GT(last->Item(0)->GetContainerSize().X, 0);
  EXPECT_EQ(last->Item(0)->GetPreloadState(nullptr, 0), 2);
  EXPECT_GE(built.load(), 2);
  if (stacks.size() >= 2) {
    EXPECT_EQ(stacks[stacks.size() - 2]->Item(0), last->Item(0));
  }
  TRect view = loader->Supplier->GetViewRect(TPoint{800, 600});
  EXPECT_GT(view.Width(), 0);
  loader->Terminate();
  loader->WaitFinished();
  loader.reset();
  stacks.clear();
  app->DispatchAllPosted();
}

// Slides built before the composer had a device are visited again once it
// has one: the built callback runs again for those picked, and the same set
// is handed over again so that its owner sees them ready.
TEST(kvQivSlideSupplier, RevisitedSlidesAreBuiltAgainAndHandedOverAgain) {
  TRef<TTestApplication> app = New<TTestApplication>();
  TRef<TFakeDrawController> controller = New<TFakeDrawController>();
  TRef<TQivSource> source = TMusicShow({5000, 10000}).Source();
  std::vector<TRef<TSlidesCache>> stacks;
  std::mutex lock;
  std::vector<double> built;  // the start of each slide built
  TRef<TQivSlideLoader> loader = New<TQivSlideLoader>(
      source.get(), false, controller.get(), nullptr,
      [&](TSlideStackEntry* entry) {
        std::lock_guard guard(lock);
        built.push_back(entry->Span.Start);
      },
      [&](TSlidesCache* stack) { stacks.push_back(TRef<TSlidesCache>::Share(stack)); }, 0, 2);
  ASSERT_TRUE(PumpUntil(app.get(), [&] { return !stacks.empty() && stacks.back()->Count() == 2; }));
  ASSERT_TRUE(PumpUntil(app.get(), [&] { return loader->IsSettledAt(0); }));
  app->DispatchAllPosted();
  const size_t handed = stacks.size();
  const std::vector<double> before = [&] {
    std::lock_guard guard(lock);
    return built;
  }();

  loader->Supplier->RevisitBuilt([](TSlideStackEntry*) { return false; });
  app->DispatchAllPosted();
  EXPECT_EQ(stacks.size(), handed) << "nothing picked: nothing handed over";

  loader->Supplier->RevisitBuilt([](TSlideStackEntry* entry) { return entry->Span.Start == 5000; });
  ASSERT_TRUE(PumpUntil(app.get(), [&] { return stacks.size() > handed; }));
  {
    std::lock_guard guard(lock);
    std::vector<double> expected = before;
    expected.push_back(5000);
    EXPECT_EQ(built, expected);
  }
  ASSERT_EQ(stacks.back()->Count(), 2);
  EXPECT_EQ(stacks.back()->Item(0), stacks[handed - 1]->Item(0));
  EXPECT_EQ(stacks.back()->Item(1), stacks[handed - 1]->Item(1));
  loader->Terminate();
  loader->WaitFinished();
  loader.reset();
  stacks.clear();
  app->DispatchAllPosted();
}

// A show without slides gives its pre-roll, the show's background up to its
// start, and the loader wants nothing more: the engine, which waits for as
// many slides as the loader needs, plays it to its end.
TEST(kvQivSlideSupplier, AShowWithoutSlidesGivesItsPreRoll) {
  TRef<TTestApplication> app = New<TTestApplication>();
  TRef<TFakeDrawController> controller = New<TFakeDrawController>();
  TRef<TQivSource> source = TMusicShow({}).Source();
  std::vector<TRef<TSlidesCache>> stacks;
  TRef<TQivSlideLoader> loader = New<TQivSlideLoader>(
      source.get(), false, controller.get(), nullptr, [](TSlideStackEntry*) {},
      [&](TSlidesCache* stack) { stacks.push_back(TRef<TSlidesCache>::Share(stack)); }, 0, 3);
  EXPECT_EQ(loader->NeededCount, 1);
  ASSERT_TRUE(PumpUntil(app.get(), [&] { return !stacks.empty(); }));
  TSlidesCache* stack = stacks.back().get();
  ASSERT_EQ(stack->Count(), 1);
  EXPECT_EQ(stack->Item(0)->Span.Stop, 0);
  EXPECT_NE(stack->Item(0)->GetContainer(), nullptr);
  EXPECT_TRUE(stack->Covers(0));
  loader->Terminate();
  loader->WaitFinished();
  loader.reset();
  stacks.clear();
  app->DispatchAllPosted();
}

// A stack still held when its loader has ended (queued to an engine that
// closed the show) keeps its slides' host: their objects reach it as they
// go.
TEST(kvQivSlideSupplier, StacksOutlivingTheirLoaderKeepTheSlideHost) {
  TRef<TTestApplication> app = New<TTestApplication>();
  TRef<TFakeDrawController> controller = New<TFakeDrawController>();
  TMusicShow show({5000});
  show.Slides[1] =
      "object Container:Root\r\nGUID=root\r\nobject o:Text\r\nGUID=t\r\nText=\"x\"\r\nW=10\r\nH=10\r\nend\r\n"
      "end\r\n";
  TRef<TQivSource> source = show.Source();
  std::vector<TRef<TSlidesCache>> stacks;
  TRef<TQivSlideLoader> loader = New<TQivSlideLoader>(
      source.get(), false, controller.get(), nullptr, [](TSlideStackEntry*) {},
      [&](TSlidesCache* stack) { stacks.push_back(TRef<TSlidesCache>::Share(stack)); }, 0, 1);
  ASSERT_TRUE(PumpUntil(app.get(), [&] { return !stacks.empty() && stacks.back()->Count() == 1; }));
  auto* slide = dynamic_cast<TQivSlide*>(stacks.back()->Item(0)->GetContainer());
  ASSERT_NE(slide, nullptr);
  ASSERT_GT(slide->GetChildCount(), 0);
  loader->Terminate();
  loader->WaitFinished();
  loader.reset();
  EXPECT_TRUE(slide->GetSlideHost()->Accessor) << "the host lives as long as its slides";
  stacks.clear();
  app->DispatchAllPosted();
}

}  // namespace
