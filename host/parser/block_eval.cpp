// Block evaluation of a postfix program.  Each stack level owns one buffer
// of kBlock points; a letter is read in place from the caller's vector
// (copied only in the last, partial block, so that kernels may run over
// whole SIMD lanes without reading past the caller's data).
#include "block_eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vector_maths.h"

namespace kova_parser {
namespace {

double fn_sin(double v) { return std::sin(v); }
double fn_cos(double v) { return std::cos(v); }
double fn_tan(double v) { return std::tan(v); }
double fn_asin(double v) { return std::asin(v); }
double fn_acos(double v) { return std::acos(v); }
double fn_atan(double v) { return std::atan(v); }
double fn_sinh(double v) { return std::sinh(v); }
double fn_cosh(double v) { return std::cosh(v); }
double fn_tanh(double v) { return std::tanh(v); }
double fn_asinh(double v) { return std::asinh(v); }
double fn_acosh(double v) { return std::acosh(v); }
double fn_atanh(double v) { return std::atanh(v); }
double fn_exp(double v) { return std::exp(v); }
double fn_ln(double v) { return std::log(v); }
double fn_log2(double v) { return std::log2(v); }
double fn_log10(double v) { return std::log10(v); }
double fn_sqrt(double v) { return std::sqrt(v); }
double fn_abs(double v) { return std::fabs(v); }
// Zero and NaN both give 0, because both comparisons are false.
double fn_sign(double v) { return v < 0 ? -1.0 : (v > 0 ? 1.0 : 0.0); }
// For example, 2.5 gives 3 and -2.5 gives -2.
double fn_rint(double v) { return std::floor(v + 0.5); }  // halves upward
double fn_neg(double v) { return -v; }
double fn_plus(double v) { return v; }
double fn_atan2(double y, double x) { return std::atan2(y, x); }
double fn_pow(double x, double y) { return std::pow(x, y); }

double fn_sum(const double *v, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s;
}
// n is at least 1, since call accepts a list function only with nargs >= 1.
double fn_avg(const double *v, int n) { return fn_sum(v, n) / n; }
double fn_min(const double *v, int n) {
  double m = v[0];
  // Starting from v[0] needs n >= 1; a NaN in a later position never replaces m, but a NaN in v[0]
  // stays.
  for (int i = 1; i < n; ++i) m = v[i] < m ? v[i] : m;
  return m;
}
double fn_max(const double *v, int n) {
  double m = v[0];
  for (int i = 1; i < n; ++i) m = m < v[i] ? v[i] : m;
  return m;
}

double binary_value(BinOp op, double x, double y) {
  switch (op) {
    // Comparisons and the logical operators yield 1.0 or 0.0 through bool conversion.
    case BinOp::kLe: return x <= y;
    case BinOp::kGe: return x >= y;
    case BinOp::kNe: return x != y;
    case BinOp::kEq: return x == y;
    case BinOp::kLt: return x < y;
    case BinOp::kGt: return x > y;
    case BinOp::kAdd: return x + y;
    case BinOp::kSub: return x - y;
    case BinOp::kMul: return x * y;
    case BinOp::kDiv: return x / y;
    case BinOp::kAnd: return x != 0 && y != 0;
    case BinOp::kOr: return x != 0 || y != 0;
  }
  return 0;
}

// out[i] = x[i] op y[i]; the common operators get their own loops so that
// the compiler vectorises them.
void binary_block(BinOp op, const double *x, const double *y, double *out, int n) {
  switch (op) {
    case BinOp::kAdd:
      for (int i = 0; i < n; ++i) out[i] = x[i] + y[i];
      return;
    case BinOp::kSub:
      for (int i = 0; i < n; ++i) out[i] = x[i] - y[i];
      return;
    case BinOp::kMul:
      for (int i = 0; i < n; ++i) out[i] = x[i] * y[i];
      return;
    case BinOp::kDiv:
      for (int i = 0; i < n; ++i) out[i] = x[i] / y[i];
      return;
    default:
      // out may be the same buffer as x, because each point's inputs are read before out[i] is
      // written.
      for (int i = 0; i < n; ++i) out[i] = binary_value(op, x[i], y[i]);
  }
}

void unary_block(Fn f, const double *x, double *out, int n) {
  if (f == Fn::kNeg) {
    for (int i = 0; i < n; ++i) out[i] = -x[i];
  } else if (f == Fn::kPlus) {
    // Identity; the copy is skipped when out already is x, as when a kUnary step writes its own
    // stack level.
    if (out != x) std::memcpy(out, x, sizeof(double) * n);
  } else if (f == Fn::kSqrt) {
    for (int i = 0; i < n; ++i) out[i] = std::sqrt(x[i]);  // correctly rounded in SIMD too
  } else if (f == Fn::kAbs) {
    for (int i = 0; i < n; ++i) out[i] = std::fabs(x[i]);
  } else if (!simd_unary(f, x, out, n)) {
    const ScalarFn s = scalar_function(f);
    for (int i = 0; i < n; ++i) out[i] = s(x[i]);
  }
}

void pair_block(Fn f, const double *x, const double *y, double *out, int n) {
  if (simd_pair(f, x, y, out, n)) return;
  const ScalarFn2 s = pair_function(f);
  for (int i = 0; i < n; ++i) out[i] = s(x[i], y[i]);
}

// out[i] = f(args[0][i], ..., args[nargs-1][i]); out may be args[0].
void list_block(Fn f, const double *const *args, int nargs, double *out, int n) {
  const ScalarFnN s = list_function(f);
  // Up to 64 arguments per point are gathered on the stack; larger lists use a heap vector.
  double v[64];
  if (nargs <= 64) {
    for (int i = 0; i < n; ++i) {
      // All arguments of point i are read before out[i] is written, which is why out may alias
      // args[0].
      for (int k = 0; k < nargs; ++k) v[k] = args[k][i];
      out[i] = s(v, nargs);
    }
    return;
  }
  std::vector<double> many(nargs);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < nargs; ++k) many[k] = args[k][i];
    out[i] = s(many.data(), nargs);
  }
}

}  // namespace

