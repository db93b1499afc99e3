// MNI <-> Talairach coordinates by a fixed piecewise-linear transform.
// Products and sums in double from the float inputs; each result rounded
// to float.
#include "libvolcore.h"

namespace {

THD_xyz mni_to_tta(float x, float y, float z) {
  const double a = z > 0.0f ? 0.046 : 0.042;
  const double b = z > 0.0f ? 0.9189 : 0.839;
  THD_xyz t;
  t.x = static_cast<float>(-(0.99 * x));
  t.y = static_cast<float>(-(0.9688 * y + a * z));
  t.z = static_cast<float>(b * z - 0.0485 * y);
  return t;
}

THD_xyz tta_to_mni(float X, float Y, float Z) {
  THD_xyz m;
  m.x = static_cast<float>(-1.0101 * X);
  m.y = static_cast<float>(-1.02962 * Y - 0.05154 * Z);
  m.z = static_cast<float>(1.08554 * Z - 0.05434 * Y);
  if (m.z < 0.0f) m.z = static_cast<float>(1.09523 * m.z);
  return m;
}

}  // namespace

/* THD_mni_to_tta: Talairach point of an MNI point (z > 0 and z <= 0 use
 * their own coefficient pairs). */
extern "C" THD_xyz THD_mni_to_tta(THD_xyz mv) { return mni_to_tta(mv.x, mv.y, mv.z); }

/* THD_tta_to_mni: MNI point of a Talairach point. */
extern "C" THD_xyz THD_tta_to_mni(THD_xyz tv) { return tta_to_mni(tv.x, tv.y, tv.z); }

/* THD_3mni_to_3tta: in place; all three read before any is written. */
extern "C" void THD_3mni_to_3tta(float *x, float *y, float *z) {
  if (x == nullptr || y == nullptr || z == nullptr) return;
  THD_xyz t = mni_to_tta(*x, *y, *z);
  *x = t.x;
  *y = t.y;
  *z = t.z;
}

/* THD_3tta_to_3mni: in place; all three read before any is written. */
extern "C" void THD_3tta_to_3mni(float *x, float *y, float *z) {
  if (x == nullptr || y == nullptr || z == nullptr) return;
  THD_xyz m = tta_to_mni(*x, *y, *z);
  *x = m.x;
  *y = m.y;
  *z = m.z;
}
