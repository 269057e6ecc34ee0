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

int32_t DisplayRefreshRate() {
  int32_t rate = DisplayInfo().GetRefreshRate();
  // 0 and 1 are the system's "hardware default".
  return rate > 1 ? rate : DefaultRefreshRate;
}
