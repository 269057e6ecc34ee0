/*
 * Compiles formula text into a list of stack commands and runs them on a two-part stack. The
 * recursive-descent parser emits code as it reads and folds constant operands into the commands as
 * it goes: literal arithmetic is computed, an operator with one constant side becomes a
 * one-operand command, and a pure function whose arguments are all constants is evaluated at once.
 * Names go first to the caller's resolver, then to a process-wide table of sixteen hash buckets
 * that builds the built-ins on first use and is emptied by DoneCalcFunctions. RunCalcCode checks
 * operand counts before each command.
 */
#include "show/model/kvCalc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "core/kvRandom.h"
#include "core/sxExceptions.h"

namespace {

constexpr const char* CalcUnit = "kvCalc";

// Values beyond the 64-bit integer range saturate; NaN gives 0.
constexpr double Int64Limit = 9223372036854775808.0;  // 2^63

// Example: 1e20 gives the largest 64-bit value as a double and -1e20 gives -2^63; values inside
// the range pass unchanged.
double SaturateInt64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= Int64Limit) return 9223372036854775807.0;
  if (x <= -Int64Limit) return -Int64Limit;
  return x;
}

}  // namespace

// ---- stack

void TCalcStack::Push(double value) {
  // The top value lives in TopValue, and Storage[i] holds the i-th value from the bottom below it;
  // Storage grows from 8 by doubling. Example: pushing 1, 2 and 3 leaves Storage[0]=1,
  // Storage[1]=2, TopValue=3 and Used=3.
  if (Used < 1) {
    Used = 1;
    TopValue = value;
    return;
  }
  size_t below = size_t(Used - 1);
  if (below >= Storage.size()) Storage.resize(Storage.empty() ? 8 : Storage.size() * 2);
  Storage[below] = TopValue;
  TopValue = value;
  ++Used;
}

double TCalcStack::Pop() {
  // An empty stack pops 0 and stays empty.
  if (Used < 1) return 0;
  double value = TopValue;
  --Used;
  // The next value down becomes the top again.
  if (Used > 0) TopValue = Storage[size_t(Used - 1)];
  return value;
}

void TCalcStack::PopPoint(float& x, float& y) {
  // y is popped first, so a point is pushed as x, then y.
  Assert(Used >= 2, u"", CalcUnit, 210);
  y = float(Pop());
  x = float(Pop());
}

// ---- functions

void TCalcFunc::Create(const TByteString& name, int32_t arity, bool pure) {
  TRefObject::Create();
  FuncName = name;
  FuncArity = arity;
  Pure = pure;
}

bool TCalcFunc::TryOptimize(TCalcStack&, TRef<TCalcFunc>&) { return false; }

void TMathConst::Create(const TByteString& name, double value) {
  TMathFunc::Create(name, 0, true);
  Value = value;
}

void TMathWrapper0::Create(const TByteString& name, TMathRoutine0 routine, bool pure) {
  TMathFunc::Create(name, 0, pure);
  Assert(routine != nullptr, u"", CalcUnit, 287);
  Routine = routine;
}

void TMathWrapper1::Create(const TByteString& name, TMathRoutine1 routine, bool pure) {
  TMathFunc::Create(name, 1, pure);
  Assert(routine != nullptr, u"", CalcUnit, 295);
  Routine = routine;
}

void TMathWrapper2Ext::Create(const TByteString& name, TMathRoutine2 routine, bool pure) {
  TMathFunc::Create(name, 2, pure);
  Assert(routine != nullptr, u"", CalcUnit, 311);
  Routine = routine;
}

// The first argument stays in place and is overwritten with the result, so the stack shrinks by
// one.
void TMathWrapper2Ext::Evaluate(TCalcStack& stack) {
  double b = stack.Pop();
  stack.SetTop(Routine(stack.Top(), b));
}

void TMathWrapper3::Create(const TByteString& name, TMathRoutine3 routine, bool pure) {
  TMathFunc::Create(name, 3, pure);
  Assert(routine != nullptr, u"", CalcUnit, 327);
  Routine = routine;
}

// Pops c and b, then replaces a with the result.
void TMathWrapper3::Evaluate(TCalcStack& stack) {
  double c = stack.Pop();
  double b = stack.Pop();
  stack.SetTop(Routine(stack.Top(), b, c));
}

