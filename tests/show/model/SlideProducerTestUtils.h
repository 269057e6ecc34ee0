// A project written by the test (Main, Times with the slides' ends, slide,
// dialog and effect sections), its project source and a slide producer over
// it, for the tests of the producer, the cache and slides used as
// transitions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show/model/kvQivSlideUtils3.h"
#include "tests/show/model/QivObjectTestUtils.h"

// The transition reference of a slide section: a dissolve of time ms.
inline std::string Dissolve(int time) {
  return "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=" + std::to_string(time) + "\r\nend\r\n";
}

// A slide section body: a root with one block per name.
inline std::string SlideTree(const std::vector<std::string>& blocks, const std::string& keys = "") {
  std::string tree = keys + "object Container:Root\r\nGUID=root\r\n";
  for (const std::string& guid : blocks) tree += Obj("Text", guid, "W=10\r\nH=10\r\n");
  return tree + "end\r\n";
}

struct TProjectSpec {
  std::vector<int> Stops;               // opt_synchpos1..n
  std::vector<std::string> Slides;      // body of Slide1..n (missing: a tree of one block; "-": no section)
  std::string Main;                     // keys of Main
  std::string Extra;                    // further sections
};

inline std::string ProjectOf(const TProjectSpec& spec) {
  std::string text = "[Main]\r\nProjectFilePath=\r\n" + spec.Main + "\r\n[Times]\r\nopt_slidescount=" +
                     std::to_string(spec.Stops.size()) + "\r\n";
  for (size_t i = 0; i < spec.Stops.size(); ++i)
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(spec.Stops[i]) + "\r\n";
  for (size_t i = 0; i < spec.Stops.size(); ++i) {
    if (i < spec.Slides.size() && spec.Slides[i] == "-") continue;
    text += "[Slide" + std::to_string(i + 1) + "]\r\n";
    text += i < spec.Slides.size() ? spec.Slides[i] : SlideTree({"s" + std::to_string(i)});
  }
  return text + spec.Extra;
}

// The producer of a project, its view 1920 × 1080 at 100 %.
class TProducerRig {
 public:
  explicit TProducerRig(const TProjectSpec& spec, TObjectKindFactory factory = &BlockFactory) : Kinds(factory) {
    File = LoadIni(ProjectOf(spec));
    EXPECT_TRUE(File);
    Accessor = CreateRealFileAccessor();
    Source = New<TQivSource>(Accessor.get(), File.get());
    Producer = New<TSlideProducer>(Source.get(), false, TQivSlideHost::TEffectResourceCallback(), nullptr);
    Producer->CurrentTiming = New<TRefObject>();
    Producer->SetViewSize({1920, 1080}, 100, 100, false);
  }

  TBlockKinds Kinds;
  TRef<TIniFile> File;
  TRef<TFileAccessor> Accessor;
  TRef<TQivSource> Source;
  TRef<TSlideProducer> Producer;
};
