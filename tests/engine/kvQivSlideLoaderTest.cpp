#include "engine/kvQivSlideLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "render3d/DrawManager3D3.h"
#include "tests/engine/EngineTestUtils.h"
#include "tests/media/MusicTestProjects.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/AssertionText.h"

namespace {

TEST(kvQivSlidesCache, CoversOneWholeSlideOrAnOverlappingPair) {
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000, 500, 1000));
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000, 1000, 0));
  struct TCase {
    std::vector<TSlideStackEntry*> Entries;
    double Time;
    bool Covers;
  } cases[] = {
      {{a.get()}, 500, true},              // A alone, its incoming part done
      {{a.get()}, 499, false},             // still coming in: needs the slide before
      {{a.get()}, 5500, false},            // going out: needs the next slide
      {{a.get(), b.get()}, 5500, true},    // the pair of the transition
      {{a.get(), b.get()}, 6000, true},    // B alone from its Start + InLength
      {{a.get(), b.get()}, 10001, false},  // past both
      {{}, 0, false},
  };
  for (const TCase& c : cases) {
    TRef<TSlidesCache> stack = New<TSlidesCache>(nullptr);
    stack->Fill(c.Entries.data(), int32_t(c.Entries.size()) - 1, int32_t(c.Entries.size()), true);
    EXPECT_EQ(stack->Covers(c.Time), c.Covers) << c.Entries.size() << " slides at " << c.Time;
  }
}

TEST(kvQivSlidesCache, FillBeyondThreeFailsAssignClearsFirst) {
  TRef<TFakeSlideEntry> e[4];
  for (int i = 0; i < 4; ++i) e[i] = New<TFakeSlideEntry>("E", Span(0, 1000));
  TSlideStackEntry* one[] = {e[0].get()};
  TSlideStackEntry* three[] = {e[1].get(), e[2].get(), e[3].get()};
  TRef<TSlidesCache> stack = New<TSlidesCache>(nullptr);
  stack->Fill(one, 0, 1, true);
  EXPECT_EQ(AssertionText([&] { stack->Fill(three, 2, 3, true); }), "Assertion failed (kvQivSlideLoader, line 130)");
  EXPECT_EQ(stack->Count(), 1);

  TRef<TSlidesCache> full = New<TSlidesCache>(nullptr);
  full->Fill(three, 2, 3, true);
  stack->ReleaseAll();
  stack->Fill(one, 0, 1, true);
  stack->ReleaseAll();
  stack->Assign(full.get(), true);
  EXPECT_EQ(stack->Count(), 3);
  EXPECT_EQ(stack->Item(2), e[3].get());
  EXPECT_EQ(stack->Item(3), nullptr);
  stack->ReleaseAll();
  EXPECT_EQ(e[3]->GetRefCount(), 2);  // ours and full's
}

class kvQivSlideLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App = New<TTestApplication>();
    Controller = New<TFakeDrawController>();
    Source = TMusicShow({5000, 10000}).Source();
  }
  void TearDown() override {
    if (Loader) {
      Loader->Terminate();
      Loader->WaitFinished();
      Loader.reset();
    }
    App->DispatchAllPosted();
    App.reset();
  }
  TRef<TQivSlideLoader> MakeLoader(double start) {
    return New<TQivSlideLoader>(
        Source.get(), false, Controller.get(), nullptr, [this](TSlideStackEntry*) { ++Built; },
        [this](TSlidesCache* stack) {
          Arrived.push_back(stack->Count());
          Last = TRef<TSlidesCache>::Share(stack);
        },
        start, 3);
  }

  TFakeSupplierScope Supplier;
  TRef<TTestApplication> App;
  TRef<TFakeDrawController> Controller;
  TRef<TQivSource> Source;
  TRef<TQivSlideLoader> Loader;
  std::atomic<int32_t> Built{0};
  std::vector<int32_t> Arrived;
  TRef<TSlidesCache> Last;
};

TEST_F(kvQivSlideLoaderTest, EmptyViewGivesTheProducerTenByTen) {
  Controller->SetViewRect(TRect{0, 0, 0, 0});
  Loader = MakeLoader(0);
  std::vector<TPoint> sizes = Supplier->TakeViewSizes();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes[0].X, 10);
  EXPECT_EQ(sizes[0].Y, 10);
  Controller->SetViewRect(TRect{0, 0, 640, 480});
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return Supplier->GetViewSize().X == 640; }));
  EXPECT_EQ(Supplier->GetViewSize().Y, 480);
}

TEST_F(kvQivSlideLoaderTest, ChangedSetArrivesOnTheUiThreadWithReferences) {
  Loader = MakeLoader(1234);
  EXPECT_GE(Loader->Id, 1);
  EXPECT_EQ(LastSlideLoaderId(), Loader->Id);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000));
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000));
  Supplier->Publish({a, b});
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return !Arrived.empty(); }));
  EXPECT_EQ(Arrived, std::vector<int32_t>{2});
  EXPECT_EQ(Built.load(), 2);
  EXPECT_EQ(Last->Owner, Loader.get());
  EXPECT_EQ(Last->Item(1), b.get());
  EXPECT_EQ(a->TimeSource->Get(), 1234);
  EXPECT_EQ(b->GetRefCount(), 2);  // ours and the stack's
  Loader->SetTime(2000);
  EXPECT_EQ(a->TimeSource->Get(), 2000);
}

