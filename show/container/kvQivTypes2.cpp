/*
 * Builds effect records from transition descriptions: ReadFamilyEffect reads a family node's
 * action and direction strings into the flag layout of its kind, reads its parameters with
 * defaults, and counts the variants those flags allow. The name and index lookups map descriptions
 * to kinds through one name table. The source clones records per pick and a TQivFilter carries one
 * while it runs, holding a reference on it and on its drawing filter.
 */
#include "show/container/kvQivTypes2.h"

#include <algorithm>

#include "core/kvCaseFolding.h"
#include "imaging/kvColors.h"
#include "show/container/QivEffManager.h"

namespace {

// The name of kind k sits at k - 1, so the order must follow ekDissolve .. ekSwap.
const UnicodeStringView KindNames[] = {u"dissolve", u"hourhand", u"shapes", u"gates",   u"page",  u"mosaic",
                                       u"push",     u"slide",    u"curling", u"flip",   u"swap"};

// Character position (1-based) of the text is "1"; beyond the end: not set.
uint8_t CharIsOne(const TByteString& text, int32_t position) {
  // Characters past the end count as unset, so a short direction string disables the directions
  // after it.
  return position <= text.Length() && text.GetByte(position - 1) == '1' ? 1 : 0;
}

int32_t CountSet(const std::vector<uint8_t>& flags, size_t from, size_t to) {
  // Only bytes equal to 1 count.
  return int32_t(std::count(flags.begin() + ptrdiff_t(from), flags.begin() + ptrdiff_t(to), uint8_t(1)));
}

// A key read through the node's values: "1" exactly.
uint8_t ValueIsOne(TEffectProp* node, UnicodeStringView key) { return node->ReadValue(key).View() == "1" ? 1 : 0; }

// F0 of dissolve and mosaic: the own checked key is not exactly "0".
uint8_t OwnChecked(TEffectProp* node) {
  TIniItem* checked = node->GetItem(u"checked", false);
  // A missing checked key counts as checked; any value other than exactly "0" does too.
  return !checked || checked->GetRawValue().View() != "0" ? 1 : 0;
}

double OwnSmoothline(TEffectProp* node, double fallback) {
  // Only the node's own smoothline item is read, with the kind's default when it is missing.
  return TIniItem::GetFloat(node->GetItem(u"smoothline", false), fallback);
}

// Push, slide, swap and the first four of flip: chars 2, 1, 3, 4.
void ReadFourDirections(TEffectProp* node, std::vector<uint8_t>& flags) {
  TByteString direction = node->ReadValue(u"direction");
  flags[0] = CharIsOne(direction, 2);
  flags[1] = CharIsOne(direction, 1);
  flags[2] = CharIsOne(direction, 3);
  flags[3] = CharIsOne(direction, 4);
}

// Action chars 1, 2 into F0, F1 and direction chars 1 .. count into F2 on.
void ReadActionDirections(TEffectProp* node, std::vector<uint8_t>& flags, int32_t count) {
  TByteString action = node->ReadValue(u"action");
  flags[0] = CharIsOne(action, 1);
  flags[1] = CharIsOne(action, 2);
  TByteString direction = node->ReadValue(u"direction");
  // Example: count 9 puts direction characters 1 .. 9 into F2 .. F10.
  for (int32_t i = 1; i <= count; ++i) flags[size_t(i + 1)] = CharIsOne(direction, i);
}

}  // namespace

void TQivEffect::Create(int32_t kind) {
  TRefObject::Create();
  Kind = kind;
  Softness = 0.001;
}

void TQivEffect::Dispose() {
  Data.reset();
  TRefObject::Dispose();
}

// Example: 0.05 becomes 0.001 and 0.35 stays.
void TQivEffect::SetSoftness(double value) { Softness = value < 0.1 ? 0.001 : value; }

// VariantCount is not copied, so a clone has 0; Data is shared, not copied.
TRef<TQivEffect> TQivEffect::Clone() const {
  TRef<TQivEffect> copy = New<TQivEffect>(Kind);
  copy->IntParams = IntParams;
  copy->FloatParams = FloatParams;
  copy->Flags = Flags;
  copy->Text = Text;
  copy->Softness = Softness;
  copy->Data = Data;
  return copy;
}

void TQivFilter::Create(TQivEffect* effect, double duration, float softness) {
  TRefObject::Create();
  Effect = TRef<TQivEffect>::Share(effect);
  Duration = duration;
  Softness = softness;
}

void TQivFilter::Dispose() {
  Filter.reset();
  Effect.reset();
  TRefObject::Dispose();
}

UnicodeString EffectKindName(int32_t kind) {
  // The range check keeps the table lookup within its 11 names.
  if (kind < ekDissolve || kind > ekSwap) return {};
  return UnicodeString(KindNames[kind - 1]);
}

int32_t EffectKindOfName(UnicodeStringView name) {
  for (int32_t kind = ekDissolve; kind <= ekSwap; ++kind)
    if (SameText(name, KindNames[kind - 1])) return kind;
  return 0;
}

