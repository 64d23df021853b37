/*
 * Splits colour conversion and zeroing of large frame memory into indexed pieces that the
 * registered dispatcher's threads pick up, with a plain single call when there is no dispatcher.
 * Each entry point puts its parameters on its own stack and passes their address through the job,
 * so the run has to be finished before the entry point returns. An item works out its part of the
 * buffer from its index alone, which keeps the pieces from overlapping.
 */
#include "media/input_passes.h"

#include <algorithm>
#include <cstring>

#include "filters/frame_job.h"
#include "kivo/runtime/kivo_convert.h"

namespace {

constexpr uint32_t kSurfaceBgra = 5;

struct KivoBands {
  KivoHandle* handle;
  uint8_t* destination;
  int32_t pitch;
  uint32_t height;
};

void ConvertBand(FrameJob* job, uint32_t band) {
  const KivoBands* p = static_cast<const KivoBands*>(job->params);
  const uint32_t y = band * INPUT_KIVO_BAND_ROWS;
  KivoConvertFramePart(p->handle, p->destination, p->pitch, int32_t(p->height), 0, int32_t(y), 0, y, p->handle->width,
                       INPUT_KIVO_BAND_ROWS, kSurfaceBgra);
}

struct ClearRange {
  uint8_t* buffer;
  uint64_t size;
};

void ClearItem(FrameJob* job, uint32_t index) {
  const ClearRange* p = static_cast<const ClearRange*>(job->params);
  const uint64_t offset = uint64_t(index) * INPUT_CLEAR_RANGE;
  // The last range is cut to what is left: for 0x400001 bytes, index 4 starts at 0x400000 and
  // clears one byte.
  std::memset(p->buffer + offset, 0, size_t(std::min(p->size - offset, INPUT_CLEAR_RANGE)));
}

// Clearing is bound by memory: more than four threads gain nothing.
void ClearParticipant(void* job, uint32_t slot) {
  if (slot < INPUT_CLEAR_MAX_PARTICIPANTS) FrameJobWorker(job, slot);
}

}  // namespace

void InputKivoToBgra(KivoHandle* handle, void* destination, int32_t pitch, uint32_t height) {
  if (!InputDispatcher()) {
    KivoConvertFrame(handle, destination, pitch, int32_t(height), 0, 0, kSurfaceBgra);
    return;
  }
  // The handle's frame statistics and busy flag are kept here, once for the frame; the bands only
  // write pixels.
  int late;
  if (!KivoConvertFrameBegin(handle, kSurfaceBgra, &late)) return;
  KivoBands bands{handle, static_cast<uint8_t*>(destination), pitch, height};
  // The band count rounds up, so 1080 rows give 34 bands, the last starting at row 1056.
  FrameJob job{"Kivo to BGRA", ConvertBand, (height + INPUT_KIVO_BAND_ROWS - 1) / INPUT_KIVO_BAND_ROWS, &bands, 0};
  FrameJobRun(&job);
  KivoConvertFrameEnd(handle);
}

void InputClearBuffer(void* buffer, uint64_t size) {
  if (!InputDispatcher() || size <= INPUT_CLEAR_PASS_ABOVE) {
    std::memset(buffer, 0, size_t(size));
    return;
  }
  ClearRange range{static_cast<uint8_t*>(buffer), size};
  FrameJob job{"Clearing", ClearItem, uint32_t((size + INPUT_CLEAR_RANGE - 1) / INPUT_CLEAR_RANGE), &range, 0};
  FrameJobRunPass(&job, ClearParticipant);
}
