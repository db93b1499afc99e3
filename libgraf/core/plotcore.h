/* plotcore.h -- internal to libgraf: the storage of the plot records and
 * the in-memory plot's full record.  The routines that set the records up
 * and the in-memory plot's interface are declared in libgraf.h; users read
 * the records through graf_state, graf_device_state and graf_dash_state.
 * Not installed; the records are not exported.  The library's tests reach
 * them through the static archive.
 */
#ifndef KOVA_PLOTCORE_H
#define KOVA_PLOTCORE_H

#include "libgraf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The plot records (process-wide; see libgraf.h for their fields). */
extern graf_plot_state zzzplt_;
extern graf_device zzpltr_;
extern graf_dash zzdash_;

/* The core keeps two more fields after those of libgraf.h's memplot. */
typedef struct {
  memplot plot;     /* nline, nalloc, lines, aspect                  */
  graf_real colour; /* colour of the next lines, 0xRRGGBB            */
  graf_real thick;  /* width (or shape code) of the next lines       */
  int nlost;        /* lines not stored for want of memory           */
} mplot_record;

#ifdef __cplusplus
}
#endif

#endif
