// The expression parser: muParser in bulk mode, with the 26 letters as its
// only variables.
#include "kova_parser.h"

#include <muParser.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "block_eval.h"

using kova_parser::BinOp;
using kova_parser::BlockProgram;
using kova_parser::Fn;

// A compiled expression: its block program and, for each letter A (0) to Z (25), whether the byte
// code reads it. compile fills both; PARSER_has_symbol and PARSER_evaluate_vector read the flags.
struct PARSER_code {
  BlockProgram program;
  bool used[PARSER_NUM_LETTERS];
};

namespace {

// PARSER_help_text returns this array as is. Being static, its address stays valid for the
// program's life.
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

// Index 0 gives "a" and 25 gives "z". Letters are defined in lower case because compile lowers the
// whole text first.
std::string letter_name(int k) { return std::string(1, static_cast<char>('a' + k)); }

// Index 0..25 of a one-letter symbol in either case, or -1.
int letter_index(const char *symbol) {
  // Accepts exactly one character. "ab" fails on symbol[1] and an empty text fails on symbol[0].
  if (symbol == nullptr || symbol[0] == '\0' || symbol[1] != '\0') return -1;
  const int c = std::tolower(static_cast<unsigned char>(symbol[0]));
  return (c >= 'a' && c <= 'z') ? c - 'a' : -1;
}

// Lowers every character, so function names and constants also match in any case ("SIN", "_PI").
// text must not be null; generate checks this.
std::string lower_case(const char *text) {
  std::string s(text);
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A sign after one of these characters is binary. Since 'e' is alphanumeric, the sign in "1e-3"
// counts as binary and, being alone, is kept.
bool ends_operand(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ')';
}

// The library refuses a unary sign right after another one ("- -t",
// "+-t"); a chain of them is folded into one sign of the same effect.
// After an operand the first sign of a run is the binary operator and
// stays as it is.
std::string fold_unary_signs(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '-' && text[i] != '+') {
      out.push_back(text[i++]);
      continue;
    }
    // Whitespace before the run is skipped, so in "a - -b" the run is seen as following 'a'.
    const size_t last = out.find_last_not_of(" \t\r\n\f\v");
    const bool after_operand = last != std::string::npos && ends_operand(out[last]);
    std::string signs;
    size_t j = i;
    // Collects the run's signs and consumes the whitespace between them; j stops at the first
    // other character.
    for (; j < text.size(); ++j) {
      const char c = text[j];
      if (c == '-' || c == '+')
        signs.push_back(c);
      else if (!std::isspace(static_cast<unsigned char>(c)))
        break;
    }
    // signs holds at least text[i], so this subtraction cannot wrap.
    const size_t unary_from = after_operand ? 1 : 0;
    // Fewer than two unary signs are copied unchanged. "a - -b" has one binary and one unary sign,
    // so it stays as written.
    if (signs.size() - unary_from < 2) {
      out.append(text, i, j - i);
    } else {
      // The binary operator is kept ahead of the folded sign: "a - - -b" gives "a -+ b".
      if (after_operand) out.push_back(signs[0]);
      size_t minus = 0;
      for (size_t k = unary_from; k < signs.size(); ++k) minus += signs[k] == '-';
      // An odd count of minus signs gives '-'. "- -t" has two, so it becomes "+ t".
      out.push_back(minus % 2 ? '-' : '+');
      out.push_back(' ');
    }
    i = j;
  }
  return out;
}

