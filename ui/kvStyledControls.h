// Styles that turn a control kind's style section into pixel metrics and
// state pictures at one scale, shared by every control of that kind and
// scale, and the draggable thumb that shows one of them (the scroll-bar
// thumb, the radio-button circle).
#pragma once

#include <cstdint>
#include <type_traits>

#include "ui/kvFrameControls.h"

// Control state names of the style sections.
inline constexpr const char16_t* StateDef = u"def";
inline constexpr const char16_t* StateHot = u"hot";
inline constexpr const char16_t* StateDown = u"down";
inline constexpr const char16_t* StatePress = u"press";
inline constexpr const char16_t* StateFocused = u"focused";
inline constexpr const char16_t* StateDisabled = u"disabled";
inline constexpr const char16_t* StateHitTest = u"hittest";

class TCustomStyle : public TRefObject {
 public:
  void Create(TStyleItem* section, float scale);

  // Subclasses compute their pixel metrics here.
  virtual void ScaleChanged() {}

  TStyleState* GetState(UnicodeStringView name);
  // Null when the size is empty or the state draws nothing.
  TRef<TStageView> GetStateImage(UnicodeStringView name, int32_t width, int32_t height);
  // False when image already is that state's picture of that size.
  bool UpdateStateImage(TRef<TStageView>& image, UnicodeStringView name, int32_t width, int32_t height);

  TStyleItem* Section = nullptr;  // owns this object
  TStylesStore* Store = nullptr;
  float Scale = 1;
};

// The style of that class in the section at exactly that scale; null
// without a section.
template <class T>
T* FindCustomStyle(TStyleItem* section, float scale) {
  static_assert(std::is_base_of_v<TCustomStyle, T>, "Invalid CustomStyle Class");
  if (!section) return nullptr;
  TList* objects = section->GetObjects();
  for (int32_t i = 0; i < objects->Count(); ++i) {
    T* style = dynamic_cast<T*>(static_cast<TRefObject*>(objects->GetItem(i)));
    if (style && style->Scale == scale) return style;
  }
  return nullptr;
}

// The style of that class from the control styles' section sectionName at
// their horizontal scale, made and shared on first request; null without
// control styles (or for a control without them).
template <class T>
T* GetStylesCustomStyle(TControlStyles* styles, UnicodeStringView sectionName) {
  if (!styles) return nullptr;
  TStyleItem* section = styles->GetStyleItem(sectionName);
  float scale = float(styles->ScaleX);
  if (T* found = FindCustomStyle<T>(section, scale)) return found;
  TRef<T> style = New<T>(section, scale);
  section->GetObjects()->Add(static_cast<TRefObject*>(style.get()));
  T* result = style.Detach();
  result->ScaleChanged();
  return result;
}

template <class T>
T* GetCustomStyle(TFrameControl* control, UnicodeStringView sectionName) {
  return GetStylesCustomStyle<T>(control ? control->GetControlStyles() : nullptr, sectionName);
}

// What a styled control's factory gives its caller: control, named; its
// parent control holds it, and in a frame without one the caller does.
TFrameControl* HandOverStyledControl(TRef<TFrameControl> control, UnicodeStringView name);

// Thumb flags.
enum : uint8_t { tfHover = 1, tfDragging = 2 };
// What makes a thumb click.
enum : int32_t { tcNone = 0, tcOnRelease = 1, tcOnPress = 2 };

// Corrects a proposed thumb position (parent coordinates).
using TThumbDragFilter = void (*)(void* data, int32_t& x, int32_t& y);

class TStyledThumb : public TFrameControl {
 public:
  void Create(TDrawFrame* frame, TCustomStyle* style);

  // Takes one reference of icon (may be null), drops the previous one.
  void SetIcon(TImage* icon);
  void UpdateState();

  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void Resized() override;
  void EnabledChanged() override;
  void StylesChanged() override;

  TCustomStyle* Style = nullptr;  // not owned
  TStyleState* CurrentState = nullptr;
  TRef<TStageView> Image;
  bool ImageDirty = true;
  TRef<TStageView> HitImage;
  TRef<TImage> Icon;
  int32_t Cursor = 0;
  uint8_t Flags = 0;
  int32_t GrabX = 0;
  int32_t GrabY = 0;
  TThumbDragFilter DragFilter = nullptr;
  void* DragData = nullptr;
  int32_t ClickMode = tcNone;

 protected:
  void Dispose() override;

 private:
  void Track(TFrameMouse* mouse);
  TStageView* CurrentImage();
};
