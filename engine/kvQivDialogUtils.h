// Services of the main form around a show: printing the current frame by
// writing it to a BMP file in a temporary folder and handing the file to
// the system's print verb.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

class TFormServices;
class TImage;

// The folder of the print files (with its trailing backslash): made at the
// first print and kept for the rest of the process; the temporary folders'
// clean-up removes it with the files.
extern UnicodeString PrintFolder;

// Writes the image's full-size bitmap to a new file named by a new GUID in
// PrintFolder and prints it. Nothing for a missing image, when no folder
// can be made, or for a pixel format the BMP writer does not take. The
// services and the slide index change nothing in what is printed.
void PrintFrame(TFormServices* services, TImage* image, int32_t slideIndex);

void DoneKvQivDialogUtils();
