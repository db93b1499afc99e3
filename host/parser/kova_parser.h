/* kova_parser.h -- the package's expression parser (stand-in): muParser
 * reads the text, and its byte code is evaluated block by block with SIMD
 * maths functions.
 *
 * Plain C ABI.  An expression is compiled once and then evaluated over
 * whole vectors: its variables are the 26 single letters, each bound to a
 * vector of doubles, and entry i of the result is the expression with every
 * letter taking entry i of its vector.  Letters, function names and
 * constants may be written in either case ("A + b*T" uses A, B and T).
 * PARSER_help_text describes the grammar.
 *
 * Ownership: PARSER_generate_code returns a new compiled code that the
 * caller releases with PARSER_free_code.  Nothing else here allocates
 * anything the caller must free.  Evaluation runs in the calling thread and
 * starts no thread.  One code is used from one thread at a time.
 */
#ifndef KOVA_PARSER_H
#define KOVA_PARSER_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { PARSER_NUM_LETTERS = 26 }; /* letters A (0) to Z (25) */

typedef struct PARSER_code PARSER_code;

/* Compiles `expression` (a NUL-terminated text).
 *   returns  a new code (release with PARSER_free_code), or NULL when the
 *            text is NULL, does not parse, names an unknown function or a
 *            variable that is not a single letter, assigns to a letter, or
 *            gives more than one result.  Nothing is printed. */
KOVA_EXPORT PARSER_code *PARSER_generate_code(const char *expression);

/* Why `expression` does not compile, for a message: writes a one-line
 * reason (at most size - 1 characters and a NUL) into `reason` and returns
 * 1; returns 0 with an empty reason when it compiles.  `reason` may be
 * NULL or size 0 to ask only whether it compiles. */
KOVA_EXPORT int PARSER_failure_reason(const char *expression, char *reason, int size);

/* Releases a code from PARSER_generate_code.  NULL is ignored. */
KOVA_EXPORT void PARSER_free_code(PARSER_code *code);

/* Non-zero when the compiled expression uses the letter `symbol` (a text of
 * one letter, either case, e.g. "A"); 0 otherwise, also for NULL
 * arguments or a symbol that is not a single letter. */
KOVA_EXPORT int PARSER_has_symbol(const char *symbol, PARSER_code *code);

/* Evaluates the expression at n points.
 *   code     in   a compiled expression
 *   letters  in   PARSER_NUM_LETTERS vectors, A = 0 to Z = 25, each of at
 *                 least n entries; only the vectors of letters the
 *                 expression uses are read (the others may be NULL)
 *   n        in   number of points; 0 or less: nothing is done
 *   result   out  n entries, entry i the value at point i
 *   returns  0, or -1 for a NULL code, letters or result, or a NULL
 *            vector of a used letter (result is then not written). */
KOVA_EXPORT int PARSER_evaluate_vector(PARSER_code *code, double *letters[], int n, double *result);

/* The grammar, for a program's help text: a constant, NUL-terminated text
 * of several lines that belongs to the parser. */
KOVA_EXPORT const char *PARSER_help_text(void);

#ifdef __cplusplus
}
#endif
#endif
