/*
 * Implements the transition model over the project's ini tree. TEffectProp wraps one node, either
 * a definition or a slide's reference (type AnEffect), and answers names, effective values,
 * enablement, times and custom variants. A reference reaches its definition through the manager,
 * one level only. TQIVEffectManager caches props for definitions (the project's children, then the
 * missing built-ins) and for slides, in vectors filled lazily by index. It holds the three
 * built-ins in detached nodes and caches the slide count until Clear. Many reads write missing
 * nodes into the project as they go.
 */
#include "show/container/QivEffManager.h"

#include <algorithm>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "show/container/kvQivSlideRandom.h"

namespace {

const char* const QivEffManagerUnit = "QivEffManager";

// BuiltinNames and BuiltinGroups are parallel: index i of one matches index i of the other, and of
// Builtins and MissingBuiltins.
const UnicodeStringView BuiltinNames[3] = {u"default", u"defowntime", u"quick"};
const UnicodeStringView BuiltinGroups[3] = {u"GroupFromProjectOptions", u"GroupFromProjectOptions", u"GroupBasic"};

// Always yields at least one part: empty text gives one empty string, and "a,,b" gives "a", "" and
// "b". Callers skip empty parts themselves.
std::vector<UnicodeString> SplitText(const UnicodeString& text, char16_t separator) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start));
    if (end == UnicodeString::npos) break;
    start = end + 1;
  }
  return parts;
}

// A key's own value of a node, or null.
TIniItem* OwnKey(TIniList* node, UnicodeStringView key) { return node ? node->FindKey(key) : nullptr; }

}  // namespace

// ---- TEffectProp

void TEffectProp::Create(TQIVEffectManager* manager, TIniList* node) {
  TRefObject::Create();
  Manager = manager;
  Node = TRef<TIniList>::Share(node);
}

void TEffectProp::Dispose() {
  Node.reset();
  TRefObject::Dispose();
}

bool TEffectProp::IsReference() {
  // Worked out once from the node's type; a prop without a node counts as a definition, and the
  // cached answer outlives a later reset of Node.
  if (RefState == 0) RefState = Node && SameText(Node->GetString(), u"AnEffect") ? 1 : -1;
  return RefState == 1;
}

TEffectProp* TEffectProp::GetDefinition() {
  if (!IsReference()) return nullptr;
  TEffectProp* definition = Manager->FindEffect(GetName());
  // A reference naming a reference would be followed without end.
  if (!definition || definition == this || definition->IsReference()) return nullptr;
  return definition;
}

UnicodeString TEffectProp::GetName() {
  if (!Node) return {};
  if (IsReference()) return FoldCase(TIniItem::GetString(Node->FindKey(u"ref")));
  return FoldCase(Node->GetName());
}

const std::vector<UnicodeString>& TEffectProp::GetKeys() {
  // Read once and cached, so later edits to the key value are not seen.
  if (!KeysRead) {
    KeysRead = true;
    Keys.clear();
    TIniList* source = Node.get();
    if (IsReference()) {
      TEffectProp* definition = GetDefinition();
      source = definition ? definition->GetNode() : nullptr;
    }
    // A reference whose definition cannot be found falls back to the single key "checked". An
    // empty key text leaves Keys empty, which IsEnabled reads through the checked key.
    UnicodeString text = source ? TIniItem::GetString(source->FindKey(u"key")) : UnicodeString(u"checked");
    if (!text.empty())
      for (UnicodeString& key : SplitText(text, u',')) Keys.push_back(std::move(key));
  }
  return Keys;
}

TIniItem* TEffectProp::GetItem(UnicodeStringView key, bool create) {
  if (!Node) return nullptr;
  TIniList* owner = Node.get();
  // A definition's time is stored on its parent, Main's TheEffect, so all project definitions
  // share it; a reference keeps its own time key.
  if (!IsReference() && SameText(key, u"time")) {
    owner = Node->GetParent();
    if (!owner) return nullptr;
  }
  return create ? owner->ForceKey(key) : owner->FindKey(key);
}

