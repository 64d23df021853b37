// The TIFF writer converts, differences and compresses one strip of at most 64 KiB of samples at a time
// and writes it whole; the directory follows the strips and its offset is patched into the header last.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "stillimage/tiff.h"

namespace {

constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258, kLastFree = 4093;

// Codes go out highest bit first, with unwritten bits waiting at the bottom of the accumulator.
// Clear and then literal 97, both 9 bits wide, write 0x80 and 0x18 and leave the bits 01, which
// Flush pads with zeros to 0x40. Nothing checks the size of out.
struct BitWriter {
  uint8_t* out;
  uint32_t at = 0, accumulator = 0, bits = 0;
  void Put(uint32_t code, uint32_t width) {
    accumulator = accumulator << width | code;
    bits += width;
    while (bits >= 8) out[at++] = static_cast<uint8_t>(accumulator >> (bits -= 8));
  }
  void Flush() {
    if (bits) out[at++] = static_cast<uint8_t>(accumulator << (8 - bits));
    bits = 0;
  }
};

void Put16(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }

bool Write(const ImgIoCallbacks& io, const void* data, uint32_t bytes) {
  uint32_t written = 0;
  return io.write(io.handle, data, bytes, &written) && written == bytes;
}

struct Free {
  void operator()(void* p) const { std::free(p); }
};

// Any failure returns at once with the output half written; ImgTiffSaveFrom still finishes the
// file or closes the memory slot afterwards.
int32_t Encode(const ImgIoCallbacks& io, const uint8_t* rows, int32_t pitch, uint32_t width, uint32_t height, bool alpha) {
  uint32_t samples = alpha ? 4 : 3;
  uint32_t rowBytes = width * samples;
  uint32_t rowsPerStrip = std::clamp<uint32_t>(65536 / rowBytes, 1, height);
  uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  uint64_t rawBytes = uint64_t{rowsPerStrip} * rowBytes;
  // Each input byte causes at most one code of at most 12 bits, hence the factor 3 / 2. The
  // shorter codes after each Clear make up for the Clear itself, and 32 bytes cover the start and
  // end.
  uint64_t packedBytes = rawBytes * 3 / 2 + 32;
  std::vector<uint8_t> raw, packed;
  std::vector<uint32_t> offsets(strips), counts(strips);
  std::unique_ptr<ImgTiffLzwState, Free> lzw(static_cast<ImgTiffLzwState*>(std::malloc(sizeof(ImgTiffLzwState))));
  try {
    raw.resize(rawBytes), packed.resize(packedBytes);
  } catch (const std::bad_alloc&) {
    return IMG_NO_MEMORY;
  }
  if (!lzw) return IMG_NO_MEMORY;
  uint8_t header[8] = {0x49, 0x49, 42, 0, 0, 0, 0, 0};
  if (!Write(io, header, 8)) return IMG_WRITE_SHORT;
  uint64_t offset = 8;
  for (uint32_t strip = 0; strip < strips; ++strip) {
    uint32_t first = strip * rowsPerStrip, m = std::min(rowsPerStrip, height - first);
    for (uint32_t r = 0; r < m; ++r) {
      const uint8_t* in = rows + int64_t{pitch} * (first + r);
      uint8_t* out = raw.data() + size_t{r} * rowBytes;
      for (uint32_t x = 0; x < width; ++x, in += 4, out += samples) {
        out[0] = in[2], out[1] = in[1], out[2] = in[0];
        if (alpha) out[3] = in[3];
      }
      out = raw.data() + size_t{r} * rowBytes;
      // Runs from right to left because each sample needs its left neighbour's original value: 10,
      // 12, 15 becomes 10, 2, 3, while left to right would give 10, 2, 13. The first pixel stays
      // as it is.
      for (uint32_t i = rowBytes - 1; i >= samples; --i) out[i] = static_cast<uint8_t>(out[i] - out[i - samples]);
    }
    uint32_t size = ImgTiffLzwEncode(lzw.get(), raw.data(), m * rowBytes, packed.data());
    // Offsets are 32-bit: a file that would need more is refused.
    if (offset + size > UINT32_MAX - 256 - 8 * uint64_t{strips}) return IMG_WRITE_SHORT;
    // The check above keeps room for the pad byte and the directory, so this cast and the 32-bit
    // positions computed later cannot overflow.
    offsets[strip] = static_cast<uint32_t>(offset), counts[strip] = size;
    if (!Write(io, packed.data(), size)) return IMG_WRITE_SHORT;
    offset += size;
  }
  if (offset & 1) {
    uint8_t zero = 0;
    if (!Write(io, &zero, 1)) return IMG_WRITE_SHORT;
    ++offset;
  }
  uint32_t dir = static_cast<uint32_t>(offset);
  uint32_t entries = alpha ? 15 : 14;
  // Starts as zeros, which the next-directory offset and the unused half of each SHORT value field
  // rely on.
  std::vector<uint8_t> block((alpha ? 212 : 196) + 8 * size_t{strips});
  uint32_t bitsAt = dir + 2 + 12 * entries + 4;
  uint32_t tablesAt = bitsAt + 2 * samples;
  uint32_t resolutionAt = tablesAt + (strips > 1 ? 8 * strips : 0);
  for (uint32_t i = 0; i < samples; ++i) Put16(&block[bitsAt - dir + 2 * i], 8);
  if (strips > 1)
    for (uint32_t i = 0; i < strips; ++i) {
      Put32(&block[tablesAt - dir + 4 * i], offsets[i]);
      Put32(&block[tablesAt - dir + 4 * (strips + i)], counts[i]);
    }
  const ImgThreadState& state = ImgThread();
  Put32(&block[resolutionAt - dir], static_cast<uint32_t>(state.tiffResolutionX));
  Put32(&block[resolutionAt - dir + 4], 1);
  Put32(&block[resolutionAt - dir + 8], static_cast<uint32_t>(state.tiffResolutionY));
  Put32(&block[resolutionAt - dir + 12], 1);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } list[15] = {
      {256, 4, 1, width},
      {257, 4, 1, height},
      {258, 3, samples, bitsAt},
      {259, 3, 1, 5},
      {262, 3, 1, 2},
      {273, 4, strips, strips > 1 ? tablesAt : offsets[0]},
      {277, 3, 1, samples},
      {278, 4, 1, rowsPerStrip},
      {279, 4, strips, strips > 1 ? tablesAt + 4 * strips : counts[0]},
      {282, 5, 1, resolutionAt},
      {283, 5, 1, resolutionAt + 8},
      {284, 3, 1, 1},
      {296, 3, 1, static_cast<uint32_t>(state.tiffResolutionUnit)},
      {317, 3, 1, 2},
      {338, 3, 1, 2},
  };
  Put16(&block[0], entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t* e = &block[2 + 12 * i];
    Put16(e, list[i].tag), Put16(e + 2, list[i].type), Put32(e + 4, list[i].count);
    if (list[i].type == 3 && list[i].count == 1) Put16(e + 8, list[i].value);
    else Put32(e + 8, list[i].value);
  }
  if (!Write(io, block.data(), static_cast<uint32_t>(block.size()))) return IMG_WRITE_SHORT;
  // The header's directory offset stays 0 until the whole directory has been written.
  uint8_t where[4];
  Put32(where, dir);
  if (io.seek(io.handle, 4, 0) != 4 || !Write(io, where, 4)) return IMG_WRITE_SHORT;
  return IMG_OK;
}

}  // namespace

