// A form component that stacks lines of properties inside an inner panel,
// with insets, a vertical scroll bar when the lines do not fit, wheel
// scrolling, and the focused line kept in view. A line lays its properties
// out in the columns of its line format; a property is a cell hosting one
// value control (a caption, an edit, a button) and answering value
// queries.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/kvByteStringLists.h"
#include "ui/kvCommFrameControls.h"
#include "ui/kvFormServices.h"
#include "ui/kvParamList.h"
#include "ui/kvStdFrameControls.h"

class TOptionsLine;
class TOptionsProp;
class TFrameOptionsList;

// Captions set through TOptionsProp::SetText lose their "&" marks.
constexpr bool StripAmpersands = true;

// Makes a property in frame; the line holds it.
using TOptionsPropFactory = TOptionsProp* (*)(TDrawFrame* frame);

// The x positions of a line's columns.
class TOptionsLineFormat : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  void Clear();
  void AddStop(int32_t x);
  int32_t Count() const { return int32_t(Stops.size()); }

  std::vector<int32_t> Stops;
  // Column k lies at the smallest stop from k on.
  bool MinToRight = false;
};

class TFrameOptionsList : public TFormComponent {
 public:
  // A component of owner (not fitted to it) with its content, focused.
  void Create(TFrameControl* owner);

  // A vertical bar in frame, through ScrollBarProc when set.
  virtual TFrameScrollBar* CreateScrollBar(TDrawFrame* frame);

  void CreateContent() override;
  // Child controls go into Inner.
  TDrawFrame* CreateChildFrame() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void Resized() override;
  void FocusChanged() override;

  // Made when missing; null for a negative index.
  TOptionsLineFormat* GetFormat(int32_t index);
  TOptionsLine* AddLine(int32_t formatIndex);
  // The last line, a new one with format 0 when there is none.
  TOptionsLine* LastLine();
  // Lays the lines out from line from on; the content height.
  int32_t Relayout(int32_t from);
  // Width and height inside the insets (and beside a shown bar).
  TPoint GetClientSize();
  bool IsScrollBarShown() const { return ScrollBar && ScrollBar->IsVisible(); }
  int32_t ScrollBarWidth() const { return IsScrollBarShown() ? ScrollBar->Width : 0; }
  // rect in Inner coordinates; empty rectangles are ignored.
  void ScrollRectIntoView(const TRect& rect);
  void UpdateScrollBar();

  // Not owned: each line is a child control of Inner.
  std::vector<TOptionsLine*> Lines;
  int32_t GroupId = 0;
  TFramePanel* Inner = nullptr;
  TFrameScrollBar* ScrollBar = nullptr;  // a child, made on first need
  std::vector<TRef<TOptionsLineFormat>> Formats;
  bool FocusOnClick = true;
  TRect Insets;
  TARGB LineColor = 0;
  TCreateScrollBarProc ScrollBarProc = nullptr;

 protected:
  void Dispose() override;

 private:
  void ScrollFocusedLineIntoView();
  // Inner's offset from the bar's position.
  void ScrollToBar();
  void Wheel(TFrameMouse* mouse);
  int32_t ScrollRange() const { return Inner->Height - Height; }

  bool UpdatingBar = false;
};

class TOptionsLine : public TFramePanel {
 public:
  void Create(TDrawFrame* frame, TFrameOptionsList* list, int32_t formatIndex);

  TOptionsProp* AddProp(TOptionsPropFactory factory, const UnicodeString& text, const UnicodeString& value) {
    return InsertProp(int32_t(Props.size()), factory, text, value);
  }
  // Null for an index outside 0..PropCount.
  TOptionsProp* InsertProp(int32_t index, TOptionsPropFactory factory, const UnicodeString& text,
                           const UnicodeString& value);
  // The x of column k in line coordinates.
  int32_t ColumnX(int32_t k);
  // Sizes the line and places its properties.
  void Layout();
  // With the list's bar shown: the focus rectangle (or the line) in view.
  void ScrollIntoView();

  void ChildRemoved(TFrameControl* child) override;
  bool ContainsPoint(int32_t, int32_t) override { return false; }

  TFrameOptionsList* List = nullptr;
  int32_t LineIndex = -1;
  // Not owned: each property is a child control of the line.
  std::vector<TOptionsProp*> Props;
  // The rectangle to keep in view while the line has the focus, in line
  // coordinates.
  std::function<void(TRect& rect, TOptionsLine* line)> FocusRect;
  int32_t FormatIndex = 0;
  int32_t GroupId = 0;

 protected:
  void Dispose() override;
};

class TOptionsProp : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  // The value as text; with apply, newText is set first.
  virtual void GetValueText(UnicodeString& text, const UnicodeString& newText, bool apply);
  // The caption's text; empty without caption.
  virtual UnicodeString GetText();
  virtual void SetText(const UnicodeString& text);
  virtual void SetValueByName(const UnicodeString& name);
  virtual bool SetValueIndex(int32_t) { return false; }
  virtual int32_t GetValueIndex() { return 0; }
  virtual bool HasEditor() { return false; }

  void SetControls(TFrameControl* valueControl, TFrameCaption* captionControl);
  void GetValue(UnicodeString& text);
  void SetValue(const UnicodeString& text);

  void Resized() override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;
  bool ContainsPoint(int32_t, int32_t) override { return false; }

  TOptionsLine* Line = nullptr;
  TFrameControl* ValueControl = nullptr;    // a child
  TFrameCaption* CaptionControl = nullptr;  // within the value control or the same
  TParamList ValueNames;
  TRect Margins;
  int32_t GroupId = 0;
  // Texts of the values by index (empty in this system's properties).
  TCommaList ValueTexts;
};

// A property whose value is read and written by a callback.
class TOptionsPropProxy : public TOptionsProp {
 public:
  void GetValueText(UnicodeString& text, const UnicodeString& newText, bool apply) override;
  bool HasEditor() override { return bool(ValueCallback); }

  std::function<void(UnicodeString& text, TFrameControl* valueControl, const UnicodeString& newText, bool apply)>
      ValueCallback;
};

// An empty property 8 pixels high: what a line without properties gets.
TOptionsProp* CreateSpacerProp(TDrawFrame* frame);
// The decimal number text is (digits only), or −1.
int32_t DecimalIndex(UnicodeStringView text);
