/*
 * Holds the process-wide GDI implementation and its checked accessor.
 */
#include "core/winGdiAPI.h"

#include "core/sxExceptions.h"

TGdiAPI* GdiAPIClass = nullptr;

TGdiAPI& GdiAPI() {
  Assert(GdiAPIClass != nullptr, u"GdiAPIClass not assigned", "winGdiAPI", 1);
  return *GdiAPIClass;
}