// count must be at least 1, since bytes[0] is read unconditionally. The table maps a prefix code
// plus one byte to a new code. Four bytes of 97 become Clear, 97, 258, 97, End: 258 stands for the
// pair and is already usable for the second and third bytes.
uint32_t ImgTiffLzwEncode(ImgTiffLzwState* state, const uint8_t* bytes, uint32_t count, uint8_t* output) {
  std::fill(std::begin(state->keys), std::end(state->keys), -1);
  BitWriter w{output};
  uint32_t width = 9, next = kFirstFree;
  w.Put(kClear, 9);
  // Counts one more code; on reaching the table's end a Clear is sent and the table emptied.
  auto grow = [&] {
    ++next;
    if (next > kLastFree) {
      w.Put(kClear, width);
      std::fill(std::begin(state->keys), std::end(state->keys), -1);
      next = kFirstFree, width = 9;
    } else if (next == 1u << width) {
      // Once code 511 is assigned, next is 512 and the following code takes ten bits.
      ++width;
    }
  };
  uint32_t prefix = bytes[0];
  for (uint32_t i = 1; i < count; ++i) {
    uint32_t d = bytes[i];
    int32_t key = static_cast<int32_t>(prefix << 8 | d);
    // Probing ends only at a match or an empty slot, so IMG_TIFF_LZW_SLOTS must exceed the 3,835
    // entries that can be present during a search.
    uint32_t slot = ((static_cast<uint32_t>(key) * 0x9E3779B1u) >> 7) % IMG_TIFF_LZW_SLOTS;
    while (state->keys[slot] != -1 && state->keys[slot] != key) slot = slot + 1 == IMG_TIFF_LZW_SLOTS ? 0 : slot + 1;
    if (state->keys[slot] == key) {
      prefix = state->codes[slot];
      continue;
    }
    w.Put(prefix, width);
    state->keys[slot] = key;
    state->codes[slot] = static_cast<uint16_t>(next);
    grow();
    prefix = d;
  }
  w.Put(prefix, width);
  // No entry is stored here, but a decoder counts one for this code too, so End must use the width
  // that follows from it.
  grow();
  w.Put(kEnd, width);
  w.Flush();
  return w.at;
}

