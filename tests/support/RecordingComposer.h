// A frame composer for tests of what draws through TRootComposer: every
// call is recorded with its parameters as one line ("item A 10,20 800x600",
// "transition A B", "offscreen", "sharpen 0.5", "fill 1,2,3").
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/kvRootItem.h"

class TRecordingComposer : public TRootComposer {
 public:
  uint8_t GetShaderLevel() override { return ShaderLevel; }
  void BeginOffscreen() override { Calls.push_back("offscreen"); }
  void ToTargetSpace(TDrawParams& dst, const TDrawParams& src) override {
    dst = src;
    dst.Origin = TFloatPoint{0, 0};
    ++TargetSpaceMoves;
  }
  void EndOffscreenSharpen(double amount) override { Calls.push_back("sharpen " + Number(amount)); }
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* /*transition*/, const TDrawParams& params,
                      TFloatPoint incomingSize) override {
    Calls.push_back("transition " + Name(outgoing) + " " + Name(incoming) + " " + Place(params) + " in " +
                    Number(incomingSize.X) + "x" + Number(incomingSize.Y));
  }
  bool DrawItemAt(TDrawItem* item, const TDrawParams& params) override {
    Calls.push_back("item " + Name(item) + " " + Place(params));
    return true;
  }
  // Apart from the calls that draw.
  void LeftView(TDrawItem* item) override { Left.push_back(Name(item)); }
  void FillOutsideView(TFColor c) override {
    Calls.push_back("fill " + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B));
  }

  std::string Name(TDrawItem* item) const {
    auto found = Names.find(item);
    return found == Names.end() ? "?" : found->second;
  }
  static std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  static std::string Place(const TDrawParams& p) {
    return Number(p.Origin.X) + "," + Number(p.Origin.Y) + " " + Number(p.LogicalSize.X) + "x" +
           Number(p.LogicalSize.Y);
  }

  uint8_t ShaderLevel = 2;
  int32_t TargetSpaceMoves = 0;
  std::map<TDrawItem*, std::string> Names;
  std::vector<std::string> Calls;
  std::vector<std::string> Left;  // the items told they left the view, in order
};
