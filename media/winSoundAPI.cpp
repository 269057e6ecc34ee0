#include "media/winSoundAPI.h"

TRef<TSoundAPI> SoundAPI;
