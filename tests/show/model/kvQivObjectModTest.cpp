/*
 * Tests TQivObjectMod, a modifier bound to a Mod block whose dst key names the target and whose fn
 * key holds a formula. Binding compiles fn with a resolver callback that turns names into getters,
 * and GetValue runs the compiled code. ModOf builds the block, creates the mod with the test
 * resolver, sets its caption and binds it, in that order. The tests also cover TModList chains,
 * linking with colour filters, and the byte-range and FindLastDot helpers.
 */
#include "show/model/kvQivObjectMod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sxExceptions.h"
#include "tests/core/IniTestUtils.h"

namespace {

// A bound value of the test: its name with the time flag, and a value.
class TTestGetter : public TParamGetter {
 public:
  // Hands the name to the base getter, then keeps the value that Evaluate and GetValue return.
  void Create(const TByteString& name, double value) {
    TParamGetter::Create(name);
    Value = value;
  }
  // Pushes the stored value, so any formula naming this getter reads Value.
  void Evaluate(TCalcStack& stack) override { stack.Push(Value); }
  double GetValue() override { return Value; }
  void SetValue(double value) override { Value = value; }
  double Value = 0;
};

// Knows Pos.X (21) and the times of the groups Pos and Opacity (0.25);
// records every request as "name/flag".
struct TTestResolver {
  std::vector<std::string> Requests;

