// SSE2 horizontal gather kernels. A pixel's lane sums live in vector lanes that each hold one
// (tap mod 4, channel) or (tap parity, channel) sum; taps missing from a group enter as -0, the
// additive identity, so they change no sum and the result is the scalar grouping bit for bit.
#include <emmintrin.h>

#include "filters/resize_kernel_sets.h"

namespace {

// n consecutive floats, the other lanes 0; reads exactly n floats.
template <int N>
__m128 Load(const float* p) {
  if constexpr (N == 1) return _mm_load_ss(p);
  else if constexpr (N == 2) return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
  else if constexpr (N == 3) return _mm_movelh_ps(Load<2>(p), _mm_load_ss(p + 2));
  else return _mm_loadu_ps(p);
}

// Lanes [0, n) of v; the others -0.
template <int N>
__m128 KeepLanes(__m128 v) {
  const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, N > 1 ? -1 : 0, N > 2 ? -1 : 0, 0));
  return _mm_or_ps(_mm_and_ps(v, keep), _mm_andnot_ps(keep, _mm_set1_ps(-0.0f)));
}

__m128 NegZero() { return _mm_set1_ps(-0.0f); }

template <int k>
__m128 Broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}

// ---- Lane sums per channel count ----------------------------------------------------------------
//
// Each Acc holds the lane sums of one pixel. Weights come as group weights: four taps' weights
// arranged for the channel count (a tail group holds r taps, the rest 0). First starts the sums
// with a full group, Add adds one; FirstTail / AddTail do the same with a tail group of R taps.

struct Acc1 {
  struct Group {
    __m128 v;
  };
  static Group Weights(const float* w) { return {_mm_loadu_ps(w)}; }
  template <int R>
  static Group TailWeights(const float* w) {
    return {Load<R == 3 ? 4 : R>(w)};  // width mod 4 = 3 records end with a zero pad float
  }
  __m128 a;
  void First(const float* x, const Group& g) { a = _mm_mul_ps(_mm_loadu_ps(x), g.v); }
  void Add(const float* x, const Group& g) { a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x), g.v)); }
  template <int R>
  static __m128 TailProducts(const float* x, const Group& g) {
    return KeepLanes<R>(_mm_mul_ps(Load<R == 3 ? 4 : R>(x), g.v));
  }
  template <int R>
  void FirstTail(const float* x, const Group& g) {
    a = TailProducts<R>(x, g);
  }
  template <int R>
  void AddTail(const float* x, const Group& g) {
    a = _mm_add_ps(a, TailProducts<R>(x, g));
  }
  // The result in lane 0.
  template <bool kWidth3>
  __m128 Result() const {
    if constexpr (kWidth3) return _mm_add_ss(_mm_add_ss(a, _mm_shuffle_ps(a, a, 1)), _mm_movehl_ps(a, a));
    const __m128 t = _mm_add_ps(a, _mm_movehl_ps(a, a));
    return _mm_add_ss(t, _mm_shuffle_ps(t, t, 1));
  }
};

// Two channels: a vector holds two taps of both channels; lanes of `a` sum taps 0, 1 (mod 4), lanes
// of `b` taps 2, 3.
struct Acc2 {
  struct Group {
    __m128 p0, p1;  // (w0, w0, w1, w1), (w2, w2, w3, w3)
  };
  static Group Spread(__m128 q) { return {_mm_unpacklo_ps(q, q), _mm_unpackhi_ps(q, q)}; }
  static Group Weights(const float* w) { return Spread(_mm_loadu_ps(w)); }
  template <int R>
  static Group TailWeights(const float* w) {
    return Spread(Load<R>(w));
  }
  __m128 a, b;
  void First(const float* x, const Group& g) {
    a = _mm_mul_ps(_mm_loadu_ps(x), g.p0);
    b = _mm_mul_ps(_mm_loadu_ps(x + 4), g.p1);
  }
  void Add(const float* x, const Group& g) {
    a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x), g.p0));
    b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(x + 4), g.p1));
  }
  template <int R>
  void FirstTail(const float* x, const Group& g) {
    a = R == 1 ? KeepLanes<2>(_mm_mul_ps(Load<2>(x), g.p0)) : _mm_mul_ps(_mm_loadu_ps(x), g.p0);
    b = R == 3 ? KeepLanes<2>(_mm_mul_ps(Load<2>(x + 4), g.p1)) : NegZero();
  }
  template <int R>
  void AddTail(const float* x, const Group& g) {
    a = _mm_add_ps(a, R == 1 ? KeepLanes<2>(_mm_mul_ps(Load<2>(x), g.p0)) : _mm_mul_ps(_mm_loadu_ps(x), g.p0));
    if constexpr (R == 3) b = _mm_add_ps(b, KeepLanes<2>(_mm_mul_ps(Load<2>(x + 4), g.p1)));
  }
  // The two channels in lanes 0 and 1.
  template <bool>
  __m128 Result() const {
    const __m128 s = _mm_add_ps(a, b);
    return _mm_add_ps(s, _mm_movehl_ps(s, s));
  }
};

