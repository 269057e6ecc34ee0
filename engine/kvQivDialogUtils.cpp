#include "engine/kvQivDialogUtils.h"

#include "core/kvTempManager.h"
#include "core/sxExceptions.h"
#include "engine/kvBmpWriter.h"
#include "engine/kvCommandUtils.h"
#include "imaging/kvImage.h"

UnicodeString PrintFolder;

void PrintFrame(TFormServices* /*services*/, TImage* image, int32_t /*slideIndex*/) {
  if (!image) return;
  if (PrintFolder.empty()) {
    // Without a folder there is nowhere to print from: the print is dropped.
    try {
      CreateTempFolder(PrintFolder, true);
    } catch (const Exception&) {
      PrintFolder.clear();
    }
    if (PrintFolder.empty()) return;
  }
  TGUID guid;
  NewGuid(guid);
  UnicodeString fileName = PrintFolder + GuidToStr(guid) + u".bmp";
  if (WriteBmpFile(image->GetBitmap(), fileName)) PrintFile(fileName);
}

void DoneKvQivDialogUtils() { PrintFolder.clear(); }