// The grammar's functions, defined with the evaluator's own scalar
// definitions so that each call in the byte code can be recognised.
struct Named {
  const char *name;
  Fn fn;
};
// "ln" and "log" both map to kLn. kNeg, kPlus and kPow have no name here; they come from the sign
// operators and '^'.
const Named kFunctions[] = {
    {"sin", Fn::kSin},     {"cos", Fn::kCos},     {"tan", Fn::kTan},     {"asin", Fn::kAsin},
    {"acos", Fn::kAcos},   {"atan", Fn::kAtan},   {"sinh", Fn::kSinh},   {"cosh", Fn::kCosh},
    {"tanh", Fn::kTanh},   {"asinh", Fn::kAsinh}, {"acosh", Fn::kAcosh}, {"atanh", Fn::kAtanh},
    {"exp", Fn::kExp},     {"ln", Fn::kLn},       {"log", Fn::kLn},      {"log2", Fn::kLog2},
    {"log10", Fn::kLog10}, {"sqrt", Fn::kSqrt},   {"abs", Fn::kAbs},     {"sign", Fn::kSign},
    {"rint", Fn::kRint},   {"atan2", Fn::kAtan2}, {"min", Fn::kMin},     {"max", Fn::kMax},
    {"sum", Fn::kSum},     {"avg", Fn::kAvg}};

using RawFn = void (*)();

// Casts any of the three callback signatures to one type, so their addresses can be compared with
// the callback held in a byte-code item.
template <typename F>
RawFn raw(F f) {
  return reinterpret_cast<RawFn>(f);
}

void define_grammar(mu::Parser &parser, double *scratch) {
  // The library's default functions and sign operators are removed. Only the names of kFunctions
  // then parse, and any other name is refused as unknown.
  parser.ClearFun();
  parser.ClearInfixOprt();
  for (const Named &f : kFunctions) {
    // Each name is defined with the first of the three getters that is non-null. The evaluator's
    // own pointers go into the library, so called_function can map a call back to its Fn.
    if (auto s = kova_parser::scalar_function(f.fn))
      parser.DefineFun(f.name, s);
    else if (auto p = kova_parser::pair_function(f.fn))
      parser.DefineFun(f.name, p);
    else
      parser.DefineFun(f.name, kova_parser::list_function(f.fn));
  }
  // The signs are defined with kNeg and kPlus, so a unary sign becomes a call that translate
  // recognises like any other function.
  parser.DefineInfixOprt("-", kova_parser::scalar_function(Fn::kNeg));
  parser.DefineInfixOprt("+", kova_parser::scalar_function(Fn::kPlus));
  // The library's own _pi stops after 12 decimals.
  parser.DefineConst("_pi", M_PI);
  // Each letter is bound to its own scratch slot. translate recovers the letter from a variable's
  // address offset into scratch, so scratch must not move while the parser lives.
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k) {
    scratch[k] = 0.0;
    parser.DefineVar(letter_name(k), &scratch[k]);
  }
}

// The function a byte-code call names, or false.
bool called_function(const mu::SToken &tok, Fn *fn) {
  const RawFn target = raw(tok.Fun.cb._pRawFun);
  // Scans every Fn from kSin to kAvg. The lowest one whose scalar, pair or list function has the
  // call's callback address wins.
  for (int k = 0; k <= static_cast<int>(Fn::kAvg); ++k) {
    const Fn f = static_cast<Fn>(k);
    if ((kova_parser::scalar_function(f) && raw(kova_parser::scalar_function(f)) == target) ||
        (kova_parser::pair_function(f) && raw(kova_parser::pair_function(f)) == target) ||
        (kova_parser::list_function(f) && raw(kova_parser::list_function(f)) == target)) {
      *fn = f;
      return true;
    }
  }
  return false;
}

// Maps the library's binary commands. '^' (cmPOW) is left out; translate turns it into a
// two-argument kPow call.
bool binary_operator(mu::ECmdCode cmd, BinOp *op) {
  switch (cmd) {
    case mu::cmLE: *op = BinOp::kLe; return true;
    case mu::cmGE: *op = BinOp::kGe; return true;
    case mu::cmNEQ: *op = BinOp::kNe; return true;
    case mu::cmEQ: *op = BinOp::kEq; return true;
    case mu::cmLT: *op = BinOp::kLt; return true;
    case mu::cmGT: *op = BinOp::kGt; return true;
    case mu::cmADD: *op = BinOp::kAdd; return true;
    case mu::cmSUB: *op = BinOp::kSub; return true;
    case mu::cmMUL: *op = BinOp::kMul; return true;
    case mu::cmDIV: *op = BinOp::kDiv; return true;
    case mu::cmLAND: *op = BinOp::kAnd; return true;
    case mu::cmLOR: *op = BinOp::kOr; return true;
    default: return false;
  }
}

