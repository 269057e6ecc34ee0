#include "text/kvTextElementEx.h"
