#include "imaging/ImagingUnits.h"

#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapAlphaUtils.h"
#include "imaging/SysBitmapLoader.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysGfxLoader.h"
#include "imaging/SysGifLoader.h"
#include "imaging/SysImage.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/SysPngLoader.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvICCColorProfile.h"
#include "imaging/kvImage.h"
#include "imaging/lcms2.h"
#include "imaging/sxLoadCallBack.h"

namespace {
// The bitmap services are filled in this order: base factory, formats and
// converters, then the factories chained in front of the base one.
const TUnit Imaging[] = {
    {"kvBitmap", &InitKvBitmap, &DoneKvBitmap},
    {"SysPixelFormat", &InitSysPixelFormat, &DoneSysPixelFormat},
    {"SysBitmap", &InitSysBitmap, &DoneSysBitmap},
    {"SysBitmapUtils", nullptr, &DoneSysBitmapUtils},
    {"SysBitmapAlphaUtils", &InitSysBitmapAlphaUtils, &DoneSysBitmapAlphaUtils},
    {"kvColorProfile", &InitKvColorProfile, &DoneKvColorProfile},
    {"lcms2", nullptr, &DoneLcms2},
    {"FastDIB", &InitFastDIB, &DoneFastDIB},
    {"kvImage", nullptr, &DoneKvImage},
    {"SysImage", &InitSysImage, &DoneSysImage},
    {"kvICCColorProfile", &InitKvICCColorProfile, &DoneKvICCColorProfile},
    {"sxLoadCallBack", &InitSxLoadCallBack, nullptr},
    // The loaders register in this order: the registry asks them in turn.
    {"SysGfxLoader", &InitSysGfxLoader, nullptr},
    {"SysBitmapLoader", &InitSysBitmapLoader, nullptr},
    {"SysJpegLoader", &InitSysJpegLoader, nullptr},
    {"SysPngLoader", &InitSysPngLoader, nullptr},
    {"SysGifLoader", &InitSysGifLoader, nullptr},
};
}  // namespace

std::span<const TUnit> ImagingUnits() { return Imaging; }