// Exponent 0 gives 1 for any base, and a positive power of 0 gives 0. Integral exponents up to
// 2^31-1 in size go by squaring, and negative ones through the reciprocal; other exponents use
// exp(y·log x), which is NaN for a negative base. Example: exponent 5 (binary 101) multiplies the
// base into the result at bits 0 and 2, giving base·base^4.
double CalcPower(double base, double exponent) {
  if (exponent == 0) return 1;
  if (base == 0 && exponent > 0) return 0;
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0) {
    // By squaring: a huge integral exponent costs 31 steps, not billions.
    uint32_t n = uint32_t(std::fabs(exponent));
    double result = 1;
    double factor = base;
    while (n != 0) {
      if (n & 1) result *= factor;
      n >>= 1;
      if (n != 0) factor *= factor;
    }
    return exponent < 0 ? 1 / result : result;
  }
  return std::exp(exponent * std::log(base));
}

// nearbyint rounds in the current rounding mode, which is ties-to-even by default, so 2.5 gives 2.
double CalcRound(double x) { return SaturateInt64(std::nearbyint(x)); }
double CalcTrunc(double x) { return SaturateInt64(std::trunc(x)); }

double CalcCeil(double x) {
  if (std::isnan(x)) return 0;
  double t = std::trunc(x);
  if (x - t > 0) t += 1;
  if (t >= 2147483647.0) return 2147483647.0;
  if (t <= -2147483648.0) return -2147483648.0;
  return t;
}

// Keeps the sign of x: -2.5 gives -0.5.
double CalcFrac(double x) { return x - std::trunc(x); }

void TPowerOptFunc::Evaluate(TCalcStack& stack) {
  double exponent = stack.Pop();
  stack.SetTop(CalcPower(stack.Top(), exponent));
}

bool TPowerOptFunc::TryOptimize(TCalcStack& constants, TRef<TCalcFunc>& replacement) {
  // Only the trailing constant arguments are on this stack, so a constant exponent within 1e-6 of
  // 2 is on top. Power(x, 2) then becomes Sqr(x), and the parser drops that one load.
  if (constants.Count() < 1 || std::fabs(constants.Top() - 2) >= 1e-6) return false;
  TRef<TMathFunc> sqr = FindCalcFunctionText(u"Sqr");
  if (!sqr) return false;
  // The found reference is handed over to replacement without an extra count.
  replacement = TRef<TCalcFunc>::Adopt(sqr.Detach());
  return true;
}

namespace {

// Control points 1 and 2 come from the arguments and the end point is (1, 1); point 0 keeps its
// default.
TBezierPoints EasingCurve(float x1, float y1, float x2, float y2) {
  TBezierPoints points;
  points.X[1] = x1;
  points.Y[1] = y1;
  points.X[2] = x2;
  points.Y[2] = y2;
  points.X[3] = 1;
  points.Y[3] = 1;
  return points;
}

// x and y with at most 5 decimals, trailing zeros removed, joined by ':'.
void AppendSplinePoint(TByteStringBuilder& text, float x, float y) {
  text.InsertFloat(-1, x, 5);
  text.InsertBytes(-1, TByteString(":"));
  text.InsertFloat(-1, y, 5);
}

}  // namespace

void TQSplineGraph::Evaluate(TCalcStack& stack) {
  float x1, y1, x2, y2;
  // The stack holds x, x1, y1, x2 and y2, with y2 on top. The second point is popped first, then x
  // is replaced by the curve's value at x.
  stack.PopPoint(x2, y2);
  stack.PopPoint(x1, y1);
  TBezierPoints curve = EasingCurve(x1, y1, x2, y2);
  stack.SetTop(CurveValueAtX(curve, 0, 1, stack.Top(), 1e-6));
}

bool TQSplineGraph::TryOptimize(TCalcStack& constants, TRef<TCalcFunc>& replacement) {
  // Applies only when all four control values are constants; when x is constant too, the parser
  // evaluates the whole call instead. The points go into the replacement and into its name, so
  // different curves give different functions of arity 1, and the parser removes the four loads.
  if (constants.Count() < 4) return false;
  float x1, y1, x2, y2;
  constants.PopPoint(x2, y2);
  constants.PopPoint(x1, y1);
  TBezierPoints points = EasingCurve(x1, y1, x2, y2);
  // A curve that cannot be flattened stays a call (which answers x).
  if (!points.IsFinite()) return false;
  TByteStringBuilder name;
  name.InsertBytes(-1, TByteString("QSplineGraph-opt("));
  AppendSplinePoint(name, x1, y1);
  name.InsertBytes(-1, TByteString(";"));
  AppendSplinePoint(name, x2, y2);
  name.InsertBytes(-1, TByteString(")"));
  replacement = New<TQSplineGraph_opt>(name.GetResult(), points);
  return true;
}

