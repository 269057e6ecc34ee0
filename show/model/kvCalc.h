// The expression calculator of scripted modifiers: formulas are compiled
// once into a short list of stack commands (constants folded while the code
// is emitted) and run every frame on a stack of doubles. Everything a
// formula calls is a TCalcFunc: built-in functions and constants from a
// process-wide table, spline-graph easing curves, and the getters of
// animated values that a caller's name resolver supplies.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/CurveLinearInterpolation.h"
#include "core/SysObj.h"
#include "core/kvByteString.h"

// The evaluation stack: the top value is held apart, so unary and constant
// commands touch nothing but it.
class TCalcStack {
 public:
  void Push(double value);
  // The top; the next value becomes the top. An empty stack gives 0.
  double Pop();
  // The two topmost values (x the lower, y the top) as singles; fewer than
  // two values is an assertion failure.
  void PopPoint(float& x, float& y);
  double Top() const { return TopValue; }
  void SetTop(double value) { TopValue = value; }
  int32_t Count() const { return Used; }
  void Clear() { Used = 0; }

 private:
  std::vector<double> Storage;  // values below the top
  int32_t Used = 0;
  double TopValue = 0;
};

class TCalcFunc : public TRefObject {
 public:
  void Create(const TByteString& name, int32_t arity, bool pure);

  // Pops the arguments (the first lies deepest) and leaves the result as the
  // new top; with arity 0 it pushes its value.
  virtual void Evaluate(TCalcStack& stack) = 0;
  // Given the trailing constant arguments of a call on a scratch stack, may
  // offer a function of smaller arity computing the same result from the
  // remaining arguments.
  virtual bool TryOptimize(TCalcStack& constants, TRef<TCalcFunc>& replacement);

  const TByteString& Name() const { return FuncName; }
  int32_t Arity() const { return FuncArity; }
  // The result depends on the arguments only: a call with constant
  // arguments is evaluated when the formula is compiled.
  bool IsPure() const { return Pure; }

 private:
  TByteString FuncName;
  int32_t FuncArity = 0;
  bool Pure = false;
};

// A function that can be entered in the function table.
class TMathFunc : public TCalcFunc {
 public:
  void Create(const TByteString& name, int32_t arity, bool pure) { TCalcFunc::Create(name, arity, pure); }

 private:
  friend class TCalcFunctionTable;
  TMathFunc* TableLink = nullptr;  // next entry of the bucket (owned by the table)
};

