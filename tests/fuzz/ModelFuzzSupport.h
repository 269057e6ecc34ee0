// Start of the show-model fuzz targets: every unit up to the model.
#pragma once

#include "imaging/ImagingUnits.h"
#include "show/container/ContainerUnits.h"
#include "show/model/ModelUnits.h"
#include "tests/fuzz/FuzzSupport.h"

inline void StartModelFuzzUnits() {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), ContainerUnits(), ModelUnits()});
}
