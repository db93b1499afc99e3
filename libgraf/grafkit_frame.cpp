// Value-taking wrappers of the frame and tick settings.
#include "libgraf.h"

/* grafkit_perim: perim_ with the four division counts. */
extern "C" void grafkit_perim(int nmajx, int nminx, int nmajy, int nminy) {
  const graf_int a = nmajx, b = nminx, c = nmajy, d = nminy;
  perim_(&a, &b, &c, &d);
}

/* grafkit_periml: periml_ with the four division counts. */
extern "C" void grafkit_periml(int nmajx, int nminx, int nmajy, int nminy) {
  const graf_int a = nmajx, b = nminx, c = nmajy, d = nminy;
  periml_(&a, &b, &c, &d);
}

/* grafkit_perimm: perimm_ with the division counts and the label choice. */
extern "C" void grafkit_perimm(int nmajx, int nminx, int nmajy, int nminy, int labels) {
  const graf_int a = nmajx, b = nminx, c = nmajy, d = nminy, l = labels;
  perimm_(&a, &b, &c, &d, &l);
}

/* grafkit_tick4: tick4_ with the four lengths (thousandths of page width). */
extern "C" void grafkit_tick4(int lmajx, int lminx, int lmajy, int lminy) {
  const graf_int a = lmajx, b = lminx, c = lmajy, d = lminy;
  tick4_(&a, &b, &c, &d);
}

/* grafkit_labmod: labmod_ with the two sizes and 0 for the other seven. */
extern "C" void grafkit_labmod(int sizex, int sizey) {
  const graf_int zero = 0, sx = sizex, sy = sizey;
  labmod_(&zero, &zero, &zero, &zero, &sx, &sy, &zero, &zero, &zero);
}
