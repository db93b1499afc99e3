// Orientation codes of a dataset's axes: letters, integers and the signed
// axis along a direction.  Code c runs opposite to code c ^ 1.
#include "libvolcore.h"

namespace {

const char kLetters[] = "RLPAIS";

// Letter of a code; '?' for a code with no letter.
char orient_letter(int code) { return (code >= 0 && code <= 5) ? kLetters[code] : '?'; }

// Opposite of a code (flip its lowest bit); codes outside 0..5 stay unmatched.
int opposite(int code) { return (code >= 0 && code <= 5) ? (code ^ 1) : code; }

}  // namespace

/* THD_get_axis_direction: +k when axis k runs along `code`, -k when it runs
 * opposite (tested axis 1 first, along before opposite); 0 otherwise. */
extern "C" int THD_get_axis_direction(const THD_axes *axes_rec, int code) {
  if (axes_rec == nullptr) return 0;
  const int ori[3] = {axes_rec->orient_x, axes_rec->orient_y, axes_rec->orient_z};
  for (int k = 0; k < 3; ++k) {
    if (ori[k] == code) return k + 1;
    if (code >= 0 && code <= 5 && ori[k] == opposite(code)) return -(k + 1);
  }
  return 0;
}

/* THD_fill_orient_str_3: 3 letters + zero into ostr[4]; 1 on NULL input. */
extern "C" int THD_fill_orient_str_3(const THD_axes *axes_rec, char *ostr) {
  if (axes_rec == nullptr || ostr == nullptr) return 1;
  ostr[0] = orient_letter(axes_rec->orient_x);
  ostr[1] = orient_letter(axes_rec->orient_y);
  ostr[2] = orient_letter(axes_rec->orient_z);
  ostr[3] = '\0';
  return 0;
}

/* THD_fill_orient_int_3_rlpais: the three codes into ior[3]; 1 on NULL. */
extern "C" int THD_fill_orient_int_3_rlpais(const THD_axes *axes_rec, int *ior) {
  if (axes_rec == nullptr || ior == nullptr) return 1;
  ior[0] = axes_rec->orient_x;
  ior[1] = axes_rec->orient_y;
  ior[2] = axes_rec->orient_z;
  return 0;
}

/* THD_fill_orient_str_6: letter and opposite letter per axis, + zero, into
 * ostr[7]; 1 on NULL input. */
extern "C" int THD_fill_orient_str_6(const THD_axes *axes_rec, char *ostr) {
  if (axes_rec == nullptr || ostr == nullptr) return 1;
  const int ori[3] = {axes_rec->orient_x, axes_rec->orient_y, axes_rec->orient_z};
  for (int k = 0; k < 3; ++k) {
    ostr[2 * k] = orient_letter(ori[k]);
    ostr[2 * k + 1] = orient_letter(opposite(ori[k]));
  }
  ostr[6] = '\0';
  return 0;
}
