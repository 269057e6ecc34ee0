// Texts of the JPEG decoder glue.
#pragma once

#include "core/sxTypes.h"

// The failure of the decoder; "%d" is its message code.
inline constexpr char16_t sjpegerror[] = u"JPEG error #%d";

// "JPEG error #<code>", the text of the decoder's failures (of libjpeg's
// decodes and of the reader of a progressive file's first scans alike).
inline UnicodeString JpegErrorText(int32_t code) {
  UnicodeString text = sjpegerror;
  UnicodeString number = IntToStr(code);
  size_t at = text.find(u"%d");
  if (at == UnicodeString::npos) return text + u" " + number;
  return text.replace(at, 2, number);
}
