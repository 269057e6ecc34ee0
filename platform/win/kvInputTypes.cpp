/*
 * Keeps a 256-slot table of key names and converts Windows message data to shift-state bits.
 * BuildKeyTable fills the table through RegisterKeyName, which turns upper-case constant-style
 * names into mixed case. KeyName and ShortcutToText read the table through Keys(), which builds it
 * on first lookup. Win, Shift and Ctrl are read from the live keyboard state of the installed
 * window system, so results reflect the moment of the call. The file also maps small cursor ids to
 * system cursor ids and holds the cursor-registry hooks, which are null until set.
 */
#include "platform/win/kvInputTypes.h"

#include <array>
#include <mutex>

#include "core/sxExceptions.h"

TRegisterCursorFile RegisterCursorFileHook = nullptr;
TRegisterCursorImage RegisterCursorImageHook = nullptr;

namespace {
struct TKeyInfo {
  UnicodeString Name;
  UnicodeString DisplayName;
};

// Indexed directly by key code; slot 0 stays empty because RegisterKeyName rejects key 0.
std::array<TKeyInfo, 256>& KeyTable() {
  static std::array<TKeyInfo, 256> table;
  return table;
}

// "BACK_SPACE" -> "BackSpace": the first letter kept, the rest lower case,
// and at the first underscore the underscore dropped and the next letter kept.
UnicodeString MixedCase(const char* name) {
  UnicodeString result;
  bool keepNext = true, underscoreSeen = false;
  // Only the first underscore is dropped; a later one is copied and the letter after it
  // lower-cased. Non-letters pass unchanged, so "NUMPAD0" becomes "Numpad0" and "L_WIN" becomes
  // "LWin".
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c == '_' && !underscoreSeen) {
      underscoreSeen = true;
      keepNext = true;
      continue;
    }
    if (!keepNext && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    keepNext = false;
    result += static_cast<char16_t>(c);
  }
  return result;
}

// Entries sharing a key overwrite the name, so key 21 ends as "Hangul" and key 25 as "Kanji"; a
// null display name leaves any earlier one in place.
void BuildKeyTable() {
  struct TEntry {
    uint32_t Key;
    const char* Name;
    const char* Display;
  };
  static const TEntry Entries[] = {
      {3, "BREAK", nullptr},        {8, "BACK_SPACE", "BkSpc"},   {9, "TAB", nullptr},
      {12, "CLEAR", nullptr},       {13, "ENTER", nullptr},       {16, "SHIFT", nullptr},
      {17, "CONTROL", "Ctrl"},      {18, "MENU", "Alt"},          {19, "PAUSE", nullptr},
      {20, "CAPS_LOCK", "Caps"},    {21, "KANA", nullptr},        {21, "HANGUL", nullptr},
      {23, "JUNJA", nullptr},       {24, "FINAL", nullptr},       {25, "HANJA", nullptr},
      {25, "KANJI", nullptr},       {28, "CONVERT", nullptr},     {29, "NONCONVERT", nullptr},
      {30, "ACCEPT", nullptr},      {31, "MODECHANGE", nullptr},  {27, "ESCAPE", "Esc"},
      {32, "SPACE", nullptr},       {33, "PAGE_UP", "PgUp"},      {34, "PAGE_DOWN", "PgDn"},
      {35, "END", nullptr},         {36, "HOME", nullptr},        {37, "LEFT", nullptr},
      {38, "UP", nullptr},          {39, "RIGHT", nullptr},       {40, "DOWN", nullptr},
      {41, "SELECT", nullptr},      {42, "PRINT", nullptr},       {43, "EXECUTE", nullptr},
      {44, "SNAPSHOT", "PrnScr"},   {45, "INSERT", "Ins"},        {46, "DELETE", "Del"},
      {47, "HELP", nullptr},
  };
  for (const TEntry& entry : Entries) RegisterKeyName(entry.Key, entry.Name, entry.Display);
  static const char* const Numpad[] = {"NUMPAD0", "NUMPAD1", "NUMPAD2", "NUMPAD3", "NUMPAD4",
                                       "NUMPAD5", "NUMPAD6", "NUMPAD7", "NUMPAD8", "NUMPAD9"};
  static const char* const NumShort[] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                         "Num5", "Num6", "Num7", "Num8", "Num9"};
  // The numpad digits are keys 96..105.
  for (uint32_t i = 0; i < 10; ++i) RegisterKeyName(96 + i, Numpad[i], NumShort[i]);
  static const TEntry More[] = {
      {106, "MULTIPLY", "Mul"},     {107, "ADD", nullptr},          {108, "SEPARATOR", nullptr},
      {109, "SUBTRACT", "Sub"},     {110, "DECIMAL", nullptr},      {111, "DIVIDE", "Div"},
      {144, "NUM_LOCK", "Num"},     {145, "SCROLL_LOCK", "Scroll"}, {91, "L_WIN", nullptr},
      {92, "R_WIN", nullptr},       {93, "APPS", "Mnu"},            {186, "SEMICOLON", nullptr},
      {187, "PLUS", nullptr},       {188, "COMMA", nullptr},        {189, "MINUS", nullptr},
      {190, "PERIOD", nullptr},     {191, "QUESTION_MARK", "Question"}, {192, "TILDE", nullptr},
      {219, "LEFT_BRACKET", nullptr}, {220, "BACK_SLASH", nullptr}, {221, "RIGHT_BRACKET", nullptr},
      {222, "QUOTES", nullptr},
  };
  for (const TEntry& entry : More) RegisterKeyName(entry.Key, entry.Name, entry.Display);
  // The buffer is zero-filled, so writing only text[0] gives a one-character name such as "7" or
  // "A"; those keys use their character codes 48..57 and 65..90.
  char text[4] = {};
  for (char c = '0'; c <= '9'; ++c) {
    text[0] = c;
    RegisterKeyName(static_cast<uint32_t>(c), text, nullptr);
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    text[0] = c;
    RegisterKeyName(static_cast<uint32_t>(c), text, nullptr);
  }
  for (uint32_t i = 1; i <= 24; ++i) {
    std::string name = "F" + std::to_string(i);
    // F1..F24 occupy keys 112..135.
    RegisterKeyName(111 + i, name.c_str(), nullptr);
  }
}

