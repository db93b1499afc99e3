// Evaluation of a compiled expression over whole vectors, one block of
// points at a time: every step of the program runs over the block before
// the next one, so each maths function is called once per block through a
// SIMD kernel instead of once per point through an interpreter.
//
// The program is a postfix sequence (the parser's byte code, translated);
// a conditional keeps its condition on the stack, evaluates both branches
// and picks each point's value at its end.
#ifndef KOVA_PARSER_BLOCK_EVAL_H
#define KOVA_PARSER_BLOCK_EVAL_H

#include <cstddef>
#include <memory>
#include <vector>

namespace kova_parser {

// The functions of the grammar; scalar_function / pair_function give their
// scalar definitions, which the block kernels follow to within one unit in
// the last place.
enum class Fn : unsigned char {
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan,
  kSinh,
  kCosh,
  kTanh,
  kAsinh,
  kAcosh,
  kAtanh,
  kExp,
  kLn,
  kLog2,
  kLog10,
  kSqrt,
  kAbs,
  kSign,
  kRint,
  kNeg,
  kPlus,  // one argument
  kAtan2,
  kPow,  // two
  kMin,
  kMax,
  kSum,
  kAvg  // any number
};

enum class BinOp : unsigned char {
  kLe,
  kGe,
  kNe,
  kEq,
  kLt,
  kGt,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kAnd,
  kOr
};

using ScalarFn = double (*)(double);
using ScalarFn2 = double (*)(double, double);
using ScalarFnN = double (*)(const double *, int);

ScalarFn scalar_function(Fn f);  // one-argument functions, else null
ScalarFn2 pair_function(Fn f);   // kAtan2 and kPow, else null
ScalarFnN list_function(Fn f);   // kMin .. kAvg, else null

class BlockProgram {
 public:
  static constexpr int kBlock = 256;  // points per block (a multiple of the widest SIMD lane count)

  // Building, in postfix order.  Each returns false when the program would
  // be malformed (an operand missing); the program is then unusable.
  void push_letter(int letter);
  void push_affine(int letter, double factor, double offset);  // letter*factor + offset
  void push_power(int letter, int power);                      // 2, 3 or 4, by products
  void push_constant(double value);
  bool binary(BinOp op);
  bool call(Fn f, int nargs);
  bool begin_then();  // after the condition
  bool begin_else();  // after the value of the first branch
  bool end_if();      // after the value of the second branch
  // True when the program leaves exactly one value and every conditional
  // is closed; allocates the block buffers.
  bool finish();

  // result[i] for i < n, every letter taking entry i of its vector.
  void evaluate(const double *const letters[], int n, double *result);

 private:
  enum class Kind : unsigned char {
    kLetter,
    kAffine,
    kPower,
    kConstant,
    kBinary,
    kUnary,
    kPair,
    kList,
    kThen,
    kElse,
    kEndIf
  };
  struct Step {
    Kind kind;
    unsigned char code;  // BinOp, Fn or the power
    short letter;
    int nargs;
    double a, b;
  };
  bool add(const Step &s, int pops, int pushes);
  void run_block(const double *const letters[], int base, int len, double *result);

  std::vector<Step> steps_;
  int depth_ = 0, max_depth_ = 0, open_ifs_ = 0;
  bool broken_ = false;
  std::unique_ptr<double[]> store_;  // max_depth_ buffers of kBlock
  std::vector<const double *> top_;  // operand of each stack level
};

}  // namespace kova_parser

#endif