TByteString TEffectProp::ReadValue(UnicodeStringView key) {
  if (!Node) return {};
  if (IsReference()) {
    TEffectProp* definition = GetDefinition();
    // A reference always shows its definition's caption, even when it has one of its own.
    if (SameText(key, u"caption") && definition) return definition->ReadValue(key);
    if (TIniItem* own = Node->FindKey(key)) return own->GetRawValue();
    TIniObject* theEffect = Manager->GetTheEffect();
    // Without a definition, or when the definition is a built-in rather than a child of the
    // project default, the value comes from the project default itself.
    if (!definition || !theEffect->FindObject(GetName())) return TIniItem::GetRawValue(theEffect->FindKey(key));
    return definition->ReadValue(key);
  }
  if (!SameText(key, u"time")) return TIniItem::GetRawValue(Node->FindKey(key));
  // The built-in "defowntime" definition reports the project's default time text as its time.
  if (GetName() == u"defowntime") return TByteString(UnicodeToStdUtf8(Manager->GetDefaultTimeText()));
  return TIniItem::GetRawValue(GetItem(u"time", false));
}

int32_t TEffectProp::IsEnabled() {
  const std::vector<UnicodeString>& keys = GetKeys();
  if (keys.empty()) return TIniItem::GetString(OwnKey(Node.get(), u"checked")) == u"1" ? 2 : 0;
  bool partly = false;
  // Each key holds a string of option digits. A value with no '1' makes the whole effect off. A
  // value with a '0', or one not starting with '1', makes it partly on. So "1" counts as full,
  // "10" or "01" as partial, and "00" or a missing key as off.
  for (const UnicodeString& key : keys) {
    TByteString value = TIniItem::GetRawValue(OwnKey(Node.get(), key));
    std::string_view text = value.View();
    size_t firstOne = text.find('1');
    if (firstOne == std::string_view::npos) return 0;
    if (firstOne != 0 || text.find('0') != std::string_view::npos) partly = true;
  }
  return partly ? 1 : 2;
}

int32_t TEffectProp::GetEffectIndex() {
  // A definition's family index is its own stdidx, -1 when absent.
  if (!IsReference()) return TIniItem::GetInt(OwnKey(Node.get(), u"stdidx"), -1);
  if (TEffectProp* definition = GetDefinition()) return definition->GetEffectIndex();
  UnicodeString name = GetName();
  // A reference with no reachable definition maps the built-in names; any other name counts as
  // family 2.
  if (name == u"default") return 0;
  if (name == u"defowntime") return 1;
  if (name == u"quick") return 3;
  return 2;
}

int32_t TEffectProp::GetTime() {
  TIniObject* theEffect = Manager->GetTheEffect();
  // The project default's time, 0 when it has none, serves definitions that lack their own.
  int32_t defaultTime = TIniItem::GetInt(theEffect->FindKey(u"time"), 0);
  if (!IsReference()) {
    TIniItem* time = GetItem(u"time", false);
    return time ? time->GetInt(defaultTime) : defaultTime;
  }
  UnicodeString name = GetName();
  // The "default" reference takes the project's default time, but only while some definition is
  // enabled.
  if (name == u"default") return Manager->AnyEnabled() ? defaultTime : 0;
  if (name == u"quick") return 0;
  // On its first read, "defowntime" copies the default time text into the slide's own time key, so
  // the slide keeps that time if the default changes later.
  if (name == u"defowntime") {
    if (!Manager->AnyEnabled()) return 0;
    if (TIniItem* own = Node->FindKey(u"time")) return own->GetInt(0);
    UnicodeString text = Manager->GetDefaultTimeText();
    TIniItem* own = Node->ForceKey(u"time");
    own->SetString(text);
    return own->GetInt(0);
  }
  // Any other reference uses only its own time key, 0 when missing.
  return TIniItem::GetInt(Node->FindKey(u"time"), 0);
}

std::vector<UnicodeString> TEffectProp::SectionFields() {
  TEffectProp* definition = IsReference() ? GetDefinition() : this;
  if (!definition) return {};
  UnicodeString text = TIniItem::GetString(OwnKey(definition->GetNode(), u"sectionfield"));
  if (text.empty() || text == u"checked") return {};
  return SplitText(text, u',');
}

