// fitmod_waves.h -- constants and the triangle rule shared by the periodic
// wave plug-ins (header-only; each plug-in is its own shared object).
#ifndef KOVA_FITMOD_WAVES_H
#define KOVA_FITMOD_WAVES_H

#include <cmath>

#include "fitmod_plugin.h"

namespace fitmod {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kQuarterPi = kPi / 4.0;
constexpr double kTwoPi = 2.0 * kPi;

static const ParamSpec kWaveParamsAP[] = {{"amplitude", -100.0f, 100.0f}, {"phase", -90.0f, 0.0f}};
static const ParamSpec kWaveParamsAPF[] = {
    {"amplitude", -100.0f, 100.0f}, {"phase", -90.0f, 0.0f}, {"frequency", 0.1f, 0.15f}};

}  // namespace fitmod

using fitmod::kDegToRad;
using fitmod::kQuarterPi;
using fitmod::kTwoPi;

// Triangle wave at cycle position x: a is the fraction of x toward zero
// (-1 < a < 1), and the three pieces are applied to a directly.
static inline float fitmod_triangle(float x, float A) {
  const float a = x - truncf(x);
  const double ad = a, Ad = A;
  if (a <= 0.25f) return static_cast<float>(4.0 * ad * Ad);
  if (a <= 0.75f) return static_cast<float>((2.0 - 4.0 * ad) * Ad);
  return static_cast<float>((4.0 * ad - 4.0) * Ad);
}

#endif
