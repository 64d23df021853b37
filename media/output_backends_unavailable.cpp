// This build writes no OpenEXR files: the output writer refuses that kind.
#include "media/output_backends.h"

int32_t ExrWriterAvailable() { return 0; }
int32_t ExrWriteImage(const void*, int32_t, uint32_t, uint32_t, int32_t, const ExrChromaticities*, const char*) {
  return -6;
}