int32_t TEffectProp::GetVariantCount() {
  if (GetName() != u"custom") return 0;
  // The count is the product of the option-string lengths of the fields this node overrides;
  // fields it does not override count as 1. For example, "010" and "10" give 6. An empty override
  // gives 0. The 64-bit product is clamped to INT32_MAX.
  int64_t count = 1;
  for (const UnicodeString& field : SectionFields()) {
    if (field.empty()) continue;
    if (TIniItem* own = OwnKey(Node.get(), field)) count *= own->GetRawValue().Length();
    if (count > INT32_MAX) return INT32_MAX;
  }
  return int32_t(count);
}

bool TEffectProp::IsVariantChecked(int32_t variant) {
  if (GetName() != u"custom" || variant < 0 || variant >= GetVariantCount()) return false;
  std::vector<UnicodeString> fields = SectionFields();
  // Without fields there is one variant: always checked for a reference, and checked for a
  // definition that is at least partly enabled.
  if (fields.empty()) return IsReference() || IsEnabled() != 0;
  bool checked = true;
  int32_t rest = variant;
  // The variant is decoded in mixed radix, last field least significant. With a="010", b="10" and
  // variant 2, b gets digit 0 ('1') with 1 left over, then a gets digit 1 ('1'), so the variant is
  // checked.
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    TIniItem* own = field->empty() ? nullptr : OwnKey(Node.get(), *field);
    if (!own) {
      // A field the slide does not override allows only its first digit;
      // it narrows what the other fields allow, as they narrow each other.
      checked = checked && rest == 0;
      continue;
    }
    int32_t options = own->GetRawValue().Length();
    // An overriding field with no options checks nothing.
    if (options == 0) return false;
    int32_t digit = rest % options;
    rest /= options;
    checked = checked && own->GetRawValue().GetByte(digit) == '1';
  }
  return checked;
}

// Decodes the variant the same way as IsVariantChecked, but with the definition's own field
// values, and writes one one-hot text per field. For a="010", b="10" and variant 2, this gives
// "slide_010_10".
UnicodeString TEffectProp::GetVariantKey(int32_t variant) {
  TEffectProp* definition = IsReference() ? GetDefinition() : this;
  if (!definition || variant < 0) return {};
  std::vector<UnicodeString> fields = SectionFields();
  if (fields.empty()) return variant == 0 ? UnicodeString(u"slide_1") : UnicodeString();
  std::vector<UnicodeString> texts(fields.size());
  int32_t rest = variant;
  for (size_t i = fields.size(); i-- > 0;) {
    TIniItem* value = fields[i].empty() ? nullptr : OwnKey(definition->GetNode(), fields[i]);
    // Any field the definition lacks, or leaves empty, yields no key.
    if (!value) return {};
    int32_t options = value->GetRawValue().Length();
    if (options == 0) return {};
    int32_t digit = rest % options;
    rest /= options;
    texts[i] = UnicodeString(size_t(options), u'0');
    texts[i][size_t(digit)] = u'1';
  }
  UnicodeString key = u"slide";
  for (const UnicodeString& text : texts) key += u"_" + text;
  return key;
}

TIniList* TEffectProp::GetVariantNode(int32_t variant, bool create) {
  TEffectProp* definition = IsReference() ? GetDefinition() : this;
  if (!definition) return nullptr;
  UnicodeString key = GetVariantKey(variant);
  if (key.empty()) return nullptr;
  TIniList* node = definition->GetNode();
  TIniItem* item = node->FindKey(key);
  // A field-less definition gets its slide_1 key made on demand, set to the node's name, so
  // variant 0 maps to the section effect_ plus that name.
  if (!item && key == u"slide_1") {
    item = node->ForceKey(key);
    item->SetString(node->GetName());
  }
  UnicodeString id = TIniItem::GetString(item);
  if (id.empty()) return nullptr;
  return definition->GetEffectSection(id, create);
}

TIniList* TEffectProp::GetEffectSection(UnicodeStringView id, bool create) {
  if (IsReference()) {
    TEffectProp* definition = GetDefinition();
    return definition ? definition->GetEffectSection(id, create) : nullptr;
  }
  TIniFile* project = Manager->GetIni();
  UnicodeString name = u"effect_" + UnicodeString(id);
  // Only a definition creates or looks up the section; a reference has already been passed on
  // above.
  return create ? project->ForceSection(name) : project->FindSection(name);
}