const std::array<TKeyInfo, 256>& Keys() {
  static std::once_flag built;
  // The table is built exactly once, even when lookups race. BuildKeyTable writes through KeyTable
  // rather than Keys, so it never re-enters call_once. A RegisterKeyName made before the first
  // lookup is overwritten for any key the builder lists.
  std::call_once(built, BuildKeyTable);
  return KeyTable();
}

// A negative key state counts as down; with no window system installed every key reads as up.
bool KeyIsDown(int32_t key) { return WindowSystemClass && WindowSystemClass->GetKeyState(key) < 0; }

// Mouse message flags carry no Win or Alt bits, so these come from the keyboard.
uint32_t WinAndAlt() {
  uint32_t shift = 0;
  if (KeyIsDown(VK_LWIN) || KeyIsDown(VK_RWIN)) shift |= ssCmd;
  if (KeyIsDown(VK_MENU)) shift |= ssAlt;
  return shift;
}
}  // namespace

void RegisterKeyName(uint32_t key, const char* name, const char* displayName) {
  Assert(key >= 1 && key <= 255 && name != nullptr, u"", "kvInputTypes", 308);
  // Registering a key again replaces Name; DisplayName is replaced only when a new one is given.
  TKeyInfo& info = KeyTable()[key];
  info.Name = MixedCase(name);
  // Each byte becomes one UTF-16 code unit.
  if (displayName) info.DisplayName = UnicodeString(displayName, displayName + std::char_traits<char>::length(displayName));
}

uint32_t MouseKeysToShiftState(uint32_t mouseKeys) {
  // For example, MK_LBUTTON | MK_CONTROL with Alt held gives ssAlt | ssCtrl | ssLeft = 4 + 8 + 16
  // = 28.
  uint32_t shift = WinAndAlt();
  if (mouseKeys & MK_SHIFT) shift |= ssShift;
  if (mouseKeys & MK_CONTROL) shift |= ssCtrl;
  if (mouseKeys & MK_LBUTTON) shift |= ssLeft;
  if (mouseKeys & MK_RBUTTON) shift |= ssRight;
  if (mouseKeys & MK_MBUTTON) shift |= ssMiddle;
  return shift;
}

uint32_t KeyDataToShiftState(LPARAM keyData) {
  uint32_t shift = 0;
  if (KeyIsDown(VK_LWIN) || KeyIsDown(VK_RWIN)) shift |= ssCmd;
  if (KeyIsDown(VK_SHIFT)) shift |= ssShift;
  // Alt comes from the message's own flag, not from the current keyboard state; no mouse-button
  // bits are set here.
  if (static_cast<uint32_t>(keyData) & KF_ALTDOWN_BIT) shift |= ssAlt;
  if (KeyIsDown(VK_CONTROL)) shift |= ssCtrl;
  return shift;
}

UnicodeString KeyName(uint32_t key, bool preferDisplay) {
  // Keys outside 1..255 and unnamed keys fall back to "#" and hex, for example 7 gives "#07".
  if (key >= 1 && key <= 255) {
    const TKeyInfo& info = Keys()[key];
    if (preferDisplay && !info.DisplayName.empty()) return info.DisplayName;
    if (!info.Name.empty()) return info.Name;
  }
  return u"#" + IntToHex(key, 2);
}

UnicodeString ShortcutToText(const TShortcut& shortcut) {
  if (shortcut.Key == 0) return {};
  UnicodeString text;
  // Modifiers appear in the fixed order Cmd, Shift, Alt, Ctrl. For example, key 46 with ssCtrl |
  // ssShift gives "Shift+Ctrl+Del", since the display name is preferred.
  if (shortcut.Shift & ssCmd) text += u"Cmd+";
  if (shortcut.Shift & ssShift) text += u"Shift+";
  if (shortcut.Shift & ssAlt) text += u"Alt+";
  if (shortcut.Shift & ssCtrl) text += u"Ctrl+";
  return text + KeyName(shortcut.Key, true);
}

// crNone gives 0 and ids 1..9 each give a fixed system cursor; every other id, including 0 and
// registered ids of 1000 and above, gives IDC_ARROW.
uint32_t SystemCursorOfId(int32_t id) {
  switch (id) {
    case crNone: return 0;
    case 1: return 32644;
    case 2: return 32645;
    case 3: return 32513;
    case 4: return 32649;
    case 5: return 32515;
    case 6: return 32643;
    case 7: return 32642;
    case 8: return 32646;
    case 9: return 32514;
    default: return IDC_ARROW;
  }
}
