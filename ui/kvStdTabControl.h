// The tab control's interface: pages under a strip of tabs plus a common
// page visible under every tab. The drawn implementation installs the
// factory.
#pragma once

#include <cstdint>

#include "ui/kvFrameCaption.h"
#include "ui/kvFrameControls.h"

class TFramePage;

// Tab layouts.
enum : int32_t { tlScrolling = 0, tlStretched = 1 };
// Auto-size bits.
enum : int32_t { tasWidth = 1, tasHeight = 2 };

class TFrameTabControl : public TFrameControl {
 public:
  void Create(TDrawFrame* frame) { TFrameControl::Create(frame); }

  virtual TFramePage* GetPage(int32_t index) = 0;
  virtual int32_t GetPageCount() = 0;
  virtual void SetTabsAtBottom(bool value) = 0;
  virtual bool GetTabsAtBottom() = 0;
  virtual void SetArrowsMode(int32_t mode) = 0;
  virtual int32_t GetArrowsMode() = 0;
  virtual TFramePage* GetActivePage() = 0;
  virtual void SetActivePage(TFramePage* page) = 0;
  virtual int32_t GetTabLayout() = 0;
  virtual void SetTabLayout(int32_t layout) = 0;
  virtual int32_t GetTabWidth() = 0;
  virtual void SetTabWidth(int32_t width) = 0;
  virtual int32_t GetAutoSizeFlags() = 0;
  virtual void SetAutoSizeFlags(int32_t flags) = 0;
  virtual TFramePage* GetCommonPage() = 0;
  virtual TFramePage* AddPage() = 0;

  // Activating a page also makes it the focused child.
  bool FocusPageOnActivate = false;
};

class TFramePage : public TFrameControl {
 public:
  void Create(TDrawFrame* frame) { TFrameControl::Create(frame); }

  // A page is hit only through its children.
  bool ContainsPoint(int32_t, int32_t) override { return false; }

  virtual TFrameControl* GetTabButton() = 0;
  // The tab's title; null for a page without a tab.
  virtual TFrameCaption* GetCaptionControl() = 0;
  virtual bool GetTabVisible() = 0;
  virtual void SetTabVisible(bool value) = 0;
};

using TCreateTabControlProc = TFrameTabControl* (*)(TDrawFrame* host, UnicodeStringView name);
// Installed at unit start by the drawn implementation.
extern TCreateTabControlProc CreateTabControlProc;
