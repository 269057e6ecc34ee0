#include "show/model/kvTextMacros.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/kvStringUtils.h"
#include "core/sxExceptions.h"
#include "core/sxStringUtils.h"

namespace {

const std::array<const char16_t*, 22> DirectMacros = {
    u"<%SlideIndex%>",
    u"<%SlidesCount%>",
    u"<%MainImg.Width%>",
    u"<%MainImg.Height%>",
    u"<%MainImg.Exif.Comment%>",
    u"<%MainImg.Exif.Description%>",
    u"<%MainImg.PathNameExt%>",
    u"<%MainImg.IPTC.DocumentTitle%>",
    u"<%MainImg.IPTC.SpecialInstructions%>",
    u"<%MainImg.IPTC.AuthorByline%>",
    u"<%MainImg.IPTC.AuthorTitle%>",
    u"<%MainImg.IPTC.City%>",
    u"<%MainImg.IPTC.Sublocation%>",
    u"<%MainImg.IPTC.ProvinceState%>",
    u"<%MainImg.IPTC.Country%>",
    u"<%MainImg.IPTC.OTR%>",
    u"<%MainImg.IPTC.Headline%>",
    u"<%MainImg.IPTC.Credits%>",
    u"<%MainImg.IPTC.Source%>",
    u"<%MainImg.IPTC.Copyright%>",
    u"<%MainImg.IPTC.CaptionDescription%>",
    u"<%MainImg.IPTC.CaptionWriter%>",
};

const UnicodeString PathNameExt = u"<%MainImg.PathNameExt%>";
const UnicodeString ExifDate = u"<%MainImg.Exif.Date%>";
const UnicodeString ExifTime = u"<%MainImg.Exif.Time%>";

// IPTC application datasets of the macros; First: the first value as it
// stands, else trimmed of spaces.
struct TIptcMacro {
  const char16_t* Macro;
  int32_t Dataset;
  bool First;
};
const TIptcMacro IptcMacros[] = {
    {u"<%MainImg.IPTC.DocumentTitle%>", 5, false},  {u"<%MainImg.IPTC.SpecialInstructions%>", 40, false},
    {u"<%MainImg.IPTC.AuthorByline%>", 80, true},   {u"<%MainImg.IPTC.AuthorTitle%>", 85, true},
    {u"<%MainImg.IPTC.City%>", 90, false},          {u"<%MainImg.IPTC.Sublocation%>", 92, false},
    {u"<%MainImg.IPTC.ProvinceState%>", 95, false}, {u"<%MainImg.IPTC.Country%>", 101, false},
    {u"<%MainImg.IPTC.OTR%>", 103, false},          {u"<%MainImg.IPTC.Headline%>", 105, false},
    {u"<%MainImg.IPTC.Credits%>", 110, false},      {u"<%MainImg.IPTC.Source%>", 115, false},
    {u"<%MainImg.IPTC.Copyright%>", 116, false},    {u"<%MainImg.IPTC.CaptionDescription%>", 120, false},
    {u"<%MainImg.IPTC.CaptionWriter%>", 122, true},
};
constexpr int32_t IptcApplicationRecord = 2;

// The 0-based position of the last backslash in path[0, end), or npos.
size_t LastBackslash(const UnicodeString& path, size_t end) {
  if (end == 0) return UnicodeString::npos;
  return path.rfind(u'\\', end - 1);
}

UnicodeString WithoutExtension(const UnicodeString& name) {
  size_t dot = name.rfind(u'.');
  return dot == UnicodeString::npos ? name : name.substr(0, dot);
}

}  // namespace