void TQSplineGraph_opt::Create(const TByteString& name, const TBezierPoints& points) {
  TCalcFunc::Create(name, 1, true);
  Curve = New<TCubicBezier>(points);
  Curve->Separate(0, 1, 1e-6);
}

void TQSplineGraph_opt::Dispose() {
  Curve = nullptr;
  TCalcFunc::Dispose();
}

// ---- the function table

class TCalcFunctionTable {
 public:
  // Built on first use; C++ makes that first construction thread-safe.
  static TCalcFunctionTable& Get() {
    static TCalcFunctionTable table;
    return table;
  }

  // Reads take no lock: each bucket head is loaded with acquire to pair with the release in
  // Insert. A match needs the same length and compares without regard to case. The first match
  // from the head wins, so a later Add shadows an earlier entry of the same name.
  TRef<TMathFunc> Find(const TByteString& source, int32_t start, int32_t length) {
    EnsureBuiltins();
    if (length <= 0) return TRef<TMathFunc>();
    uint32_t hash = source.HashRangeNoCase(start, length);
    for (TMathFunc* f = Buckets[hash & 15].load(std::memory_order_acquire); f; f = f->TableLink)
      if (f->Name().Length() == length && f->Name().CompareTextBytes(source, start, length) == 0)
        return TRef<TMathFunc>::Share(f);
    return TRef<TMathFunc>();
  }

  void Add(TMathFunc* function) {
    // Built-ins come first, so functions added later sit in front of them in their buckets.
    EnsureBuiltins();
    std::lock_guard<std::mutex> guard(Lock);
    Insert(function);
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(Lock);
    // Clearing the flag makes the next Find or Add build the built-ins again; each Release drops
    // the reference the table held.
    BuiltinsMade.store(false, std::memory_order_release);
    for (auto& bucket : Buckets) {
      TMathFunc* f = bucket.exchange(nullptr, std::memory_order_acq_rel);
      while (f) {
        TMathFunc* next = f->TableLink;
        f->TableLink = nullptr;
        f->Release();
        f = next;
      }
    }
  }

