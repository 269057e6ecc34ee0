// Directional isolates that keep a text's parts in the order given on a
// left-to-right line (a path, a program's argument: the order a person
// reads is the order a program gets), and line breaks that keep them.
#pragma once

#include <cstddef>

#include "core/sxTypes.h"

// The text with each run of right-to-left script set apart between U+2067
// and U+2069 (right-to-left isolate, pop directional isolate): on a
// left-to-right line every other character keeps its place from left to
// right, and a run reads right to left as one part: digits and punctuation
// beside a run stay in their place instead of joining it. A run begins at a character of a
// right-to-left block that is no combining mark and takes the combining
// marks after it.
UnicodeString IsolateRightToLeftRuns(const UnicodeString& text);

// U+2066 to U+2069, the controls that open and close isolates.
bool IsIsolateControl(char16_t c);

// The line split at "at" into head and tail; the isolates open there are
// closed at the head's end and opened again at the tail's start, so that
// each laid out alone shows its characters as the whole line did.
void SplitKeepingIsolates(const UnicodeString& line, size_t at, UnicodeString& head, UnicodeString& tail);
