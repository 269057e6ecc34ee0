// The system's exception classes, assertion failures and OS error texts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "core/sxTypes.h"

// Root of every exception the system raises: a UTF-16 message.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(UnicodeString message) : Message(std::move(message)) {}
  ~Exception() override = default;

  // UTF-8 form of Message for std::exception users (test output, stderr).
  const char* what() const noexcept override;
  virtual const char* ClassName() const noexcept { return "Exception"; }

  UnicodeString Message;

 private:
  mutable std::string WhatText;
};

// Tag for constructors that build the default message from the class name.
struct TDefaultMessage {
  const char* ClassName;
};

// Base of the system's own exceptions; without arguments the message is
// Ostrel Exception: "ClassName".
class TCommonException : public Exception {
 public:
  TCommonException() : TCommonException(TDefaultMessage{"TCommonException"}) {}
  explicit TCommonException(UnicodeString message) : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "TCommonException"; }

 protected:
  explicit TCommonException(TDefaultMessage tag) { SetDefaultMessage(tag.ClassName); }
  void SetDefaultMessage(const char* className);
};

// Declares an exception class under TCommonException (or a descendant) with
// the default-message constructor and a message constructor.
#define OSTREL_COMMON_EXCEPTION(Name, Parent)                                  \
  class Name : public Parent {                                                 \
   public:                                                                     \
    Name() : Parent(TDefaultMessage{#Name}) {}                                 \
    explicit Name(UnicodeString message) : Parent(std::move(message)) {}       \
    const char* ClassName() const noexcept override { return #Name; }          \
                                                                               \
   protected:                                                                  \
    explicit Name(TDefaultMessage tag) : Parent(tag) {}                        \
  }

// File errors carry the operating-system error code (0 when made from text).
class EFileError : public Exception {
 public:
  EFileError() = default;
  explicit EFileError(UnicodeString message, int32_t code = 0) : Exception(std::move(message)), ErrorCode(code) {}
  const char* ClassName() const noexcept override { return "EFileError"; }

  // Message is the system's text for Code.
  static EFileError CreateCode(int32_t code);
  static EFileError CreateLastError();

  int32_t ErrorCode = 0;
};

#define OSTREL_FILE_EXCEPTION(Name)                                            \
  class Name : public EFileError {                                             \
   public:                                                                     \
    Name() = default;                                                          \
    explicit Name(UnicodeString message, int32_t code = 0)                     \
        : EFileError(std::move(message), code) {}                              \
    const char* ClassName() const noexcept override { return #Name; }          \
    static Name CreateCode(int32_t code) { return Name(SysErrorMessage(code), code); } \
    static Name CreateLastError() { return CreateCode(static_cast<int32_t>(GetLastError())); } \
  }

// The failure of an internal consistency check: "%s (%s, line %d)".
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
};

// The runtime's failure for an operating-system call.
class EOSError : public Exception {
 public:
  EOSError(UnicodeString message, uint32_t code) : Exception(std::move(message)), ErrorCode(code) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  uint32_t ErrorCode;
};

// Raises EAssertionFailed with "text (unit, line N)"; an empty text reads
// "Assertion failed". Unit and line name the check's place in the system.
[[noreturn]] void AssertFailure(UnicodeStringView text, const char* unit, int line);
inline void Assert(bool condition, UnicodeStringView text, const char* unit, int line) {
  if (!condition) AssertFailure(text, unit, line);
}
// Literal texts: the length is known, so a passing check costs only the test.
template <size_t N>
inline void Assert(bool condition, const char16_t (&text)[N], const char* unit, int line) {
  if (!condition) AssertFailure(UnicodeStringView(text, N - 1), unit, line);
}

// The calling thread's last operating-system error (Windows codes), set by
// the platform layer.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// Common Windows error codes the callers test.
enum : uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DRIVE = 15,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_BAD_NETPATH = 53,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_PROC_NOT_FOUND = 127,
  ERROR_NEGATIVE_SEEK = 131,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BUSY = 170,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_FILE_TOO_LARGE = 223,
  ERROR_DIRECTORY = 267,
  ERROR_IO_DEVICE = 1117,
  ERROR_RESOURCE_TYPE_NOT_FOUND = 1813,
  ERROR_RESOURCE_NAME_NOT_FOUND = 1814,
  ERROR_CANT_RESOLVE_FILENAME = 1921,
};

// The runtime's display of an exception that nothing else handled (a
// worker thread's, for instance): its class and message on stderr. Null
// stands for an exception that is not a std::exception.
void ShowException(const std::exception* error) noexcept;

// The system's message text for an error code, without a final CR LF.
UnicodeString SysErrorMessage(uint32_t code);
// Raises EOSError for GetLastError().
[[noreturn]] void RaiseLastOSError();