// One byte-code item into the block program; false for an item outside
// the grammar (an assignment, a string, an unknown callback).
bool translate(const mu::SToken &tok, const double *scratch, BlockProgram &prog, bool *used) {
  BinOp op;
  // Binary operators are handled first: their operands come from the program's stack and they
  // carry no letter.
  if (binary_operator(tok.Cmd, &op)) return prog.binary(op);
  // For a variable item, its address offset into scratch is the letter's index. letter_ok keeps
  // only offsets 0 to 25, so a variable outside the letters is refused.
  const long letter = tok.Val.ptr - scratch;
  const bool letter_ok = letter >= 0 && letter < PARSER_NUM_LETTERS;
  switch (tok.Cmd) {
    case mu::cmVAR:
    case mu::cmVARMUL:
    case mu::cmVARPOW2:
    case mu::cmVARPOW3:
    case mu::cmVARPOW4:
      if (!letter_ok) return false;
      used[letter] = true;
      // cmVARMUL becomes one step of letter*data + data2. cmVARPOW2 to cmVARPOW4 take the power 2
      // plus their offset from cmVARPOW2, treating the three commands as consecutive, so cmVARPOW3
      // gives 3.
      if (tok.Cmd == mu::cmVAR)
        prog.push_letter(static_cast<int>(letter));
      else if (tok.Cmd == mu::cmVARMUL)
        prog.push_affine(static_cast<int>(letter), tok.Val.data, tok.Val.data2);
      else
        prog.push_power(static_cast<int>(letter), 2 + (tok.Cmd - mu::cmVARPOW2));
      return true;
    case mu::cmVAL: prog.push_constant(tok.Val.data2); return true;
    case mu::cmPOW: return prog.call(Fn::kPow, 2);
    // The three markers let the block program check that each conditional is opened, split and
    // closed in order; each returns false when it is not.
    case mu::cmIF: return prog.begin_then();
    case mu::cmELSE: return prog.begin_else();
    case mu::cmENDIF: return prog.end_if();
    case mu::cmFUNC: {
      Fn f;
      if (!called_function(tok, &f)) return false;
      // A negative count, which the library uses for functions taking any number of arguments, is
      // turned into the argument count: -3 gives 3.
      return prog.call(f, tok.Fun.argc < 0 ? -tok.Fun.argc : tok.Fun.argc);
    }
    default: return false;
  }
}

// The library's parser with the grammar defined, made once per thread:
// making one defines every function and operator afresh, which costs far
// more than parsing a formula.  `scratch` holds the letters' variables.
struct GrammarParser {
  mu::Parser parser;
  double scratch[PARSER_NUM_LETTERS];
  GrammarParser() { define_grammar(parser, scratch); }
  // Copying is deleted because the parser holds the addresses of this object's scratch slots; a
  // copy's parser would still point into the original.
  GrammarParser(const GrammarParser &) = delete;
  GrammarParser &operator=(const GrammarParser &) = delete;
};

GrammarParser &grammar_parser() {
  // thread_local: each thread builds its own parser and scratch on first use and keeps them, so
  // compiles in different threads share no parser.
  thread_local GrammarParser grammar;
  return grammar;
}