TRef<TIniSection> TEffectProp::CreateVariantSection(int32_t variant) {
  // Create is true, so asking for a variant's copy writes its section into the project if it is
  // missing.
  TIniList* source = GetVariantNode(variant, true);
  if (!source) return nullptr;
  TRef<TIniSection> copy = New<TIniSection>();
  // The copy is detached from the project, so the user properties and background options written
  // below leave the stored section unchanged.
  copy->Assign(source);
  copy->SetName(source->GetNameBytes());
  ApplyUserProperties(copy.get());
  WriteBackgroundOptions(copy.get());
  return copy;
}

void TEffectProp::ApplyUserProperties(TIniList* section) {
  // User properties go into an object named Container of type Root, which is made when the copy
  // lacks one.
  TIniObject* container = section->FindObjectOfType(u"Container", u"Root");
  if (!container) container = New<TIniObject>(section, u"Container", u"Root").get();
  std::vector<UnicodeString> fields = SectionFields();
  // Properties prop1 to propN each describe themselves as ';'-separated "key:value" parts. The id
  // part names the key whose effective value is copied; with several id parts, the last one wins.
  int32_t count = ReadValue(u"userprops").GetIntDef(0);
  for (int32_t i = 1; i <= count; ++i) {
    UnicodeString name = u"prop" + IntToStr(i);
    UnicodeString description = ReadText(name);
    if (description.empty()) continue;
    UnicodeString id;
    for (const UnicodeString& part : SplitText(description, u';')) {
      size_t colon = part.find(u':');
      if (colon != UnicodeString::npos && part.substr(0, colon) == u"id") id = part.substr(colon + 1);
    }
    if (id.empty()) continue;
    bool isField = std::any_of(fields.begin(), fields.end(), [&](const UnicodeString& f) { return SameText(f, id); });
    // Fields that select the variant are skipped, because the choice of section already encodes
    // them; the comparison ignores case.
    if (isField) continue;
    container->WriteString(name, description);
    container->ForceKey(id)->SetRawValue(ReadValue(id));
  }
}

void TEffectProp::WriteBackgroundOptions(TIniList* section) {
  // A reference writes its definition's background options; its own overrides of these keys are
  // not used.
  if (IsReference()) {
    if (TEffectProp* definition = GetDefinition()) definition->WriteBackgroundOptions(section);
    return;
  }
  auto own = [&](UnicodeStringView key, UnicodeStringView fallback) {
    TIniItem* item = OwnKey(Node.get(), key);
    return item ? item->GetString() : UnicodeString(fallback);
  };
  // CustomEffBg is written as 0 first, and only style 4 overwrites it.
  section->WriteString(u"CustomEffBg", u"0");
  // Only bstyle 1 to 4 write style keys; any other value leaves just the common keys below.
  switch (TIniItem::GetInt(OwnKey(Node.get(), u"bstyle"), 0)) {
    case 1:
      section->WriteString(u"bstyle", u"1");
      section->WriteString(u"bcolor", own(u"bcolor", u"0"));
      break;
    case 2:
      section->WriteString(u"bstyle", u"2");
      // bfn is copied only when the definition has one, so no empty name is written.
      if (OwnKey(Node.get(), u"bfn")) section->WriteString(u"bfn", own(u"bfn", u""));
      section->WriteString(u"bsize", own(u"bsize", u"100"));
      break;
    case 3:
      section->WriteString(u"bstyle", u"3");
      section->WriteString(u"bcolor1", own(u"bcolor1", u"16711680"));
      section->WriteString(u"bcolor2", own(u"bcolor2", u"0"));
      section->WriteString(u"bcolorStyle", own(u"bcolorStyle", u"1"));
      break;
    case 4:
      section->WriteString(u"bstyle", u"4");
      section->WriteString(u"CustomEffBg", own(u"CustomEffBg", u"3"));
      break;
    default:
      break;
  }
  section->WriteString(u"TransparentBg", own(u"TransparentBg", u"0"));
  // CoverMode is always 1, and the screen size comes from the manager, not from the definition.
  section->WriteString(u"CoverMode", u"1");
  section->WriteString(u"opt_scr_width", IntToStr(Manager->GetScreenWidth()));
  section->WriteString(u"opt_scr_height", IntToStr(Manager->GetScreenHeight()));
}

