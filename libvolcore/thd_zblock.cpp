// Zero-block substitution: a block holding zero bytes becomes one free of
// them (and back), byte for byte, so it can travel as one C string.
#include "libvolcore.h"

namespace {

constexpr char kMarker = '~';
constexpr char kMarkerStandIn = '*';

}  // namespace

/* THD_zblock: in place over ch[0..nch-1]; '~' -> '*', then 0 -> '~'.
 * nch <= 0: untouched. */
extern "C" void THD_zblock(int nch, char *ch) {
  if (nch <= 0 || ch == nullptr) return;
  for (int i = 0; i < nch; ++i) {
    if (ch[i] == kMarker)
      ch[i] = kMarkerStandIn;
    else if (ch[i] == '\0')
      ch[i] = kMarker;
  }
}

/* THD_unzblock: in place; '~' -> 0, then ch[nch-1] = 0.  nch <= 0: untouched. */
extern "C" void THD_unzblock(int nch, char *ch) { THD_unzblock_ch(nch, ch, kMarker); }

/* THD_zblock_ch: in place; 0 -> zb (bytes equal to zb stay). */
extern "C" void THD_zblock_ch(int nch, char *ch, char zb) {
  if (nch <= 0 || ch == nullptr) return;
  for (int i = 0; i < nch; ++i)
    if (ch[i] == '\0') ch[i] = zb;
}

/* THD_unzblock_ch: in place; zb -> 0, then ch[nch-1] = 0. */
extern "C" void THD_unzblock_ch(int nch, char *ch, char zb) {
  if (nch <= 0 || ch == nullptr) return;
  for (int i = 0; i < nch; ++i)
    if (ch[i] == zb) ch[i] = '\0';
  ch[nch - 1] = '\0';
}