 private:
  void EnsureBuiltins() {
    // Double-checked: the unlocked acquire load skips the lock once the built-ins exist, and the
    // relaxed recheck under the lock stops a second thread from building them twice.
    if (BuiltinsMade.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(Lock);
    if (BuiltinsMade.load(std::memory_order_relaxed)) return;
    RegisterBuiltins();
    BuiltinsMade.store(true, std::memory_order_release);
  }

  // Takes over one reference of the function; an empty name is not entered.
  void Insert(TMathFunc* function) {
    // AddRef gives the table its own reference. The push onto the bucket's list retries, with a
    // yield, until the compare-exchange installs the new head.
    if (function->Name().IsEmpty()) return;
    function->AddRef();
    auto& head = Buckets[function->Name().HashRangeNoCase() & 15];
    TMathFunc* old = head.load(std::memory_order_relaxed);
    do {
      function->TableLink = old;
    } while (!head.compare_exchange_weak(old, function, std::memory_order_release, std::memory_order_relaxed) &&
             (std::this_thread::yield(), true));
  }

  template <class T, class... TArgs>
  void Builtin(const char* name, TArgs... args) {
    // The temporary reference from New is dropped at the end of the statement, leaving the
    // table's.
    Insert(New<T>(TByteString(name), args...).get());
  }

  void RegisterBuiltins();

  std::mutex Lock;
  std::atomic<bool> BuiltinsMade{false};
  std::atomic<TMathFunc*> Buckets[16] = {};
};

namespace {

double CalcCotan(double x) { return std::cos(x) / std::sin(x); }
double CalcSqr(double x) { return x * x; }
double CalcAbs(double x) { return std::fabs(x); }
double CalcLerp(double a, double b, double t) { return (b - a) * t + a; }
double CalcRandom() { return Random(2147483647) * (1.0 / 2147483646); }
double CalcSin(double x) { return std::sin(x); }
double CalcCos(double x) { return std::cos(x); }
double CalcTan(double x) { return std::tan(x); }
double CalcArcSin(double x) { return std::asin(x); }
double CalcArcCos(double x) { return std::acos(x); }
double CalcArcTan(double x) { return std::atan(x); }
double CalcArcTan2(double y, double x) { return std::atan2(y, x); }
double CalcHypot(double a, double b) { return std::hypot(a, b); }
double CalcSqrt(double x) { return std::sqrt(x); }

}  // namespace

void TCalcFunctionTable::RegisterBuiltins() {
  // Of the entries given a purity flag, only Rnd gets false.
  Builtin<TMathConst>("Pi", 3.141592653589793);
  Builtin<TMathWrapper1Ext>("Sin", &CalcSin, true);
  Builtin<TMathWrapper1Ext>("Cos", &CalcCos, true);
  Builtin<TMathWrapper1Ext>("Tan", &CalcTan, true);
  Builtin<TMathWrapper1Ext>("Cotan", &CalcCotan, true);
  Builtin<TMathWrapper1Ext>("ArcSin", &CalcArcSin, true);
  Builtin<TMathWrapper1Ext>("ArcCos", &CalcArcCos, true);
  Builtin<TMathWrapper1Ext>("ArcTan", &CalcArcTan, true);
  Builtin<TMathWrapper2Ext>("ArcTan2", &CalcArcTan2, true);
  Builtin<TMathWrapper2Ext>("Hypot", &CalcHypot, true);
  Builtin<TMathWrapper1Ext>("Sqrt", &CalcSqrt, true);
  Builtin<TPowerOptFunc>("Power");
  Builtin<TPowerOptFunc>("Pow");
  Builtin<TMathWrapper1>("Sqr", &CalcSqr, true);
  Builtin<TMathWrapper1>("Abs", &CalcAbs, true);
  Builtin<TMathWrapper1Ext>("Frac", &CalcFrac, true);
  Builtin<TMathWrapper1>("Round", &CalcRound, true);
  Builtin<TMathWrapper1>("Trunc", &CalcTrunc, true);
  Builtin<TMathWrapper1>("Ceil", &CalcCeil, true);
  Builtin<TMathWrapper3>("Lerp", &CalcLerp, true);
  Builtin<TMathWrapper0>("Rnd", &CalcRandom, false);
}

TRef<TMathFunc> FindCalcFunction(const TByteString& source, int32_t start, int32_t length) {
  return TCalcFunctionTable::Get().Find(source, start, length);
}

TRef<TMathFunc> FindCalcFunctionText(UnicodeStringView name) {
  TByteString bytes;
  bytes.FromUnicode(name);
  // Converts the name to bytes and looks it up over its whole length; an empty name finds nothing.
  return FindCalcFunction(bytes, 0, bytes.Length());
}

void AddCalcFunction(TMathFunc* function) { TCalcFunctionTable::Get().Add(function); }

void RegisterSplineGraph(const TByteString& name) { AddCalcFunction(New<TQSplineGraph>(name).get()); }

TRef<TMathConst> MakeNamedConstant(const TByteString& name, double value) { return New<TMathConst>(name, value); }

// Only the spline graph is added here. The table makes the built-ins on first use, and Add
// triggers that, so QSplineGraph sits in front of them.
void InitCalcFunctions() { RegisterSplineGraph(TByteString("QSplineGraph")); }

void DoneCalcFunctions() { TCalcFunctionTable::Get().Clear(); }

// ---- command lists

int32_t TCalcCmdList::Add(int32_t opcode, double constant) {
  TCalcCmd cmd;
  cmd.Opcode = opcode;
  cmd.Constant = constant;
  Items.push_back(std::move(cmd));
  return Count() - 1;
}

int32_t TCalcCmdList::AddCall(TCalcFunc* function) {
  Assert(function != nullptr, u"", CalcUnit, 402);
  TCalcCmd cmd;
  // The arity is folded into the opcode: a two-argument function gets ccCall + 2, which
  // OperandCount reads back as the number of values it needs.
  cmd.Opcode = ccCall + function->Arity();
  cmd.Func = TRef<TCalcFunc>::Share(function);
  Items.push_back(std::move(cmd));
  return Count() - 1;
}

void TCalcCmdList::Delete(int32_t index) {
  Assert(index >= 0 && index < Count(), u"", CalcUnit, 418);
  Items.erase(Items.begin() + index);
}

UnicodeString CalcCommandName(int32_t opcode) {
  static const char16_t* const Names[] = {u"load", u"neg",  u"add",  u"sub",  u"mul",
                                          u"div",  u"addc", u"mulc", u"csub", u"cdiv"};
  // Opcodes below ccCall index the name table, so the names must stay in opcode order.
  if (opcode >= 0 && opcode < ccCall) return Names[opcode];
  if (opcode == ccCall) return u"call";
  return u"call(" + IntToStr(opcode - ccCall) + u")";
}

namespace {

// Values a command takes from the stack.
int32_t OperandCount(int32_t opcode) {
  // Neg and the four constant commands need one value; a call needs as many values as its arity.
  switch (opcode) {
    case ccLoad:
      return 0;
    case ccAdd:
    case ccSub:
    case ccMul:
    case ccDiv:
      return 2;
    default:
      return opcode >= ccCall ? opcode - ccCall : 1;
  }
}

}  // namespace

bool RunCalcCode(const TCalcCmdList& code, TCalcStack& stack) {
  int32_t count = code.Count();
  for (int32_t i = 0; i < count; ++i) {
    const TCalcCmd& cmd = code[i];
    // Too few values stops the run with false before the command touches the stack.
    if (stack.Count() < OperandCount(cmd.Opcode)) return false;
    switch (cmd.Opcode) {
      case ccLoad:
        stack.Push(cmd.Constant);
        break;
      case ccNeg:
        stack.SetTop(-stack.Top());
        break;
      case ccAdd: {
        double b = stack.Pop();
        stack.SetTop(stack.Top() + b);
        break;
      }
      case ccSub: {
        double b = stack.Pop();
        stack.SetTop(stack.Top() - b);
        break;
      }
      case ccMul: {
        double b = stack.Pop();
        stack.SetTop(stack.Top() * b);
        break;
      }
      case ccDiv: {
        double b = stack.Pop();
        stack.SetTop(stack.Top() / b);
        break;
      }
      case ccAddC:
        stack.SetTop(stack.Top() + cmd.Constant);
        break;
      case ccMulC:
        stack.SetTop(stack.Top() * cmd.Constant);
        break;
      case ccCSub:
        stack.SetTop(cmd.Constant - stack.Top());
        break;
      case ccCDiv:
        stack.SetTop(cmd.Constant / stack.Top());
        break;
      default:
        // An opcode below ccCall that no case handles, or a call without a function, also ends the
        // run with false. Division by zero at run time follows IEEE rules and is not caught.
        if (cmd.Opcode < ccCall || !cmd.Func) return false;
        cmd.Func->Evaluate(stack);
    }
  }
  // The result is left on top of the stack.
  return true;
}

UnicodeString CalcErrorName(int32_t code) {
  switch (code) {
    case ceNoError:
      return u"No Error";
    case ceExpected:
      return u"Expected";
    case ceInvalidNumber:
      return u"Invalid Number Format";
    case ceDivisionByZero:
      return u"Division by Zerro";
    case ceUnknownName:
      return u"Unknown Function or Variable";
    case ceCallError:
      return u"Function Call Error";
  }
  return UnicodeString();
}

// ---- parser

namespace {

enum : int32_t { tkEnd = -1, tkOther = 0, tkOperator = 1, tkNumber = 2, tkName = 3 };

// Brackets nest at most this deep; a modifier's formula (256 bytes) never
// gets near it, and deeper text cannot overflow the parser's stack.
constexpr int32_t MaxNesting = 400;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

// Only the first failure is kept. It returns false, so callers can return its result directly.
bool TExpressionParser::Fail(int32_t code, UnicodeStringView text) {
  if (ErrorCode == ceNoError) {
    ErrorCode = code;
    ErrorText = UnicodeString(text);
  }
  return false;
}

bool TExpressionParser::NextToken() {
  // Stops once an error is set. Every byte below '!' counts as blank and is skipped before the
  // token.
  if (ErrorCode != ceNoError) return false;
  while (Position < RangeEnd && Source.GetByte(Position) < '!') ++Position;
  TokenStart = Position;
  if (Position >= RangeEnd) {
    TokenKind = tkEnd;
    return true;
  }
  uint8_t c = Source.GetByte(Position);
  // Each of these operators is a one-byte token.
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
      TokenKind = tkOperator;
      ++Position;
      return true;
  }
  // A number is digits, an optional '.' with more digits, then an optional exponent that must have
  // a digit, so "1e" and "2E+" fail while "1." is accepted. A leading '.' does not start a number.
  if (IsDigit(c)) {
    TokenKind = tkNumber;
    while (Position < RangeEnd && IsDigit(Source.GetByte(Position))) ++Position;
    if (Position < RangeEnd && Source.GetByte(Position) == '.') {
      ++Position;
      while (Position < RangeEnd && IsDigit(Source.GetByte(Position))) ++Position;
    }
    if (Position < RangeEnd && (Source.GetByte(Position) == 'E' || Source.GetByte(Position) == 'e')) {
      ++Position;
      if (Position < RangeEnd && (Source.GetByte(Position) == '+' || Source.GetByte(Position) == '-')) ++Position;
      if (Position >= RangeEnd || !IsDigit(Source.GetByte(Position))) return Fail(ceInvalidNumber, u"");
      while (Position < RangeEnd && IsDigit(Source.GetByte(Position))) ++Position;
    }
    return true;
  }
  // A name starts with a letter or '_' and may go on with letters, digits and dots, as in "a.b2".
  if (IsLetter(c)) {
    TokenKind = tkName;
    ++Position;
    while (Position < RangeEnd) {
      uint8_t n = Source.GetByte(Position);
      if (!IsLetter(n) && !IsDigit(n) && n != '.') break;
      ++Position;
    }
    return true;
  }
  // Any other byte is a single tkOther token, which ParsePrimary refuses.
  TokenKind = tkOther;
  ++Position;
  return true;
}

bool TExpressionParser::Compile(int32_t start, int32_t count, TCalcNameResolver resolver, void* user) {
  Code.Clear();
  Resolver = resolver;
  ResolverUser = user;
  int32_t length = Source.Length();
  // The range is clamped to the source, and a negative count gives an empty range. Example: start
  // 2 and count 100 on a 10-byte source read bytes 2 to 9.
  start = std::clamp(start, 0, length);
  RangeEnd = count < 0 ? start : int32_t(std::min<int64_t>(length, int64_t(start) + count));
  Position = start;
  TokenStart = start;
  TokenKind = tkEnd;
  ErrorCode = ceNoError;
  ErrorText.clear();
  // Text left after a whole expression fails with "Operator" expected, as in "1 2"; on any failure
  // the code is emptied.
  bool ok = NextToken() && ParseExpression(0) && (TokenKind == tkEnd || Fail(ceExpected, u"Operator"));
  if (!ok) Code.Clear();
  return ok;
}

bool TExpressionParser::ParseExpression(int32_t depth) {
  // Depth rises only at brackets and function arguments, so nesting beyond MaxNesting fails
  // instead of recursing further.
  if (depth > MaxNesting) return Fail(ceExpected, u"Expression");
  if (!ParseTerm(depth)) return false;
  // Left-associative: each + or - is emitted after its right term, so "a-b-c" computes (a-b)-c.
  while (IsOperator('+') || IsOperator('-')) {
    uint8_t op = Source.GetByte(TokenStart);
    if (!NextToken() || !ParseTerm(depth) || !EmitOperator(op)) return false;
  }
  return true;
}

bool TExpressionParser::ParseTerm(int32_t depth) {
  if (!ParseFactor(depth)) return false;
  while (IsOperator('*') || IsOperator('/')) {
    uint8_t op = Source.GetByte(TokenStart);
    if (!NextToken() || !ParseFactor(depth) || !EmitOperator(op)) return false;
  }
  return true;
}

bool TExpressionParser::ParseFactor(int32_t depth) {
  bool negative = false;
  // Any run of leading signs folds into one, so "--x" is x. The sign binds to this factor only, so
  // "-x*y" is (-x)*y.
  while (IsOperator('+') || IsOperator('-')) {
    if (Source.GetByte(TokenStart) == '-') negative = !negative;
    if (!NextToken()) return false;
  }
  if (IsOperator('(')) {
    if (!NextToken() || !ParseExpression(depth + 1)) return false;
    if (!IsOperator(')')) return Fail(ceExpected, u"Operator or \")\"");
    if (!NextToken()) return false;
  } else if (!ParsePrimary(depth)) {
    return false;
  }
  if (negative) EmitUnaryMinus();
  return true;
}

bool TExpressionParser::ParsePrimary(int32_t depth) {
  if (TokenKind == tkNumber) return EmitNumber() && NextToken();
  if (TokenKind == tkName) return ParseName(depth);
  return Fail(ceExpected, u"Expression");
}

bool TExpressionParser::EmitNumber() {
  std::string_view text = Source.View().substr(size_t(TokenStart), size_t(Position - TokenStart));
  if (text.back() == '.') text.remove_suffix(1);  // "1." is the number 1
  double value = 0;
  // from_chars reads the C-locale form, whatever the user's locale.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small for a double is 0; too large is not a number a show can use.
    size_t e = text.find_first_of("eE");
    // Example: "1e-400" becomes 0, while "1e400" fails.
    if (e == std::string_view::npos || e + 1 >= text.size() || text[e + 1] != '-') return Fail(ceInvalidNumber, u"");
    value = 0;
  } else {
    Assert(error == std::errc() && end == text.data() + text.size(), u"", CalcUnit, 640);
  }
  Code.Add(ccLoad, value);
  return true;
}

