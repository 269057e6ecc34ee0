/*
 * Tests dynamic library loading against the system zlib: loading by bare name and by a
 * drive-letter path, looking up exported procedures, and the error codes and null results left
 * when a load or lookup fails.
 */
#include "core/sxDynLib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/sxExceptions.h"

namespace {

TEST(sxDynLib, LoadsByNameAndPathAndFindsProcedures) {
  // The second name is a drive-letter path with backslashes, and the test expects it to load the
  // same library.
  for (const char* name : {"libz.so.1", "C:\\usr\\lib\\x86_64-linux-gnu\\libz.so.1"}) {
    THandle module = LoadDynLibraryA(name);
    ASSERT_NE(module, 0) << name;
    auto version = reinterpret_cast<const char* (*)()>(GetDynProc(module, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::strncmp(version(), "1.", 2), 0);
    EXPECT_EQ(GetDynProc(module, "noSuchProcedure"), nullptr);
    // A failed lookup sets ERROR_PROC_NOT_FOUND as the last error.
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetDynProc(module, ""), nullptr);
  }
}

TEST(sxDynLib, FailuresGiveNothing) {
  EXPECT_EQ(LoadDynLibrary(u""), 0);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadDynLibrary(u"libnothing-here.so.9"), 0);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // No error code is checked for a path whose folder does not exist.
  EXPECT_EQ(LoadDynLibrary(u"C:\\nowhere\\libz.so.1"), 0);
  // No module: no search through everything loaded.
  EXPECT_EQ(GetDynProc(0, "zlibVersion"), nullptr);
}

}  // namespace