// Three channels: a group of four taps is twelve floats in three vectors; lane sums by (tap mod 4,
// channel): a0 = (0c0 0c1 0c2 1c0), a1 = (1c1 1c2 2c0 2c1), a2 = (2c2 3c0 3c1 3c2).
struct Acc3 {
  struct Group {
    __m128 v0, v1, v2;
  };
  static Group Spread(__m128 q) {
    return {_mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 0, 0)), _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 2, 1, 1)),
            _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 2))};
  }
  static Group Weights(const float* w) { return Spread(_mm_loadu_ps(w)); }
  template <int R>
  static Group TailWeights(const float* w) {
    return Spread(Load<R == 3 ? 4 : R>(w));
  }
  __m128 a0, a1, a2;
  void First(const float* x, const Group& g) {
    a0 = _mm_mul_ps(_mm_loadu_ps(x), g.v0);
    a1 = _mm_mul_ps(_mm_loadu_ps(x + 4), g.v1);
    a2 = _mm_mul_ps(_mm_loadu_ps(x + 8), g.v2);
  }
  void Add(const float* x, const Group& g) {
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x), g.v0));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + 4), g.v1));
    a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x + 8), g.v2));
  }
  // One tap reads the float after it (lane 3, dropped); two or three taps read exactly theirs.
  template <int R>
  static __m128 Tail0(const float* x, const Group& g) {
    return R == 1 ? KeepLanes<3>(_mm_mul_ps(_mm_loadu_ps(x), g.v0)) : _mm_mul_ps(_mm_loadu_ps(x), g.v0);
  }
  template <int R>
  static __m128 Tail1(const float* x, const Group& g) {
    return R == 2 ? KeepLanes<2>(_mm_mul_ps(Load<2>(x + 4), g.v1)) : _mm_mul_ps(_mm_loadu_ps(x + 4), g.v1);
  }
  static __m128 Tail2(const float* x, const Group& g) { return KeepLanes<1>(_mm_mul_ps(Load<1>(x + 8), g.v2)); }
  template <int R>
  void FirstTail(const float* x, const Group& g) {
    a0 = Tail0<R>(x, g);
    a1 = R >= 2 ? Tail1<R>(x, g) : NegZero();
    a2 = R == 3 ? Tail2(x, g) : NegZero();
  }
  template <int R>
  void AddTail(const float* x, const Group& g) {
    a0 = _mm_add_ps(a0, Tail0<R>(x, g));
    if constexpr (R >= 2) a1 = _mm_add_ps(a1, Tail1<R>(x, g));
    if constexpr (R == 3) a2 = _mm_add_ps(a2, Tail2(x, g));
  }
  // The three channels in lanes 0 to 2 (lane 3 is a copy of no use).
  template <bool kWidth3>
  __m128 Result() const {
    const __m128 l0 = a0;
    const __m128 t = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(1, 0, 3, 3));
    const __m128 l1 = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 2, 0));
    const __m128 l2 = _mm_shuffle_ps(a1, a2, _MM_SHUFFLE(0, 0, 3, 2));
    const __m128 l3 = _mm_shuffle_ps(a2, a2, _MM_SHUFFLE(3, 3, 2, 1));
    if constexpr (kWidth3) return _mm_add_ps(_mm_add_ps(l0, l1), l2);
    return _mm_add_ps(_mm_add_ps(l0, l2), _mm_add_ps(l1, l3));
  }
};

