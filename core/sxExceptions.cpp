/*
 * Implements the exceptions' message text, assertion raising, and a per-thread last-error code
 * with the texts for the codes the platform layer sets. what() converts Message to UTF-8 into a
 * member buffer on each call, so its pointer stays valid until the next what() on that object.
 * SysErrorMessage finds texts by a linear scan of a fixed table, and both EFileError::CreateCode
 * and RaiseLastOSError build their messages through it.
 */
#include "core/sxExceptions.h"

#include <cstdio>
#include <string_view>

const char* Exception::what() const noexcept {
  try {
    // WhatText is mutable so the const what() can keep the UTF-8 alive; if conversion throws, a
    // fixed literal is returned, since what() must not throw.
    WhatText = UnicodeToStdUtf8(Message);
  } catch (...) {
    return "Exception";
  }
  return WhatText.c_str();
}

void TCommonException::SetDefaultMessage(const char* className) {
  // For example, the class name EStreamError gives the message Ostrel Exception: "EStreamError".
  Message = u"Ostrel Exception: \"" + AsciiToUnicode(className) + u"\"";
}

EFileError EFileError::CreateCode(int32_t code) {
  // The code is cast to unsigned for the lookup, so -1 looks up 4294967295 and reads "Unknown
  // error 4294967295.".
  return EFileError(SysErrorMessage(static_cast<uint32_t>(code)), code);
}

EFileError EFileError::CreateLastError() { return CreateCode(static_cast<int32_t>(GetLastError())); }

void AssertFailure(UnicodeStringView text, const char* unit, int line) {
  UnicodeString message = text.empty() ? UnicodeString(u"Assertion failed") : UnicodeString(text);
  message += u" (" + AsciiToUnicode(unit) + u", line " + AsciiToUnicode(std::to_string(line)) + u")";
  throw EAssertionFailed(std::move(message));
}

namespace {
// Each thread has its own copy, starting at 0, so it holds only the codes that thread's calls set.
thread_local uint32_t LastError = 0;

struct TErrorText {
  uint32_t Code;
  std::string_view Text;
};

// The texts the system gives for the codes our platform layer produces.
constexpr TErrorText ErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {267, "The directory name is invalid."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1921, "The name of the file cannot be resolved by the system."},
};
}  // namespace

uint32_t GetLastError() { return LastError; }
void SetLastError(uint32_t code) { LastError = code; }

UnicodeString SysErrorMessage(uint32_t code) {
  for (const TErrorText& entry : ErrorTexts)
    if (entry.Code == code) return AsciiToUnicode(entry.Text);
  // The system has no text for this code: keep the number visible.
  return u"Unknown error " + AsciiToUnicode(std::to_string(code)) + u".";
}

void RaiseLastOSError() {
  uint32_t code = GetLastError();
  // The table's text for 0 reports success, so a generic text is raised for it instead.
  if (code == 0) throw EOSError(u"An operating system call failed.", 0);
  // For code 5 the message reads "System error, (OS Code 5):", then CR LF and "Access is denied.".
  throw EOSError(u"System error, (OS Code " + AsciiToUnicode(std::to_string(code)) + u"):\r\n" + SysErrorMessage(code), code);
}

void ShowException(const std::exception* error) noexcept {
  // A null error casts to null, so it prints "Exception: unknown exception".
  const Exception* own = dynamic_cast<const Exception*>(error);
  const char* name = own ? own->ClassName() : "Exception";
  std::fprintf(stderr, "%s: %s\n", name, error ? error->what() : "unknown exception");
}
