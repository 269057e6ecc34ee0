#include "render3d/Dev3DDisplay.h"

namespace {
TRef<TDisplayInfo>& Installed() {
  static TRef<TDisplayInfo> info;
  return info;
}
}  // namespace

TDisplayInfo* GetDisplayInfo() { return Installed().get(); }

void SetDisplayInfo(TRef<TDisplayInfo> info) { Installed() = std::move(info); }
