/* cdiv_: complex division. */
#include <cmath>
#include "eigsys.h"

/* (cr + i ci) = (ar + i ai) / (br + i bi).  All inputs are read before
 * any output is written, so outputs may share storage with inputs.
 * Division by zero is not reported: the parts come out non-finite. */
extern "C" int cdiv_(const double *ar, const double *ai, const double *br, const double *bi,
                     double *cr, double *ci) {
  double s = std::fabs(*br) + std::fabs(*bi);
  double ars = *ar / s, ais = *ai / s;
  double brs = *br / s, bis = *bi / s;
  s = brs * brs + bis * bis;
  double re = (ars * brs + ais * bis) / s;
  double im = (ais * brs - ars * bis) / s;
  *cr = re;
  *ci = im;
  return 0;
}
