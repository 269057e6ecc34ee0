/*
 * Holds the factory that makes the output device; it is null until set.
 */
#include "media/WaveOutDevice.h"

TRef<TWaveOutDevice> (*WaveOutDeviceFactory)() = nullptr;
