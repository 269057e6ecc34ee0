#include "render3d/Dev3DDisplay.h"

TDisplayInfo* DisplayInfoClass = nullptr;

namespace {
// A system that tells nothing of its display.
class TNoDisplayInfo final : public TDisplayInfo {
 public:
  std::vector<TRect> GetMonitorRects() override { return {}; }
  int32_t GetRefreshRate() override { return 0; }
};
}  // namespace

TDisplayInfo& DisplayInfo() {
  static TNoDisplayInfo none;
  TDisplayInfo* info = DisplayInfoClass;
  return info ? *info : none;
}
