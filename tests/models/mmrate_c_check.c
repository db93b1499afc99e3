/* The rate model's header compiles as C and declares the entry points
 * with the types the plug-in's callers use. */
#include "fitmod_mmrate.h"

typedef int init_fn(float **, float **, int *, float *);
typedef int compute_fn(const float *, const float *, int, float *, int, float **, float, float,
                       float, float, float, float, float);

_Static_assert(__builtin_types_compatible_p(__typeof__(get_init_data), init_fn), "get_init_data");
_Static_assert(__builtin_types_compatible_p(__typeof__(compute_ts), compute_fn), "compute_ts");

int mmrate_c_header_ok(void) { return 1; }
