/*
 * Tests exception classes declared through the OSTREL_COMMON_EXCEPTION and OSTREL_FILE_EXCEPTION
 * macros. It covers the default message built from the class name, catching by base class, file
 * errors that carry a code and its system text, the assertion message format, and
 * RaiseLastOSError's text for zero and nonzero codes.
 */
#include "core/sxExceptions.h"

#include <gtest/gtest.h>

#include "tests/support/Utf8Text.h"

namespace {

// EDemoChild derives from EDemoError, so a handler for TCommonException catches it while ClassName
// still reports the derived name.
OSTREL_COMMON_EXCEPTION(EDemoError, TCommonException);
OSTREL_COMMON_EXCEPTION(EDemoChild, EDemoError);
OSTREL_FILE_EXCEPTION(EDemoFileError);

TEST(sxExceptions, DefaultMessageNamesTheClass) {
  EXPECT_EQ(Utf8(EDemoError().Message), "Ostrel Exception: \"EDemoError\"");
  EXPECT_EQ(Utf8(EDemoChild().Message), "Ostrel Exception: \"EDemoChild\"");
  EXPECT_EQ(Utf8(EDemoChild(u"given").Message), "given");
  EXPECT_STREQ(EDemoChild().what(), "Ostrel Exception: \"EDemoChild\"");
}

TEST(sxExceptions, DescendantsAreCaughtByTheirBase) {
  try {
    throw EDemoChild();
  } catch (const TCommonException& e) {
    EXPECT_STREQ(e.ClassName(), "EDemoChild");
  }
}

TEST(sxExceptions, FileErrorsCarryCodeAndText) {
  // CreateCode looks up the system text for the code. Building from a file name leaves ErrorCode
  // at 0.
  EDemoFileError e = EDemoFileError::CreateCode(5);
  EXPECT_EQ(e.ErrorCode, 5);
  EXPECT_EQ(Utf8(e.Message), "Access is denied.");
  EXPECT_EQ(EDemoFileError(u"name.txt").ErrorCode, 0);
  SetLastError(2);
  EXPECT_EQ(Utf8(EFileError::CreateLastError().Message), "The system cannot find the file specified.");
}

TEST(sxExceptions, AssertionFailureFormat) {
  try {
    AssertFailure(u"T", "U", 12);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(Utf8(e.Message), "T (U, line 12)");
  }
  try {
    Assert(false, u"", "U", 3);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(Utf8(e.Message), "Assertion failed (U, line 3)");
  }
  EXPECT_NO_THROW(Assert(true, u"never", "U", 1));
}

// Code 0 gives a generic message. A nonzero code adds its number and a CRLF before the system
// text.
TEST(sxExceptions, LastOSError) {
  SetLastError(0);
  try {
    RaiseLastOSError();
  } catch (const EOSError& e) {
    EXPECT_EQ(Utf8(e.Message), "An operating system call failed.");
  }
  SetLastError(3);
  try {
    RaiseLastOSError();
  } catch (const EOSError& e) {
    EXPECT_EQ(Utf8(e.Message), "System error, (OS Code 3):\r\nThe system cannot find the path specified.");
  }
}

}  // namespace
