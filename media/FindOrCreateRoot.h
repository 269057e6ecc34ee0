// The root of a clip's or slide's object tree in the project text: the
// node's first child object of type "Root", made (an object named
// "Container") when the node has none. The unit's start gives it to the
// slides.
#pragma once

#include "core/kvIni.h"

// Null only for a null node.
TIniObject* FindOrCreateRoot(TIniList* node);

void InitFindOrCreateRoot();
void DoneFindOrCreateRoot();