// Parses the expression (errors surface here, not at evaluation) and
// translates its byte code.  Throws the library's error on a bad text;
// false with `why` set for a text it parses but this parser refuses.
bool compile(PARSER_code *code, const char *expression, std::string *why) {
  GrammarParser &grammar = grammar_parser();
  mu::Parser &parser = grammar.parser;
  const double *scratch = grammar.scratch;
  for (double &v : grammar.scratch) v = 0.0;  // an assignment evaluated last time set one
  // Letters are lowered before signs are folded, and the library parses the folded text.
  parser.SetExpr(fold_unary_signs(lower_case(expression)));
  // Evaluating once, with every letter 0, makes the library parse the text and build its byte
  // code. A syntax error throws from here.
  parser.Eval();
  // Comma-separated results are counted separately, so "a, b" gives 2 and is refused.
  if (parser.GetNumResults() != 1) {
    *why = "gives " + std::to_string(parser.GetNumResults()) + " results, not one";
    return false;
  }
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k) code->used[k] = false;
  // Walks the byte code up to its cmEND item; the first item that cannot be translated stops the
  // compile.
  for (const mu::SToken *tok = parser.GetByteCode().GetBase(); tok->Cmd != mu::cmEND; ++tok) {
    // Checked apart from translate so that an assignment gets its own reason.
    if (tok->Cmd == mu::cmASSIGN) {
      *why = "assigns to a letter";
      return false;
    }
    if (!translate(*tok, scratch, code->program, code->used)) {
      *why = "holds an item the evaluator does not know";
      return false;
    }
  }
  // finish checks that one value remains and every conditional is closed, then allocates the block
  // buffers. A false here leaves the code unusable, and generate deletes it.
  if (!code->program.finish()) {
    *why = "does not leave one value";
    return false;
  }
  return true;
}

// A new compiled code, or null with `why` set.
PARSER_code *generate(const char *expression, std::string *why) {
  if (expression == nullptr) {
    *why = "no expression given";
    return nullptr;
  }
  // With nothrow, an allocation failure gives a reason instead of an exception crossing the C
  // interface.
  PARSER_code *code = new (std::nothrow) PARSER_code;
  if (code == nullptr) {
    *why = "out of memory";
    return nullptr;
  }
  // The library's exception type is caught first, and bad_alloc before std::exception, from which
  // it derives. In the other order, running out of memory would be reported through what().
  try {
    if (compile(code, expression, why)) return code;
  } catch (const mu::Parser::exception_type &e) {
    *why = e.GetMsg();
    // A text that is too long gets a reason naming its length and the limit. The length is that of
    // the text as given, before lowering and sign folding.
    if (e.GetCode() == mu::ecEXPRESSION_TOO_LONG)
      *why = "it is " + std::to_string(std::strlen(expression)) +
             " characters long; the longest expression taken is " +
             std::to_string(mu::MaxLenExpression - 1);
  } catch (const std::bad_alloc &) {
    *why = "out of memory";
  } catch (const std::exception &e) {
    *why = e.what();
  }
  // Every failing path reaches here, so the partly built code is always released.
  delete code;
  return nullptr;
}

}  // namespace

extern "C" PARSER_code *PARSER_generate_code(const char *expression) {
  std::string why;
  return generate(expression, &why);
}

extern "C" int PARSER_failure_reason(const char *expression, char *reason, int size) {
  std::string why;
  // Compiles in full, allocation included, only to learn the reason, then releases the code.
  PARSER_code *code = generate(expression, &why);
  const int failed = code == nullptr ? 1 : 0;
  delete code;
  // why is set only on failure, so a text that compiles leaves an empty reason. snprintf writes at
  // most size - 1 characters and a NUL.
  if (reason != nullptr && size > 0)
    std::snprintf(reason, static_cast<size_t>(size), "%s", why.c_str());
  return failed;
}

// delete on a null pointer does nothing, which keeps the header's NULL rule.
extern "C" void PARSER_free_code(PARSER_code *code) { delete code; }

extern "C" int PARSER_has_symbol(const char *symbol, PARSER_code *code) {
  const int k = letter_index(symbol);
  // A symbol that is not one letter gives k = -1, and so 0, whatever code holds.
  return (code != nullptr && k >= 0 && code->used[k]) ? 1 : 0;
}

extern "C" int PARSER_evaluate_vector(PARSER_code *code, double *letters[], int n, double *result) {
  if (code == nullptr || letters == nullptr || result == nullptr) return -1;
  // Every used letter is checked before anything is written, so on -1 result stays untouched.
  // Unused letters may be NULL.
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k)
    if (code->used[k] && letters[k] == nullptr) return -1;
  // An n of 0 or less evaluates nothing but still returns 0.
  if (n > 0) code->program.evaluate(letters, n, result);
  return 0;
}

extern "C" const char *PARSER_help_text(void) { return kHelp; }
