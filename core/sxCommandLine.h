// The command line, read once at start-up and kept as the program's
// arguments (its tokens, one per argument as the system passed it) and a
// table of commands; a text (a show's command) is split into tokens. A command is a token starting with "-"; the
// tokens after it, up to the next command, are its parameters. Tokens before
// the first command (the program's own path among them) belong to the
// command with the empty name.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/kvHashLists.h"
#include "core/kvStrings.h"

// One parameter of a command.
class TCommandItem : public TRefObject {
 public:
  void Create(const UnicodeString& text);
  // The text as a 32-bit integer (decimal, or "$" hexadecimal, "%" binary,
  // "&" octal), defaultValue when it is none (empty text included).
  int32_t GetInt(int32_t defaultValue) const;

  UnicodeString Text;
};

// One command: its name without the "-" as Key, its parameters
// (TCommandItem) as the list's items.
class TCommand : public TKeyItem {
 public:
  int32_t ParamCount() const { return Count(); }
  // Nil outside 0..ParamCount-1.
  TCommandItem* GetParam(int32_t index) const;
};

// The command table: 251 buckets, names compared exactly (case matters).
class TCommandsStorage : public THashList {
 public:
  void Create();
  // Nil when no command has that name.
  TCommand* FindCommand(const UnicodeString& name);

  TKeyItem* CreateKeyItem(THashItem* bucket, const UnicodeString& key) override;
  void ForgetKeyItem(TKeyItem* item) override;

  // Commands in some order; nothing fills it, so it stays nil, but any
  // change of the table empties it.
  TRef<TList> OrderCache;

 protected:
  void Dispose() override;
};

// Appends the tokens of text: blanks (code units <= 32) outside double
// quotes separate them; an open quote runs to the end of the text; every
// double quote is dropped from the token.
void TokenizeCommandLine(UnicodeStringView text, TStringList* tokens);
// Tokenises, then files the tokens into commands (empty tokens are skipped;
// a command given twice collects the parameters of both places).
void ParseCommandLine(UnicodeStringView text, TStringList* tokens, TCommandsStorage* commands);
// The same for arguments that are tokens already: each one whole.
void ParseCommandLine(std::span<const UnicodeString> arguments, TStringList* tokens, TCommandsStorage* commands);

// Read at unit start.
extern UnicodeString CommandLineExeName;
extern std::vector<UnicodeString> CommandLineArguments;
extern TRef<TStringList> CommandLineTokens;
extern TRef<TCommandsStorage> CommandLineCommands;

void InitCommandLine();
void DoneCommandLine();
