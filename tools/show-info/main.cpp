// ostrel-show-info FILE: opens a show (a show file or the player with its
// show appended) or a project file on disk ("*.qiv") and prints its
// version, options, timing table and each slide's transition record.
// Transitions that "default" picks are described as picked in the
// repeatable mode, so the description is the same on every run.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "core/SysObj.h"
#include "core/Units.h"
#include "core/kvCaseFolding.h"
#include "core/sxFileUtils.h"
#include "imaging/ImagingUnits.h"
#include "platform/host/HostPath.h"
#include "platform/host/HostUnits.h"
#include "show/container/ContainerUnits.h"
#include "show/container/kvQivLoader2.h"

namespace {

// Converts to UTF-8 for printf's %s.
std::string Text(UnicodeStringView text) { return UnicodeToStdUtf8(text); }

std::string Number(double value) {
  char buffer[64];
  // Prints up to ten significant digits with no trailing zeros: 1500 prints "1500" and 0.25 prints
  // "0.25".
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

std::string Flags(const std::vector<uint8_t>& flags) {
  std::string text;
  // Each flag becomes one character counted from '0': {1, 0, 1} prints "101", and values above 9
  // print the characters that follow '9'.
  for (uint8_t flag : flags) text += char('0' + flag);
  return text;
}

template <class T>
std::string List(const std::vector<T>& values) {
  std::string text;
  // Values are comma-joined without spaces, each through Number: {3, 4} gives "3,4".
  for (const T& value : values) text += (text.empty() ? "" : ",") + Number(double(value));
  return text;
}

const char* RepeatName(uint8_t mode) {
  switch (mode) {
    case rmClose:
      return "close";
    case rmStop:
      return "stop";
    default:
      // Any mode other than close and stop prints as repeat.
      return "repeat";
  }
}

void PrintOptions(TQivShowLocator* show, TQivSource* source) {
  TIniList* main = source->MainSection;
  UnicodeString colour = TIniList::ReadString(main, u"ColorManagement", u"");
  std::printf("Options:\n");
  std::printf("  Screen: %d x %d\n", source->EffectManager->GetScreenWidth(),
              source->EffectManager->GetScreenHeight());
  std::printf("  Repeat: %s\n", RepeatName(source->RepeatMode));
  // The value is read as raw text from the main section, and only exactly "1" counts as yes.
  std::printf("  Manual show: %s\n", TIniList::ReadString(main, u"opt_manualshow", u"") == u"1" ? "yes" : "no");
  std::printf("  Pause when inactive: %s\n", source->PauseWhenInactive ? "yes" : "no");
  // An empty entry means off; otherwise the entry itself is printed.
  std::printf("  Colour management: %s\n", colour.empty() ? "off" : Text(colour).c_str());
  std::printf("  Hider colour: #%02X%02X%02X\n", source->HiderColor.R, source->HiderColor.G, source->HiderColor.B);
  std::printf("  Unsharp amount: %s\n", Number(source->UnsharpAmount).c_str());
  std::printf("  Motion blur: %d frames, fade %d\n", source->MotionBlurFrames, source->MotionBlurFade);
  std::printf("  Default transition time: %s ms\n", Number(source->DefaultTime).c_str());
  std::printf("  Transitions in the default pool: %zu\n", source->DefaultPool.size());
  std::printf("  Slides: %d\n", source->SlideCount);
  std::printf("  Length: %s ms\n", Number(source->ShowLength).c_str());
  (void)show;
}

void PrintTimings(TQivSource* source) {
  std::printf("Timings:\n");
  std::printf("  %5s %12s %12s %8s %8s  %s\n", "Slide", "Start", "Stop", "In", "Out", "Name");
  for (int32_t i = 0; i < source->SlideCount; ++i) {
    // Timings is indexed by slide number, up to SlideCount.
    const TSlideInfo& slide = source->Timings[size_t(i)];
    std::printf("  %5d %12s %12s %8s %8s  %s\n", i, Number(slide.Start).c_str(), Number(slide.Stop).c_str(),
                Number(slide.InLength).c_str(), Number(slide.OutLength).c_str(), Text(slide.Name).c_str());
  }
}

void PrintTransitions(TQivSource* source) {
  std::printf("Transitions:\n");
  // This is set before the first ReadTransition call, so every default pick below uses the
  // repeatable mode.
  source->FixedSeed = true;
  for (int32_t i = 0; i < source->SlideCount; ++i) {
    // The name comes from the effect manager's slide node; a slide without a node prints an empty
    // name.
    TEffectProp* node = source->EffectManager->GetSlideEffect(i);
    std::string name = node ? Text(node->GetName()) : "";
    double time = 0;
    float softness = 0;
    TRef<TQivEffect> effect = source->ReadTransition(i, time, softness);
    // A slide with no transition record is printed as a cut.
    if (!effect) {
      std::printf("  Slide %d: %s: cut\n", i, name.c_str());
      continue;
    }
    std::string kind = effect->Kind == ekCustom ? "custom" : Text(EffectKindName(effect->Kind));
    std::printf("  Slide %d: %s: %s (kind %d), %s ms, softness %s, flags %s", i, name.c_str(), kind.c_str(),
                effect->Kind, Number(time).c_str(), Number(effect->Softness).c_str(), Flags(effect->Flags).c_str());
    if (!effect->IntParams.empty()) std::printf(", p %s", List(effect->IntParams).c_str());
    if (!effect->FloatParams.empty()) std::printf(", f %s", List(effect->FloatParams).c_str());
    // The name is printed only when the effect's data is an ini list.
    if (auto* description = dynamic_cast<TIniList*>(effect->Data.get()))
      std::printf(", description %s", Text(description->GetName()).c_str());
    std::printf("\n");
  }
}

int Describe(const std::string& hostPath) {
  // The path is made absolute and normalized before conversion, so relative arguments and ".."
  // parts resolve against the current directory.
  UnicodeString file = FromHostPath(std::filesystem::absolute(hostPath).lexically_normal().string());
  UnicodeString error;
  TRef<TQivShowLocator> show;
  // Project files are detected by extension alone, compared without regard to case.
  bool project = SameText(ExtractFileExt(file), u".qiv");
  if (project) {
    show = OpenProjectFile(file);
    if (!show) error = u"the project file does not open or is not a project";
  } else {
    show = OpenShowFile(file, error);
    // OpenShowFile may leave error empty on failure, hence the generic message.
    if (!show && error.empty()) error = u"not a show file";
  }
  if (!show) {
    std::fprintf(stderr, "ostrel-show-info: %s: %s\n", hostPath.c_str(), Text(error).c_str());
    return 1;
  }
  TQivSource* source = show->GetSource();
  std::printf("%s: %s\n", project ? "Project file" : "Show file", hostPath.c_str());
  std::printf("Version: %s\n", show->Version.empty() ? "(none)" : Text(show->Version).c_str());
  PrintOptions(show.get(), source);
  PrintTimings(source);
  PrintTransitions(source);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is required. "--help" prints the usage to stdout and returns 0, while a
  // wrong argument count prints it to stderr and returns 2.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "Usage: ostrel-show-info FILE\n"
                 "Describes a show (a show file, or the player with its show) or a project file (*.qiv):\n"
                 "version, options, timing table and each slide's transition.\n");
    return argc == 2 ? 0 : 2;
  }
  SkipLeakReport = true;
  // FinalizeUnits ends these units on every path out of the try, including when Describe throws a
  // std::exception.
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), ContainerUnits()});
  // result stays 1 when Describe throws, so failures and caught exceptions share exit code 1.
  int result = 1;
  try {
    result = Describe(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel-show-info: %s: %s\n", argv[1], e.what());
  }
  FinalizeUnits();
  return result;
}
