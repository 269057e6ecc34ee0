#include "ui/kvMenuServices.h"

TMenuServicesFactory MenuServicesFactory = nullptr;
