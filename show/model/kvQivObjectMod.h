// Scripted modifiers: a Mod child of a key point reshapes one animated
// value ("dst" Group.Param) or a group's time fraction ("dst" Group.t) with
// the formula in "fn". The names of the formula bind, when it is compiled,
// to built-in functions, to the object's values and group times (through
// the resolver the key-point reader supplies) and to the node's own keys.
#pragma once

#include <cstdint>
#include <vector>

#include "show/model/kvCalc.h"
#include "show/model/kvObjectFilters.h"

// A getter of a bound value: an animated value or a group's time fraction.
class TParamGetter : public TCalcFunc {
 public:
  void Create(const TByteString& name) { TCalcFunc::Create(name, 0, false); }
  virtual double GetValue() = 0;
  virtual void SetValue(double value) = 0;
};

// Resolves source[start, start + length): a time getter when timeFlag is 1,
// a value getter when 0; null when the name names neither.
using TModResolver = TRef<TCalcFunc> (*)(void* user, const TByteString& source, int32_t start, int32_t length,
                                         int32_t timeFlag);

// The longest formula a modifier compiles, in bytes.
constexpr int32_t MaxModFormula = 256;

class TQivObjectMod : public TObjectFilter {
 public:
  void Create() { TObjectFilter::Create(); }
  void Create(TModResolver resolver, void* user) {
    TObjectFilter::Create();
    Resolver = resolver;
    ResolverUser = user;
  }

  // The formula's value; 0 when it did not compile or left other than one
  // value.
  double GetValue() override;
  bool ReadParams() override;
  uint8_t GetFilterKind() override { return fkValue; }
  int32_t GetParamCount() override;
  TFilterParamInfoArray GetParamInfos() override;
  UnicodeString GetCaption() override;
  int32_t SetParamText(int32_t index, UnicodeStringView text) override;

  const TByteString& Destination() const { return Dest; }
  const TCalcCmdList& Code() const { return CompiledCode; }
  TCalcFunc* BoundTimeGetter() const { return TimeGetter.get(); }

  int32_t GroupIndex = 0;
  bool TimeModifier = false;

 protected:
  void Dispose() override;

 private:
  static TRef<TCalcFunc> ResolveName(void* user, const TByteString& source, int32_t start, int32_t length);
  TRef<TCalcFunc> Resolve(const TByteString& source, int32_t start, int32_t length, bool allowValue);
  void ParseParamInfos();

  TModResolver Resolver = nullptr;
  void* ResolverUser = nullptr;
  TCalcCmdList CompiledCode;
  TCalcStack Stack;
  TByteString Dest;
  TRef<TCalcFunc> TimeGetter;
  TFilterParamInfoArray ParamInfos;
  bool ParamInfosParsed = false;
};

// A byte range [Lo, Hi) of indexes; empty when Lo >= Hi.
struct TByteRange {
  uint8_t Lo = 255;
  uint8_t Hi = 0;
  bool IsEmpty() const { return Lo >= Hi; }
};
bool ByteRangeContains(int32_t value, TByteRange range);
void UnionByteRange(TByteRange& range, TByteRange other);

// Modifier chains by parameter row or group (indexes 0..254).
class TModList {
 public:
  // Puts the modifier in front of the chain at index (node order in the
  // chain's reverse, as for every filter chain).
  void AddModifier(int32_t index, TRef<TObjectFilter> modifier);
  TObjectFilter* GetChain(int32_t index) const {
    return index >= 0 && size_t(index) < Chains.size() ? Chains[size_t(index)].get() : nullptr;
  }
  // Takes the chain at index out of the list.
  TRef<TObjectFilter> TakeChain(int32_t index);
  void Clear();
  TByteRange Range() const { return Used; }

 private:
  std::vector<TRef<TObjectFilter>> Chains;
  TByteRange Used;
};
void UnionModListRange(TByteRange& range, const TModList& list);

// Position of the last '.' in source[start, start + count), or the range's
// end when there is none.
int32_t FindLastDot(const TByteString& source, int32_t start, int32_t count);