namespace TextMacroPaths {

UnicodeString FileNameExt(const UnicodeString& path) {
  size_t slash = path.rfind(u'\\');
  return slash == UnicodeString::npos ? path : path.substr(slash + 1);
}

UnicodeString FileName(const UnicodeString& path) {
  UnicodeString text = path;
  if (!text.empty() && text.back() == u'\\') text.pop_back();
  return WithoutExtension(FileNameExt(text));
}

UnicodeString PathName(const UnicodeString& path) {
  size_t slash = path.rfind(u'\\');
  size_t start = slash == UnicodeString::npos ? 0 : slash + 1;
  size_t dot = path.rfind(u'.');
  return dot == UnicodeString::npos || dot < start ? path : path.substr(0, dot);
}

UnicodeString FolderPath(const UnicodeString& path) {
  if (path.empty()) return {};
  size_t slash = LastBackslash(path, path.size() - 1);
  return slash == UnicodeString::npos ? UnicodeString() : path.substr(0, slash + 1);
}

UnicodeString FolderName(const UnicodeString& path) {
  if (path.empty()) return {};
  size_t last = LastBackslash(path, path.size() - 1);
  if (last == UnicodeString::npos) return {};
  size_t before = LastBackslash(path, last);
  if (before == UnicodeString::npos) return {};
  return path.substr(before + 1, last - before - 1);
}

UnicodeString DatePart(const UnicodeString& dateTime) {
  size_t space = dateTime.find(u' ');
  return space == UnicodeString::npos ? dateTime : dateTime.substr(0, space);
}

UnicodeString TimePart(const UnicodeString& dateTime) {
  size_t space = dateTime.find(u' ');
  return space == UnicodeString::npos ? UnicodeString() : dateTime.substr(space + 1);
}

}  // namespace TextMacroPaths

namespace {

UnicodeString Unchanged(const UnicodeString& value) { return value; }

// Every macro in the order of expansion: its name, lower-cased, the name
// whose value it takes and what it makes of that value.
struct TMacro {
  UnicodeString Name;
  UnicodeString Low;
  UnicodeString Base;
  UnicodeString (*Transform)(const UnicodeString&);
};

const std::vector<TMacro>& Macros() {
  static const std::vector<TMacro> macros = [] {
    std::vector<TMacro> list;
    for (const char16_t* macro : DirectMacros) list.push_back({macro, LowerCase(macro), macro, Unchanged});
    using namespace TextMacroPaths;
    const std::pair<const char16_t*, UnicodeString (*)(const UnicodeString&)> paths[] = {
        {u"<%MainImg.FileName%>", FileName},       {u"<%MainImg.PathName%>", PathName},
        {u"<%MainImg.FileNameExt%>", FileNameExt}, {u"<%MainImg.FolderPath%>", FolderPath},
        {u"<%MainImg.FolderName%>", FolderName},
    };
    for (const auto& [name, transform] : paths) list.push_back({name, LowerCase(name), PathNameExt, transform});
    list.push_back({ExifDate, LowerCase(ExifDate), ExifDate, DatePart});
    list.push_back({ExifTime, LowerCase(ExifTime), ExifTime, TimePart});
    return list;
  }();
  return macros;
}

// The indexes in Macros() by the length of the name: a token is compared
// only with the few names of its length.
const std::vector<std::vector<int32_t>>& MacrosByLength() {
  static const std::vector<std::vector<int32_t>> table = [] {
    std::vector<std::vector<int32_t>> byLength;
    for (size_t i = 0; i < Macros().size(); ++i) {
      const size_t length = Macros()[i].Low.size();
      if (byLength.size() <= length) byLength.resize(length + 1);
      byLength[length].push_back(int32_t(i));
    }
    return byLength;
  }();
  return table;
}

constexpr int32_t NoMacro = -1;

// The position of the first pair of units (as "<%") in text from the
// given one, or npos. A plain loop: the library's search of a string is
// slower for these two units.
size_t FindPair(const UnicodeString& text, size_t from, char16_t first, char16_t second) {
  const char16_t* units = text.data();
  for (size_t i = from; i + 1 < text.size(); ++i)
    if (units[i] == first && units[i + 1] == second) return i;
  return UnicodeString::npos;
}
size_t FindMacroStart(const UnicodeString& text, size_t from) { return FindPair(text, from, u'<', u'%'); }

// One unit as LowerCase maps it within a text (simple case mapping).
char16_t LowerUnit(char16_t unit) {
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
  char16_t low = unit;
  return CharLowerBuffW(&low, 1) == 1 ? low : unit;
}

// The macro of the list whose name, in any letter case, runs from the "<%"
// at start to the first "%>" after it; NoMacro when none does. The last
// letter of the name is compared first: few names of one length share it.
int32_t MacroStartingAt(const UnicodeString& text, size_t start) {
  const size_t end = FindPair(text, start + 2, u'%', u'>');
  if (end == UnicodeString::npos) return NoMacro;
  const size_t length = end + 2 - start;
  const auto& byLength = MacrosByLength();
  if (length >= byLength.size()) return NoMacro;
  const char16_t* name = text.data() + start;
  const char16_t last = LowerUnit(name[length - 3]);
  const std::vector<TMacro>& macros = Macros();
  for (int32_t index : byLength[length]) {
    const TMacro& macro = macros[size_t(index)];
    const UnicodeString& low = macro.Low;
    if (low[length - 3] != last) continue;
    // Most texts write a macro as the list does.
    if (std::memcmp(name, macro.Name.data(), length * sizeof(char16_t)) == 0) return index;
    size_t i = 2;
    while (i < length - 3 && LowerUnit(name[i]) == low[i]) ++i;
    if (i == length - 3) return index;
  }
  return NoMacro;
}

}  // namespace