bool TExpressionParser::ParseName(int32_t depth) {
  int32_t start = TokenStart;
  int32_t length = Position - TokenStart;
  TRef<TCalcFunc> function;
  // The caller's resolver is asked first, so its names shadow built-ins of the same name.
  if (Resolver) function = Resolver(ResolverUser, Source, start, length);
  if (!function) {
    TRef<TMathFunc> builtin = FindCalcFunction(Source, start, length);
    if (builtin) function = TRef<TCalcFunc>::Adopt(builtin.Detach());
  }
  if (!function) return Fail(ceUnknownName, UnicodeString());
  if (!NextToken()) return false;
  int32_t arity = function->Arity();
  // Functions of arity 0 take no brackets: "Pi" parses, but in "Pi()" the '(' is left over and
  // fails. Arguments are full expressions separated by commas.
  if (arity > 0) {
    if (!IsOperator('(')) return Fail(ceExpected, u"(");
    for (int32_t i = 0; i < arity; ++i) {
      if (!NextToken() || !ParseExpression(depth + 1)) return false;
      if (i + 1 < arity && !IsOperator(',')) return Fail(ceExpected, u",");
    }
    if (!IsOperator(')')) return Fail(ceExpected, u")");
    if (!NextToken()) return false;
  }
  if (function->IsPure()) {
    // Counts the trailing loads, up to the arity, as the arguments that folded to constants.
    // Example: Sqrt(16) compiles to load 16, is computed on a scratch stack, and becomes load 4.
    int32_t constants = 0;
    while (constants < arity && IsLoad(Code.Count() - 1 - constants)) ++constants;
    int32_t first = Code.Count() - constants;
    if (constants == arity) {
      TCalcStack scratch;
      for (int32_t i = first; i < Code.Count(); ++i) scratch.Push(Code[i].Constant);
      function->Evaluate(scratch);
      double value = scratch.Top();
      while (Code.Count() > first) Code.Delete(Code.Count() - 1);
      Code.Add(ccLoad, value);
      return true;
    }
    // When some but not all arguments are constant, the function may swap itself for one of
    // smaller arity. It pops the constants it uses from the scratch copy, and the parser deletes
    // as many loads from the end of the code as the arity shrank.
    if (constants > 0) {
      TCalcStack scratch;
      for (int32_t i = first; i < Code.Count(); ++i) scratch.Push(Code[i].Constant);
      TRef<TCalcFunc> replacement;
      if (function->TryOptimize(scratch, replacement) && replacement) {
        int32_t removed = arity - replacement->Arity();
        Assert(replacement->Arity() < arity && removed <= constants, u"", CalcUnit, 702);
        for (int32_t i = 0; i < removed; ++i) Code.Delete(Code.Count() - 1);
        Code.AddCall(replacement.get());
        return true;
      }
    }
  }
  Code.AddCall(function.get());
  return true;
}