ScalarFn scalar_function(Fn f) {
  // Entry k serves the Fn whose numeric value is k, so this order must follow the Fn numbering; a
  // value past the end gives nullptr.
  static const ScalarFn table[] = {fn_sin,  fn_cos,  fn_tan,  fn_asin,  fn_acos,  fn_atan,
                                   fn_sinh, fn_cosh, fn_tanh, fn_asinh, fn_acosh, fn_atanh,
                                   fn_exp,  fn_ln,   fn_log2, fn_log10, fn_sqrt,  fn_abs,
                                   fn_sign, fn_rint, fn_neg,  fn_plus};
  const auto k = static_cast<size_t>(f);
  return k < sizeof table / sizeof table[0] ? table[k] : nullptr;
}

ScalarFn2 pair_function(Fn f) {
  return f == Fn::kAtan2 ? fn_atan2 : f == Fn::kPow ? fn_pow : nullptr;
}

ScalarFnN list_function(Fn f) {
  switch (f) {
    case Fn::kMin: return fn_min;
    case Fn::kMax: return fn_max;
    case Fn::kSum: return fn_sum;
    case Fn::kAvg: return fn_avg;
    default: return nullptr;
  }
}

bool BlockProgram::add(const Step &s, int pops, int pushes) {
  // Popping more values than the stack holds marks the program broken; broken_ stays set, so every
  // later add fails and finish refuses.
  if (depth_ < pops) broken_ = true;
  if (broken_) return false;
  depth_ += pushes - pops;
  // max_depth_ sizes the buffer store in finish, one kBlock slot per stack level.
  max_depth_ = std::max(max_depth_, depth_);
  steps_.push_back(s);
  return true;
}

void BlockProgram::push_letter(int letter) {
  add({Kind::kLetter, 0, static_cast<short>(letter), 0, 0, 0}, 0, 1);
}

void BlockProgram::push_affine(int letter, double factor, double offset) {
  add({Kind::kAffine, 0, static_cast<short>(letter), 0, factor, offset}, 0, 1);
}

void BlockProgram::push_power(int letter, int power) {
  add({Kind::kPower, static_cast<unsigned char>(power), static_cast<short>(letter), 0, 0, 0}, 0, 1);
}

void BlockProgram::push_constant(double value) { add({Kind::kConstant, 0, 0, 0, value, 0}, 0, 1); }

bool BlockProgram::binary(BinOp op) {
  return add({Kind::kBinary, static_cast<unsigned char>(op), 0, 0, 0, 0}, 2, 1);
}

bool BlockProgram::call(Fn f, int nargs) {
  const auto code = static_cast<unsigned char>(f);
  // The argument count picks the step kind: one-argument functions become kUnary, two-argument
  // ones kPair, list functions take any count from 1.
  if (scalar_function(f) != nullptr && nargs == 1)
    return add({Kind::kUnary, code, 0, 1, 0, 0}, 1, 1);
  if (pair_function(f) != nullptr && nargs == 2) return add({Kind::kPair, code, 0, 2, 0, 0}, 2, 1);
  if (list_function(f) != nullptr && nargs >= 1)
    return add({Kind::kList, code, 0, nargs, 0, 0}, nargs, 1);
  // A function not accepted with this argument count breaks the program.
  broken_ = true;
  return false;
}

// The condition stays on the stack until the end of the conditional.
bool BlockProgram::begin_then() {
  ++open_ifs_;
  // Popping and pushing one value checks that a condition is on the stack without changing depth.
  return add({Kind::kThen, 0, 0, 0, 0, 0}, 1, 1);
}

// Needs the condition and the then-value on the stack; depth is unchanged.
bool BlockProgram::begin_else() { return add({Kind::kElse, 0, 0, 0, 0, 0}, 2, 2); }

bool BlockProgram::end_if() {
  // An end_if without an open begin_then breaks the program; the step then pops condition,
  // then-value and else-value and pushes one result.
  if (open_ifs_-- <= 0) broken_ = true;
  return add({Kind::kEndIf, 0, 0, 0, 0, 0}, 3, 1);
}