// The text being expanded, its lower-case copy (simple case mapping keeps
// the length, so positions carry over) and where "<%" starts in it, each
// with the first "%>" after it and the macro of the list that stands there:
// a macro name holds "%>" only at its end, so the text up to the first "%>"
// names it.
struct TMTParser::TMacroText {
  struct TStart {
    size_t Pos;
    size_t End;  // the first "%>" from Pos + 2, or npos
    int32_t Macro;
  };
  UnicodeString Text;
  UnicodeString Low;
  std::vector<TStart> Starts;

  explicit TMacroText(const UnicodeString& text) : Text(text), Low(LowerCase(text)) {
    FindStarts(0, Low.size(), Starts);
  }

  // One search of "%>" serves every start up to it: a text of many "<%"
  // and few "%>" is read once, not once a start.
  void FindStarts(size_t from, size_t to, std::vector<TStart>& out) const {
    // 0 is before every start: the first start searches.
    size_t end = 0;
    for (size_t p = Low.find(u"<%", from); p != UnicodeString::npos && p < to; p = Low.find(u"<%", p + 1)) {
      if (end != UnicodeString::npos && end < p + 2) end = Low.find(u"%>", p + 2);
      out.push_back({p, end, MacroOf(p, end)});
    }
  }
  int32_t MacroOf(size_t p, size_t end) const {
    if (end == UnicodeString::npos) return NoMacro;
    const size_t length = end + 2 - p;
    const auto& byLength = MacrosByLength();
    if (length >= byLength.size()) return NoMacro;
    for (int32_t index : byLength[length])
      if (Low.compare(p, length, Macros()[size_t(index)].Low) == 0) return index;
    return NoMacro;
  }
  bool At(size_t p, const UnicodeString& lowMacro) const { return Low.compare(p, lowMacro.size(), lowMacro) == 0; }

  // Text[at, at + count) becomes value; the starts around it are found
  // again, in place: the starts before it stay, those after it move.
  void Replace(size_t at, size_t count, const UnicodeString& value) {
    Text.replace(at, count, value);
    Low.replace(at, count, LowerCase(value));
    const size_t from = at > 0 ? at - 1 : 0, to = at + value.size() + 1;
    auto changed = std::find_if(Starts.begin(), Starts.end(), [&](const TStart& s) { return s.Pos + 1 >= at; });
    // A start before the change whose first "%>" is not wholly before it
    // may now end elsewhere, and so name another macro (a macro's own
    // "%>" always is before it). No "%>" starts between such a start and
    // the change, so the first one from the change is its end.
    size_t endFromChange = UnicodeString::npos;
    bool searched = false;
    for (auto s = Starts.begin(); s != changed; ++s) {
      if (s->End != UnicodeString::npos && s->End + 1 < at) continue;
      if (s->Pos + 2 <= from) {
        if (!searched) endFromChange = Low.find(u"%>", from);
        searched = true;
        s->End = endFromChange;
      } else {
        s->End = Low.find(u"%>", s->Pos + 2);
      }
      s->Macro = MacroOf(s->Pos, s->End);
    }
    auto kept = std::find_if(changed, Starts.end(), [&](const TStart& s) {
      return s.Pos >= at + count && s.Pos - count + value.size() >= to;
    });
    for (auto s = kept; s != Starts.end(); ++s) {
      s->Pos = s->Pos - count + value.size();
      if (s->End != UnicodeString::npos) s->End = s->End - count + value.size();
    }
    Found.clear();
    FindStarts(from, to, Found);
    Starts.insert(Starts.erase(changed, kept), Found.begin(), Found.end());
  }