int32_t EffectKindOfIndex(int32_t familyIndex) {
  if (familyIndex == fiDissolve) return ekDissolve;
  // Example: family 4 gives kind 2 (hourhand) and family 13 gives kind 11 (swap); families 0, 1
  // and 3 give 0.
  if (familyIndex >= fiHourhand && familyIndex <= fiSwap) return familyIndex - 2;
  return 0;
}

TRef<TQivEffect> ReadFamilyEffect(TEffectProp* node, int32_t kind) {
  if (!node || kind < ekDissolve || kind > ekSwap) return nullptr;
  TRef<TQivEffect> effect = New<TQivEffect>(kind);
  std::vector<uint8_t>& flags = effect->Flags;
  auto intOf = [&](UnicodeStringView key, int32_t fallback) { return node->ReadValue(key).GetIntDef(fallback); };
  auto floatOf = [&](UnicodeStringView key, double fallback) {
    return float(node->ReadValue(key).GetFloatDef(fallback));
  };
  switch (kind) {
    case ekDissolve:
      flags = {OwnChecked(node)};
      // Dissolve and mosaic have one variant when checked and none otherwise.
      effect->VariantCount = flags[0];
      break;
    case ekHourhand:
      flags.assign(11, 0);
      ReadActionDirections(node, flags, 9);
      effect->FloatParams = {floatOf(u"offset", 0)};
      effect->SetSoftness(OwnSmoothline(node, 0.35));
      // Variants are set actions times set directions: two actions and three directions give 6,
      // and no action gives 0.
      effect->VariantCount = CountSet(flags, 0, 2) * CountSet(flags, 2, 11);
      break;
    case ekShapes:
      flags.assign(5, 0);
      ReadActionDirections(node, flags, 3);
      effect->IntParams = {intOf(u"centerx", 50), intOf(u"centery", 50)};
      // A default of 0 ends as 0.001 through SetSoftness.
      effect->SetSoftness(OwnSmoothline(node, 0.0));
      effect->VariantCount = CountSet(flags, 0, 2) * CountSet(flags, 2, 5);
      break;
    case ekGates:
    case ekPage: {
      flags.assign(8, 0);
      TByteString direction = node->ReadValue(u"direction");
      for (int32_t i = 0; i < 8; ++i) flags[size_t(i)] = CharIsOne(direction, i + 1);
      effect->SetSoftness(OwnSmoothline(node, 0.0));
      effect->VariantCount = CountSet(flags, 0, 8);
      break;
    }
    case ekMosaic:
      flags = {OwnChecked(node)};
      // The seed in p3 is added later by the source.
      effect->IntParams = {intOf(u"cols", 1), intOf(u"rows", 1), intOf(u"appearence", 0)};
      effect->VariantCount = flags[0];
      break;
    case ekPush:
    case ekSlide:
      flags.assign(4, 0);
      ReadFourDirections(node, flags);
      effect->VariantCount = CountSet(flags, 0, 4);
      break;
    case ekCurling: {
      flags.assign(12, 0);
      flags[0] = CharIsOne(node->ReadValue(u"action"), 1);
      flags[1] = CharIsOne(node->ReadValue(u"action"), 2);
      // The direction is read raw from the node's own item, reversed: character 8 goes to F2 and
      // character 1 to F9.
      TByteString direction = TIniItem::GetRawValue(node->GetItem(u"direction", false));
      for (int32_t i = 0; i < 8; ++i) flags[size_t(2 + i)] = CharIsOne(direction, 8 - i);
      flags[10] = ValueIsOne(node, u"usecolor");
      flags[11] = ValueIsOne(node, u"usevolume");
      TARGB color = StrToColorDef(node->ReadValue(u"color"), 0xFF000000);
      // Swaps the red and blue bytes and drops alpha: 0xFF112233 becomes 0x00332211.
      int32_t bgr = int32_t(((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16));
      effect->IntParams = {intOf(u"pipe", 1), bgr};
      effect->FloatParams = {floatOf(u"radius", 0.0), floatOf(u"3dvolume", 0.125)};
      effect->VariantCount = CountSet(flags, 0, 2) * CountSet(flags, 2, 10);
      break;
    }
    case ekFlip:
      flags.assign(6, 0);
      ReadFourDirections(node, flags);
      flags[4] = ValueIsOne(node, u"spin_center");
      flags[5] = ValueIsOne(node, u"nonlinear_speed");
      effect->FloatParams = {floatOf(u"3dvolume", 0.5)};
      // Only the four directions count; the spin and speed options are not variants.
      effect->VariantCount = CountSet(flags, 0, 4);
      break;
    case ekSwap:
      flags.assign(4, 0);
      ReadFourDirections(node, flags);
      effect->FloatParams = {floatOf(u"depth", 4.0), floatOf(u"distance", 1.0), floatOf(u"angle", 60.0)};
      effect->VariantCount = CountSet(flags, 0, 4);
      break;
  }
  return effect;
}
