// The ICC profiles the program carries, made with Little CMS when the
// program is built (cmake/GenColorProfiles.cpp).
#pragma once

#include <cstdint>

// The sRGB IEC61966-2.1 monitor profile (ICC 2.1).
extern const uint8_t SRGBProfileData[];
extern const int32_t SRGBProfileDataSize;
// An Adobe RGB (1998) compatible monitor profile (ICC 2.1).
extern const uint8_t AdobeRGBProfileData[];
extern const int32_t AdobeRGBProfileDataSize;
// The "ZuverIDU" RGB monitor profile: P3 primaries, D65 white, gamma 2.2
// (ICC 2.4).
extern const uint8_t ZuverIDUProfileData[];
extern const int32_t ZuverIDUProfileDataSize;
