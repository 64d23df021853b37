// This build writes no video files: the output writer refuses that kind.
#include "media/output_backends.h"

int32_t MfWriterAvailable() { return 0; }
MfWriter* MfWriterOpen(const char*, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t,
                       InputMessageCallback) {
  return nullptr;
}
uint32_t MfWriterSetAudioFormat(MfWriter*, uint32_t, uint32_t, uint32_t) { return 0; }
void MfWriterWriteVideo(MfWriter*, const void*) {}
void MfWriterWriteAudio(MfWriter*, const void*, uint32_t) {}
int32_t MfWriterFailed(const MfWriter*) { return 1; }
uint32_t MfWriterSoundRate(const MfWriter*) { return 0; }
int32_t MfWriterClose(MfWriter*) { return 0; }
