/*
 * Builds and reads the two text cache keys. MakeTextParamsKey writes nine ":"-separated fields
 * after "Text: "; ParseTextParamsKey and TextKeyToVectorTextKey cut them back with TKeyFields,
 * whose last field keeps any colons of the quoted lines. EscapeKeyLine and UnescapeKeyText are the
 * two directions of the line escaping, and ParseTextParamsKey takes the unescaped key.
 */
#include "text/kvTextKeys.h"

#include "core/kvByteString.h"
#include "core/sxStringUtils.h"
#include "text/kvTextElement.h"

namespace {
const TTextParams DefaultParams;

constexpr size_t TextKeyStart = 6;    // after "Text: "
constexpr size_t VectorKeyStart = 10;  // after "VectTxt2: "

// The fields of a key cut at ":" from start. The last field runs to the end
// of the key, colons included; the fields before it end at the next ":"
// (the key is read as if it ended with one more ":"). Fields the key is too
// short for are absent.
struct TKeyFields {
  static constexpr size_t Max = 9;
  UnicodeStringView Field[Max];
  size_t Count = 0;

  // With fieldCount 9 the loop cuts eight fields at colons and the ninth takes the rest: "Text:
  // A:1:0:0::1:1:0:"x:y"" gives an empty Field[4] and Field[8] "x:y" with its quotes. "Text: A"
  // stops after one field; "Text: A:" gives two, the second empty.
  TKeyFields(UnicodeStringView key, size_t start, size_t fieldCount) {
    size_t pos = start;
    for (; Count + 1 < fieldCount; ++Count) {
      // pos passes the end only after a field that reached the end of the key, which is what stops
      // a short key.
      if (pos > key.size()) return;
      size_t colon = key.find(u':', pos);
      if (colon == UnicodeStringView::npos) colon = key.size();
      Field[Count] = key.substr(pos, colon - pos);
      pos = colon + 1;
    }
    if (pos <= key.size()) Field[Count++] = key.substr(pos);
  }
  UnicodeStringView Get(size_t index) const { return index < Count ? Field[index] : UnicodeStringView(); }
};

double ReadReal(UnicodeStringView text, double defaultValue) {
  TByteString bytes;
  bytes.FromUnicode(text);
  // The text is read through a byte string; a text that is not a number gives defaultValue.
  return bytes.GetFloatDef(defaultValue);
}

int32_t ReadInt(UnicodeStringView text, int32_t defaultValue) {
  TByteString bytes;
  bytes.FromUnicode(text);
  return bytes.GetIntDef(defaultValue);
}

UnicodeString F6(double value) { return FloatToStrTrim(value, 6); }

bool IsBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
}  // namespace

UnicodeString StyleWords(uint8_t style) { return FontStyleWords(style); }

uint8_t ParseStyleWords(UnicodeStringView text) {
  static const UnicodeStringView Words[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  uint8_t style = 0;
  size_t pos = 0;
  // Each comma-separated word is compared exactly: "Bold,Italic" gives 3; an empty text is one
  // empty word and gives 0; unknown words add nothing.
  while (pos <= text.size()) {
    size_t comma = text.find(u',', pos);
    if (comma == UnicodeStringView::npos) comma = text.size();
    UnicodeStringView word = text.substr(pos, comma - pos);
    for (int32_t bit = 0; bit < 4; ++bit)
      if (word == Words[bit]) style |= uint8_t(1 << bit);
    pos = comma + 1;
  }
  return style;
}

UnicodeString JoinQuotedLines(TStringList* lines) {
  UnicodeString text = u"\"";
  int32_t count = lines ? lines->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) text += u"\r\n";
    text += lines->GetString(i);
  }
  text += u'"';
  return text;
}

void SplitQuotedTextLines(UnicodeStringView text, TStringList* lines) {
  lines->Clear();
  // Each end loses its quote on its own, and only when the text has two or more characters; a lone
  // '"' stays as text.
  if (text.size() >= 2) {
    if (text.front() == u'"') text.remove_prefix(1);
    if (!text.empty() && text.back() == u'"') text.remove_suffix(1);
  }
  if (text.empty()) return;
  size_t pos = 0;
  for (;;) {
    size_t end = pos;
    while (end < text.size() && !IsBreak(text[end])) ++end;
    lines->Add(UnicodeString(text.substr(pos, end - pos)));
    // A trailing break adds an empty last line: "a\n" gives "a" and "".
    if (end == text.size()) return;
    // Example: "a\r\n\r\nb" gives "a", "" and "b".
    char16_t first = text[end++];
    // CR LF and LF CR are one break; CR CR are two.
    if (end < text.size() && IsBreak(text[end]) && text[end] != first) ++end;
    pos = end;
  }
}

