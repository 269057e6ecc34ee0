// Theme objects of drawn controls: like the control styles, one object per
// style section and class, kept in the section's object list and freed
// with it.
#pragma once

#include <type_traits>

#include "ui/kvFrameControlStyles.h"

class TFrameControlTheme : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // Runs once, after the theme has joined its section's list.
  virtual void Init(TControlStyles* styles, TStyleItem* section);

  // Held: the theme lives with the program-wide section, which outlasts
  // the form whose styles made it.
  TRef<TControlStyles> Styles;
  TStyleItem* Section = nullptr;  // owns this object

 protected:
  void Dispose() override;
};

// The theme of that class for the styles' section sectionName, made (by
// make when given, else as a T) and shared on first request; null without
// styles.
template <class T>
T* GetControlTheme(TControlStyles* styles, UnicodeStringView sectionName, TRef<T> (*make)() = nullptr) {
  static_assert(std::is_base_of_v<TFrameControlTheme, T>, "a control theme class");
  if (!styles) return nullptr;
  TStyleItem* section = styles->GetStyleItem(sectionName);
  TList* objects = section->GetObjects();
  for (int32_t i = 0; i < objects->Count(); ++i)
    if (T* theme = dynamic_cast<T*>(static_cast<TRefObject*>(objects->GetItem(i)))) return theme;
  TRef<T> theme = make ? make() : New<T>();
  if (!theme) return nullptr;
  objects->Add(static_cast<TRefObject*>(theme.get()));
  T* result = theme.Detach();
  result->Init(styles, section);
  return result;
}
