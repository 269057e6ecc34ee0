// Services of the main form around a show: the show's optional password
// prompt, the access step that runs it while a show opens, and printing the
// current frame by writing it to a BMP file in a temporary folder and
// handing the file to the system's print verb.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

class TFormServices;
class TImage;
class TIniFile;
class TQivSource;

// Asks for one answer over owner (nil: no owner); text is the starting
// answer and receives the result. True for OK. The form's input box.
using TInputBoxProc = bool (*)(TFormServices* owner, UnicodeString& text, const UnicodeString& choices,
                               const UnicodeString& prompt, const UnicodeString& caption,
                               const UnicodeString& okCaption, const UnicodeString& cancelCaption, bool password);
// The box the password prompt runs (the drawn input box); tests answer
// through their own.
extern TInputBoxProc InputBoxProc;

// True when the show must not open: its project asks for a password
// (opt_usepass) and the prompt over services was cancelled or answered with
// another text than opt_pass (exactly, letter case included). A project is
// required.
bool PasswordRefused(TFormServices* services, TIniFile* project);
// True when the opened show may play: it has a project and its password,
// if any, was given.
bool AccessGranted(TFormServices* services, TQivSource* source);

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
