// The converters from 4:4:4 macroblocks at full resolution to the packed formats v216 (streaming
// stores), w216 (also the band of v210), v408, y416 and r4fl, as a kernel table of scalar twins and
// SSE2 members. v216 and w216 carry the chroma of each pair's even pixel; the others every pixel's own.
#pragma once

#include "prores/prores_internal.h"

enum ProRes444PackedMember : int32_t {
  kProRes444V216,
  kProRes444W216,
  kProRes444V408,
  kProRes444V408Opaque,
  kProRes444Y416,
  kProRes444Y416Opaque,
  kProRes444R4fl,
  kProRes444R4flOpaque,
  kProRes444PackedMemberCount
};

struct ProRes444PackedKernels {
  ProResConvertFn general[kProRes444PackedMemberCount];
  ProResConvertFn aligned[kProRes444PackedMemberCount];
};

void ProRes444PackedKernelsFill(ProRes444PackedKernels* kernels, uint32_t featureWord);
const ProRes444PackedKernels& ProRes444PackedKernelsOfProcess();

// The SSE2 members, for the filler.
extern const ProRes444PackedKernels kProRes444PackedSse2;