// A slide whose resources fail does not end the worker: its stack arrives,
// the failure is logged, the slide counts as made and later slides still
// come.
TEST_F(kvQivSlideLoaderTest, ASlideWhoseResourcesFailLeavesTheWorkerRunning) {
  Loader = New<TQivSlideLoader>(
      Source.get(), false, Controller.get(), nullptr,
      [this](TSlideStackEntry*) {
        ++Built;
        throw std::runtime_error("damaged picture");
      },
      [this](TSlidesCache* stack) { Arrived.push_back(stack->Count()); }, 0, 3);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000));
  Supplier->Publish({a});
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return !Arrived.empty(); }));
  EXPECT_TRUE(a->ResourcesMade.load());
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000));
  Supplier->Publish({a, b});
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return Arrived.size() >= 2; })) << "the worker ended";
  EXPECT_EQ(Arrived.back(), 2);
  EXPECT_GE(Built.load(), 2);
}

// A waiter for slides learns when none will come for the time: after a
// pass of the worker that built nothing, with every stack made before it
// already posted.
TEST_F(kvQivSlideLoaderTest, SettledOnceAPassFindsNothingToBuild) {
  std::atomic<bool> release{false};
  Supplier->OnUpdate = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Loader = MakeLoader(1000);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000));
  Supplier->Publish({a});
  EXPECT_FALSE(Loader->IsSettledAt(1000)) << "no pass has run";
  release = true;
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return Loader->IsSettledAt(1000); }));
  App->DispatchAllPosted();
  EXPECT_EQ(Arrived, std::vector<int32_t>{1});
  EXPECT_FALSE(Loader->IsSettledAt(2000));
}

// Slides built before the composer had a device get their resources once
// it has one, which takes a busy machine seconds for a few photos: the
// worker is not settled until it has made them and handed them over.
TEST_F(kvQivSlideLoaderTest, NotSettledWhileItMakesTheResourcesOfItsSlides) {
  InstallRecordingBackEnd();
  TRef<TDrawDevice> device = New<TDrawDevice>(THandle(1));
  device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, 0);
  TRef<T3DScreen> screen = New<T3DScreen>();
  screen->AssignDevice(device.get());
  TRef<T3DDrawer> drawer = New<T3DDrawer>(screen.get());
  Controller->Drawer = drawer.get();
  std::atomic<bool> making{false}, release{false};
  Supplier->TracksResources = true;
  Supplier->OnRevisit = [&] {
    making = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Loader = MakeLoader(1000);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000));
  Supplier->Publish({a});
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return Loader->IsSettledAt(1000); })) << "built, no device yet";
  Controller->HasDrawer = true;
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return making.load(); }));
  EXPECT_FALSE(Loader->IsSettledAt(1000)) << "settled while making the slide's resources";
  release = true;
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return Loader->IsSettledAt(1000) && Arrived.size() >= 2; }));
  EXPECT_TRUE(a->ResourcesMade.load());
  Loader->Terminate();
  Loader->WaitFinished();
  Loader.reset();
  Controller->Drawer = nullptr;
  Release3DEngine();
}

// With nothing to build for any time of a span, the worker rests instead of
// looking every 10 ms; a time outside the span is taken up, and stopping
// ends the rest.
TEST_F(kvQivSlideLoaderTest, WithTheSlidesSettledTheWorkerRestsUntilTheTimeLeavesTheirSpan) {
  {
    std::lock_guard guard(Supplier->Lock);
    Supplier->SettledFrom = 0;
    Supplier->SettledTo = 5000;
  }
  Loader = MakeLoader(1000);
  Supplier->Publish({New<TFakeSlideEntry>("A", Span(0, 5000))});
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return Loader->IsSettledAt(1000); }));
  auto updates = [&] {
    std::lock_guard guard(Supplier->Lock);
    return Supplier->Updates;
  };
  const int32_t before = updates();
  Loader->SetTime(2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Looking every 10 ms would be about 30 passes; a busy machine makes fewer.
  EXPECT_LE(updates() - before, 10);
  Loader->SetTime(7000);
  EXPECT_TRUE(PumpUntil(App.get(), [&] { return Loader->IsSettledAt(7000); })) << "a time past the span is taken up";
  Loader->Terminate();
  Loader->WaitFinished();
}

TEST_F(kvQivSlideLoaderTest, NoStackArrivesOnceTheLoaderStopped) {
  Loader = MakeLoader(0);
  Loader->Terminate();
  Loader->WaitFinished();
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000));
  Supplier->Publish({a});
  Supplier->Update(Loader->SharedTime.get());  // what a late pass of the worker would do
  App->DispatchAllPosted();
  EXPECT_TRUE(Arrived.empty());
  EXPECT_EQ(a->GetRefCount(), 1);
}

TEST_F(kvQivSlideLoaderTest, RequiredPartsAreChecked) {
  EXPECT_EQ(AssertionText([&] {
              New<TQivSlideLoader>(
                  Source.get(), false, nullptr, nullptr, nullptr, [](TSlidesCache*) {}, 0, 3);
            }),
            "Assertion failed (kvQivSlideLoader, line 201)");
  Supplier.Next.reset();
  EXPECT_EQ(AssertionText([&] { MakeLoader(0); }), "No slide producer in this test (TFakeSupplierScope, line 1)");
}

}  // namespace