// ---- TQIVEffectManager

void TQIVEffectManager::Create(TIniFile* project, int32_t width, int32_t height) {
  TRefObject::Create();
  Assert(project != nullptr, u"$There is no IniFile for EffectRuller", QivEffManagerUnit, 1084);
  Project = project;
  TIniList* main = project->FindSection(u"Main");
  // A width of 1 or more is used as given; otherwise Main's opt_scr_width, else 1920. The height
  // follows the same rule.
  ScreenWidth = width >= 1 ? width : TIniItem::GetInt(TIniList::FindKey(main, u"opt_scr_width"), 1920);
  ScreenHeight = height >= 1 ? height : TIniItem::GetInt(TIniList::FindKey(main, u"opt_scr_height"), 1080);
  IncludeBuiltins = true;
}

void TQIVEffectManager::Dispose() {
  // Clear drops only the caches; the built-ins are released here, after it.
  Clear();
  for (TRef<TEffectProp>& builtin : Builtins) builtin.reset();
  TRefObject::Dispose();
}

int32_t TQIVEffectManager::GetSlideCount() {
  // -1 means not yet counted, and Clear sets it back to -1.
  int32_t count = KnownSlideCount.load(std::memory_order_relaxed);
  if (count < 0) {
    count = ProjectSlideCount(Project);
    KnownSlideCount.store(count, std::memory_order_relaxed);
  }
  return count;
}

TRef<TEffectProp> TQIVEffectManager::CreateEffectProp(TIniList* node) { return New<TEffectProp>(this, node); }

TRef<TEffectProp> TQIVEffectManager::CreateSlideEffect(int32_t index) {
  TIniList* section = GetSlideSection(Project, index);
  if (!section) return nullptr;
  // A slide without its own TheEffect gets one referencing "default", written into the project.
  TIniObject* node = section->FindObject(u"TheEffect");
  if (!node) {
    node = New<TIniObject>(section, u"TheEffect", u"AnEffect").get();
    node->WriteString(u"ref", u"default");
  }
  return CreateEffectProp(node);
}

void TQIVEffectManager::Clear() {
  KnownSlideCount = -1;
  Definitions.clear();
  SlideEffects.clear();
}

bool TQIVEffectManager::DeleteEffectProp(TEffectProp* prop) {
  if (ReadOnly || !prop) return false;
  // The prop loses its node and its cache slots are emptied, so the next GetEffect or
  // GetSlideEffect builds a fresh prop; Builtins are not touched.
  prop->Node.reset();
  for (auto* list : {&Definitions, &SlideEffects})
    for (TRef<TEffectProp>& item : *list)
      if (item.get() == prop) item.reset();
  return true;
}

UnicodeString TQIVEffectManager::GetEffectPath() {
  if (BaseFolder.empty()) return GetEffectFileName();
  return IncludeTrailingBackslash(BaseFolder) + GetEffectFileName();
}

TIniObject* TQIVEffectManager::GetTheEffect() {
  TIniList* main = Project->ForceSection(u"Main");
  TIniObject* theEffect = main->FindObject(u"TheEffect");
  if (!theEffect) {
    theEffect = New<TIniObject>(main, u"TheEffect", u"AnEffect").get();
    theEffect->WriteString(u"time", u"2000");
  }
  return theEffect;
}

std::vector<int32_t> TQIVEffectManager::MissingBuiltins() {
  std::vector<int32_t> missing;
  if (!IncludeBuiltins) return missing;
  TIniObject* theEffect = GetTheEffect();
  // A built-in counts as missing when the project default has no child object of its name.
  for (int32_t i = 0; i < 3; ++i)
    if (!theEffect->FindObject(BuiltinNames[i])) missing.push_back(i);
  return missing;
}

int32_t TQIVEffectManager::GetEffectCount() {
  // For example, 5 children, one of them named "quick", give 5 + 2 = 7.
  return TObjectList::Count(GetTheEffect()->GetObjects()) + int32_t(MissingBuiltins().size());
}

