// The clipboard on SDL: texts go to the desktop's clipboard as UTF-8,
// pictures stay in the process (other programs see the text only). The
// sequence number is the process's own: one step for every own put and for
// every clipboard update SDL reports.
#pragma once

#include "platform/win/winClipboard.h"

class THostClipboard : public TClipboardAPI {
 public:
  bool OpenClipboard(HWND owner) override;
  bool CloseClipboard() override;
  bool EmptyClipboard() override;
  bool GetClipboardData(uint32_t format, TBytes& block) override;
  bool SetClipboardData(uint32_t format, const TBytes& block) override;
  uint32_t GetClipboardSequenceNumber() override { return Sequence; }

  // SDL reported a change of the desktop's clipboard.
  void Updated();

 private:
  bool IsOpen = false;
  uint32_t Sequence = 1;
  // What this process put: the desktop's text is ours while it equals
  // OwnText; the picture goes when another program's text arrives.
  // What this process put since it last emptied the clipboard: the
  // desktop's text is ours while it equals OwnText; another program's
  // text takes the picture away.
  bool HasOwnText = false;
  TBytes OwnTextBlock;
  AnsiString OwnText;
  TBytes Dib;
};

THostClipboard* HostClipboard();
// Called by the window system for SDL_CLIPBOARDUPDATE.
void HostClipboardUpdated();

void InitHostClipboard();
void DoneHostClipboard();
