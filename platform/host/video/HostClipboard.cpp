#include "platform/host/video/HostClipboard.h"

#include <SDL.h>

#include <memory>

#include "core/kvUTF8.h"
#include "core/sxExceptions.h"
#include "core/sxTypes.h"

namespace {

std::unique_ptr<THostClipboard> Installed;

bool HasVideo() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// The desktop's text; empty without video or text.
AnsiString DesktopText() {
  if (!HasVideo() || !SDL_HasClipboardText()) return {};
  char* text = SDL_GetClipboardText();
  AnsiString result = text ? text : "";
  SDL_free(text);
  return result;
}

}  // namespace

bool THostClipboard::OpenClipboard(HWND) {
  if (IsOpen) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  IsOpen = true;
  return true;
}

bool THostClipboard::CloseClipboard() {
  bool wasOpen = IsOpen;
  IsOpen = false;
  return wasOpen;
}

bool THostClipboard::EmptyClipboard() {
  if (!IsOpen) return false;
  // Other programs see an empty clipboard too.
  Dib.clear();
  HasOwnText = true;
  OwnTextBlock.clear();
  OwnText.clear();
  if (HasVideo()) SDL_SetClipboardText("");
  return true;
}

bool THostClipboard::GetClipboardData(uint32_t format, TBytes& block) {
  if (!IsOpen) return false;
  if (format == CF_DIB) {
    if (Dib.empty()) return false;
    block = Dib;
    return true;
  }
  if (format != CF_UNICODETEXT) return false;
  // While the desktop shows what this process put, its own block answers
  // (an empty text put is a block with only the terminator). Without a
  // desktop the own block is the clipboard.
  AnsiString desktop = DesktopText();
  if (HasOwnText && (!HasVideo() || desktop == OwnText)) {
    if (OwnTextBlock.empty()) return false;
    block = OwnTextBlock;
    return true;
  }
  if (desktop.empty()) return false;
  block = BlockOfText(Utf8ToUnicode(desktop));
  return true;
}

bool THostClipboard::SetClipboardData(uint32_t format, const TBytes& block) {
  if (!IsOpen) return false;
  if (format == CF_DIB) {
    Dib = block;
  } else if (format == CF_UNICODETEXT) {
    OwnTextBlock = block;
    OwnText = UnicodeToStdUtf8(TextOfBlock(block));
    HasOwnText = true;
    if (HasVideo()) SDL_SetClipboardText(OwnText.c_str());
  } else {
    return false;
  }
  ++Sequence;
  return true;
}

void THostClipboard::Updated() {
  ++Sequence;
  // Another program's text replaces what this one put, picture included.
  if (!HasOwnText || DesktopText() != OwnText) {
    HasOwnText = false;
    OwnTextBlock.clear();
    Dib.clear();
  }
}

THostClipboard* HostClipboard() { return Installed.get(); }

void HostClipboardUpdated() {
  if (Installed) Installed->Updated();
}

void InitHostClipboard() {
  Installed = std::make_unique<THostClipboard>();
  ClipboardAPIClass = Installed.get();
}

void DoneHostClipboard() {
  if (ClipboardAPIClass == Installed.get()) ClipboardAPIClass = nullptr;
  Installed.reset();
}