int32_t ImgTiffSaveFrom(const ImgTarget& target, const void* rows, int32_t pitch, int32_t width, int32_t height,
                        int32_t alpha) {
  if (!rows) return IMG_NULL_POINTER;
  if (width <= 0 || height <= 0 || std::abs(int64_t{pitch}) < int64_t{width} * 4) return IMG_BAD_SIZE;
  // Keeps the row byte count within 32 bits in Encode; widths above 536,870,911 stop here.
  if (uint64_t{static_cast<uint32_t>(width)} * 4 > UINT32_MAX / 2) return IMG_NO_MEMORY;
  ImgIoCallbacks io{};
  int32_t slot = 0;
  if (target.path) {
    if (ImgFileCreate(target.path, &io) != IMG_OK) return IMG_CANNOT_CREATE;
  } else {
    if (!target.memoryOut || !target.memorySize) return IMG_NULL_POINTER;
    if ((slot = ImgMemOpenTarget()) < 0) return IMG_NO_MEMORY;
    io = ImgMemTargetCallbacks(slot);
  }
  int32_t code = Encode(io, static_cast<const uint8_t*>(rows), pitch, static_cast<uint32_t>(width),
                        static_cast<uint32_t>(height), alpha != 0);
  if (target.path) {
    // The finish call runs after failures too and is told the outcome. Its own failure is reported
    // only when encoding succeeded, so the first error is kept.
    if (!ImgFileFinish(&io, code == IMG_OK) && code == IMG_OK) code = IMG_WRITE_SHORT;
  } else {
    if (code == IMG_OK) code = ImgMemCollectTarget(slot, target.memoryOut, target.memorySize);
    ImgMemCloseTarget(slot);
  }
  // The resolution applies to one successful save; after a failure it stays set for another try.
  if (code == IMG_OK) {
    ImgThreadState& state = ImgThread();
    state.tiffResolutionX = state.tiffResolutionY = 300, state.tiffResolutionUnit = 2;
  }
  return code;
}

int32_t ImgTiffSaveBuffer(const char* path, const void* rows, int32_t pitch, int32_t width, int32_t height, int32_t alpha) {
  // Checked here because ImgTiffSaveFrom takes a null path to mean a memory target.
  if (!path) return IMG_NULL_POINTER;
  return ImgTiffSaveFrom({path, nullptr, nullptr}, rows, pitch, width, height, alpha);
}