UnicodeString MakeTextParamsKey(TStringList* lines, const TTextParams& params) {
  UnicodeString key = u"Text: ";
  key += params.FontName;
  key += u':';
  key += F6(params.Scale);
  key += u':';
  key += F6(params.OffsetX);
  key += u':';
  key += F6(params.OffsetY);
  key += u':';
  key += StyleWords(params.Style);
  key += u':';
  key += IntToStr(params.Alignment);
  key += u':';
  key += F6(params.SecondScale);
  key += u':';
  key += IntToStr(params.LineSpacing);
  key += u':';
  key += JoinQuotedLines(lines);
  return key;
}

void ParseTextParamsKey(const UnicodeString& key, TStringList* lines, TTextParams& params) {
  TKeyFields fields(key, TextKeyStart, 9);
  for (size_t i = 0; i < fields.Count; ++i) {
    UnicodeStringView field = fields.Field[i];
    switch (i) {
      // A field that is present but empty still overwrites: an empty name gives an empty FontName,
      // an empty style 0.
      case 0: params.FontName = UnicodeString(field); break;
      case 1: params.Scale = ReadReal(field, DefaultParams.Scale); break;
      case 2: params.OffsetX = float(ReadReal(field, DefaultParams.OffsetX)); break;
      case 3: params.OffsetY = float(ReadReal(field, DefaultParams.OffsetY)); break;
      case 4: params.Style = ParseStyleWords(field); break;
      case 5: params.Alignment = uint8_t(ReadInt(field, DefaultParams.Alignment)); break;
      case 6: params.SecondScale = ReadReal(field, DefaultParams.SecondScale); break;
      case 7: params.LineSpacing = ReadInt(field, DefaultParams.LineSpacing); break;
      case 8: SplitQuotedTextLines(field, lines); break;
    }
  }
}

UnicodeString TextKeyToVectorTextKey(const UnicodeString& textKey) {
  TKeyFields fields(textKey, TextKeyStart, 9);
  UnicodeString key = u"VectTxt2: ";
  // Fields 0, 4 and 8 are name, style words and lines; a field the key lacks adds an empty one.
  key += fields.Get(0);
  key += u':';
  key += fields.Get(4);
  key += u':';
  key += fields.Get(8);
  return key;
}

void ParseVectorTextKey(const UnicodeString& key, TStringList* lines, TFontParams& font) {
  TKeyFields fields(key, VectorKeyStart, 3);
  if (fields.Count > 0) font.FontName = UnicodeString(fields.Field[0]);
  if (fields.Count > 1) font.Style = ParseStyleWords(fields.Field[1]);
  if (fields.Count > 2) SplitQuotedTextLines(fields.Field[2], lines);
}

UnicodeString EscapeKeyLine(UnicodeStringView line) {
  // The whole line is upper-cased once; a character joins a run when upper-casing changes it, so
  // capitals, digits and punctuation stay outside runs.
  UnicodeString upper = UpperCase(line);
  UnicodeString out;
  out.reserve(line.size() + 8);
  bool inRun = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char16_t c = line[i];
    // Inside a run a bracket closes it first: "aB<" becomes "<a>B<<", and "ab>" becomes "<ab>>>".
    if (c == u'<') {
      out += inRun ? u"><<" : u"<<";
      inRun = false;
    } else if (c == u'>') {
      out += inRun ? u">>>" : u">>";
      inRun = false;
    } else if (upper[i] != c) {
      if (!inRun) out += u'<';
      inRun = true;
      out += c;
    } else {
      if (inRun) out += u'>';
      inRun = false;
      out += c;
    }
  }
  if (inRun) out += u'>';
  return out;
}

TRef<TStringList> EscapeTextLinesForKey(TStringList* lines) {
  TRef<TStringList> escaped = New<TStringList>();
  int32_t count = lines ? lines->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) escaped->Add(EscapeKeyLine(lines->GetString(i)));
  return escaped;
}

UnicodeString UnescapeKeyText(UnicodeStringView key) {
  UnicodeString out;
  out.reserve(key.size());
  size_t i = 0;
  while (i < key.size()) {
    char16_t c = key[i];
    // A '<' as the last character is copied as it is.
    if (c == u'<' && i + 1 < key.size()) {
      if (key[i + 1] == u'<') {
        out += u'<';
        i += 2;
        continue;
      }
      // A run: copied up to its closing ">", which is dropped.
      size_t end = key.find(u'>', i + 1);
      // Without a closing '>' the run takes the rest of the key. For "<ab>>>" the run stops at the
      // first '>' and the remaining ">>" gives one '>': "ab>".
      if (end == UnicodeStringView::npos) end = key.size();
      out += key.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (c == u'>' && i + 1 < key.size() && key[i + 1] == u'>') {
      out += u'>';
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}
