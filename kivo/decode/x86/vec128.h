// 128-bit vector operations of the SSE2 and SSSE3 kernel files (see kernel_bodies.h); one block per
// vector, so the second pointers are ignored.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

// Offers loads, stores and arithmetic on eight 16-bit lanes as static methods of one type, so that
// a kernel can be written against the type instead of the intrinsics. Values typically enter
// through Widen8 or LoadLanes, are worked on as signed words and leave through PackUs and a store.
struct Vec128 {
  using T = __m128i;
  static T Load16(const uint8_t* p, const uint8_t*) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store16(uint8_t* d, uint8_t*, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }
  static T LoadLow8(const uint8_t* p, const uint8_t*) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static void StoreLow8(uint8_t* d, uint8_t*, T v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v); }
  static T Widen8(const uint8_t* p, const uint8_t*) { return _mm_unpacklo_epi8(LoadLow8(p, p), _mm_setzero_si128()); }
  static T LoadLanes(const int16_t* w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)); }
  static T Set1(int v) { return _mm_set1_epi16(int16_t(v)); }
  static T Add(T a, T b) { return _mm_add_epi16(a, b); }
  static T Sub(T a, T b) { return _mm_sub_epi16(a, b); }
  // Mullo keeps the low and MulHi the high 16 bits of the signed product: 1000 x 100 = 100,000
  // gives -31,072 and 1.
  static T Mullo(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T MulHi(T a, T b) { return _mm_mulhi_epi16(a, b); }
  static T And(T a, T b) { return _mm_and_si128(a, b); }
  static T Max(T a, T b) { return _mm_max_epi16(a, b); }
  static T CmpGt(T a, T b) { return _mm_cmpgt_epi16(a, b); }
  // Works bit by bit, so each mask lane must be all ones or all zeros, as CmpGt returns it.
  static T Select(T mask, T a, T b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
  // The shuffles need constant selectors, hence the switch. Only lanes 0-3 can be reached; other
  // values act as 3.
  static T Broadcast(T v, int lane) {
    switch (lane) {
      case 0: return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0x00), 0);
      case 1: return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0x55), 0);
      case 2: return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0xAA), 0);
      default: return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0xFF), 0);
    }
  }
  static T Shr1(T a) { return _mm_srai_epi16(a, 1); }
  static T Shr3(T a) { return _mm_srai_epi16(a, 3); }
  static T Shr4(T a) { return _mm_srai_epi16(a, 4); }
  static T Shl1(T a) { return _mm_slli_epi16(a, 1); }
  static T Shl2(T a) { return _mm_slli_epi16(a, 2); }
  // Exact while the input stays within -1724..1724; beyond that the product wraps.
  static T Mul19(T a) { return _mm_mullo_epi16(a, _mm_set1_epi16(19)); }
  static T PackUs(T lo, T hi) { return _mm_packus_epi16(lo, hi); }
};

}  // namespace
