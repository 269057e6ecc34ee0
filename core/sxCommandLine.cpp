/*
 * Splits command-line text, or arguments that are already tokens, into a token list and files the
 * tokens into a hash table of commands, each holding its parameters as ref-counted items.
 * InitCommandLine fills the four globals from the platform's module name and argument list, and
 * DoneCommandLine releases them. Both ParseCommandLine forms append to an existing token list and
 * file only the tokens they added, so several calls can share one list and one table. Any
 * insertion or removal of a command empties the table's order cache.
 */
#include "core/sxCommandLine.h"

#include "core/kvStringUtils.h"
#include "core/winFileAPI.h"

UnicodeString CommandLineExeName;
std::vector<UnicodeString> CommandLineArguments;
TRef<TStringList> CommandLineTokens;
TRef<TCommandsStorage> CommandLineCommands;

// TCommandItem

void TCommandItem::Create(const UnicodeString& text) {
  TRefObject::Create();
  Text = text;
}

int32_t TCommandItem::GetInt(int32_t defaultValue) const { return StrToIntDef(Text, defaultValue); }

// TCommand

TCommandItem* TCommand::GetParam(int32_t index) const { return static_cast<TCommandItem*>(GetItem(index)); }

// TCommandsStorage

void TCommandsStorage::Create() { THashList::Create(251); }

void TCommandsStorage::Dispose() {
  // The commands and the order cache go before the base hash list is disposed.
  Clear(true);
  OrderCache.reset();
  THashList::Dispose();
}

TCommand* TCommandsStorage::FindCommand(const UnicodeString& name) {
  // The cast holds because CreateKeyItem makes every key item of this table a TCommand.
  TKeyItem* item = nullptr;
  return TryFind(name, item) ? static_cast<TCommand*>(item) : nullptr;
}

TKeyItem* TCommandsStorage::CreateKeyItem(THashItem* bucket, const UnicodeString& key) {
  // Detaching hands the new command's only reference to the bucket; the cache is emptied because
  // any order it held no longer covers every command.
  TKeyItem* item = New<TCommand>(bucket, key).Detach();  // the bucket's reference
  if (OrderCache) OrderCache->Clear();
  return item;
}

void TCommandsStorage::ForgetKeyItem(TKeyItem* item) {
  THashList::ForgetKeyItem(item);
  if (OrderCache) OrderCache->Clear();
}

// Parsing

void TokenizeCommandLine(UnicodeStringView text, TStringList* tokens) {
  // A quote left open runs to the end, so the flag never needs resetting.
  bool inQuote = false;
  // k is the start of the next token and i scans to its end; quotes stay inside the span, so the
  // text a"b c"d e gives the tokens ab cd and e.
  size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && text[k] <= 32) ++k;
    size_t i = k;
    for (; i < text.size(); ++i) {
      if (text[i] == u'"')
        inQuote = !inQuote;
      else if (!inQuote && text[i] <= 32)
        break;
    }
    // A text of only "" still gives a token, the empty one; FileCommands skips it later.
    if (i > k) {
      UnicodeString token;
      token.reserve(i - k);
      for (size_t j = k; j < i; ++j)
        if (text[j] != u'"') token += text[j];
      tokens->Add(token);
    }
    k = i;
  }
}

namespace {
// Files tokens from first on into commands.
void FileCommands(TStringList* tokens, int32_t first, TCommandsStorage* commands) {
  // Starts empty, so parameters before the first command go to the command with the empty name, as
  // does the lone token "-".
  UnicodeString name;
  for (int32_t i = first; i < tokens->GetCount(); ++i) {
    UnicodeString token = tokens->GetString(i);
    if (token.empty()) continue;
    if (token[0] == u'-') {
      name = token.substr(1);
      // FindOrAdd registers a command even when no parameter follows, so FindCommand also finds
      // bare flags.
      commands->FindOrAdd(name);
    } else {
      commands->FindOrAdd(name)->Add(static_cast<TRefObject*>(New<TCommandItem>(token).Detach()));
    }
  }
}
}  // namespace

void ParseCommandLine(UnicodeStringView text, TStringList* tokens, TCommandsStorage* commands) {
  // The count before adding marks where the new tokens start, so tokens already in the list are
  // not filed again.
  int32_t first = tokens->GetCount();
  TokenizeCommandLine(text, tokens);
  FileCommands(tokens, first, commands);
}

void ParseCommandLine(std::span<const UnicodeString> arguments, TStringList* tokens, TCommandsStorage* commands) {
  int32_t first = tokens->GetCount();
  for (const UnicodeString& argument : arguments) tokens->Add(argument);
  FileCommands(tokens, first, commands);
}

void InitCommandLine() {
  CommandLineExeName = FileAPI().GetModuleFileName(0);
  CommandLineArguments = FileAPI().GetArguments();
  CommandLineTokens = New<TStringList>();
  CommandLineCommands = New<TCommandsStorage>();
  // Arguments go in whole, not re-tokenised, so blanks and quotes inside one argument are kept.
  ParseCommandLine(CommandLineArguments, CommandLineTokens.get(), CommandLineCommands.get());
}

void DoneCommandLine() {
  CommandLineArguments.clear();
  CommandLineCommands.reset();
  CommandLineTokens.reset();
}
