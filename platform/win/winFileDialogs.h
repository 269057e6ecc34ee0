// The file dialogs' texts and option bits: filters, the two flag families,
// multi-selection results and the picture preview's size text.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/sxTypes.h"

struct TFileType {
  UnicodeString Name;
  UnicodeString Patterns;
};

// "Name|patterns|Name|patterns..."; a name without patterns ends the list.
std::vector<TFileType> SplitFileFilter(const UnicodeString& filter);
// Option bits 0..20 as the classic dialog's and the item dialog's flags.
uint32_t ClassicDialogFlags(uint32_t options);
uint32_t ItemDialogFlags(uint32_t options);
// The classic dialog's answer: texts separated by zero characters. With
// several files the first text is the folder and the others are names in it;
// otherwise the first text is the one path.
std::vector<UnicodeString> ClassicDialogResults(const UnicodeString& buffer, bool multiSelect);
// "(width x height)" without spaces, as the preview's size label shows it.
UnicodeString PreviewSizeText(int32_t width, int32_t height);
