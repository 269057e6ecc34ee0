#include "core/kvAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Utf8Text.h"

namespace {

// Every part as the desktop reads it: the fragment from the first "#", the
// query from the first "?" before it, the host after "//"; the path's
// escapes decoded as UTF-8, and the local file only for a decodable,
// absolute path on no host or "localhost".
TEST(kvAddress, AnAddressIsTakenApartOnceAsTheDesktopReadsIt) {
  struct TCase {
    UnicodeString Text;
    std::string Scheme, Host, Path, Query, Fragment, Decoded, Local;
    bool PathDecoded = true;
  } cases[] = {
      {u"HTTPS://Example.org/a%20b?x=1#top", "https", "Example.org", "/a%20b", "x=1", "top", "/a b", ""},
      {u"file:///tmp/a%2Epdf", "file", "", "/tmp/a%2Epdf", "", "", "/tmp/a.pdf", "/tmp/a.pdf"},
      {u"file:///tmp/run.sh#.pdf", "file", "", "/tmp/run.sh", "", ".pdf", "/tmp/run.sh", "/tmp/run.sh"},
      {u"file:///tmp/a.pdf?x#y?z", "file", "", "/tmp/a.pdf", "x", "y?z", "/tmp/a.pdf", "/tmp/a.pdf"},
      {u"file:///tmp/a%23b/c", "file", "", "/tmp/a%23b/c", "", "", "/tmp/a#b/c", "/tmp/a#b/c"},
      {u"FILE://LocalHost/tmp/x", "file", "LocalHost", "/tmp/x", "", "", "/tmp/x", "/tmp/x"},
      {u"file://localhost", "file", "localhost", "", "", "", "", "/"},
      {u"file://other.example/tmp/x", "file", "other.example", "/tmp/x", "", "", "/tmp/x", ""},
      {u"file:/tmp/x", "file", "", "/tmp/x", "", "", "/tmp/x", "/tmp/x"},
      {u"file:notes.txt", "file", "", "notes.txt", "", "", "notes.txt", ""},
      {u"file:///tmp/%C3%A9t%C3%A9.txt", "file", "", "/tmp/%C3%A9t%C3%A9.txt", "", "", "/tmp/\xC3\xA9t\xC3\xA9.txt",
       "/tmp/\xC3\xA9t\xC3\xA9.txt"},
      // Escapes that spell no UTF-8 text, or a NUL, name no file.
      {u"file:///tmp/a%FF.txt", "file", "", "/tmp/a%FF.txt", "", "", "", "", false},
      {u"file:///tmp/a%00.txt", "file", "", "/tmp/a%00.txt", "", "", "", "", false},
      {u"file:///tmp/a%C3", "file", "", "/tmp/a%C3", "", "", "", "", false},
      // A "%" that starts no escape stays.
      {u"file:///tmp/100%/a%2", "file", "", "/tmp/100%/a%2", "", "", "/tmp/100%/a%2", "/tmp/100%/a%2"},
      {u"mailto:a@b.org?subject=Hi&body=x", "mailto", "", "a@b.org", "subject=Hi&body=x", "", "a@b.org", ""},
      // No scheme: a drive, a path, a colon too early or after a sign.
      {u"C:\\show\\a.pdf", "", "", "C:\\show\\a.pdf", "", "", "", "", false},
      {u"/tmp/a:b", "", "", "/tmp/a:b", "", "", "", "", false},
      {u"1x:y", "", "", "1x:y", "", "", "", "", false},
      {u"x-custom+1.2:run?this", "x-custom+1.2", "", "run", "this", "", "run", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    TAddress address = ParseAddress(c.Text);
    EXPECT_EQ(Utf8(address.Scheme), c.Scheme);
    EXPECT_EQ(Utf8(address.Host), c.Host);
    EXPECT_EQ(Utf8(address.Path), c.Path);
    EXPECT_EQ(Utf8(address.Query), c.Query);
    EXPECT_EQ(Utf8(address.Fragment), c.Fragment);
    EXPECT_EQ(address.PathDecoded, c.PathDecoded);
    EXPECT_EQ(Utf8(address.DecodedPath), c.Decoded);
    EXPECT_EQ(Utf8(LocalFileOf(address)), c.Local);
  }
  EXPECT_TRUE(ParseAddress(u"ab:c?").HasQuery);
  EXPECT_FALSE(ParseAddress(u"ab:c#?").HasQuery);
}

}  // namespace
