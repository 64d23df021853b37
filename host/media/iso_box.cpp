/*
 * Takes one box off the front of a view, moving the view past it and handing back the body as a
 * view of its own.
 */
#include "host/media/iso_box.h"

HostBoxStep HostBoxTake(HostBoxView* parent, uint32_t* type, HostBoxView* body) {
  if (parent->failed || parent->size - parent->at < 8) return HOST_BOX_END;
  const size_t start = parent->at;
  uint64_t size = parent->U32();
  *type = parent->U32();
  uint64_t header = 8;
  if (size == 1) {
    size = parent->U64();
    header = 16;
  } else if (size == 0) {
    size = parent->size - start;
  }
  if (parent->failed || size < header) {
    // Jumping to the end makes the next call answer HOST_BOX_END.
    parent->at = parent->size;
    return parent->failed ? HOST_BOX_OVERRUN : HOST_BOX_BAD_SIZE;
  }
  if (size - header > parent->size - parent->at) {
    parent->at = parent->size;
    return HOST_BOX_OVERRUN;
  }
  *body = parent->Sub(size_t(size - header));
  return HOST_BOX_NEXT;
}
