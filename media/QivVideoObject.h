// Video clips on the show's timeline: the "VideoClip" blocks of the
// project's "Tracks" section, the video objects that name them by
// "ClipGUID", and the keys of the shared frame-source wrappers
// ("slide index:GUID"). The music timeline uses the lookups too, to find
// the sound of a slide's videos.
#pragma once

#include <cstdint>

#include "core/kvIni.h"
#include "core/sxTypes.h"

// The first "VideoClip" block among the list's child objects whose
// "ClipGUID" is the GUID (both compared without case), or null.
TIniObject* FindVideoClip(TIniList* list, UnicodeStringView guid);

// True when the tree holds a "Video" object of the clip (of any clip when
// the GUID is empty). What lies inside "KeyPoint" blocks is not looked at.
bool HasVideoKeyPoint(TIniList* tree, UnicodeStringView guid);

// The start time (ms) of the first slide showing the clip: 0 for the first
// slide, its "opt_synchpos" otherwise; -1 when no slide shows it or the
// project has no "Main" or "Times" section.
double FindClipSyncPosition(TIniFile* project, UnicodeStringView guid);

UnicodeString MakeExtractorKey(UnicodeStringView guid, int32_t slideIndex);
// The text after the first ":" of a wrapper key; empty without one.
UnicodeString ExtractKeyGuid(UnicodeStringView key);
