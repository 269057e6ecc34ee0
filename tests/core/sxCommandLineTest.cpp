/*
 * Tests command-line handling in two stages. TokenizeCommandLine splits UTF-16 text into a
 * TStringList, separating on code units up to 32 and grouping with double quotes. ParseCommandLine
 * then files the tokens into TCommandsStorage, where a token starting with '-' opens a command and
 * the tokens after it become its parameters, while tokens before any dash go to the command named
 * "". The Tokens and Params helpers turn results into UTF-8 vectors for comparison. Other tests
 * cover the argument-vector overload, TCommandItem::GetInt, the OrderCache emptying and the
 * globals read at start.
 */
#include "core/sxCommandLine.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/Utf8Text.h"

namespace {

std::vector<std::string> Tokens(const char16_t* text) {
  TRef<TStringList> tokens = New<TStringList>();
  TokenizeCommandLine(text, tokens.get());
  std::vector<std::string> result;
  for (int32_t i = 0; i < tokens->GetCount(); ++i) result.push_back(Utf8(tokens->GetString(i)));
  return result;
}

std::vector<std::string> Params(TCommandsStorage* commands, const char16_t* name) {
  std::vector<std::string> result;
  TCommand* command = commands->FindCommand(name);
  if (!command) return {"<none>"};
  for (int32_t i = 0; i < command->ParamCount(); ++i) result.push_back(Utf8(command->GetParam(i)->Text));
  return result;
}

using V = std::vector<std::string>;

// Quotes switch grouping anywhere in a token and are dropped, so a""b joins to "ab". A token made
// only of quotes still yields an empty token.
TEST(sxCommandLine, Tokenizer) {
  struct {
    const char16_t* Text;
    V Tokens;
  } cases[] = {
      {u"app.exe -slide 3 -startup", {"app.exe", "-slide", "3", "-startup"}},
      {u"  -a   \"x y\" z  ", {"-a", "x y", "z"}},
      {u"-a \"x y z", {"-a", "x y z"}},                // an open quote runs to the end, blanks included
      {u"-a \"x y\" \"z", {"-a", "x y", "z"}},
      {u"-title=\"a b\"", {"-title=a b"}},
      {u"\"C:\\Program Files\\app.exe\" /s", {"C:\\Program Files\\app.exe", "/s"}},
      {u"a\tb\r\nc\x01" u"d", {"a", "b", "c", "d"}},  // every code unit up to 32 separates
      {u"\"\" x", {"", "x"}},                          // a quoted empty token is kept
      {u"a\"\"b", {"ab"}},
      {u"\"a\"\"b c\"", {"ab c"}},
      {u"", {}},
      {u"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.Text), c.Tokens) << Utf8(c.Text);
}

// The program name comes before any dash, so it is filed as the parameter of the command named "".
TEST(sxCommandLine, CommandsCollectTheirParameters) {
  TRef<TStringList> tokens = New<TStringList>();
  TRef<TCommandsStorage> commands = New<TCommandsStorage>();
  ParseCommandLine(u"app.exe -slide 3 -startup", tokens.get(), commands.get());
  EXPECT_EQ(tokens->GetCount(), 4);
  EXPECT_EQ(Params(commands.get(), u""), V{"app.exe"});
  EXPECT_EQ(Params(commands.get(), u"slide"), V{"3"});
  EXPECT_EQ(Params(commands.get(), u"startup"), V{});
  EXPECT_EQ(commands->FindCommand(u"Slide"), nullptr);  // names are case-sensitive
  EXPECT_EQ(commands->FindCommand(u"missing"), nullptr);
  // GetParam returns null for an index outside the parameter range, on either side.
  EXPECT_EQ(commands->FindCommand(u"slide")->GetParam(1), nullptr);
  EXPECT_EQ(commands->FindCommand(u"slide")->GetParam(-1), nullptr);
  // Parsing alone leaves the order cache unset.
  EXPECT_EQ(commands->OrderCache, nullptr);
}

// A command given twice collects all its parameters under one entry. Empty tokens, which the
// tokenizer keeps, are not filed as parameters.
TEST(sxCommandLine, FilingCases) {
  struct {
    const char16_t* Text;
    const char16_t* Command;
    V Params;
  } cases[] = {
      {u"-a \"x y\" z", u"a", {"x y", "z"}},
      {u"-a \"x y z", u"a", {"x y z"}},
      {u"-a 1 -b 2 -a 3", u"a", {"1", "3"}},  // a command given twice
      {u"x - y", u"", {"x", "y"}},           // "-" alone names the empty command
      {u"-a \"\" 1", u"a", {"1"}},           // empty tokens are skipped
      {u"-a -b", u"a", {}},
      {u"-a", u"b", {"<none>"}},
  };
  for (const auto& c : cases) {
    TRef<TStringList> tokens = New<TStringList>();
    TRef<TCommandsStorage> commands = New<TCommandsStorage>();
    ParseCommandLine(c.Text, tokens.get(), commands.get());
    EXPECT_EQ(Params(commands.get(), c.Command), c.Params) << Utf8(c.Text);
  }
}

// GetInt reads $ as hexadecimal, % as binary and & as octal, so "$10" is 16, "%101" is 5 and "&17"
// is 15. Text with junk, empty text, or a value too large for int32 gives the default -1.
TEST(sxCommandLine, GetInt) {
  struct {
    const char16_t* Text;
    int32_t Value;
  } cases[] = {
      {u"12", 12}, {u"$10", 16}, {u"%101", 5}, {u"&17", 15}, {u"-7", -7}, {u"1x", -1}, {u"", -1}, {u"99999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(New<TCommandItem>(c.Text)->GetInt(-1), c.Value) << Utf8(c.Text);
}

// Arguments are tokens already: quotes and blanks stay, nothing is split.
TEST(sxCommandLine, ArgumentsAreFiledWhole) {
  TRef<TStringList> tokens = New<TStringList>();
  TRef<TCommandsStorage> commands = New<TCommandsStorage>();
  // "app" and the quoted, dashed second argument both go to "" unsplit. "-slide" opens a command
  // that takes "3 -y" whole. The empty argument is counted among the 5 tokens but not filed.
  std::vector<UnicodeString> arguments = {u"app", u"a\"\" -x \"\"b", u"-slide", u"3 -y", u""};
  ParseCommandLine(arguments, tokens.get(), commands.get());
  EXPECT_EQ(tokens->GetCount(), 5);
  EXPECT_EQ(Params(commands.get(), u""), (V{"app", "a\"\" -x \"\"b"}));
  EXPECT_EQ(Params(commands.get(), u"slide"), V{"3 -y"});
  EXPECT_EQ(commands->FindCommand(u"x"), nullptr);
  EXPECT_EQ(commands->FindCommand(u"y"), nullptr);
}

// A placeholder entry is added before each change, so the zero count shows that both FindOrAdd and
// RemoveKey empty the cache.
TEST(sxCommandLine, ChangesEmptyTheOrderCache) {
  TRef<TCommandsStorage> commands = New<TCommandsStorage>();
  commands->OrderCache = New<TList>();
  commands->OrderCache->Add(nullptr);
  commands->FindOrAdd(u"a");
  EXPECT_EQ(commands->OrderCache->Count(), 0);
  commands->OrderCache->Add(nullptr);
  commands->RemoveKey(u"a");
  EXPECT_EQ(commands->OrderCache->Count(), 0);
}

// The globals are filled from this test program's own command line. CommandLineArguments matches
// the tokens in count and first entry, and the first token is filed under "".
TEST(sxCommandLine, ReadAtStart) {
  ASSERT_NE(CommandLineTokens, nullptr);
  ASSERT_NE(CommandLineCommands, nullptr);
  EXPECT_NE(CommandLineExeName.find(u"core_tests"), UnicodeString::npos);
  ASSERT_GT(CommandLineTokens->GetCount(), 0);
  EXPECT_NE(CommandLineTokens->GetString(0).find(u"core_tests"), UnicodeString::npos);
  ASSERT_EQ(int32_t(CommandLineArguments.size()), CommandLineTokens->GetCount());
  EXPECT_EQ(CommandLineArguments.front(), CommandLineTokens->GetString(0));
  TCommand* leading = CommandLineCommands->FindCommand(u"");
  ASSERT_NE(leading, nullptr);
  EXPECT_EQ(leading->GetParam(0)->Text, CommandLineTokens->GetString(0));
}

}  // namespace