// Four and seven channels: one tap's channels in one vector (seven: channels 0-3 and 3-6), even
// taps summed in `e`, odd ones in `o`.
template <int C>
struct AccWide {
  static constexpr int kHalves = C == 7 ? 2 : 1;
  struct Group {
    __m128 b[4];
  };
  static Group Spread(__m128 q) { return {{Broadcast<0>(q), Broadcast<1>(q), Broadcast<2>(q), Broadcast<3>(q)}}; }
  static Group Weights(const float* w) { return Spread(_mm_loadu_ps(w)); }
  template <int R>
  static Group TailWeights(const float* w) {
    return Spread(Load<R>(w));
  }
  __m128 e[kHalves], o[kHalves];
  static __m128 Tap(const float* x, int k, int half, const Group& g) {
    return _mm_mul_ps(_mm_loadu_ps(x + k * C + half * 3), g.b[k]);
  }
  template <int N>
  void Take(const float* x, const Group& g, bool first) {
    for (int h = 0; h < kHalves; ++h) {
      e[h] = first ? Tap(x, 0, h, g) : _mm_add_ps(e[h], Tap(x, 0, h, g));
      if (N > 1) o[h] = first ? Tap(x, 1, h, g) : _mm_add_ps(o[h], Tap(x, 1, h, g));
      else if (first) o[h] = NegZero();
      if (N > 2) e[h] = _mm_add_ps(e[h], Tap(x, 2, h, g));
      if (N > 3) o[h] = _mm_add_ps(o[h], Tap(x, 3, h, g));
    }
  }
  void First(const float* x, const Group& g) { Take<4>(x, g, true); }
  void Add(const float* x, const Group& g) { Take<4>(x, g, false); }
  template <int R>
  void FirstTail(const float* x, const Group& g) {
    Take<R>(x, g, true);
  }
  template <int R>
  void AddTail(const float* x, const Group& g) {
    Take<R>(x, g, false);
  }
  // Width 3: (t0 + t1) + t2 in e, o left at -0.
  void Width3(const float* x, const Group& g) {
    for (int h = 0; h < kHalves; ++h) {
      e[h] = _mm_add_ps(_mm_add_ps(Tap(x, 0, h, g), Tap(x, 1, h, g)), Tap(x, 2, h, g));
      o[h] = NegZero();
    }
  }
  __m128 Half(int h) const { return _mm_add_ps(e[h], o[h]); }
};

template <int C>
struct AccOf;
template <>
struct AccOf<1> {
  using T = Acc1;
};
template <>
struct AccOf<2> {
  using T = Acc2;
};
template <>
struct AccOf<3> {
  using T = Acc3;
};
template <>
struct AccOf<4> {
  using T = AccWide<4>;
};
template <>
struct AccOf<7> {
  using T = AccWide<7>;
};

// ---- One pixel of width W -----------------------------------------------------------------------

template <int C, int W>
struct PixelWeights {
  using A = typename AccOf<C>::T;
  static constexpr int kGroups = W / 4, kTail = W % 4;
  typename A::Group g[(W + 3) / 4];
  explicit PixelWeights(const float* w) {
    for (int i = 0; i < kGroups; ++i) g[i] = A::Weights(w + 4 * i);
    if constexpr (kTail > 0) g[kGroups] = A::template TailWeights<kTail>(w + 4 * kGroups);
  }
};

template <int C, int W>
typename AccOf<C>::T Lanes(const float* x, const PixelWeights<C, W>& pw) {
  using A = typename AccOf<C>::T;
  constexpr int kGroups = W / 4, kTail = W % 4;
  A acc;
  if constexpr (W == 3 && (C == 4 || C == 7)) {
    acc.Width3(x, pw.g[0]);
    return acc;
  }
  if constexpr (W == 3 && C == 1) {
    // (t0 + t1) + t2 leaves lane 3 unused: the fourth product (pad weight) needs no mask.
    acc.a = _mm_mul_ps(_mm_loadu_ps(x), pw.g[0].v);
    return acc;
  }
  if constexpr (kGroups > 0) {
    acc.First(x, pw.g[0]);
    for (int i = 1; i < kGroups; ++i) acc.Add(x + 4 * C * i, pw.g[i]);
  }
  if constexpr (kTail > 0) {
    if constexpr (kGroups == 0) acc.template FirstTail<kTail>(x, pw.g[0]);
    else acc.template AddTail<kTail>(x + 4 * C * kGroups, pw.g[kGroups]);
  }
  return acc;
}

// Writes one pixel's result. Three channels of width 4 and more write four floats unless `last`.
template <int C, bool kWidth3, bool kFourth>
void Store(float* out, const typename AccOf<C>::T& acc, bool last) {
  if constexpr (C == 1) {
    _mm_store_ss(out, acc.template Result<kWidth3>());
  } else if constexpr (C == 2) {
    _mm_storel_pi(reinterpret_cast<__m64*>(out), acc.template Result<kWidth3>());
  } else if constexpr (C == 3) {
    const __m128 r = acc.template Result<kWidth3>();
    if (kFourth && !last) {
      _mm_storeu_ps(out, r);
    } else {
      _mm_storel_pi(reinterpret_cast<__m64*>(out), r);
      _mm_store_ss(out + 2, _mm_movehl_ps(r, r));
    }
  } else if constexpr (C == 4) {
    _mm_storeu_ps(out, acc.Half(0));
  } else {
    _mm_storeu_ps(out + 3, acc.Half(1));
    _mm_storeu_ps(out, acc.Half(0));
  }
}

