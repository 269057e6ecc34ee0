#include "text/BidiIsolates.h"

#include <gtest/gtest.h>

#include "tests/support/DrawnOrder.h"

// Each right-to-left run goes between an isolate and its pop, and the line
// then draws its parts in the order given; without them the layout takes
// digits and punctuation beside a run into it.
TEST(BidiIsolates, RightToLeftRunsAreIsolatedAndTheLineDrawsItsPartsInOrder) {
  struct {
    const char16_t* Text;
    const char16_t* Isolated;
    // How the isolated text draws (Hebrew only), and whether the text alone
    // draws out of order.
    bool CheckDrawn, DrawnOutOfOrderAlone;
  } cases[] = {
      {u"abc\u05D2\u05D3-45.pdf", u"abc\u2067\u05D2\u05D3\u2069-45.pdf", true, true},
      {u"\u05E7\u05D5\u05D1\u05E5/12/photo.jpg", u"\u2067\u05E7\u05D5\u05D1\u05E5\u2069/12/photo.jpg", true, true},
      {u"/home/u/\u05D0 1/\u05D1\u05D2.txt", u"/home/u/\u2067\u05D0\u2069 1/\u2067\u05D1\u05D2\u2069.txt", true, true},
      {u"plain/ascii 12.txt", u"plain/ascii 12.txt", true, false},
      // Marks stay with the letter before them, whatever their block: a
      // Hebrew point after a Latin letter opens no run.
      {u"\u05E9\u05C1\u0301x", u"\u2067\u05E9\u05C1\u0301\u2069x", true, false},
      {u"e\u05B0\u05D0", u"e\u05B0\u2067\u05D0\u2069", true, false},
      // Arabic with its own digits, and a letter of a supplementary plane.
      {u"\u0635\u0661\u0662-3", u"\u2067\u0635\u0661\u0662\u2069-3", false, false},
      {u"a\U00010900b", u"a\u2067\U00010900\u2069b", false, false},
      {u"", u"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    EXPECT_EQ(Utf8(IsolateRightToLeftRuns(c.Text)), Utf8(c.Isolated));
    if (c.CheckDrawn) {
      EXPECT_EQ(DrawnOutOfOrder(c.Isolated), "");
    }
    if (c.DrawnOutOfOrderAlone) {
      EXPECT_NE(DrawnOutOfOrder(c.Text), "");
    }
  }
}

// A line broken inside an isolate: the head closes it, the tail opens it
// again, and each then draws as its part of the line did.
TEST(BidiIsolates, ABreakClosesTheIsolatesOpenThereAndOpensThemAgain) {
  const UnicodeString line = IsolateRightToLeftRuns(u"x\u05D0\u05D1\u05D2\u05D3-45.pdf");
  struct {
    size_t At;
    const char16_t* Head;
    const char16_t* Tail;
  } cases[] = {
      {3, u"x\u2067\u05D0\u2069", u"\u2067\u05D1\u05D2\u05D3\u2069-45.pdf"},
      {1, u"x", u"\u2067\u05D0\u05D1\u05D2\u05D3\u2069-45.pdf"},
      {7, u"x\u2067\u05D0\u05D1\u05D2\u05D3\u2069", u"-45.pdf"},
      {99, line.c_str(), u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.At);
    UnicodeString head, tail;
    SplitKeepingIsolates(line, c.At, head, tail);
    EXPECT_EQ(Utf8(head), Utf8(c.Head));
    EXPECT_EQ(Utf8(tail), Utf8(c.Tail));
    EXPECT_EQ(DrawnOutOfOrder(tail), "");
  }
  // Nested isolates close inside out and open again outside in; a pop with
  // nothing open is left as it is.
  UnicodeString head, tail;
  SplitKeepingIsolates(u"\u2069\u2066a\u2068b", 4, head, tail);
  EXPECT_EQ(Utf8(head), Utf8(u"\u2069\u2066a\u2068\u2069\u2069"));
  EXPECT_EQ(Utf8(tail), Utf8(u"\u2066\u2068b"));
}
