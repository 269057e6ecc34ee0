// The clipboard over the platform's clipboard: CF_UNICODETEXT texts and
// CF_DIB pictures in blocks, nested opens, the sequence number that tells
// changes, and the notifier that hears other programs' changes.
#pragma once

#include <cstdint>

#include "platform/win/kvClipbrd.h"
#include "platform/win/winApplication.h"
#include "platform/win/winWindowSystem.h"

inline constexpr uint32_t CF_DIB = 8;
inline constexpr uint32_t CF_UNICODETEXT = 13;

// The platform's clipboard, used on the main thread only. A block is the
// bytes of one format (texts as zero-terminated UTF-16).
class TClipboardAPI {
 public:
  virtual ~TClipboardAPI() = default;
  // False (with the last error set) while someone else holds it open.
  virtual bool OpenClipboard(HWND owner) = 0;
  virtual bool CloseClipboard() = 0;
  // Takes the clipboard over with nothing on it; only while open.
  virtual bool EmptyClipboard() = 0;
  // False when the format is not there; only while open.
  virtual bool GetClipboardData(uint32_t format, TBytes& block) = 0;
  virtual bool SetClipboardData(uint32_t format, const TBytes& block) = 0;
  // One step for every change of the content.
  virtual uint32_t GetClipboardSequenceNumber() = 0;
};

// A CF_UNICODETEXT block's text: up to its first zero (all of it without
// one); and the block of a text, zero-terminated.
UnicodeString TextOfBlock(const TBytes& block);
TBytes BlockOfText(const UnicodeString& text);

// Installed by the platform's video units; without one every open fails.
extern TClipboardAPI* ClipboardAPIClass;
TClipboardAPI& ClipboardAPI();

class TClipboard : public TClipbrd {
 public:
  void Create();

  UnicodeString GetText() override;
  void SetText(const UnicodeString& text) override;
  void SetPicture(TImage* image) override;
  int32_t GetSequenceNumber() override;
  // The clipboard's text begins with text (it may go on after it).
  bool TextEquals(const UnicodeString& text, bool ignoreCase) override;
  TRef<TImage> GetPicture() override;

  virtual void Clear();
  virtual void Close();
  virtual bool Open();

  bool AccessDenied = false;
  int32_t OpenCount = 0;
  HWND OpenWindow = 0;
  bool Emptied = false;
  UnicodeString PictureName;
  TRef<TClipbrdNotifier> Notifier;

 protected:
  void Dispose() override;
};

// The CF_DIB block of a picture's pixels (header, masks or colour table,
// rows); empty for a picture without pixels.
TBytes DibBlockOfImage(TImage* image);
// The picture of a CF_DIB block, null when the block holds none. Every
// size read from the block is checked against the block itself.
TRef<TImage> ImageOfDibBlock(const TBytes& block);

void InitWinClipboard();
void DoneWinClipboard();