TEffectProp* TQIVEffectManager::GetEffect(int32_t index) {
  if (index < 0 || index >= GetEffectCount()) return nullptr;
  // The cache grows on demand, and its slots stay null until asked for.
  if (Definitions.size() <= size_t(index)) Definitions.resize(size_t(index) + 1);
  TRef<TEffectProp>& prop = Definitions[size_t(index)];
  if (!prop) {
    TObjectList* children = GetTheEffect()->GetObjects();
    int32_t childCount = TObjectList::Count(children);
    // With 5 children and "default" and "defowntime" missing, index 5 is "default" and index 6 is
    // "defowntime".
    if (index < childCount) {
      prop = CreateEffectProp(children->GetObject(index));
    } else {
      TEffectProp* builtin = GetBuiltin(BuiltinNames[MissingBuiltins()[size_t(index - childCount)]]);
      prop = TRef<TEffectProp>::Share(builtin);
    }
  }
  return prop.get();
}

TEffectProp* TQIVEffectManager::FindEffect(UnicodeStringView name) {
  TIniObject* theEffect = GetTheEffect();
  if (TIniObject* child = theEffect->FindObject(name)) {
    // The slot at the child's index is checked against the child's node, so a prop cached before
    // the children changed gives null instead.
    int32_t index = child->GetListIndex();
    TEffectProp* prop = GetEffect(index);
    if (prop && prop->GetNode() == child) return prop;
    return nullptr;
  }
  // A project child of the same name hides the built-in.
  return IncludeBuiltins ? GetBuiltin(name) : nullptr;
}

TEffectProp* TQIVEffectManager::GetBuiltin(UnicodeStringView name) {
  for (int32_t i = 0; i < 3; ++i) {
    if (!SameText(name, BuiltinNames[i])) continue;
    if (!Builtins[i]) {
      // The built-in's node has no parent, and its type is its own name rather than AnEffect, so
      // it counts as a definition.
      TRef<TIniObject> node = New<TIniObject>(nullptr, BuiltinNames[i], BuiltinNames[i]);
      node->WriteString(u"caption", BuiltinNames[i]);
      node->WriteString(u"group", BuiltinGroups[i]);
      node->WriteString(u"islocal", u"1");
      Builtins[i] = CreateEffectProp(node.get());
    }
    return Builtins[i].get();
  }
  return nullptr;
}

TEffectProp* TQIVEffectManager::GetSlideEffect(int32_t index) {
  if (index < 0 || index >= GetSlideCount()) return nullptr;
  if (SlideEffects.size() <= size_t(index)) SlideEffects.resize(size_t(index) + 1);
  TRef<TEffectProp>& prop = SlideEffects[size_t(index)];
  if (!prop) prop = CreateSlideEffect(index);
  return prop.get();
}

int32_t TQIVEffectManager::GetEffectTime(int32_t index) {
  if (index < 0) return TIniItem::GetInt(GetTheEffect()->FindKey(u"time"), 0);
  if (index >= GetSlideCount()) return 0;
  // A slide without a transition of its own changes as "default" does: no
  // reference is made for it, so that a project of many plain slides costs
  // little to time.
  bool made = size_t(index) < SlideEffects.size() && SlideEffects[size_t(index)];
  if (!made) {
    TIniList* section = GetSlideSection(Project, index);
    if (!section) return 0;
    if (!section->FindObject(u"TheEffect"))
      return AnyEnabled() ? TIniItem::GetInt(GetTheEffect()->FindKey(u"time"), 0) : 0;
  }
  TEffectProp* prop = GetSlideEffect(index);
  return prop ? prop->GetTime() : 0;
}

UnicodeString TQIVEffectManager::GetDefaultTimeText() { return TIniItem::GetString(GetTheEffect()->FindKey(u"time")); }

bool TQIVEffectManager::AnyEnabled() {
  // Builds a prop for each definition until one is at least partly enabled.
  int32_t count = GetEffectCount();
  for (int32_t i = 0; i < count; ++i)
    if (TEffectProp* prop = GetEffect(i); prop && prop->IsEnabled() != 0) return true;
  return false;
}
