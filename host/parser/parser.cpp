// The expression parser: muParser in bulk mode, with the 26 letters as its
// only variables.
#include "kova_parser.h"

#include <muParser.h>
#include <omp.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

struct PARSER_code {
  mu::Parser parser;
  double *bound[PARSER_NUM_LETTERS];  // vector each letter reads now
  double scratch[PARSER_NUM_LETTERS]; // binding before the first evaluation
  bool used[PARSER_NUM_LETTERS];
};

namespace {

const char kHelp[] =
    "Expressions (fitmod_formula's KOVA_KRVEX_EXPR2):\n"
    "  variables  the single letters a to z; t is the time in seconds, every\n"
    "             other letter used is a free parameter, bound to the model's\n"
    "             parameters in alphabetical order of the letters\n"
    "  numbers    12  0.5  .5  1e-3  2.5E+2\n"
    "  constants  _pi  _e\n"
    "  operators  by rising precedence:\n"
    "               ?:                (c ? x : y)\n"
    "               ||\n"
    "               &&                (non-zero is true; results 1 or 0)\n"
    "               ==  !=  <  >  <=  >=   (results 1 or 0)\n"
    "               +  -              (also unary minus and plus)\n"
    "               *  /\n"
    "               ^                 (power; right to left: 2^3^2 = 512;\n"
    "                                  a unary minus applies after it: -2^2 = -4)\n"
    "             and ( ) for grouping\n"
    "  functions  sin cos tan asin acos atan sinh cosh tanh asinh acosh atanh\n"
    "             exp, ln and log (both natural), log2, log10, sqrt, abs,\n"
    "             sign (-1, 0 or 1), rint (nearest integer), atan2(y,x),\n"
    "             and with any number of arguments: min max sum avg\n"
    "  Letters, function names and constants may be given in either case.\n"
    "  Anything else (other names, assignments, several comma-separated\n"
    "  results) is refused as an expression that does not parse.\n"
    "  Example: KOVA_KRVEX_EXPR2='a*exp(-t/b)*sin(2*_pi*t/c)' with\n"
    "           KOVA_KRVEX_EXPR2_NPAR=3\n";

std::string letter_name(int k) { return std::string(1, static_cast<char>('a' + k)); }

// Index 0..25 of a one-letter symbol in either case, or -1.
int letter_index(const char *symbol) {
  if (symbol == nullptr || symbol[0] == '\0' || symbol[1] != '\0') return -1;
  const int c = std::tolower(static_cast<unsigned char>(symbol[0]));
  return (c >= 'a' && c <= 'z') ? c - 'a' : -1;
}

std::string lower_case(const char *text) {
  std::string s(text);
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool assigns(const mu::ParserByteCode &code) {
  const mu::SToken *tok = code.GetBase();
  for (; tok != nullptr && tok->Cmd != mu::cmEND; ++tok)
    if (tok->Cmd == mu::cmASSIGN) return true;
  return false;
}

// Parses the expression once (so that errors surface here, not at
// evaluation) and records the letters it uses.  Throws on a bad text.
bool compile(PARSER_code *code, const char *expression) {
  // The library's own _pi stops after 12 decimals.
  code->parser.DefineConst("_pi", M_PI);
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k) {
    code->scratch[k] = 0.0;
    code->bound[k] = &code->scratch[k];
    code->used[k] = false;
    code->parser.DefineVar(letter_name(k), code->bound[k]);
  }
  code->parser.SetExpr(lower_case(expression));
  code->parser.Eval();
  if (code->parser.GetNumResults() != 1 || assigns(code->parser.GetByteCode())) return false;
  for (const auto &var : code->parser.GetUsedVar()) {
    const int k = letter_index(var.first.c_str());
    if (k >= 0) code->used[k] = true;
  }
  return true;
}

// The evaluation in the calling thread: muParser's bulk loop is an OpenMP
// loop, run here with a team of one (the caller's own setting restored).
class OneThread {
 public:
  OneThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(saved_); }
  OneThread(const OneThread &) = delete;
  OneThread &operator=(const OneThread &) = delete;

 private:
  int saved_;
};

}  // namespace

extern "C" PARSER_code *PARSER_generate_code(const char *expression) {
  if (expression == nullptr) return nullptr;
  PARSER_code *code = new (std::nothrow) PARSER_code;
  if (code == nullptr) return nullptr;
  try {
    if (compile(code, expression)) return code;
  } catch (const mu::Parser::exception_type &) {
  } catch (const std::exception &) {
  }
  delete code;
  return nullptr;
}

extern "C" void PARSER_free_code(PARSER_code *code) { delete code; }

extern "C" int PARSER_has_symbol(const char *symbol, PARSER_code *code) {
  const int k = letter_index(symbol);
  return (code != nullptr && k >= 0 && code->used[k]) ? 1 : 0;
}

extern "C" int PARSER_evaluate_vector(PARSER_code *code, double *letters[], int n,
                                      double *result) {
  if (code == nullptr || letters == nullptr || result == nullptr) return -1;
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k)
    if (code->used[k] && letters[k] == nullptr) return -1;
  if (n <= 0) return 0;
  try {
    // Rebinding makes muParser compile again, so it is done only when a
    // caller's vector moved (a longer series), not on every evaluation.
    for (int k = 0; k < PARSER_NUM_LETTERS; ++k) {
      if (code->used[k] && letters[k] != code->bound[k]) {
        code->parser.DefineVar(letter_name(k), letters[k]);
        code->bound[k] = letters[k];
      }
    }
    OneThread one;
    code->parser.Eval(result, n);
  } catch (const mu::Parser::exception_type &) {
    return -1;
  } catch (const std::exception &) {
    return -1;
  }
  return 0;
}

extern "C" const char *PARSER_help_text(void) { return kHelp; }