bool TExpressionParser::IsLoad(int32_t index) const {
  return index >= 0 && index < Code.Count() && Code[index].Opcode == ccLoad;
}

// Walks back from end until one complete value is accounted for, and returns where that value's
// code begins. Example: for calls A and B (arity 0) followed by MulC 2, with end 3, MulC still
// needs one value and B supplies it, so the right operand starts at index 1.
int32_t TExpressionParser::OperandStart(int32_t end) const {
  int32_t need = 1;
  int32_t i = end;
  while (need > 0 && i > 0) {
    --i;
    need += OperandCount(Code[i].Opcode) - 1;
  }
  return i;
}

// The right operand is the value just emitted, and the left one ends at rightStart - 1, so both
// constant checks look at single loads.
bool TExpressionParser::EmitOperator(uint8_t op) {
  int32_t last = Code.Count() - 1;
  bool rightConst = IsLoad(last);
  int32_t rightStart = OperandStart(Code.Count());
  bool leftConst = IsLoad(rightStart - 1);
  double b = rightConst ? Code[last].Constant : 0;
  double a = leftConst ? Code[rightStart - 1].Constant : 0;
  // A constant zero divisor is refused while compiling; a divisor that is zero only at run time is
  // not.
  if (op == '/' && rightConst && b == 0) return Fail(ceDivisionByZero, UnicodeString());
  // When both sides are constant, the result replaces the left load. Example: "2*3" leaves a
  // single load of 6.
  if (rightConst && leftConst) {
    double value = op == '*' ? a * b : op == '+' ? a + b : op == '-' ? a - b : a / b;
    Code.Delete(last);
    Code[last - 1].Constant = value;
    return true;
  }
  // With a constant right side, subtraction becomes adding -b and division becomes multiplying by
  // 1/b, so "x/4" is x then MulC 0.25.
  if (rightConst) {
    Code.Delete(last);
    switch (op) {
      case '*':
        EmitMulConst(b);
        break;
      case '+':
        EmitAddConst(b);
        break;
      case '-':
        EmitAddConst(-b);
        break;
      default:
        EmitMulConst(1 / b);
    }
    return true;
  }
  // With a constant left side, its load sits just before the right operand's code. + and *
  // commute, while a - x and a / x need CSub and CDiv, which put the constant first.
  if (leftConst) {
    Code.Delete(rightStart - 1);
    switch (op) {
      case '*':
        EmitMulConst(a);
        break;
      case '+':
        EmitAddConst(a);
        break;
      case '-':
        Code.Add(ccCSub, a);
        break;
      default:
        Code.Add(ccCDiv, a);
    }
    return true;
  }
  // With neither side constant, a two-operand command is emitted; callers pass only + - * /.
  switch (op) {
    case '*':
      Code.Add(ccMul, 0);
      break;
    case '+':
      Code.Add(ccAdd, 0);
      break;
    case '-':
      Code.Add(ccSub, 0);
      break;
    case '/':
      Code.Add(ccDiv, 0);
      break;
    default:
      return Fail(ceUnknownName, UnicodeString());
  }
  return true;
}

