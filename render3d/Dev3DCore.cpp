#include "render3d/Dev3DCore.h"

#include <algorithm>

T3DBackEnd* BackEnd3DClass = nullptr;

namespace {
// A system without a 3D device.
class TNo3DBackEnd final : public T3DBackEnd {
 public:
  bool IsAvailable() override { return false; }
  TRef<T3DEngine> CreateEngine() override { return nullptr; }
};
}  // namespace

T3DBackEnd& BackEnd3D() {
  static TNo3DBackEnd none;
  T3DBackEnd* backEnd = BackEnd3DClass;
  return backEnd ? *backEnd : none;
}

void TDrawDevice::Create(THandle windowHandle) {
  TRefObject::Create();
  WindowHandle = windowHandle;
}

void TDrawDevice::SetBounds(const TRect& rect, TPoint origin, uint8_t fullScreen) {
  // Empty rectangles match whatever their coordinates, so {5, 5, 5, 5} equals {0, 0, 0, 0}.
  bool sameRect = rect == Bounds || (rect.IsEmpty() && Bounds.IsEmpty());
  if (sameRect && origin == Origin && fullScreen == FullScreen) return;
  Bounds = rect;
  Origin = origin;
  FullScreen = fullScreen;
  // A renderer may leave the list while it moves its presentation.
  std::vector<T3DRenderer*> renderers = Renderers;
  for (T3DRenderer* renderer : renderers) renderer->UpdatePanelBounds();
}

TRect TDrawDevice::GetOriginRect() const {
  // Origin (100, 50) with 100 × 60 Bounds gives (100, 50, 200, 110).
  return TRect{Origin.X, Origin.Y, Origin.X + Bounds.Width(), Origin.Y + Bounds.Height()};
}

void TDrawDevice::AddAttachment(TRef<TRefObject> object) { Attachments.push_back(std::move(object)); }

TRef<TRefObject> TDrawDevice::TakeAttachment(TRefObject* object) {
  auto found = std::find_if(Attachments.begin(), Attachments.end(),
                            [object](const TRef<TRefObject>& a) { return a.get() == object; });
  if (found == Attachments.end()) return nullptr;
  // The reference is moved out before the erase so it survives for the caller.
  TRef<TRefObject> held = std::move(*found);
  Attachments.erase(found);
  return held;
}

void TDrawDevice::Dispose() {
  // Attachments go one by one, last first, so that each sees the list without
  // itself.
  while (!Attachments.empty()) {
    TRef<TRefObject> last = std::move(Attachments.back());
    Attachments.pop_back();
    last.reset();
  }
  // Clearing Device keeps each renderer's own Dispose away from this device's list.
  for (T3DRenderer* renderer : Renderers) renderer->Device = nullptr;
  Renderers.clear();
  TRefObject::Dispose();
}

void T3DRenderer::Create(TDrawDevice* device) {
  TRefObject::Create();
  Device = device;
  // With a null device the renderer stays unbound and listed nowhere.
  if (device) device->Renderers.push_back(this);
}

void T3DRenderer::Dispose() {
  if (Device) {
    // std::erase drops every entry equal to this renderer.
    std::erase(Device->Renderers, this);
    Device = nullptr;
  }
  TRefObject::Dispose();
}

void T3DTexture::Create(uint8_t kind) {
  TBaseTexture::Create();
  Kind = kind;
}
