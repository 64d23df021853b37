// The one-dimensional float transform of revision f, written once for scalar floats and for vectors of
// four. V supplies T, Add, Sub and Mul (by a constant); every operation rounds to float in the order
// written, so all instantiations give the same values. Included by the scalar and the variant files.
#pragma once

#include "kivo/decode/kivo2f_transform_sets.h"

template <class V>
inline void Kivo2FTransform8(const typename V::T* x, typename V::T* o) {
  using T = typename V::T;
  const T s71 = V::Add(x[7], x[1]), s53 = V::Add(x[5], x[3]);
  const T s62 = V::Add(x[6], x[2]), s40 = V::Add(x[4], x[0]);
  const T d17 = V::Sub(x[1], x[7]), d35 = V::Sub(x[3], x[5]);
  const T ae = V::Add(s53, s71);
  const T ai = V::Add(s62, s40);
  const T aj = V::Mul(V::Sub(d17, d35), kKivo2FC2);
  const T ak = V::Sub(V::Add(V::Mul(d35, kKivo2FC4), aj), ae);
  const T al = V::Sub(V::Mul(V::Sub(x[2], x[6]), kKivo2FC1), s62);
  const T am = V::Sub(x[0], x[4]);
  const T dd = V::Sub(V::Mul(V::Sub(s71, s53), kKivo2FC1), ak);
  const T cc = V::Sub(s40, s62);
  const T ff = V::Add(V::Sub(V::Mul(d17, kKivo2FC3), aj), dd);
  const T lm = V::Add(al, am), ml = V::Sub(am, al);
  o[0] = V::Add(ae, ai);
  o[1] = V::Add(ak, lm);
  o[2] = V::Add(dd, ml);
  o[3] = V::Sub(cc, ff);
  o[4] = V::Add(ff, cc);
  o[5] = V::Sub(ml, dd);
  o[6] = V::Sub(lm, ak);
  o[7] = V::Sub(ai, ae);
}