void TExpressionParser::EmitUnaryMinus() {
  int32_t last = Code.Count() - 1;
  // A constant is negated in place; anything else gets a Neg.
  if (IsLoad(last))
    Code[last].Constant = -Code[last].Constant;
  else
    Code.Add(ccNeg, 0);
}

// Merges with the command before it: a Neg is taken into the factor, a MulC multiplies into it,
// and CDiv c times x becomes CDiv x·c. A factor within 1e-8 of 1 emits nothing, and one within
// 1e-8 of -1 emits a Neg. Example: "-x*3" gives x, then MulC -3.
void TExpressionParser::EmitMulConst(double x) {
  int32_t last = Code.Count() - 1;
  if (last >= 0) {
    int32_t op = Code[last].Opcode;
    if (op == ccNeg) {
      Code.Delete(last);
      x = -x;
    } else if (op == ccMulC) {
      x *= Code[last].Constant;
      Code.Delete(last);
    } else if (op == ccCDiv) {
      double c = Code[last].Constant;
      Code.Delete(last);
      Code.Add(ccCDiv, x * c);
      return;
    }
  }
  if (std::fabs(x - 1) < 1e-8) return;
  if (std::fabs(x + 1) < 1e-8) {
    Code.Add(ccNeg, 0);
    return;
  }
  Code.Add(ccMulC, x);
}

// Merges the same way: after a Neg, adding x becomes CSub x, and an AddC or CSub before it takes x
// into its constant. A sum within 1e-8 of 0 emits nothing, or a Neg if a negation was taken in.
// Example: in "(5-x)-5", CSub 5 meets AddC -5, leaving x then Neg.
void TExpressionParser::EmitAddConst(double x) {
  int32_t last = Code.Count() - 1;
  bool csub = false;
  if (last >= 0) {
    int32_t op = Code[last].Opcode;
    if (op == ccNeg) {
      Code.Delete(last);
      csub = true;
    } else if (op == ccAddC) {
      x += Code[last].Constant;
      Code.Delete(last);
    } else if (op == ccCSub) {
      x += Code[last].Constant;
      Code.Delete(last);
      csub = true;
    }
  }
  if (std::fabs(x) < 1e-8) {
    if (csub) Code.Add(ccNeg, 0);
    return;
  }
  Code.Add(csub ? ccCSub : ccAddC, x);
}
