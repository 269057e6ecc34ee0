// Characters that are shown as emoji pictures by default (rather than as
// text symbols): the faces that draw them in colour come first for them.
#pragma once

#include <cstdint>

bool IsEmojiPresentation(uint32_t codePoint);
// The variation selector that asks for the emoji picture of the character
// before it.
constexpr uint32_t EmojiVariationSelector = 0xFE0F;
