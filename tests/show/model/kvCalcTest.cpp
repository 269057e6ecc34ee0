/*
 * Tests the formula compiler and its runtime. Compile runs TExpressionParser over a whole formula,
 * with ResolveX as the only resolver of unknown names, and renders the command list as text so
 * that constant folding can be compared literally. RunFormula compiles, sets the shared VariableX,
 * runs the code on a fresh stack and expects exactly one value left. The remaining tests call the
 * rounding, power, spline, stack and path helpers directly, and one runs a single table function
 * on two threads at once.
 */
#include "show/model/kvCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "core/kvUTF8.h"

namespace {

// The variable x of the formulas: not pure, so it is never folded.
class TVariable : public TCalcFunc {
 public:
  // Value must point at a double that outlives the function. Evaluate reads it only when the code
  // runs, so x takes whatever VariableX holds at RunCalcCode time, not at compile time.
  void Create(double* value) {
    TCalcFunc::Create(TByteString("x"), 0, false);
    Value = value;
  }
  void Evaluate(TCalcStack& stack) override { stack.Push(*Value); }
  double* Value = nullptr;
};

// Shared by every TVariable that ResolveX makes. RunFormula writes it just before running, so each
// test that reads x must set it first.
double VariableX = 0;

// The parser calls this with the span of a name it does not know. Only the exact bytes "x" give a
// variable, so "X" or "y" return null, which the Errors test sees as "Unknown Function or
// Variable".
TRef<TCalcFunc> ResolveX(void*, const TByteString& source, int32_t start, int32_t length) {
  if (source.View().substr(size_t(start), size_t(length)) == "x") return New<TVariable>(&VariableX);
  return nullptr;
}

// Ok is the parser's own result; Code is filled even when compilation fails.
struct TCompiled {
  bool Ok = false;
  std::string Code;   // "x; addc 6"
  std::string Error;  // "Expected: Operator"
};

// Seventeen digits make a double print in a form that reads back to the same value: 0.58 prints as
// 0.57999999999999996, while 0.25 stays 0.25.
std::string Number(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

// Call commands are written by their function's name. Others use CalcCommandName plus their
// constant for load and the opcodes from ccAddC upward, joined by "; ". With keep, the caller gets
// the command list itself, which the Errors test expects to be empty after a failure.
TCompiled Compile(std::string_view formula, TCalcCmdList* keep = nullptr) {
  TExpressionParser parser;
  parser.Source = TByteString(formula);
  TCompiled result;
  result.Ok = parser.Compile(0, parser.Source.Length(), &ResolveX, nullptr);
  for (int32_t i = 0; i < parser.Code.Count(); ++i) {
    const TCalcCmd& cmd = parser.Code[i];
    if (i > 0) result.Code += "; ";
    if (cmd.Opcode >= ccCall) {
      result.Code += std::string(cmd.Func->Name().View());
      continue;
    }
    result.Code += UnicodeToUtf8(CalcCommandName(cmd.Opcode));
    if (cmd.Opcode == ccLoad || cmd.Opcode >= ccAddC) result.Code += " " + Number(cmd.Constant);
  }
  if (!result.Ok) {
    // The error is the code's name, followed by ": " and the parser's text when it has one, e.g.
    // "Expected: Operator".
    result.Error = UnicodeToUtf8(CalcErrorName(parser.ErrorCode));
    if (!parser.ErrorText.empty()) result.Error += ": " + UnicodeToUtf8(parser.ErrorText);
  }
  if (keep) *keep = std::move(parser.Code);
  return result;
}

// x defaults to 0, so the formulas in Functions add their constants to x; the calls then stay in
// the code and run here instead of being folded away at compile time.
double RunFormula(std::string_view formula, double x = 0) {
  TCalcCmdList code;
  TCompiled compiled = Compile(formula, &code);
  EXPECT_TRUE(compiled.Ok) << formula << ": " << compiled.Error;
  VariableX = x;
  TCalcStack stack;
  EXPECT_TRUE(RunCalcCode(code, stack));
  // A well-formed formula leaves exactly one value, which is the result returned by Top.
  EXPECT_EQ(stack.Count(), 1) << formula;
  return stack.Top();
}

// Folding traced: in "2 * 3 + x", 2*3 becomes 6 and the add becomes "addc 6"; "1 - x" keeps the
// constant on the left as "csub 1"; "x / 4" becomes "mulc 0.25"; and "x*2*0.5" cancels to a bare
// x. "--x" drops both signs, but "-(-x)" keeps two negs.
TEST(kvCalcTest, CompiledCode) {
  struct {
    const char* Formula;
    const char* Code;
  } cases[] = {
      {"2*(3+4)", "load 14"},
      {"2 * 3 + x", "x; addc 6"},
      {"x*2*0.5", "x"},
      {"1 - x", "x; csub 1"},
      {"--x", "x"},
      {"---x", "x; neg"},
      {"-(-x)", "x; neg; neg"},
      {"0 / x", "x; cdiv 0"},
      {"x / 4", "x; mulc 0.25"},
      {"x - 3 + 3", "x"},
      {"-x + 2", "x; csub 2"},
      {"x * -1", "x; neg"},
      {"x * x", "x; x; mul"},
      {"x - x / x", "x; x; x; div; sub"},
      {"Pi", "load 3.1415926535897931"},
      {"Rnd", "Rnd"},
      {"Power(x, 2)", "x; Sqr"},
      {"Power(2, 3)", "load 8"},
      {"pow(x, 3)", "x; load 3; Pow"},
      {"sin(x * Pi)", "x; mulc 3.1415926535897931; Sin"},
      {"QSplineGraph(x, 0.42, 0, 0.58, 1)", "x; QSplineGraph-opt(0.42:0;0.58:1)"},
      {"QSplineGraph(x, x, 0, 0.58, 1)", "x; x; load 0; load 0.57999999999999996; load 1; QSplineGraph"},
      {"1.", "load 1"},
      {"1e-400", "load 0"},
      {" \t2E+2 ", "load 200"},
  };
  for (const auto& c : cases) {
    TCompiled compiled = Compile(c.Formula);
    EXPECT_TRUE(compiled.Ok) << c.Formula << ": " << compiled.Error;
    EXPECT_EQ(compiled.Code, c.Code) << c.Formula;
  }
}

// Dividing by a constant zero is refused at compile time, whether written plainly or folded from
// (2 - 2). A number must start with a digit (".5"), and "1e999" is refused while "1e-400" loads 0
// in CompiledCode.
TEST(kvCalcTest, Errors) {
  struct {
    const char* Formula;
    const char* Error;
  } cases[] = {
      {"x / 0", "Division by Zerro"},    {"1 / (2 - 2)", "Division by Zerro"},
      {".5", "Expected: Expression"},    {"", "Expected: Expression"},
      {"x +", "Expected: Expression"},   {"1e", "Invalid Number Format"},
      {"1e+", "Invalid Number Format"},  {"1e999", "Invalid Number Format"},
      {"Rnd()", "Expected: Operator"},   {"x x", "Expected: Operator"},
      {"Sin(x", "Expected: )"},          {"(x", "Expected: Operator or \")\""},
      {"Sin x", "Expected: ("},          {"Power(x)", "Expected: ,"},
      {"Power(x, 2, 3)", "Expected: )"}, {"y", "Unknown Function or Variable"},
      {"x $", "Expected: Operator"},
  };
  for (const auto& c : cases) {
    TCalcCmdList code;
    TCompiled compiled = Compile(c.Formula, &code);
    EXPECT_FALSE(compiled.Ok) << c.Formula;
    EXPECT_EQ(compiled.Error, c.Error) << c.Formula;
    // Every failure leaves no code behind.
    EXPECT_EQ(code.Count(), 0) << c.Formula;
  }
}

// The formula also lacks its closing brackets, so the test only passes if a nesting this deep ends
// in an ordinary failure.
TEST(kvCalcTest, DeepNestingIsRefused) {
  std::string formula(100000, '(');
  formula += "x";
  EXPECT_FALSE(Compile(formula).Ok);
}

// Traced on "9+x*2": start 2 with length 1000 is cut at the end, giving "x*2" and two commands.
// Start -5 with length 1 compiles "9", so the start is moved to 0 and the length is kept. A start
// past the end fails.
TEST(kvCalcTest, CompileRangeIsClamped) {
  TExpressionParser parser;
  parser.Source = TByteString("9+x*2");
  ASSERT_TRUE(parser.Compile(2, 1000, &ResolveX, nullptr));
  EXPECT_EQ(parser.Code.Count(), 2);
  ASSERT_TRUE(parser.Compile(-5, 1, &ResolveX, nullptr));
  EXPECT_EQ(parser.Code[0].Constant, 9);
  EXPECT_FALSE(parser.Compile(99, 3, &ResolveX, nullptr));
}

// Round goes to the even neighbour (2.5 gives 2, 3.5 gives 4). Ceil(-1.5) is -1, and Frac keeps
// the sign: Frac(-1.25) is -0.25.
TEST(kvCalcTest, Functions) {
  struct {
    const char* Formula;
    double Expected;
  } cases[] = {
      {"Round(x + 2.5)", 2},
      {"Round(x + 3.5)", 4},
      {"Trunc(x - 1.7)", -1},
      {"Ceil(x - 1.5)", -1},
      {"Ceil(x + 1.25)", 2},
      {"Frac(x - 1.25)", -0.25},
      {"Power(x - 2, 3)", -8},
      {"Power(x, 5)", 0},
      {"Power(x + 7, 0)", 1},
      {"Power(x + 2, -2)", 0.25},
      {"Power(x + 4, 0.5)", 2},
      {"Sqr(x + 3)", 9},
      {"Abs(x - 3)", 3},
      {"Lerp(x + 10, 20, 0.25)", 12.5},
      {"ArcTan2(x + 1, 0) * 2", M_PI},
      {"Hypot(x + 3, 4)", 5},
      {"Sqrt(x + 16)", 4},
      {"Cotan(x + 1)", 1 / std::tan(1.0)},
      {"QSplineGraph(x + 0.3, x, 0, 1, 1)", 0.3},
  };
  for (const auto& c : cases) EXPECT_NEAR(RunFormula(c.Formula), c.Expected, 1e-12) << c.Formula;
  // Here x is a control point, not the input; the input 0.5 on the curve with points at 0.42 and
  // 0.58 comes back as about 0.5.
  EXPECT_NEAR(RunFormula("QSplineGraph(0.5, x + 0.42, 0, 0.58, 1)"), 0.5, 1e-3);
}

// NaN gives 0. Round and Trunc clamp to the 64-bit integer range, while Ceil clamps to the 32-bit
// range.
TEST(kvCalcTest, HugeAndUndefinedValuesSaturate) {
  double nan = std::nan("");
  EXPECT_EQ(CalcRound(nan), 0);
  EXPECT_EQ(CalcTrunc(nan), 0);
  EXPECT_EQ(CalcCeil(nan), 0);
  EXPECT_EQ(CalcRound(1e300), 9223372036854775807.0);
  EXPECT_EQ(CalcTrunc(-1e300), -9223372036854775808.0);
  EXPECT_EQ(CalcCeil(1e300), 2147483647.0);
  EXPECT_EQ(CalcCeil(-1e300), -2147483648.0);
  EXPECT_EQ(CalcRound(-INFINITY), -9223372036854775808.0);
  EXPECT_EQ(RunFormula("Round(x)", 1e30), 9223372036854775807.0);
}

TEST(kvCalcTest, PowerOfHugeIntegralExponent) {
  // Two billion multiplications per call would stall every frame.
  EXPECT_EQ(CalcPower(1, 2000000000), 1);
  // An odd exponent keeps -1 negative.
  EXPECT_EQ(CalcPower(-1, 2000000001), -1);
  // The result is checked against exp(n·log1p(1e-7)) to a relative tolerance of 1e-6.
  EXPECT_NEAR(CalcPower(1.0000001, 2000000000) / std::exp(2000000000 * std::log1p(1e-7)), 1, 1e-6);
  EXPECT_EQ(RunFormula("Power(x, 2000000000)", 0.5), 0);
}

// Both ends of [0, 1] are accepted.
TEST(kvCalcTest, RndStaysInRange) {
  for (int i = 0; i < 1000; ++i) {
    double r = RunFormula("Rnd");
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 1);
  }
}

// Lookup ignores case and returns the entry's own spelling, "Sin". Unknown names and the empty
// name give null.
TEST(kvCalcTest, TableLookup) {
  TRef<TMathFunc> sin = FindCalcFunctionText(u"sin");
  ASSERT_TRUE(sin);
  EXPECT_EQ(sin->Name().View(), "Sin");
  EXPECT_FALSE(FindCalcFunctionText(u"Sinus"));
  EXPECT_FALSE(FindCalcFunctionText(u""));
  EXPECT_TRUE(FindCalcFunctionText(u"QSPLINEGRAPH"));
}

// Pop on an empty stack answers 0, but PopPoint throws. PopPoint takes the second value from the
// top into x and the top into y: after pushing 1..20, x is 19 and y is 20, and 18 down to 1
// remain.
TEST(kvCalcTest, StackKeepsTopApart) {
  TCalcStack stack;
  EXPECT_EQ(stack.Pop(), 0);
  for (int i = 1; i <= 20; ++i) stack.Push(i);
  EXPECT_EQ(stack.Count(), 20);
  float x, y;
  stack.PopPoint(x, y);
  EXPECT_EQ(x, 19);
  EXPECT_EQ(y, 20);
  for (int i = 18; i >= 1; --i) EXPECT_EQ(stack.Pop(), i);
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_THROW(stack.PopPoint(x, y), EAssertionFailed);
}

// RunCalcCode returns false both for an add with nothing on the stack and for an opcode with no
// handler.
TEST(kvCalcTest, RunRefusesUnbalancedCode) {
  TCalcCmdList code;
  code.Add(ccAdd, 0);
  TCalcStack stack;
  EXPECT_FALSE(RunCalcCode(code, stack));
  code.Clear();
  code.Add(99, 0);
  EXPECT_FALSE(RunCalcCode(code, stack));
  EXPECT_EQ(CalcCommandName(99), u"call(89)");
  EXPECT_EQ(CalcCommandName(10), u"call");
}

TEST(kvCalcTest, SplineGraphValues) {
  struct {
    TBezierPoints Curve;
    double X;
    double Expected;
  } cases[] = {
      {{{0, 0, 1, 1}, {0, 0, 1, 1}}, 0.3, 0.3},
      {{{0, 0.42f, 0.58f, 1}, {0, 0, 1, 1}}, 0.5, 0.5},
      // Non-finite control points answer x instead of halving forever.
      {{{0, NAN, 0.58f, 1}, {0, 0, 1, 1}}, 0.7, 0.7},
      {{{0, INFINITY, 0.58f, 1}, {0, 0, 1, 1}}, 0.2, 0.2},
      // A vertical chord gives its start value.
      {{{0, 0, 0, 0}, {0, 0.5f, 0.5f, 1}}, 0, 0},
      {{{0, 0, 1, 1}, {0, 0, 1, 1}}, NAN, NAN},
  };
  for (const auto& c : cases) {
    // CurveValueAtX searches the curve between 0 and 1 to the tolerance 1e-6; a NaN input comes
    // back as NaN.
    double v = CurveValueAtX(c.Curve, 0, 1, c.X, 1e-6);
    if (std::isnan(c.Expected))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_NEAR(v, c.Expected, 1e-3) << c.X;
  }
  // Huge finite points end after a bounded number of halvings.
  TBezierPoints huge{{0, 3e38f, -3e38f, 1}, {0, 3e38f, 1, 1}};
  // Only the return is checked.
  CurveValueAtX(huge, 0, 1, 0.5, 1e-6);
}

// Separate splits the curve into more than one piece. The x values are visited out of order, so
// each ValueAt must find its piece without relying on the previous call, and still agree with a
// direct search within 2e-3.
TEST(kvCalcTest, SeparatedCurveMatchesDirectLookup) {
  TRef<TCubicBezier> curve = New<TCubicBezier>(TBezierPoints{{0, 0.25f, 0.1f, 1}, {0, 0.1f, 1, 1}});
  curve->Separate(0, 1, 1e-6);
  ASSERT_GT(curve->PieceCount(), 1);
  for (double x : {0.0, 0.9, 0.1, 0.5, 0.51, 0.05, 1.0})
    EXPECT_NEAR(curve->ValueAt(x), CurveValueAtX(curve->Points, 0, 1, x, 1e-6), 2e-3) << x;
  // Outside the curve the end pieces are extended.
  EXPECT_NEAR(curve->ValueAt(-0.01), curve->Piece(0)->Y0 - 0.01 * curve->Piece(0)->Slope, 1e-9);
  // Extreme control points still stop splitting at MaxSeparateDepth, so there are at most
  // 2^MaxSeparateDepth pieces.
  TRef<TCubicBezier> wild = New<TCubicBezier>(TBezierPoints{{0, 3e38f, -3e38f, 1}, {0, 3e38f, -3e38f, 1}});
  wild->Separate(0, 1, 1e-6);
  EXPECT_LE(wild->PieceCount(), 1 << MaxSeparateDepth);
}

TEST(kvCalcTest, SharedSplineGraphOnTwoThreads) {
  // One table entry serves the loader thread and the UI thread at once.
  TRef<TMathFunc> spline = FindCalcFunctionText(u"QSplineGraph");
  ASSERT_TRUE(spline);
  // The values are pushed in the order input, first point x, first point y, second point x, second
  // point y; the threads differ only in the first point's x.
  auto work = [&spline](double x1, double* out) {
    TCalcStack stack;
    for (int i = 0; i < 2000; ++i) {
      stack.Clear();
      stack.Push(0.5);
      stack.Push(x1);
      stack.Push(0);
      stack.Push(0.58);
      stack.Push(1);
      spline->Evaluate(stack);
      out[i % 2] = stack.Top();
    }
  };
  double a[2], b[2];
  std::thread first(work, 0.42, a);
  std::thread second(work, 0.0, b);
  first.join();
  second.join();
  // Each thread's result must match its own curve, so the two threads' points never mix in the
  // shared entry.
  EXPECT_NEAR(a[0], 0.5, 1e-3);
  EXPECT_NEAR(b[1], CurveValueAtX(TBezierPoints{{0, 0, 0.58f, 1}, {0, 0, 1, 1}}, 0, 1, 0.5, 1e-6), 1e-12);
}

// Paths use backslashes. A trailing separator is skipped when taking the last part.
// ExtractPathHead keeps the separator when its flag is true and drops it when false, and a path
// without a separator gives "".
TEST(kvCalcTest, PathHelpers) {
  EXPECT_EQ(ExtractLastPathPart(u"C:\\a\\b\\"), u"b");
  EXPECT_EQ(ExtractPathHead(u"C:\\a\\b", true), u"C:\\a\\");
  EXPECT_EQ(ExtractPathHead(u"C:\\a\\b\\", false), u"C:\\a");
  EXPECT_EQ(ExtractPathHead(u"name", false), u"");
  EXPECT_EQ(ExtractPathHead(u"", true), u"");
}

}  // namespace
