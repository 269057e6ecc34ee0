// A compiled modifier formula, Sin(x * Pi) * 0.5 + x, run on the
// calculator's stack beside the same expression written in C++. Items are
// evaluations.
#include <benchmark/benchmark.h>

#include <cmath>

#include "show/model/kvCalc.h"

namespace {

// A calculator function named "x" that pushes the double it points at. Value must point at storage
// that lives as long as the compiled code uses it; here that is the global X.
class TBenchVariable : public TCalcFunc {
 public:
  void Create(const double* value) {
    TCalcFunc::Create(TByteString("x"), 0, false);
    Value = value;
  }
  void Evaluate(TCalcStack& stack) override { stack.Push(*Value); }
  const double* Value = nullptr;
};

// Both benchmarks advance X by 0.001 each run, so no result is constant. The second benchmark
// starts where the first left off, because X is shared.
double X = 0;

// Returns a variable only when the slice of source from start, length bytes long, is exactly "x";
// any other name gets null.
TRef<TCalcFunc> ResolveX(void*, const TByteString& source, int32_t start, int32_t length) {
  if (source.View().substr(size_t(start), size_t(length)) == "x") return New<TBenchVariable>(&X);
  return nullptr;
}

void BM_CalcCompiledFormula(benchmark::State& state) {
  TExpressionParser parser;
  parser.Source = TByteString("Sin(x * Pi) * 0.5 + x");
  // SkipWithError here comes before the loop, so the timed loop does not run.
  if (!parser.Compile(0, parser.Source.Length(), &ResolveX, nullptr)) state.SkipWithError("no code");
  TCalcStack stack;
  double sum = 0;
  for (auto _ : state) {
    X += 0.001;
    // Cleared each run, so Top reads only this evaluation's result and the stack does not grow
    // across iterations.
    stack.Clear();
    RunCalcCode(parser.Code, stack);
    sum += stack.Top();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcCompiledFormula);

void BM_CalcSameInCpp(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    X += 0.001;
    double x = X;
    benchmark::DoNotOptimize(x);
    // 3.141592653589793 stands in for the formula's Pi.
    sum += std::sin(x * 3.141592653589793) * 0.5 + x;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcSameInCpp);

}  // namespace
