#include "text/kvSvgUtils.h"

#include <cfloat>
#include <charconv>
#include <string>

double QuadraticBezierPoint(double a, double b, double c, double t) {
  return (a - 2 * b + c) * t * t - 2 * (a - b) * t + a;
}

double CubicBezierPoint(double a, double b, double c, double d, double t) {
  double u = 1 - t;
  return a * u * u * u + 3 * b * t * u * u + 3 * c * t * t * u + d * t * t * t;
}

float CubicBezierPoint(float a, float b, float c, float d, float t) {
  return float(CubicBezierPoint(double(a), double(b), double(c), double(d), double(t)));
}

namespace {

bool IsBlank(char16_t c) { return c <= 32; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// What may start a number that repeats a command ("+" does not).
bool IsNumberStart(char16_t c) { return c == u'-' || c == u'.' || IsDigit(c); }
bool IsNumberChar(char16_t c) { return IsNumberStart(c) || c == u'+' || c == u'E' || c == u'e'; }

// Checks a run against the decimal grammar [sign] digits [. digits]
// [(E|e) [sign] digits] (at least one mantissa digit); false with the index
// where it fails (the run's length when it ends too early).
bool CheckDecimal(UnicodeStringView run, size_t& failAt) {
  size_t i = 0, n = run.size();
  if (i < n && (run[i] == u'+' || run[i] == u'-')) ++i;
  size_t digits = 0;
  while (i < n && IsDigit(run[i])) ++i, ++digits;
  if (i < n && run[i] == u'.') {
    ++i;
    while (i < n && IsDigit(run[i])) ++i, ++digits;
  }
  if (digits == 0) {
    failAt = i;
    return false;
  }
  if (i < n && (run[i] == u'E' || run[i] == u'e')) {
    ++i;
    if (i < n && (run[i] == u'+' || run[i] == u'-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && IsDigit(run[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) {
      failAt = i;
      return false;
    }
  }
  if (i < n) {
    failAt = i;
    return false;
  }
  return true;
}

// A run that passed CheckDecimal as a double; false when it is too large for
// a single.
bool ConvertDecimal(UnicodeStringView run, float& value) {
  std::string text;
  text.reserve(run.size());
  for (char16_t c : run)
    if (!(c == u'+' && text.empty())) text.push_back(char(c));
  double v = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error == std::errc::result_out_of_range) {
    // Too small is zero; too large is not a number of a figure.
    size_t e = text.find_first_of("Ee");
    bool tiny = e != std::string::npos ? text.find('-', e) != std::string::npos
                                       : text.find_first_of("123456789") > text.find('.');
    if (!tiny) return false;
    v = 0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return false;
  }
  if (std::fabs(v) > double(FLT_MAX)) return false;
  value = float(v);
  return true;
}

enum class TStepKind { None, Move, Line, Quadratic, Cubic };

// The command a bare number after a step of command c stands for.
char16_t RepeatOf(char16_t c) {
  switch (c) {
    case u'M': case u'H': case u'V': return u'L';
    case u'm': case u'h': case u'v': return u'l';
    case u'S': return u'C';
    case u's': return u'c';
    case u'T': return u'Q';
    case u't': return u'q';
    default: return c;
  }
}

bool IsCommandLetter(char16_t c) {
  switch (c) {
    case u'M': case u'm': case u'L': case u'l': case u'H': case u'h': case u'V': case u'v':
    case u'Q': case u'q': case u'T': case u't': case u'C': case u'c': case u'S': case u's':
    case u'Z': case u'z':
      return true;
    default:
      return false;
  }
}

class TSvgPathReader {
 public:
  TSvgPathReader(UnicodeStringView s, TPath& path, bool chained) : S(s), Path(path), Chained(chained) {}

  int32_t Run();

 private:
  void SkipBlanks() {
    while (Pos < S.size() && IsBlank(S[Pos])) ++Pos;
  }
  // One number and the separator after it; false with Stop set.
  bool ReadNumber(float& value);
  // A point, relative to Base for relative commands.
  bool ReadPoint(bool relative, TFloatPoint& p);
  bool ReadCoordinate(bool relative, float& base, float& v);
  // Executes one step of the command; false with Stop set.
  bool Step(char16_t command, bool reflect);
  void Append(TFloatPoint p, int32_t kind) { PathAddPoint(Path, p.X, p.Y, kind); }
  TFloatPoint Reflected() const { return TFloatPoint{2 * Current.X - Before.X, 2 * Current.Y - Before.Y}; }

  UnicodeStringView S;
  TPath& Path;
  bool Chained;
  size_t Pos = 0;
  int32_t Stop = 0;
  TFloatPoint Current;
  // The point before Current: a curve's last control point, a line's start.
  TFloatPoint Before;
  TFloatPoint Base;
  TFloatPoint FigureStart;
  TStepKind Last = TStepKind::None;
};

bool TSvgPathReader::ReadNumber(float& value) {
  SkipBlanks();
  size_t start = Pos;
  while (Pos < S.size() && IsNumberChar(S[Pos])) ++Pos;
  UnicodeStringView run = S.substr(start, Pos - start);
  size_t failAt = 0;
  if (run.empty()) {
    Stop = int32_t(start + 1);
    return false;
  }
  if (!CheckDecimal(run, failAt)) {
    // Standard path data runs numbers together: "10-4.48" or "0.5.5" is
    // two numbers, the second starting at the sign or point.
    const bool nextNumber = failAt > 0 && failAt < run.size() &&
                            (run[failAt] == u'-' || run[failAt] == u'+' || run[failAt] == u'.') &&
                            run[failAt - 1] != u'E' && run[failAt - 1] != u'e';
    if (Chained || !nextNumber) {
      Stop = int32_t(start + failAt + 1);
      return false;
    }
    run = run.substr(0, failAt);
    Pos = start + failAt;
  }
  if (!ConvertDecimal(run, value)) {
    Stop = int32_t(start + 1);
    return false;
  }
  SkipBlanks();
  if (Pos < S.size() && S[Pos] == u',') ++Pos;
  return true;
}

bool TSvgPathReader::ReadCoordinate(bool relative, float& base, float& v) {
  if (!ReadNumber(v)) return false;
  if (relative) {
    v += base;
    if (Chained) base = v;
  }
  return true;
}

bool TSvgPathReader::ReadPoint(bool relative, TFloatPoint& p) {
  // With chained relative values each coordinate moves the base as read, so
  // the next point of the step is relative to this one.
  return ReadCoordinate(relative, Base.X, p.X) && ReadCoordinate(relative, Base.Y, p.Y);
}

bool TSvgPathReader::Step(char16_t command, bool reflect) {
  bool relative = command >= u'a';
  Base = Current;
  TFloatPoint p, c1, c2;
  switch (command | 0x20) {
    case u'm':
      if (!ReadPoint(relative, p)) return false;
      Append(p, pkMove);
      Before = Current;
      Current = FigureStart = p;
      Last = TStepKind::Move;
      return true;
    case u'l':
      if (!ReadPoint(relative, p)) return false;
      break;
    case u'h':
      p.Y = Current.Y;
      if (!ReadCoordinate(relative, Base.X, p.X)) return false;
      break;
    case u'v':
      p.X = Current.X;
      if (!ReadCoordinate(relative, Base.Y, p.Y)) return false;
      break;
    case u'q':
    case u't':
      if (reflect)
        c1 = Reflected();
      else if (!ReadPoint(relative, c1))
        return false;
      if (!ReadPoint(relative, p)) return false;
      Append(c1, pkQuadratic);
      Append(p, pkLine);
      Before = c1;
      Current = p;
      Last = TStepKind::Quadratic;
      return true;
    case u'c':
    case u's':
      if (reflect)
        c1 = Reflected();
      else if (!ReadPoint(relative, c1))
        return false;
      if (!ReadPoint(relative, c2) || !ReadPoint(relative, p)) return false;
      Append(c1, pkCubic);
      Append(c2, pkQuadratic);
      Append(p, pkLine);
      Before = c2;
      Current = p;
      Last = TStepKind::Cubic;
      return true;
    default:
      return true;
  }
  Append(p, pkLine);
  Before = Current;
  Current = p;
  Last = TStepKind::Line;
  return true;
}

int32_t TSvgPathReader::Run() {
  bool needMove = true;
  char16_t command = 0;
  for (;;) {
    SkipBlanks();
    if (Pos >= S.size()) return 0;
    char16_t c = S[Pos];
    bool reflect = false;
    if (IsNumberStart(c)) {
      // Bare numbers repeat the command (a move repeats as a line). In
      // standard path data a smooth curve repeats as a smooth curve.
      if (needMove) return int32_t(Pos + 1);
      const bool smooth = (command | 0x20) == u's' || (command | 0x20) == u't';
      if (smooth && !Chained)
        reflect = true;
      else
        command = RepeatOf(command);
    } else {
      if (!IsCommandLetter(c)) return int32_t(Pos + 1);
      int32_t after = int32_t(Pos + 2);
      ++Pos;
      if (needMove && c != u'M' && c != u'm') return after;
      bool smooth = (c | 0x20) == u's' || (c | 0x20) == u't';
      if (smooth && Last != TStepKind::Line && Last != TStepKind::Quadratic && Last != TStepKind::Cubic)
        return after;
      command = c;
      reflect = smooth;
      if ((c | 0x20) == u'z') {
        // The rasteriser closes the figure. The icons' own form keeps the
        // current point; standard path data goes back to the figure's start.
        needMove = true;
        Last = TStepKind::None;
        if (!Chained) Current = Before = FigureStart;
        continue;
      }
      needMove = false;
    }
    if (!Step(command, reflect)) return Stop;
  }
}

}  // namespace

int32_t ParseSvgPath(UnicodeStringView s, TPath& path, int32_t chained) {
  TSvgPathReader reader(s, path, chained > 0);
  return reader.Run();
}

void DrawBevelFrame(TDirectBitmap* bitmap, const TRect& r, TARGB light, TARGB dark, const TRect& clip) {
  auto bar = [&](TRect rect, TARGB color) {
    TRect area = IntersectRects(rect, clip);
    if (!area.IsEmpty()) FillDirectBitmapRect(bitmap, area, color);
  };
  bar(TRect{r.Left, r.Top, r.Left + 1, r.Bottom - 1}, light);
  bar(TRect{r.Left, r.Top, r.Right - 1, r.Top + 1}, light);
  bar(TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, dark);
  bar(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, dark);
}