bool BlockProgram::finish() {
  // A valid program leaves exactly one value on the stack with every conditional closed.
  if (broken_ || depth_ != 1 || open_ifs_ != 0 || steps_.empty()) return false;
  // Buffers are zeroed so spare lanes start defined; top_ holds, for each stack level, the array
  // its value is currently read from.
  store_.reset(new double[static_cast<size_t>(max_depth_) * kBlock]());
  top_.assign(max_depth_, nullptr);
  return true;
}

void BlockProgram::evaluate(const double *const letters[], int n, double *result) {
  // The last block is shorter when n is not a multiple of kBlock; each block writes its own part
  // of result.
  for (int base = 0; base < n; base += kBlock)
    run_block(letters, base, std::min(kBlock, n - base), result + base);
}

void BlockProgram::run_block(const double *const letters[], int base, int len, double *result) {
  // Kernels run over whole lanes; a partial block's spare lanes hold zeros.
  const int width = (len + kSimdLanes - 1) / kSimdLanes * kSimdLanes;
  const bool partial = width != len;
  int sp = -1;  // top of the stack
  for (const Step &s : steps_) {
    switch (s.kind) {
      case Kind::kLetter: {
        // In a full block the letter is used in place with no copy, so later steps only read it
        // and write their results into store_.
        const double *x = letters[s.letter] + base;
        ++sp;
        if (partial) {
          double *out = &store_[static_cast<size_t>(sp) * kBlock];
          // In a partial block the letter is copied and padded with zeros, so the width-long
          // kernels never read past the caller's n values.
          std::memcpy(out, x, sizeof(double) * len);
          std::fill(out + len, out + width, 0.0);
          x = out;
        }
        top_[sp] = x;
        break;
      }
      case Kind::kAffine:
      case Kind::kPower: {
        const double *x = letters[s.letter] + base;
        // The step pushes a value computed from the letter into its own level's buffer; only len
        // points are computed, and the tail is zeroed below.
        double *out = &store_[static_cast<size_t>(++sp) * kBlock];
        if (s.kind == Kind::kAffine) {
          for (int i = 0; i < len; ++i) out[i] = x[i] * s.a + s.b;
        } else if (s.code == 2) {
          for (int i = 0; i < len; ++i) out[i] = x[i] * x[i];
        } else if (s.code == 3) {
          for (int i = 0; i < len; ++i) out[i] = x[i] * x[i] * x[i];
        } else {
          for (int i = 0; i < len; ++i) out[i] = x[i] * x[i] * x[i] * x[i];
        }
        std::fill(out + len, out + width, 0.0);
        top_[sp] = out;
        break;
      }
      case Kind::kConstant: {
        double *out = &store_[static_cast<size_t>(++sp) * kBlock];
        std::fill(out, out + width, s.a);
        top_[sp] = out;
        break;
      }
      case Kind::kBinary: {
        --sp;
        // The result goes into the left operand's level; binary_block reads each point's operands
        // before writing, so aliasing that buffer is allowed.
        double *out = &store_[static_cast<size_t>(sp) * kBlock];
        binary_block(static_cast<BinOp>(s.code), top_[sp], top_[sp + 1], out, width);
        top_[sp] = out;
        break;
      }
      case Kind::kUnary: {
        double *out = &store_[static_cast<size_t>(sp) * kBlock];
        unary_block(static_cast<Fn>(s.code), top_[sp], out, width);
        top_[sp] = out;
        break;
      }
      case Kind::kPair: {
        --sp;
        double *out = &store_[static_cast<size_t>(sp) * kBlock];
        pair_block(static_cast<Fn>(s.code), top_[sp], top_[sp + 1], out, width);
        top_[sp] = out;
        break;
      }
      case Kind::kList: {
        // The nargs operands occupy levels sp..sp+nargs-1; top_ from sp is passed as their array
        // list, and the result replaces the lowest.
        sp -= s.nargs - 1;
        double *out = &store_[static_cast<size_t>(sp) * kBlock];
        list_block(static_cast<Fn>(s.code), &top_[sp], s.nargs, out, width);
        top_[sp] = out;
        break;
      }
      case Kind::kThen:
      // These steps only marked stack depth while building; both branches are computed for every
      // point.
      case Kind::kElse: break;
      case Kind::kEndIf: {
        sp -= 2;
        double *out = &store_[static_cast<size_t>(sp) * kBlock];
        const double *c = top_[sp], *x = top_[sp + 1], *y = top_[sp + 2];
        // Each point picks the then-value where its condition is nonzero, otherwise the
        // else-value.
        for (int i = 0; i < width; ++i) out[i] = c[i] != 0 ? x[i] : y[i];
        top_[sp] = out;
        break;
      }
    }
  }
  // After the last step the single remaining value is level 0; only the len real points are copied
  // out.
  std::memcpy(result, top_[0], sizeof(double) * len);
}

}  // namespace kova_parser
