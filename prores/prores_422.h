// The converters from 4:2:2 macroblocks at full resolution to the packed formats v216 (requested, with
// streaming stores, and as the band of the RGB formats, with plain ones), w216 (also the band of v210),
// v408, y416 and r4fl, as a kernel table of scalar twins and SSE2 members.
#pragma once

#include "prores/prores_internal.h"

enum ProRes422Member : int32_t {
  kProRes422V216,      // requested v216
  kProRes422V216Temp,  // the band of the RGB formats
  kProRes422W216,
  kProRes422V408,
  kProRes422V408Opaque,
  kProRes422Y416,
  kProRes422Y416Opaque,
  kProRes422R4fl,
  kProRes422R4flOpaque,
  kProRes422MemberCount
};

struct ProRes422Kernels {
  ProResConvertFn general[kProRes422MemberCount];
  ProResConvertFn aligned[kProRes422MemberCount];
};

void ProRes422KernelsFill(ProRes422Kernels* kernels, uint32_t featureWord);
const ProRes422Kernels& ProRes422KernelsOfProcess();
