// The parts of the resizer kernel fillers: the scalar set and the processor-specific sets (x86/),
// seen only by the fillers, and the one layout of the tables that every set fills.
#pragma once

#include <utility>

#include "filters/resize_hgather.h"
#include "filters/resize_vkernels.h"

// Fills the horizontal table from a family of kernel templates: K::Exact<C, W>, K::Loop<C, W mod 4>
// and K::Uniform<C, W>. The uniform widths are 4, 5, 8, 9, 11, 12, 13, 16 and 17; one channel of
// width 11 runs the twelve-weight kernel with the record's zero pad float as its last weight.
template <class K, int C, int... W>
void ResizeFillExactRow(ResizeHorizontalGatherKernel* row, std::integer_sequence<int, W...>) {
  ((row[W] = &K::template Exact<C, W + 1>), ...);
}

template <class K, int C>
void ResizeFillHorizontalChannel(ResizeHorizontalGatherTable* table) {
  const int slot = ResizeChannelSlot(C);
  ResizeFillExactRow<K, C>(table->exact[slot], std::make_integer_sequence<int, 17>{});
  ResizeHorizontalGatherKernel* loop = table->loop[slot];
  loop[0] = &K::template Loop<C, 0>, loop[1] = &K::template Loop<C, 1>;
  loop[2] = &K::template Loop<C, 2>, loop[3] = &K::template Loop<C, 3>;
  ResizeHorizontalGatherKernel* u = table->uniform[slot];
  u[4] = &K::template Uniform<C, 4>, u[5] = &K::template Uniform<C, 5>;
  u[8] = &K::template Uniform<C, 8>, u[9] = &K::template Uniform<C, 9>;
  u[11] = C == 1 ? &K::template Uniform<C, 12> : &K::template Uniform<C, 11>;
  u[12] = &K::template Uniform<C, 12>, u[13] = &K::template Uniform<C, 13>;
  u[16] = &K::template Uniform<C, 16>, u[17] = &K::template Uniform<C, 17>;
}

template <class K>
void ResizeFillHorizontal(ResizeHorizontalGatherTable* table, const char* name) {
  table->name = name;
  ResizeFillHorizontalChannel<K, 1>(table);
  ResizeFillHorizontalChannel<K, 2>(table);
  ResizeFillHorizontalChannel<K, 3>(table);
  ResizeFillHorizontalChannel<K, 4>(table);
  ResizeFillHorizontalChannel<K, 7>(table);
}

// Fills the vertical table from K::Gather<n, accumulate> and K::Scatter<n, accumulate>.
template <class K, int... N>
void ResizeFillVerticalForms(ResizeVerticalKernelTable* table, std::integer_sequence<int, N...>) {
  ((table->gather_store[N] = &K::template Gather<N + 1, false>), ...);
  ((table->gather_accumulate[N] = &K::template Gather<N + 1, true>), ...);
  ((table->scatter_store[N] = &K::template Scatter<N + 1, false>), ...);
  ((table->scatter_accumulate[N] = &K::template Scatter<N + 1, true>), ...);
}

template <class K>
void ResizeFillVertical(ResizeVerticalKernelTable* table, const char* name) {
  table->name = name;
  ResizeFillVerticalForms<K>(table, std::make_integer_sequence<int, RESIZE_VERTICAL_MAX_ROWS>{});
}

void ResizeHorizontalGatherFillScalar(ResizeHorizontalGatherTable* table);
void ResizeHorizontalGatherFillSse2(ResizeHorizontalGatherTable* table);

void ResizeVerticalFillScalar(ResizeVerticalKernelTable* table);
// The one-row gather store's shortcut: copies count floats and returns true when the weight is
// within [kResizeCopyLow, kResizeCopyHigh].
bool ResizeVerticalCopyShortcut(float* out, float weight, const float* row, ptrdiff_t count);
void ResizeVerticalFillSse2(ResizeVerticalKernelTable* table);
