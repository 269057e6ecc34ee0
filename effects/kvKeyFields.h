// The fields of generated-picture names ("Shadow: ...", "PresetedMask:...",
// "Button: ..."): split at ':' and read as numbers with '.' as the decimal
// separator, whatever the locale.
#pragma once

#include <vector>

#include "core/sxTypes.h"

// The fields of text between the separators (no trailing empty field for a
// final ':').
std::vector<UnicodeString> SplitKeyFields(UnicodeStringView text);
// The whole field as a decimal number (sign, digits, one '.', exponent);
// leading spaces skipped. False for anything else, infinities and NaN.
bool TryKeyFloat(UnicodeStringView field, double& value);
// The whole field as a decimal 32-bit integer; leading spaces skipped.
bool TryKeyInt(UnicodeStringView field, int32_t& value);