 private:
  std::vector<TStart> Found;
};

template <typename F>
void TMTParser::ReplaceDerived(TMacroText& text, int32_t macroIndex, const UnicodeString& macro,
                               const UnicodeString& lowMacro, const UnicodeString& base, F transform) {
  size_t from = 0;
  for (;;) {
    auto start = std::find_if(text.Starts.begin(), text.Starts.end(), [&](const TMacroText::TStart& s) {
      return s.Pos >= from && (macroIndex == NoMacro ? text.At(s.Pos, lowMacro) : s.Macro == macroIndex);
    });
    if (start == text.Starts.end()) return;
    const size_t at = start->Pos;
    UnicodeString value;
    Provider(ProviderData, this, base, value);
    if (transform != Unchanged) value = transform(value);
    text.Replace(at, macro.size(), value);
    // Go on after the value: a value holding the macro stays as it is.
    from = at + value.size();
  }
}

void TMTParser::ReplaceMacro(UnicodeString& text, const UnicodeString& macro) {
  TMacroText work(text);
  ReplaceDerived(work, NoMacro, macro, LowerCase(macro), macro, Unchanged);
  text = std::move(work.Text);
}

bool TMTParser::ExpandInOnePass(const UnicodeString& text, UnicodeString& result) {
  result.clear();
  result.reserve(text.size() + text.size() / 2);
  UnicodeString value;
  size_t copied = 0;
  for (size_t start = FindMacroStart(text, 0); start != UnicodeString::npos; start = FindMacroStart(text, copied)) {
    const int32_t index = MacroStartingAt(text, start);
    if (index == NoMacro) return false;
    const TMacro& macro = Macros()[size_t(index)];
    result.append(text, copied, start - copied);
    value.clear();
    Provider(ProviderData, this, macro.Base, value);
    if (macro.Transform == Unchanged)
      result += value;
    else
      result += macro.Transform(value);
    copied = start + macro.Low.size();
  }
  result.append(text, copied);
  return FindMacroStart(result, 0) == UnicodeString::npos;
}

UnicodeString TMTParser::Expand(const UnicodeString& text) {
  Assert(Provider != nullptr, u"", "kvTextMacros", 204);
  ++Expansions;
  UnicodeString result;
  if (!ExpandInOnePass(text, result)) {
    TMacroText work(text);
    const std::vector<TMacro>& macros = Macros();
    for (size_t i = 0; i < macros.size(); ++i) {
      const TMacro& m = macros[i];
      ReplaceDerived(work, int32_t(i), m.Name, m.Low, m.Base, m.Transform);
    }
    result = std::move(work.Text);
  }
  if (result.empty()) return u" ";
  return result;
}

const TMacroPicture& TTextMacroValues::MainPicture(TTextMacroSubject& subject, const TMTParser* parser) {
  if (parser && parser == PictureParser && parser->ExpansionId() == PictureExpansion) return Picture;
  PictureParser = parser;
  PictureExpansion = parser ? parser->ExpansionId() : 0;
  Picture = subject.MacroMainPicture();
  HaveRead = false;
  return Picture;
}

bool TTextMacroValues::ReadPicture(TTextMacroSubject& subject, const TMTParser* parser) {
  const TMacroPicture& picture = MainPicture(subject, parser);
  if (HaveRead) return ReadOk;
  HaveRead = true;
  Exif.Clear();
  if (!Iptc) Iptc = New<TIptcReader>();
  Iptc->Clear();
  ReadOk = picture.Found && picture.IsImage;
  if (!ReadOk) return false;
  // A file that does not open has no EXIF or IPTC: the values stay empty.
  if (TRef<TStream> stream = subject.OpenMacroPicture(picture.FileName)) {
    Exif.ReadFromStream(stream.get());
    stream->SetPosition(0);
    Iptc->ReadFromStream(stream.get());
  }
  return true;
}

