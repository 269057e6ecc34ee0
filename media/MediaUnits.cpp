/*
 * Lists the media library's units, each with its init and done function, in one static table.
 * MediaUnits returns that table as a read-only view, so the order of the entries is the order its
 * users get.
 */
#include "media/MediaUnits.h"

#include "media/AdpcmConverter.h"
#include "media/ChannelKiller.h"
#include "media/CompositeDecoder.h"
#include "media/ConfigMusic.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegVideoSource2.h"
#include "media/FindOrCreateRoot.h"
#include "media/GifVideoSource.h"
#include "media/MusicClasses.h"
#include "media/MusicTypes.h"
#include "media/QivVideoObject.h"
#include "media/mpg123decoder.h"
#include "media/sxFFLoad.h"
#include "media/winWaveOutDevice.h"

namespace {
// Const and inside an anonymous namespace, so no other file can reorder or extend it; a new unit
// goes here, at the place its order requires.
const TUnit Media[] = {
    {"sxFFLoad", &InitSxFFLoad, &DoneSxFFLoad},
    {"FFMpegDll2", &InitFFMpegDll2, &DoneFFMpegDll2},
    // The GIF source chains its factory in front of this one.
    {"FFMpegVideoSource2", &InitFFMpegVideoSource2, &DoneFFMpegVideoSource2},
    {"GifVideoSource", &InitGifVideoSource, &DoneGifVideoSource},
    {"MusicTypes", &InitMusicTypes, &DoneMusicTypes},
    {"mpg123decoder", &InitMpg123Decoder, &DoneMpg123Decoder},
    {"AdpcmConverter", &InitAdpcmConverter, &DoneAdpcmConverter},
    {"ConfigMusic", &InitConfigMusic, &DoneConfigMusic},
    {"winWaveOutDevice", &InitWinWaveOutDevice, &DoneWinWaveOutDevice},
    {"ChannelKiller", &InitChannelKiller, &DoneChannelKiller},
    {"MusicClasses", &InitMusicClasses, &DoneMusicClasses},
    {"CompositeDecoder", &InitCompositeDecoder, &DoneCompositeDecoder},
    {"FindOrCreateRoot", &InitFindOrCreateRoot, &DoneFindOrCreateRoot},
    {"QivVideoObject", &InitQivVideoObject, &DoneQivVideoObject},
};
}  // namespace

// Views the array without copying it; the array has static storage, so the span stays valid for
// the whole program.
std::span<const TUnit> MediaUnits() { return Media; }
