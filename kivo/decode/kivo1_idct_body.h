// The one-dimensional inverse butterfly of the first-generation transform, written once over a lane
// type so that the scalar kernels and the vector ones compute the same 32-bit wrapping arithmetic.
// V provides T, Add, Sub and Mul<k> (the product with k, shifted right by 11 arithmetically).
// Only the filler's translation units include this header.
#pragma once

#include <cstdint>

template <class V>
inline void Kivo1InverseButterfly(typename V::T s[8]) {
  using T = typename V::T;
  const T a0 = V::Add(s[0], s[4]), a1 = V::Sub(s[0], s[4]);
  const T a2 = V::Add(s[2], s[6]), a3 = V::template Mul<2896>(V::Sub(s[2], s[6]));
  const T a4 = V::Add(s[5], s[3]), a5 = V::Sub(s[5], s[3]);
  const T a6 = V::Add(s[1], s[7]), a7 = V::Sub(s[1], s[7]);
  const T b0 = V::Add(a4, a6);
  const T b1 = V::template Mul<3784>(V::Add(a5, a7));
  const T b2 = V::Add(V::Sub(V::template Mul<-5352>(a5), b0), b1);
  const T b3 = V::Sub(V::template Mul<2896>(V::Sub(a6, a4)), b2);
  const T b4 = V::Sub(V::Add(V::template Mul<2217>(a7), b3), b1);
  const T even0 = V::Add(a0, a2), even3 = V::Sub(a0, a2);
  const T even1 = V::Sub(V::Add(a1, a3), a2), even2 = V::Add(V::Sub(a1, a3), a2);
  s[0] = V::Add(even0, b0);
  s[7] = V::Sub(even0, b0);
  s[1] = V::Add(even1, b2);
  s[6] = V::Sub(even1, b2);
  s[2] = V::Add(even2, b3);
  s[5] = V::Sub(even2, b3);
  s[3] = V::Sub(even3, b4);
  s[4] = V::Add(even3, b4);
}