namespace {

enum TMacroId { miOther, miSlideIndex, miSlidesCount, miPath, miWidth, miHeight, miComment, miDescription, miIptc };

struct TMacroEntry {
  TMacroId Id = miOther;
  const TIptcMacro* Iptc = nullptr;
};

// The provider's names as the parser's list writes them, by length, and
// lower-cased for names written otherwise.
struct TMacroNames {
  std::vector<std::vector<std::pair<UnicodeString, TMacroEntry>>> ByLength;
  std::unordered_map<UnicodeString, TMacroEntry> Lower;
};

const TMacroNames& MacroNames() {
  static const TMacroNames names = [] {
    std::vector<std::pair<UnicodeString, TMacroEntry>> all = {
        {u"<%SlideIndex%>", {miSlideIndex}},
        {u"<%SlidesCount%>", {miSlidesCount}},
        {u"<%MainImg.PathNameExt%>", {miPath}},
        {u"<%MainImg.Width%>", {miWidth}},
        {u"<%MainImg.Height%>", {miHeight}},
        {u"<%MainImg.Exif.Comment%>", {miComment}},
        {u"<%MainImg.Exif.Description%>", {miDescription}},
        {ExifDate, {miOther}},
        {ExifTime, {miOther}},
    };
    for (const TIptcMacro& iptc : IptcMacros) all.push_back({iptc.Macro, {miIptc, &iptc}});
    TMacroNames table;
    for (const auto& [name, entry] : all) {
      if (table.ByLength.size() <= name.size()) table.ByLength.resize(name.size() + 1);
      table.ByLength[name.size()].push_back({name, entry});
      table.Lower[LowerCase(name)] = entry;
    }
    return table;
  }();
  return names;
}

const TMacroEntry& FindMacro(const UnicodeString& macro) {
  static const TMacroEntry other;
  const TMacroNames& names = MacroNames();
  // The last letter first: few names of one length share it.
  if (macro.size() < names.ByLength.size())
    for (const auto& [name, entry] : names.ByLength[macro.size()])
      if (name[name.size() - 3] == macro[macro.size() - 3] &&
          std::memcmp(name.data(), macro.data(), macro.size() * sizeof(char16_t)) == 0)
        return entry;
  auto found = names.Lower.find(LowerCase(macro));
  return found == names.Lower.end() ? other : found->second;
}

}  // namespace

UnicodeString TTextMacroValues::Value(TTextMacroSubject& subject, const TMTParser* parser, const UnicodeString& macro) {
  const TMacroEntry& entry = FindMacro(macro);
  switch (entry.Id) {
    case miSlideIndex:
      return IntToStr(subject.MacroSlideIndex() + 1);
    case miSlidesCount:
      return IntToStr(subject.MacroSlidesCount());
    case miPath:
    case miWidth:
    case miHeight: {
      const TMacroPicture& picture = MainPicture(subject, parser);
      if (!picture.Found) return {};
      if (entry.Id == miPath) return picture.FileName;
      return IntToStr(entry.Id == miWidth ? picture.Width : picture.Height);
    }
    default:
      break;
  }
  if (!ReadPicture(subject, parser)) return {};
  switch (entry.Id) {
    case miComment:
      return TrimSpaces(Exif.UserComment);
    case miDescription:
      return TrimSpaces(Exif.Description);
    case miIptc: {
      UnicodeString value = Iptc->FirstValue(IptcApplicationRecord, entry.Iptc->Dataset);
      return entry.Iptc->First ? value : TrimSpaces(value);
    }
    default:
      // The date and time macros (and any other name) get the date-time whole.
      if (!Exif.DateTimeOriginal.empty()) return Exif.DateTimeOriginal;
      if (!Exif.DateTimeDigitized.empty()) return Exif.DateTimeDigitized;
      return Exif.DateTime;
  }
}
