/*
 * Decodes a coded sound chunk, either into a plain buffer in its own format or widened to 16 bits
 * into a ring. Both entry points first open the stream, which reads the format and the trees, and
 * then run one shared frame loop that hands each sample frame to their own writer. A single bit
 * reader goes from the trees straight on to the samples, so the reading order is fixed. The trees
 * are built in the caller's work area, so decodes running at the same time need separate areas.
 */
#include "korvane/korva_audio.h"

#include <algorithm>

namespace {

struct StreamFormat {
  uint32_t channels;
  bool is16;
};

// A stream after its format bits and trees.
struct Stream {
  Kivo2BitReader reader;
  StreamFormat format;
  // Only the first FrameBytes() trees are filled, one for each byte of a sample frame.
  KorvaTree trees[4];
  uint32_t FrameBytes() const { return format.channels * (format.is16 ? 2 : 1); }
};

// Reads the format bits and trees; false when the stream holds no data or a tree does not read.
bool OpenStream(Stream* s, const uint8_t* data, size_t bytes, uint32_t* work) {
  Kivo2BitReader* r = &s->reader;
  Kivo2BrInit(r, data, data + bytes);
  if (!Kivo2BrBit(r)) return false;
  s->format.channels = Kivo2BrBit(r) ? 2 : 1;
  s->format.is16 = Kivo2BrBit(r);
  const uint32_t count = s->format.channels * (s->format.is16 ? 2 : 1);
  for (uint32_t i = 0; i < count; ++i) {
    Kivo2BrBit(r);
    // Each tree has its own slice of the work area, its nodes first and its lookup table behind
    // them; 16-bit stereo uses four slices.
    uint32_t* nodes = work + i * (KorvaSoundTreeNodes + (1u << KorvaSoundTableBits));
    if (!KorvaReadSoundTree(r, nodes, nodes + KorvaSoundTreeNodes, &s->trees[i])) return false;
  }
  return true;
}

// Runs the decoder over `frames` sample frames (at most what the stream's size allows), handing each
// to emit(left, right) (mono: both the same sample); 8-bit samples as 0..255, 16-bit as 0..65535.
template <class Emit>
void DecodeFrames(Kivo2BitReader* r, const StreamFormat& format, const KorvaTree* trees, uint32_t frames, Emit emit) {
  // Must come before the raw first frame, which would otherwise be emitted into a buffer with no
  // room for it.
  if (frames == 0) return;
  uint32_t left, right;
  if (!format.is16) {
    right = Kivo2BrBits(r, 8);
    left = format.channels == 2 ? Kivo2BrBits(r, 8) : right;
  } else {
    right = Kivo2BrBits(r, 8) << 8;
    right |= Kivo2BrBits(r, 8);
    left = right;
    if (format.channels == 2) {
      left = Kivo2BrBits(r, 8) << 8;
      left |= Kivo2BrBits(r, 8);
    }
  }
  emit(left, right);
  if (format.channels == 1) {
    for (uint32_t f = 1; f < frames; ++f) {
      if (!format.is16) {
        // The mask makes the sum wrap: 250 plus a delta of 10 gives 4.
        left = (left + (KorvaTreeDecode(&trees[0], r) & 0xFF)) & 0xFF;
      } else {
        // Read in its own statement because C++ does not fix the order of two calls joined by |,
        // and both trees draw from the same reader.
        const uint32_t low = KorvaTreeDecode(&trees[0], r) & 0xFF;
        // The two bytes form one delta before the add, so carries cross them: 0x00FF plus low 0x02
        // and high 0x01 gives 0x0201.
        left = (left + (low | (KorvaTreeDecode(&trees[1], r) & 0xFF) << 8)) & 0xFFFF;
      }
      emit(left, left);
    }
    return;
  }
  for (uint32_t f = 1; f < frames; ++f) {
    if (!format.is16) {
      left = (left + (KorvaTreeDecode(&trees[0], r) & 0xFF)) & 0xFF;
      right = (right + (KorvaTreeDecode(&trees[1], r) & 0xFF)) & 0xFF;
    } else {
      uint32_t low = KorvaTreeDecode(&trees[0], r) & 0xFF;
      left = (left + (low | (KorvaTreeDecode(&trees[1], r) & 0xFF) << 8)) & 0xFFFF;
      low = KorvaTreeDecode(&trees[2], r) & 0xFF;
      right = (right + (low | (KorvaTreeDecode(&trees[3], r) & 0xFF) << 8)) & 0xFFFF;
    }
    emit(left, right);
  }
}

}  // namespace

uint32_t KorvaAudioDecode(const uint8_t* data, size_t bytes, uint32_t decodedSize, uint8_t* out, uint32_t* work) {
  Stream s;
  if (!OpenStream(&s, data, bytes, work)) return 0;
  // Rounds down to whole sample frames; leftover bytes of out stay untouched.
  const uint32_t frames = decodedSize / s.FrameBytes();
  const bool stereo = s.format.channels == 2, is16 = s.format.is16;
  uint8_t* at = out;
  auto put = [&](uint32_t sample) {
    *at++ = uint8_t(sample);
    if (is16) *at++ = uint8_t(sample >> 8);
  };
  DecodeFrames(&s.reader, s.format, s.trees, frames, [&](uint32_t l, uint32_t r) {
    put(l);
    if (stereo) put(r);
  });
  return frames * s.FrameBytes();
}

uint32_t KorvaAudioDecodeToRing(const uint8_t* data, size_t bytes, uint32_t decodedSize, uint8_t* ring,
                                uint32_t ringSize, uint32_t writeAt, uint32_t maxBytes, uint32_t* work) {
  Stream s;
  // The size test also guards the remainder taken below, which would divide by zero.
  if (ringSize == 0 || !OpenStream(&s, data, bytes, work)) return 0;
  const uint32_t outFrameBytes = s.format.channels * 2;
  // The smaller limit wins: 8-bit stereo of decoded size 100 holds 50 frames, but a maxBytes of 90
  // allows 22, so 88 bytes are written.
  const uint32_t frames = std::min(decodedSize / s.FrameBytes(), maxBytes / outFrameBytes);
  uint32_t at = writeAt % ringSize;
  // Wraps after each byte rather than each sample, so a sample may be split across the end of a
  // ring of odd size.
  auto put = [&](uint32_t sample) {
    ring[at] = uint8_t(sample);
    if (++at == ringSize) at = 0;
    ring[at] = uint8_t(sample >> 8);
    if (++at == ringSize) at = 0;
  };
  // 8-bit samples are unsigned: (v - 128) x 256 is v x 256 with the top bit flipped.
  const uint32_t widen = s.format.is16 ? 0 : 8, flip = s.format.is16 ? 0 : 0x8000;
  const bool stereo = s.format.channels == 2;
  DecodeFrames(&s.reader, s.format, s.trees, frames, [&](uint32_t l, uint32_t r) {
    // An 8-bit 0x90 becomes 0x9000 and, with the top bit flipped, 0x1000, which is (144 - 128) x
    // 256 = 4096.
    put((l << widen) ^ flip);
    if (stereo) put((r << widen) ^ flip);
  });
  return frames * outFrameBytes;
}
