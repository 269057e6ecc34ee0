// Expression calculator: any text compiles or fails with an error and no
// code; compiled code runs and leaves exactly one value. Names bind to a
// variable x and a group time t as a modifier's resolver would.
#include <cstddef>
#include <cstdint>

#include "show/model/kvCalc.h"
#include "tests/fuzz/ModelFuzzSupport.h"

namespace {

class TFuzzVariable : public TCalcFunc {
 public:
  void Create(double value) {
    TCalcFunc::Create(TByteString("v"), 0, false);
    Value = value;
  }
  void Evaluate(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

TRef<TCalcFunc> Resolve(void*, const TByteString& source, int32_t start, int32_t length) {
  std::string_view name = source.View().substr(size_t(start), size_t(length));
  if (name == "x") return New<TFuzzVariable>(0.375);
  if (name == "t") return New<TFuzzVariable>(1e308);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartModelFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TExpressionParser parser;
  parser.Source = TByteString(std::string_view(reinterpret_cast<const char*>(data), size));
  bool ok = parser.Compile(0, parser.Source.Length(), &Resolve, nullptr);
  if (!ok) {
    FUZZ_CHECK(parser.Code.Count() == 0);
    FUZZ_CHECK(parser.ErrorCode >= ceExpected && parser.ErrorCode <= ceUnknownName);
    return 0;
  }
  FUZZ_CHECK(parser.Code.Count() > 0);
  TCalcStack stack;
  FUZZ_CHECK(RunCalcCode(parser.Code, stack));
  FUZZ_CHECK(stack.Count() == 1);
  return 0;
}