  // user is the TTestResolver, and the name is the slice of source from start of the given length.
  // Every call is recorded as "name/flag". A request with the time flag gets a getter named
  // "<name>.time" worth 0.25, but only for Pos and Opacity. A request without it gets 21, but only
  // for Pos.X. Any other request gets null, which leaves the formula invalid, as in the Scale.X
  // case.
  static TRef<TCalcFunc> Resolve(void* user, const TByteString& source, int32_t start, int32_t length,
                                 int32_t timeFlag) {
    auto* self = static_cast<TTestResolver*>(user);
    std::string name(source.View().substr(size_t(start), size_t(length)));
    self->Requests.push_back(name + "/" + std::to_string(timeFlag));
    TByteString bytes(name + (timeFlag ? ".time" : ""));
    if (timeFlag && (name == "Pos" || name == "Opacity")) return New<TTestGetter>(bytes, 0.25);
    if (!timeFlag && name == "Pos.X") return New<TTestGetter>(bytes, 21);
    return nullptr;
  }
};

struct TModFixture {
  TRef<TIniFile> File;
  TTestResolver Resolver;
  TRef<TQivObjectMod> Mod;
  bool Bound = false;
};

std::unique_ptr<TModFixture> ModOf(const std::string& keys) {
  auto f = std::make_unique<TModFixture>();
  f->File = LoadIni("object Mod:Mod\r\n" + keys + "end\r\n");
  f->Mod = New<TQivObjectMod>(&TTestResolver::Resolve, &f->Resolver);
  f->Mod->SetCaption(u"Mod");
  // Bound keeps BindNode's result, so each case can check that binding itself succeeded.
  f->Bound = f->Mod->BindNode(f->File->FirstObject());
  return f;
}

TEST(kvQivObjectModTest, FormulaLengthLimit) {
  std::string formula = "11";
  while (formula.size() < 256) formula += "+1";
  ASSERT_EQ(formula.size(), 256u);
  auto exact = ModOf("dst=Pos.X\r\nfn=" + formula + "\r\n");
  EXPECT_FALSE(exact->Mod->IsInvalid());
  EXPECT_EQ(exact->Mod->GetValue(), 138);
  // One more leading digit makes 257 characters, which is past the limit, so the mod is invalid
  // and reads 0.
  auto longer = ModOf("dst=Pos.X\r\nfn=1" + formula + "\r\n");
  EXPECT_TRUE(longer->Mod->IsInvalid());
  EXPECT_EQ(longer->Mod->GetValue(), 0);
}

TEST(kvQivObjectModTest, Values) {
  struct {
    const char* Keys;
    double Value;
    bool Valid;
  } cases[] = {
      {"dst=Pos.X\r\nfn=value * 2\r\n", 42, true},
      {"dst=Pos.X\r\nfn=Pos.X + 1\r\n", 22, true},
      {"dst=Pos.X\r\nfn=t\r\n", 0.25, true},
      {"dst=Pos.X\r\nfn=Opacity.t * 2\r\n", 0.5, true},
      {"dst=Pos.t\r\nfn=t * t\r\n", 0.0625, true},
      {"dst=Pos.X\r\nfn=p1\r\np1=0.5\r\n", 0.5, true},
      {"dst=Pos.X\r\nfn=SIN(0) + abs(-2)\r\n", 2, true},
      {"dst=Pos.X\r\nfn=Scale.X\r\n", 0, false},  // unknown to the resolver
      {"dst=Pos.X\r\nfn=\r\n", 0, false},
      {"fn=1\r\n", 0, false},
      {"dst=Pos.X\r\nfn=1 +\r\n", 0, false},
      // A destination named "value" resolves once, then reads the node.
      {"dst=value\r\nfn=value\r\n", 0, false},
      {"dst=value\r\nfn=value\r\nvalue=3\r\n", 3, true},
  };
  // Worked values: "value" reads the destination, Pos.X = 21, so value * 2 is 42. A lone t is the
  // destination group's time, 0.25, so t * t is 0.0625. p1 comes from the block's own p1 key.
  // Function names match in either case (SIN, abs). An unknown name, an empty fn, a missing dst
  // and a formula ending in an operator all leave the mod invalid.
  for (const auto& c : cases) {
    auto f = ModOf(c.Keys);
    ASSERT_TRUE(f->Bound) << c.Keys;
    EXPECT_EQ(f->Mod->IsInvalid(), !c.Valid) << c.Keys;
    // Every invalid case reads 0.
    EXPECT_DOUBLE_EQ(f->Mod->GetValue(), c.Value) << c.Keys;
  }
}

TEST(kvQivObjectModTest, LoneTBindsTheDestinationGroupTime) {
  auto f = ModOf("dst=Pos.X\r\nfn=t\r\n");
  ASSERT_TRUE(f->Mod->BoundTimeGetter());
  // The lone t asked the resolver only once, for group Pos with the time flag, and that getter is
  // the one kept.
  EXPECT_EQ(f->Mod->BoundTimeGetter()->Name().View(), "Pos.time");
  EXPECT_EQ(f->Resolver.Requests, std::vector<std::string>{"Pos/1"});
}

TEST(kvQivObjectModTest, ParametersAreFixedAtCompile) {
  auto f = ModOf("dst=Pos.X\r\nfn=p1 * 2\r\np1=0.5\r\n");
  // p1 * 2 with p1 = 0.5 folds to the single constant 1.
  EXPECT_EQ(f->Mod->Code().Count(), 1);  // folded into one constant
  EXPECT_EQ(f->Mod->GetValue(), 1);
  TIniList* node = f->File->FirstObject();
  node->FindKey(u"p1")->SetString(u"4");
  // Rebinding the same node at the same revision does not read p1 again, so the edited 4 has no
  // effect until BumpRevision.
  EXPECT_TRUE(f->Mod->BindNode(node));  // same id and revision: not read again
  EXPECT_EQ(f->Mod->GetValue(), 1);
  f->Mod->BumpRevision();
  EXPECT_TRUE(f->Mod->BindNode(node));
  EXPECT_EQ(f->Mod->GetValue(), 8);
}

TEST(kvQivObjectModTest, ParamInfos) {
  auto f = ModOf(
      "dst=Pos.X\r\nfn=1\r\npcount=4\r\n"
      "pinfo0=name:Speed;id:p1;type:Float;range:1,10,5\r\n"
      "pinfo1=name:Shape;id:p2;type:Vector\r\n"
      "pinfo2=name:Mode;id:p3;type:combo\r\n"
      "pinfo3=broken\r\n");
  // Four entries are given, but only the Float one and the lower-case combo one are kept. The
  // Vector entry and the entry without fields are dropped, so infos[1] is the combo.
  ASSERT_EQ(f->Mod->GetParamCount(), 2);
  TFilterParamInfoArray infos = f->Mod->GetParamInfos();
  EXPECT_EQ(infos[0].Caption, u"Speed");
  EXPECT_EQ(infos[0].Name.View(), "p1");
  EXPECT_EQ(infos[0].Type, fpFloat);
  EXPECT_EQ(infos[0].Minimum, 1);
  EXPECT_EQ(infos[0].Maximum, 10);
  EXPECT_EQ(infos[0].Default, 5);
  EXPECT_EQ(infos[1].Type, fpCombo);
  // A huge count only names missing entries.
  EXPECT_EQ(ModOf("dst=Pos.X\r\nfn=1\r\npcount=2000000000\r\n")->Mod->GetParamCount(), 0);
}

TEST(kvQivObjectModTest, SetParamTextDropsThePreset) {
  auto f = ModOf("dst=Pos.X\r\nfn=p1\r\np1=1\r\nPreset=Bounce\r\npcount=1\r\npinfo0=name:P;id:p1;type:Int\r\n");
  EXPECT_EQ(f->Mod->GetParamText(0), u"1");
  // Setting the text the parameter already holds returns 0 and changes nothing. A different text
  // returns 2 and removes the Preset key.
  EXPECT_EQ(f->Mod->SetParamText(0, u"1"), 0);
  EXPECT_EQ(f->Mod->SetParamText(0, u"2"), 2);
  EXPECT_FALSE(TIniList::FindKey(f->File->FirstObject(), u"Preset"));
}

TEST(kvQivObjectModTest, Captions) {
  struct {
    const char* Keys;
    const char16_t* Caption;
  } cases[] = {
      {"dst=Pos.t\r\nPreset=ColorCorrect#Sepia\r\n", u"Mod: Sepia"},
      {"dst=Pos.T\r\n", u"Mod"},
      {"dst=Pos.X\r\n", u"X: Mod"},
      {"dst=Angle\r\nPreset=Swing\r\n", u"Angle: Mod: Swing"},
      {"dst=Pos.\r\n", u"Mod"},
  };
  // A Preset of the form "A#B" shows only the part after '#'. A destination with a row after its
  // last dot, such as X, is put in front. A trailing time ("t" or "T") or an empty row adds
  // nothing. Without a row, the whole destination is put in front, as in "Angle: Mod: Swing".
  for (const auto& c : cases) EXPECT_EQ(ModOf(c.Keys)->Mod->GetCaption(), c.Caption) << c.Keys;
}

TEST(kvQivObjectModTest, ChainsGiveTheLastEnabledValue) {
  auto a = ModOf("dst=Pos.X\r\nfn=1\r\n");
  auto b = ModOf("dst=Pos.X\r\nfn=2\r\n");
  auto off = ModOf("dst=Pos.X\r\nfn=3\r\nDisable=1\r\n");
  TModList list;
  list.AddModifier(1, a->Mod);
  list.AddModifier(1, b->Mod);
  list.AddModifier(1, off->Mod);
  float value = 9;
  // All three mods sit on row 1. The last enabled one, b with 2, sets the value, and the disabled
  // one is passed over.
  EvaluateValueModifiers(list.GetChain(1), value);
  EXPECT_EQ(value, 2);
  double time = 9;
  // Row 5 has no chain, so the time keeps its 9.
  EvaluateTimeModifiers(list.GetChain(5), time);
  EXPECT_EQ(time, 9);
  EXPECT_EQ(GetChainKind(list.GetChain(1)), fkValue);
  EXPECT_EQ(list.Range().Lo, 1);
  // The range is half-open: one mod on row 1 gives Lo 1 and Hi 2, and a mod on row 200 raises Hi
  // to 201.
  EXPECT_EQ(list.Range().Hi, 2);
  list.AddModifier(200, ModOf("dst=Pos.X\r\nfn=1\r\n")->Mod);
  EXPECT_EQ(list.Range().Hi, 201);
  // Row 255 is refused with an assertion.
  EXPECT_THROW(list.AddModifier(255, a->Mod), EAssertionFailed);
  list.Clear();
  EXPECT_TRUE(list.Range().IsEmpty());
  EXPECT_FALSE(list.GetChain(1));
}

TEST(kvQivObjectModTest, ValueModifiersDoNotMixWithColourFilters) {
  auto mod = ModOf("dst=Pos.X\r\nfn=1\r\n");
  TRef<TIniFile> file = LoadIni("object Invert:Filter\r\nend\r\n");
  TRef<TObjectFilter> chain = LinkFilter(mod->Mod, CreateFilterFromNode(file->FirstObject()));
  // A chain mixing a value mod with a colour filter has no single kind, so asking for its kind
  // asserts.
  EXPECT_THROW(GetChainKind(chain.get()), EAssertionFailed);
  chain->Next = nullptr;
}

TEST(kvQivObjectModTest, RangesAndDots) {
  TByteRange r;
  EXPECT_TRUE(r.IsEmpty());
  UnionByteRange(r, TByteRange{3, 5});
  // The range is half-open, so {3, 5} holds 4 but not 5. A range like {9, 1} is empty and leaves
  // the union unchanged.
  UnionByteRange(r, TByteRange{9, 1});  // empty: no change
  EXPECT_TRUE(ByteRangeContains(4, r));
  EXPECT_FALSE(ByteRangeContains(5, r));
  TByteString text("Frame.S.x");
  // The last dot of "Frame.S.x" is at index 7.
  EXPECT_EQ(FindLastDot(text, 0, text.Length()), 7);
  // There is no dot in the first five bytes, so the end of the searched span, 5, comes back. A
  // length past the text's end still finds 7.
  EXPECT_EQ(FindLastDot(text, 0, 5), 5);
  EXPECT_EQ(FindLastDot(text, 2, 100), 7);
}

}  // namespace