class TMathConst : public TMathFunc {
 public:
  void Create(const TByteString& name, double value);
  void Evaluate(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

using TMathRoutine0 = double (*)();
using TMathRoutine1 = double (*)(double);
using TMathRoutine2 = double (*)(double, double);
using TMathRoutine3 = double (*)(double, double, double);

class TMathWrapper0 : public TMathFunc {
 public:
  void Create(const TByteString& name, TMathRoutine0 routine, bool pure);
  void Evaluate(TCalcStack& stack) override { stack.Push(Routine()); }

 private:
  TMathRoutine0 Routine = nullptr;
};

class TMathWrapper1 : public TMathFunc {
 public:
  void Create(const TByteString& name, TMathRoutine1 routine, bool pure);
  void Evaluate(TCalcStack& stack) override { stack.SetTop(Routine(stack.Top())); }

 private:
  TMathRoutine1 Routine = nullptr;
};

// The same call shape; the routine is declared with extended precision.
class TMathWrapper1Ext : public TMathWrapper1 {
 public:
  void Create(const TByteString& name, TMathRoutine1 routine, bool pure) { TMathWrapper1::Create(name, routine, pure); }
};

class TMathWrapper2Ext : public TMathFunc {
 public:
  void Create(const TByteString& name, TMathRoutine2 routine, bool pure);
  void Evaluate(TCalcStack& stack) override;

 private:
  TMathRoutine2 Routine = nullptr;
};

class TMathWrapper3 : public TMathFunc {
 public:
  void Create(const TByteString& name, TMathRoutine3 routine, bool pure);
  void Evaluate(TCalcStack& stack) override;

 private:
  TMathRoutine3 Routine = nullptr;
};

// Power and Pow: a constant exponent 2 becomes a call of Sqr.
class TPowerOptFunc : public TMathFunc {
 public:
  void Create(const TByteString& name) { TMathFunc::Create(name, 2, true); }
  void Evaluate(TCalcStack& stack) override;
  bool TryOptimize(TCalcStack& constants, TRef<TCalcFunc>& replacement) override;
};

// QSplineGraph(x, x1, y1, x2, y2): the y at abscissa x of the easing curve
// from (0, 0) to (1, 1) with the control points (x1, y1) and (x2, y2). The
// curve is built on the caller's stack at every call, so one shared instance
// serves every thread.
class TQSplineGraph : public TMathFunc {
 public:
  void Create(const TByteString& name) { TMathFunc::Create(name, 5, true); }
  void Evaluate(TCalcStack& stack) override;
  bool TryOptimize(TCalcStack& constants, TRef<TCalcFunc>& replacement) override;
};

// A spline graph with constant control points, flattened once into linear
// pieces. Owned by the one call command that uses it.
class TQSplineGraph_opt : public TCalcFunc {
 public:
  void Create(const TByteString& name, const TBezierPoints& points);
  void Evaluate(TCalcStack& stack) override { stack.SetTop(Curve->ValueAt(stack.Top())); }

 protected:
  void Dispose() override;

 private:
  TRef<TCubicBezier> Curve;
};

// Numeric helpers of the built-in functions, exposed for the tests.
double CalcPower(double base, double exponent);
// Nearest 64-bit integer, halves to even; NaN gives 0, values beyond the
// range saturate.
double CalcRound(double x);
double CalcTrunc(double x);
// trunc(x) + 1 when frac(x) > 0, as a 32-bit integer (saturated; NaN 0).
double CalcCeil(double x);
double CalcFrac(double x);

// The process-wide function table: built-ins are registered on first use,
// lookups take no lock, additions and the final clean-up take the table lock.
// Lookups give a reference of their own.
TRef<TMathFunc> FindCalcFunctionText(UnicodeStringView name);
TRef<TMathFunc> FindCalcFunction(const TByteString& source, int32_t start, int32_t length);
void AddCalcFunction(TMathFunc* function);
void RegisterSplineGraph(const TByteString& name);
TRef<TMathConst> MakeNamedConstant(const TByteString& name, double value);
// Unit start and end of the table.
void InitCalcFunctions();
void DoneCalcFunctions();

// Opcodes of the compiled code.
enum : int32_t {
  ccLoad = 0,
  ccNeg = 1,
  ccAdd = 2,
  ccSub = 3,
  ccMul = 4,
  ccDiv = 5,
  ccAddC = 6,
  ccMulC = 7,
  ccCSub = 8,
  ccCDiv = 9,
  ccCall = 10,  // + the function's arity
};

struct TCalcCmd {
  int32_t Opcode = ccLoad;
  double Constant = 0;
  TRef<TCalcFunc> Func;  // calls only
};

class TCalcCmdList {
 public:
  int32_t Add(int32_t opcode, double constant);
  // A call of the function (null is an assertion failure).
  int32_t AddCall(TCalcFunc* function);
  void Clear() { Items.clear(); }
  void Delete(int32_t index);
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  const TCalcCmd& operator[](int32_t index) const { return Items[size_t(index)]; }
  TCalcCmd& operator[](int32_t index) { return Items[size_t(index)]; }

 private:
  std::vector<TCalcCmd> Items;
};

// "load", "neg", ..., "call" and "call(n)".
UnicodeString CalcCommandName(int32_t opcode);
// Runs the code on the stack; false when a command could not run (an
// unknown opcode, too few values).
bool RunCalcCode(const TCalcCmdList& code, TCalcStack& stack);

enum : int32_t {
  ceNoError = 0,
  ceExpected = 1,
  ceInvalidNumber = 2,
  ceDivisionByZero = 3,
  ceUnknownName = 4,
  ceCallError = 5,
};
// "No Error", "Expected", ...
UnicodeString CalcErrorName(int32_t code);

// Resolves a name of the formula (source[start, start + length)) to a
// function, or null.
using TCalcNameResolver = TRef<TCalcFunc> (*)(void* user, const TByteString& source, int32_t start, int32_t length);

class TExpressionParser {
 public:
  // Compiles source[start, start + count) into Code; on failure Code is empty
  // and ErrorCode/ErrorText say why.
  bool Compile(int32_t start, int32_t count, TCalcNameResolver resolver, void* user);

  TByteString Source;
  TCalcCmdList Code;
  int32_t ErrorCode = ceNoError;
  UnicodeString ErrorText;

 private:
  bool NextToken();
  bool Fail(int32_t code, UnicodeStringView text);
  bool ParseExpression(int32_t depth);
  bool ParseTerm(int32_t depth);
  bool ParseFactor(int32_t depth);
  bool ParsePrimary(int32_t depth);
  bool ParseName(int32_t depth);
  bool EmitNumber();
  bool EmitOperator(uint8_t op);
  void EmitUnaryMinus();
  void EmitMulConst(double x);
  void EmitAddConst(double x);
  bool IsLoad(int32_t index) const;
  // Index of the first command of the operand whose code ends before end.
  int32_t OperandStart(int32_t end) const;
  bool IsOperator(uint8_t c) const { return TokenKind == 1 && Source.GetByte(TokenStart) == c; }

  TCalcNameResolver Resolver = nullptr;
  void* ResolverUser = nullptr;
  int32_t TokenStart = 0;
  int32_t Position = 0;
  int32_t RangeEnd = 0;
  int32_t TokenKind = -1;
};
