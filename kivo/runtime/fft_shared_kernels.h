// The kernels that the plain and the SSE3 tables share (defined with the plain table).
#pragma once

#include <cstdint>

void FftLeafRadix4(float* out, const float* in, uint32_t m, uint32_t first, uint32_t last, bool rotated, int sign);
void FftLeafRadix2Pair(float* out, const float* in, uint32_t m, uint32_t first, uint32_t last);
void FftDctPermuteIn(float* out, const float* in, uint32_t n);
void FftDctPermuteOut(float* out, const float* in, uint32_t n);
void FftToS16Unpermute(int16_t* dst, const float* y, float scale, uint32_t n);
void FftToS16UnpermuteInterleave(int16_t* dst, const int16_t* first, const float* y, float scale, uint32_t n);
void FftDctPreTwiddle(float* work, const float* c, const float* w, uint32_t n);
