// "Expr2" signal model: a formula in the time t and one-letter free
// parameters, given in the environment and evaluated by the host's
// expression parser over whole vectors.
//
// KOVA_KRVEX_EXPR2_NPAR  number of parameters, 1 to 9 (else 2); read when
//                        the record is built
// KOVA_KRVEX_EXPR2       the expression; read and compiled at the first
//                        evaluation, kept for the life of the process
//
// Parameter k drives the k-th free letter in alphabetical order (t
// excluded), whatever its label.  Unusable settings end the process
// through ERROR_exit at the first evaluation.
#include <cstdlib>
#include <cstring>

#include "dbg_trace.h"
#include "fitmod_plugin.h"
#include "kova_parser.h"
#include "kova_util.h"

namespace {

constexpr int kMaxParams = 9;
constexpr int kDefaultParams = 2;
constexpr int kTime = 'T' - 'A';

const fitmod::ParamSpec kParams[kMaxParams] = {{"a", 0, 1}, {"b", 0, 1}, {"c", 0, 1},
                                               {"d", 0, 1}, {"e", 0, 1}, {"f", 0, 1},
                                               {"g", 0, 1}, {"h", 0, 1}, {"i", 0, 1}};

// Process-wide state: set by initialize_model (npar) and the first
// evaluation (the rest), never released.
int npar = 0;
char *expression = nullptr;  // non-null once prepared
PARSER_code *code = nullptr;
int symbol_map[kMaxParams];  // letter index of free parameter k
int vector_length = 0;       // longest series seen
double *letter_vectors[PARSER_NUM_LETTERS];
double *result_vector = nullptr;

// Number of parameters asked for: truncated toward zero; 1..9, else 2.
int parameter_count_from_env() {
  const double v = KOVA_numenv("KOVA_KRVEX_EXPR2_NPAR");
  return (v >= 1.0 && v < kMaxParams + 1.0) ? static_cast<int>(v) : kDefaultParams;
}

char *copy_text(const char *text) {
  const size_t len = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(len));
  if (copy == nullptr) ERROR_exit("Can't keep the KOVA_KRVEX_EXPR2 expression: out of memory");
  std::memcpy(copy, text, len);
  return copy;
}

// The first evaluation: read, compile and map the expression.
void prepare_expression() {
  if (npar < 1) ERROR_exit("Number of parameters not set for signal model Expr2");
  const char *text = std::getenv("KOVA_KRVEX_EXPR2");
  if (text == nullptr) ERROR_exit("Can't find KOVA_KRVEX_EXPR2 in environment!");
  INFO_message("KOVA_KRVEX_EXPR2 expression = '%s'", text);
  code = PARSER_generate_code(text);
  if (code == nullptr) {
    char why[256];
    PARSER_failure_reason(text, why, sizeof why);
    ERROR_exit("KOVA_KRVEX_EXPR2 contains un-parse-able expression! (%s)", why);
  }
  if (!PARSER_has_symbol("T", code))
    ERROR_exit("KOVA_KRVEX_EXPR2 expression doesn't contain 't' (time) symbol!");
  int found = 0;
  char name[2] = {0, 0};
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k) {
    if (k == kTime) continue;
    name[0] = static_cast<char>('A' + k);
    if (!PARSER_has_symbol(name, code)) continue;
    if (found < npar) symbol_map[found] = k;
    ++found;
  }
  if (found != npar)
    ERROR_exit("KOVA_KRVEX_EXPR2 expression has %d free variables: should be %d", found, npar);
  expression = copy_text(text);
  vector_length = 0;
}

// Grows the 26 letter vectors and the result vector to n entries (one
// block; old contents are not kept).
void grow_vectors(int n) {
  std::free(result_vector);
  const size_t each = static_cast<size_t>(n);
  double *block =
      static_cast<double *>(std::malloc((PARSER_NUM_LETTERS + 1) * each * sizeof(double)));
  if (block == nullptr) ERROR_exit("Can't allocate Expr2 vectors for %d points", n);
  result_vector = block;
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k) letter_vectors[k] = block + (k + 1) * each;
  vector_length = n;
}

void fill(double *vec, int n, double value) {
  for (int i = 0; i < n; ++i) vec[i] = value;
}

}  // namespace

FITMOD_FORCED_LOADS

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  ENTRY("fitmod_formula");
  if (expression == nullptr) prepare_expression();
  if (n_points > vector_length) grow_vectors(n_points);
  for (int k = 0; k < npar; ++k)
    fill(letter_vectors[symbol_map[k]], n_points, static_cast<double>(param_values[k]));
  double *tvec = letter_vectors[kTime];
  for (int i = 0; i < n_points; ++i) tvec[i] = static_cast<double>(time_rows[i][1]);
  PARSER_evaluate_vector(code, letter_vectors, n_points, result_vector);
  for (int i = 0; i < n_points; ++i) out_values[i] = static_cast<float>(result_vector[i]);
  EXRETURN;
}

// New record on every call; the parameter count is read from the
// environment and kept for the evaluations.
FITMOD_EXPORT MODEL_record *initialize_model(void) {
  npar = parameter_count_from_env();
  MODEL_record *mrec = fitmod::allocate_record();
  if (mrec != nullptr)
    fitmod::fill_record_n(mrec, "Expr2", MODEL_KIND_SIGNAL, kParams, npar, signal_model);
  return mrec;
}
