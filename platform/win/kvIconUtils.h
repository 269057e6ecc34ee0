// The icon service: where the icons of stock dialogs, drives, folders and
// files are (icon locations), and the loading of an icon location at a
// size. A location names an .ico/.cur file, or an icon group of a PE file:
// "path,N" the N-th group (0-based), "path,-name" the group of that name
// (numeric identifiers by their decimal text), any other path its
// "MAINICON" group.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/kvImage.h"
#include "platform/win/kvIcoFile.h"

struct TIconImageRec {
  TRef<TImage> Image;
  // The requested size when it was above 0, else the image's own; both 0
  // without an image.
  int32_t Width = 0;
  int32_t Height = 0;
};

// The base service knows no locations; the platform installs its own.
class TIconUtils : public TRefObject {
 public:
  virtual UnicodeString GetStockIconLocation(int32_t kind);
  virtual UnicodeString GetPathIconLocation(const UnicodeString& path);
  // True when the location is a specific one, not the generic folder's.
  virtual bool GetFolderIconLocation(const UnicodeString& folder, UnicodeString& location);
  virtual bool GetFolderIconAndName(const UnicodeString& folder, UnicodeString& location, UnicodeString& name);
  virtual UnicodeString GetExtensionIconLocation(const UnicodeString& path);
  virtual TRef<TImage> LoadIconImage(const UnicodeString& location, int32_t width, int32_t height);
};

// The process-wide service; a base one is made on first use when none is
// installed. SetIconUtils holds a reference of its own (null: none).
TIconUtils* GetIconUtils();
void SetIconUtils(TIconUtils* utils);

// A width of 0 or less is 32 pixels at the screen's resolution, a height of
// 0 or less the width. With exact, an image of another size is resized to
// exactly width × height.
TRef<TImage> LoadIconScaled(const UnicodeString& location, bool exact, int32_t width, int32_t height);
TIconImageRec LoadIconAtSize(const UnicodeString& location, int32_t width, int32_t height);

// The icon file of a location, or null when there is none. Damaged .ico
// headers raise EStreamReadError, as do PE files cut before their
// signature; a damaged group gives null.
TRef<TIcoFile> OpenIconFile(const UnicodeString& location);
TRef<TImage> LoadIconFromLocation(const UnicodeString& location, int32_t width, int32_t height, bool reduce);

// The shell32.dll icon that stands in for an imageres.dll icon.
int32_t MapImageresIconId(int32_t id);

// The system icon library's path as locations write it.
inline constexpr char16_t ImageresPath[] = u"%SystemRoot%\\system32\\imageres.dll";
inline constexpr char16_t Shell32Path[] = u"%SystemRoot%\\system32\\shell32.dll";

void DoneKvIconUtils();