const ResizeCoefficientRecord* Next(const ResizeCoefficientRecord* record, int32_t stride) {
  return reinterpret_cast<const ResizeCoefficientRecord*>(reinterpret_cast<const char*>(record) + stride);
}

// Four one-channel pixels' lane sums combined lane-wise after a transpose, stored together.
template <int W>
void StoreFour(float* out, __m128 p0, __m128 p1, __m128 p2, __m128 p3) {
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  if constexpr (W == 3) _mm_storeu_ps(out, _mm_add_ps(_mm_add_ps(p0, p1), p2));
  else _mm_storeu_ps(out, _mm_add_ps(_mm_add_ps(p0, p2), _mm_add_ps(p1, p3)));
}

// The SSE2 kernels, one template per table.
struct Sse2 {
  template <int C, int W>
  static void Exact(float* out, uint32_t count, const float* in, const ResizeCoefficientRecord* records, int32_t stride) {
    const float* x = in;
    const ResizeCoefficientRecord* record = records;
    uint32_t j = 0;
    if constexpr (C == 1 && W == 1) {
      for (; j < count; ++j) {
        _mm_store_ss(out + j, _mm_mul_ss(_mm_load_ss(x), _mm_load_ss(ResizeRecordWeights(record))));
        x += record->input_step;
        record = Next(record, stride);
      }
      return;
    }
    if constexpr (C == 1 && W >= 2) {
      for (; count - j >= 4; j += 4) {
        __m128 lanes[4];
        for (int p = 0; p < 4; ++p) {
          lanes[p] = Lanes<1, W>(x, PixelWeights<1, W>(ResizeRecordWeights(record))).a;
          x += record->input_step;
          record = Next(record, stride);
        }
        StoreFour<W>(out + j, lanes[0], lanes[1], lanes[2], lanes[3]);
      }
    }
    for (; j < count; ++j) {
      Store<C, W == 3, (W >= 4)>(out + j * C, Lanes<C, W>(x, PixelWeights<C, W>(ResizeRecordWeights(record))),
                                 j + 1 == count);
      x += record->input_step;
      record = Next(record, stride);
    }
  }

  template <int C, int W>
  static void Uniform(float* out, uint32_t count, const float* in, const ResizeCoefficientRecord* records, int32_t) {
    const PixelWeights<C, W> pw(ResizeRecordWeights(records));
    const int64_t step = records->input_step;
    uint32_t j = 0;
    if constexpr (C == 1) {
      for (; count - j >= 4; j += 4) {
        const float* x = in + int64_t(j) * step;
        StoreFour<W>(out + j, Lanes<1, W>(x, pw).a, Lanes<1, W>(x + step, pw).a, Lanes<1, W>(x + 2 * step, pw).a,
                     Lanes<1, W>(x + 3 * step, pw).a);
      }
    }
    for (; j < count; ++j) Store<C, false, (W >= 4)>(out + j * C, Lanes<C, W>(in + int64_t(j) * step, pw), j + 1 == count);
  }

  // Widths of 18 and more: the first group, max(1, floor((m - R - 1) / 4)) more, then R taps.
  template <int C, int R>
  static void Loop(float* out, uint32_t count, const float* in, const ResizeCoefficientRecord* records, int32_t stride) {
    using A = typename AccOf<C>::T;
    const float* x = in;
    const ResizeCoefficientRecord* record = records;
    for (uint32_t j = 0; j < count; ++j) {
      const float* w = ResizeRecordWeights(record);
      const int groups = (ResizeLoopTaps(record->tap_count, R) - R) / 4;
      A acc;
      acc.First(x, A::Weights(w));
      for (int i = 1; i < groups; ++i) acc.Add(x + 4 * C * i, A::Weights(w + 4 * i));
      if constexpr (R > 0) acc.template AddTail<R>(x + 4 * C * groups, A::template TailWeights<R>(w + 4 * groups));
      Store<C, false, true>(out + j * C, acc, j + 1 == count);
      x += record->input_step;
      record = Next(record, stride);
    }
  }
};

}  // namespace

void ResizeHorizontalGatherFillSse2(ResizeHorizontalGatherTable* table) {
  ResizeFillHorizontal<Sse2>(table, "sse2");
}
