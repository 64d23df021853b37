// Arbitrary small planes (8 to 64 pixels a side) with arbitrary block decisions go through the
// first-generation plane writer and then the run-time decoder: the decoded plane must equal the
// writer's reconstruction, and the decoder must stop at the stream's end. Byte 0 chooses the size, byte 1 the revision, the key flag and a solid
// plane; then come the source and reference pixels, then three bytes of decisions per block.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kivo/encode/testing/kivo1_plane_test_support.h"
#include "kivo/encode/kivo1_plane_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t width = 8 * (1 + (data[0] & 7)), height = 8 * (1 + (data[0] >> 3 & 7));
  const bool kvok = data[1] & 1, key = data[1] & 2, solid = kvok && (data[1] & 4);
  const size_t area = size_t{width} * height;
  data += 2;
  size -= 2;
  std::vector<uint8_t> source(area), reference(area);
  for (size_t i = 0; i < area; ++i) {
    source[i] = i < size ? data[i] : uint8_t(i * 7);
    reference[i] = area + i < size ? data[area + i] : uint8_t(source[i] + (i & 3));
  }
  const size_t used = std::min(size, 2 * area);
  std::vector<Kivo1EncBlockRecord> records = Kivo1TestDecisions(data + used, size - used, width, height, key);

  std::vector<uint8_t> stream(Kivo1EncPlaneBound(width, height)), scratch(Kivo1EncPlaneScratchBytes(width, height));
  std::vector<uint8_t> recon(area);
  const uint32_t flags = (kvok ? kKivo1EncPlaneKvok : 0) | (solid ? kKivo1EncPlaneSolid : 0);
  const uint32_t bytes = Kivo1EncPlane(recon.data(), stream.data(), stream.size(), scratch.data(), scratch.size(),
                                       records.data(), source.data(), key ? nullptr : reference.data(), width, height,
                                       nullptr, flags);
  if (bytes == 0 || bytes % 4) std::abort();  // buffers of the bound always hold the plane
  size_t end = 0;
  const std::vector<uint8_t> decoded =
      Kivo1TestDecodePlane(stream.data(), bytes, width, height, reference.data(), kvok, solid, &end);
  if (decoded != recon || end != bytes) std::abort();  // the next plane starts where this one's decoder stops
  return 0;
}
