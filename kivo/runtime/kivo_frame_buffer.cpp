/*
 * Sizes a handle's frame buffers, allocates their planes from its arena and switches the handle to
 * a given description. Allocation relies on the sizes, buffer count and present marks that
 * describing writes, so describing comes first. Allocation leaves the active description alone;
 * attaching is what sets it.
 */
#include "kivo/runtime/kivo_frame_buffer.h"

#include <algorithm>
#include <cstring>

#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

constexpr uint32_t roundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

bool isLumaSized(uint32_t plane) { return plane == KIVO_PLANE_Y || plane == KIVO_PLANE_ALPHA || plane == KIVO_PLANE_FIFTH; }

}  // namespace

void KivoDescribeFrameBuffers(KivoHandle* h, KivoFrameBufferDesc* desc) {
  if (!h || !desc) return;
  desc->bufferCount = h->frameCount == 1 ? 1 : (h->flags & KIVO_OPEN_THREE_BUFFERS) ? 3 : 2;
  if (KivoMagicIsSecondGen(h->magic)) {
    desc->lumaWidth = roundUp(h->width, 32);
    desc->lumaHeight = roundUp(h->height, 16);
    desc->chromaWidth = desc->lumaWidth / 2;
    desc->chromaHeight = desc->lumaHeight / 2;
  } else {
    desc->lumaWidth = roundUp(h->width, 8);
    desc->lumaHeight = roundUp(h->height, 8);
    // Rounded from half the picture, not halved from the luma size: a width of 100 gives 104 luma,
    // but 50 rounded up to 56 for chroma.
    desc->chromaWidth = roundUp((h->width + 1) / 2, 8);
    desc->chromaHeight = roundUp((h->height + 1) / 2, 8);
  }
  desc->currentBuffer = 0;
  if (h->frameBuffers) {
    std::memcpy(desc->buffers, h->frameBuffers->buffers, sizeof desc->buffers);
    return;
  }
  std::memset(desc->buffers, 0, sizeof desc->buffers);
  for (uint32_t b = 0; b < desc->bufferCount; ++b) {
    KivoPlane* planes = desc->buffers[b];
    planes[KIVO_PLANE_Y].present = planes[KIVO_PLANE_CR].present = planes[KIVO_PLANE_CB].present = 1;
    planes[KIVO_PLANE_ALPHA].present = (h->flags & KIVO_OPEN_ALPHA) != 0;
    planes[KIVO_PLANE_FIFTH].present = (h->flags & KIVO_FLAG_FIFTH_PLANE) != 0;
  }
}

int KivoAllocFrameBuffers(KivoHandle* h, KivoFrameBufferDesc* desc, uint32_t alignment) {
  if (!h || !desc || h->ownFrameBuffers) return 0;
  desc->bufferCount = std::min(desc->bufferCount, 2u);
  // Clears the addresses of the buffers past the count, so none is left over from earlier use;
  // their present marks stay.
  for (uint32_t b = desc->bufferCount; b < KIVO_MAX_FRAME_BUFFERS; ++b)
    for (KivoPlane& plane : desc->buffers[b]) plane.data = nullptr;

  bool secondGen = KivoMagicIsSecondGen(h->magic);
  uint32_t a = std::max(alignment, secondGen ? 64u : 16u);
  uint32_t lumaPitch = desc->lumaWidth, chromaPitch = roundUp(desc->chromaWidth, 16);
  if (secondGen) {
    // Odd multiples of the alignment, so that rows of a plane do not all fall on the same cache sets.
    auto oddMultiple = [a](uint32_t width) {
      // At alignment 64 a width of 1920 is 30 units, an even number, so the pitch becomes 1984; a
      // width of 1984 is 31 units and stays.
      uint32_t pitch = roundUp(width, a);
      return (a < 4096 && (pitch / a) % 2 == 0) ? pitch + a : pitch;
    };
    lumaPitch = oddMultiple(desc->lumaWidth);
    chromaPitch = oddMultiple(desc->chromaWidth);
  }

  uint64_t before = KivoArenaTotal(h->arena);
  bool any = false;
  for (uint32_t b = 0; b < desc->bufferCount; ++b) {
    for (uint32_t p = 0; p < KIVO_PLANE_COUNT; ++p) {
      KivoPlane& plane = desc->buffers[b][p];
      if (!plane.present) continue;
      bool luma = isLumaSized(p);
      plane.pitch = luma ? lumaPitch : chromaPitch;
      plane.data = static_cast<uint8_t*>(
          KivoArenaAlloc(h->arena, uint64_t{plane.pitch} * (luma ? desc->lumaHeight : desc->chromaHeight), a));
      any = true;
    }
  }
  // With no plane present no record is made, so a later call can still allocate.
  if (any) h->ownFrameBuffers = static_cast<KivoFrameBufferDesc*>(KivoArenaAlloc16(h->arena, sizeof(KivoFrameBufferDesc)));
  h->bytesAllocated += KivoArenaTotal(h->arena) - before;
  // A failed allocation does not end the loop above; failure is asked for once here, so desc may
  // hold new addresses even when the result is 0.
  return KivoArenaTakeFailure(h->arena) ? 0 : 1;
}

void KivoAttachFrameBuffers(KivoHandle* h, KivoFrameBufferDesc* desc) {
  if (!h || !desc) return;
  if (h->gpuMode && KivoMagicIsVK2gToN(h->magic)) {
    KivoSetError("Opened with KIVOGPU - register GPU data buffers instead.");
    return;
  }
  // Only the pointer is kept, so the record must stay alive while it is active.
  h->frameBuffers = desc;
}
