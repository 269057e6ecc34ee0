// An address a show names ("https://host/a?b#c", "mailto:a@b.org?subject=x",
// "file:///tmp/a%20b.pdf") taken apart once, the way the desktop reads it:
// the consent's box and the desktop's check read the same parts, so the box
// names what the check checked.
#pragma once

#include "core/sxTypes.h"

struct TAddress {
  UnicodeString Scheme;  // lower case; empty when the text is no address
  bool HasHost = false;  // "//" follows the scheme
  UnicodeString Host;    // after "//", up to the path, as written
  UnicodeString Path;    // as written, its escapes kept
  bool HasQuery = false;
  UnicodeString Query;  // after the first "?" before the fragment
  bool HasFragment = false;
  UnicodeString Fragment;  // after the first "#"
  // The path with its %XX escapes decoded as the bytes of UTF-8 text;
  // PathDecoded is false (and DecodedPath empty) when those bytes are no
  // UTF-8 text or hold a NUL: such a path names no file that could be
  // checked.
  bool PathDecoded = false;
  UnicodeString DecodedPath;
};

// The parts of text. A scheme is two characters or more (a letter, then
// letters, digits, "+", "-" or "."; "C:" is a drive) before the first ":";
// without one, only Path is set (the text as it is).
TAddress ParseAddress(const UnicodeString& text);
// The %XX escapes of text decoded, the bytes read as UTF-8; false when they
// are no UTF-8 text or hold a NUL.
bool PercentDecode(UnicodeStringView text, UnicodeString& decoded);
// The local file a "file:" address names: its decoded path when it is on
// no host (or "localhost") and absolute; else empty (an address of another
// scheme, a file on another host, a path that does not decode).
UnicodeString LocalFileOf(const TAddress& address);
// text with its escapes decoded and every byte but letters, digits and
// -._~!$'()*+,:@/ escaped again ("%3F"): the text reads as one value of an
// address, whatever separators ("?", "&", ";", "#", "=") it held.
UnicodeString Reescaped(UnicodeStringView text);
