#include "media/winAcmAPI.h"

TRef<TAcmAPI> AcmAPI;
